/*
 * Gathers nodes and relationships from one of several sources and packs them into a map with the
 * keys name, nodes, properties and relationships. The called name fixes the source once per call;
 * for each input row the matching branch fills a fresh Entities, and a shared tail adds the name
 * and properties and returns one record. Adding a source means extending source_of, the position
 * of the name argument and the switch together.
 */
#include "extended/procedures/virtual_graph.h"

#include <utility>

#include "cypher/aggregation/graph_entities.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/session/session.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Applies to the nodes once and to the relationships separately for each type, so a graph with
// three large types can give up to 30,000 relationships.
constexpr std::size_t kFromDbLimit = 10'000;

enum class Source : std::uint8_t { Any, Db, Data, Path, Paths, Cypher };

// Compares the whole lowered name, so a name that matches none of these falls to Any, which
// searches its argument for entities.
Source source_of(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower == "apoc.graph.fromdb") return Source::Db;
    if (lower == "apoc.graph.fromdata") return Source::Data;
    if (lower == "apoc.graph.frompath") return Source::Path;
    if (lower == "apoc.graph.frompaths") return Source::Paths;
    if (lower == "apoc.graph.fromcypher") return Source::Cypher;
    return Source::Any;
}

// Filled anew for each input row; both lists keep the order in which the entities were found.
struct Entities {
    std::vector<Value> nodes;
    std::vector<Value> relationships;
};

// Appends without looking for duplicates: a node shared by two paths is listed twice.
void add_path(const Value& path, Entities& out) {
    const PathValue& p = path.as_path();
    out.nodes.insert(out.nodes.end(), p.nodes.begin(), p.nodes.end());
    out.relationships.insert(out.relationships.end(), p.edges.begin(), p.edges.end());
}

// Nodes and relationships are cut independently, so a listed relationship may have an end that is
// not among the listed nodes.
Entities from_db(const GraphView& graph) {
    Entities out;
    std::vector<NodeId> ids = graph.node_ids();
    if (ids.size() > kFromDbLimit) ids.resize(kFromDbLimit);
    for (NodeId id : ids) out.nodes.push_back(Value::node_ref(id));
    std::vector<std::string> types = graph.edge_types();
    // Sorting fixes the order of the type groups in the result, whatever order the graph returns
    // them in.
    std::sort(types.begin(), types.end());
    for (const std::string& type : types) {
        std::vector<EdgeId> edges = graph.edges_with_type(type);
        // The cut comes before the lookup below, so an id that is then skipped still counts
        // towards the limit.
        if (edges.size() > kFromDbLimit) edges.resize(kFromDbLimit);
        for (EdgeId id : edges) {
            // The lookup supplies the type and both ends that the reference carries; an id the
            // graph cannot resolve is passed over.
            auto edge = graph.edge(id);
            if (!edge) continue;
            out.relationships.push_back(Value::edge_ref(id, (*edge)->edge_type, (*edge)->source, (*edge)->target));
        }
    }
    return out;
}

// The optional argument at the index when it is of the kind, or nothing.
std::optional<Value> optional_of_kind(const ProcedureInvocation& call, std::size_t index, const Row& input,
                                      ValueKind kind) {
    auto v = optional_argument_value(call.args, call.frame, index, input, call.graph);
    // An evaluation error, an absent argument and a value of the wrong kind are treated alike, so
    // the caller falls back to its default.
    if (!v || !v->is(kind)) return std::nullopt;
    return v;
}

}  // namespace

CypherResult<std::vector<Row>> apoc_graph_from(const ProcedureInvocation& call) {
    const Source source = source_of(call.name);
    // Where the name and the properties stand: after the content arguments.
    const std::size_t content = source == Source::Db ? 0 : (source == Source::Data || source == Source::Cypher) ? 2 : 1;
    return run_procedure_per_row(call, [&](const Row& input) -> CypherResult<std::vector<ProcedureRecord>> {
        Entities entities;
        switch (source) {
            case Source::Db: entities = from_db(call.graph); break;
            case Source::Data: {
                auto nodes = procedure_argument_value(call, 0, input);
                if (!nodes) return cypher_fail(std::move(nodes.error()));
                auto rels = procedure_argument_value(call, 1, input);
                if (!rels) return cypher_fail(std::move(rels.error()));
                // A value that is not a list leaves its side empty, and the members of a list are
                // taken over without a check of their kind.
                if (nodes->is(ValueKind::List)) entities.nodes = nodes->as_list();
                if (rels->is(ValueKind::List)) entities.relationships = rels->as_list();
                break;
            }
            case Source::Path:
            case Source::Paths: {
                auto value = procedure_argument_value(call, 0, input);
                if (!value) return cypher_fail(std::move(value.error()));
                // Path accepts a single path and Paths a list of them. Any other value gives a
                // graph without entities, not an error.
                if (source == Source::Path && value->is(ValueKind::Path)) add_path(*value, entities);
                if (source == Source::Paths && value->is(ValueKind::List))
                    for (const Value& element : value->as_list())
                        if (element.is(ValueKind::Path)) add_path(element, entities);
                break;
            }
            case Source::Cypher: {
                auto statement = procedure_argument_value(call, 0, input);
                if (!statement) return cypher_fail(std::move(statement.error()));
                // Ends the row without a record, unlike the other sources, where a value of the
                // wrong kind still gives an empty graph.
                if (!statement->is(ValueKind::String)) return std::vector<ProcedureRecord>{};
                Bindings parameters;
                // Without a parameter map the statement runs with no parameters.
                if (auto map = optional_of_kind(call, 1, input, ValueKind::Map))
                    for (const auto& [key, value] : map->as_map()) parameters.insert_or_assign(key, value);
                // Runs once per input row, as both the statement and its parameters are evaluated
                // against that row.
                auto result = run_nested_statement(call.graph, statement->as_string(), std::move(parameters));
                if (!result) return cypher_fail(std::move(result.error()));
                // Searches each column of each result row, so the entities are collected row by
                // row and then column by column.
                for (const auto& row : result->rows)
                    for (const Value& value : row) collect_graph_entities(value, entities.nodes, entities.relationships);
                break;
            }
            case Source::Any: {
                auto value = procedure_argument_value(call, 0, input);
                if (!value) return cypher_fail(std::move(value.error()));
                collect_graph_entities(*value, entities.nodes, entities.relationships);
                break;
            }
        }
        // For fromCypher the name is argument 2 and the properties argument 3, for fromDB they are
        // 0 and 1, and for a path source 1 and 2.
        auto name = optional_of_kind(call, content, input, ValueKind::String);
        auto properties = optional_of_kind(call, content + 1, input, ValueKind::Map);
        Value::Map graph;
        graph.insert("name", name ? std::move(*name) : Value::string("graph"));
        // Moving the lists out is allowed because entities belongs to this row alone and is not
        // read again.
        graph.insert("nodes", Value::list(std::move(entities.nodes)));
        graph.insert("properties", properties ? std::move(*properties) : Value::map({}));
        graph.insert("relationships", Value::list(std::move(entities.relationships)));
        std::vector<ProcedureRecord> records;
        records.push_back({{"graph", Value::map(std::move(graph))}});
        return records;
    });
}

}  // namespace pelmanor
