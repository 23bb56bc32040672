/*
 * Runs two read queries against the caller's view and reduces their rows to node ids and
 * relationship rows, from which the graph is then built. Columns are found by name, so their order
 * and any extra columns do not matter. Rows whose ids cannot be read are dropped silently, while a
 * failed query, a missing column or a refusal by the builder ends the projection with an error.
 */
#include "algorithms/catalog/cypher_projection.h"

#include <optional>
#include <string>
#include <vector>

#include "cypher/session/session.h"

namespace pelmanor {

namespace {

// The position of the first column of that name, or none.
std::optional<std::size_t> column_of(const ResultSet& result, std::string_view name) {
    for (std::size_t i = 0; i < result.columns.size(); ++i)
        if (result.columns[i] == name) return i;
    return std::nullopt;
}

// A non-negative Integer or a node gives a node id; anything else (a short row included) none.
std::optional<NodeId> node_id_at(const std::vector<Value>& row, std::size_t column) {
    if (column >= row.size()) return std::nullopt;
    const Value& v = row[column];
    // A negative Integer fails here and matches neither node test below, so -1 gives none instead
    // of being cast to an id.
    if (v.is(ValueKind::Integer) && v.as_int() >= 0) return static_cast<NodeId>(v.as_int());
    if (v.is(ValueKind::NodeRef)) return v.as_node_ref();
    if (v.is(ValueKind::Node)) return v.as_node().id;
    return std::nullopt;
}

// An Integer weight is widened, so 3 becomes 3.0; null, text or a short row gives none, which
// keeps the relationship but leaves it without a weight.
std::optional<double> weight_at(const std::vector<Value>& row, std::size_t column) {
    if (column >= row.size()) return std::nullopt;
    const Value& v = row[column];
    if (v.is(ValueKind::Float)) return v.as_float();
    if (v.is(ValueKind::Integer)) return static_cast<double>(v.as_int());
    return std::nullopt;
}

}  // namespace

CypherResult<std::shared_ptr<MaterializedGraph>> project_cypher_graph(const GraphView& view,
                                                                      std::string_view node_query,
                                                                      std::string_view relationship_query) {
    std::vector<NodeId> node_ids;
    {
        // The enclosing block frees the node query's rows before the relationship query runs, so
        // the two results are not held together.
        auto nodes = run_nested_read_statement(view, node_query, {}, "nodeQuery");
        if (!nodes) return cypher_fail(std::move(nodes.error()));
        const auto id = column_of(*nodes, "id");
        if (!id) return cypher_fail(CypherError::semantic("nodeQuery must return an `id` column"));
        node_ids.reserve(nodes->rows.size());
        for (const auto& row : nodes->rows)
            if (auto n = node_id_at(row, *id)) node_ids.push_back(*n);
    }
    std::vector<RelationshipRow> relationships;
    {
        auto rels = run_nested_read_statement(view, relationship_query, {}, "relationshipQuery");
        if (!rels) return cypher_fail(std::move(rels.error()));
        const auto source = column_of(*rels, "source");
        const auto target = column_of(*rels, "target");
        if (!source || !target)
            return cypher_fail(CypherError::semantic("relationshipQuery must return `source` and `target` columns"));
        const auto weight = column_of(*rels, "weight");
        relationships.reserve(rels->rows.size());
        for (const auto& row : rels->rows) {
            auto s = node_id_at(row, *source);
            auto t = node_id_at(row, *target);
            // A row with an unreadable end, such as a null, is skipped; a readable id that the
            // node query did not list is kept here and left for the builder to refuse.
            if (!s || !t) continue;
            relationships.push_back(RelationshipRow{*s, *t, weight ? weight_at(row, *weight) : std::nullopt});
        }
    }
    auto graph = build_materialized_graph_from_rows(std::move(node_ids), relationships);
    if (!graph) return cypher_fail(CypherError::semantic(std::move(graph.error())));
    return std::move(*graph);
}

}  // namespace pelmanor
