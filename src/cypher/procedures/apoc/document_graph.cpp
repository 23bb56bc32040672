/*
 * Turns a map, a list of maps or JSON text into a graph of virtual nodes and relationships, or
 * reports which of its maps lack an id or a type. One entry point serves both procedures and picks
 * the mode from the called name. When building, document_node and add_child call each other down
 * the document and share one DocumentGraph per input row, which collects the results and consumes
 * the document as it goes. When validating, validate_document walks the value without changing it
 * and gathers error records. Both walks count depth and fail past kDocumentDepthLimit.
 */
#include "cypher/procedures/apoc/document_graph.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <utility>

#include "cypher/functions/unicode_text.h"
#include "cypher/procedures/apoc/procedure_frame.h"
#include "cypher/value/virtual_ids.h"
#include "cypher/text_case.h"
#include "cypher/value/value_json.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

CypherError too_deep(std::string_view procedure) {
    return CypherError::runtime(
        fmt::format("{}: the document nests deeper than {} levels", procedure, kDocumentDepthLimit));
}

// Adds one record for each map without an "id" or "type" key, a parent before its children, and
// still descends into an incomplete map. Only the presence of the key counts, so an id of null
// passes. {"id": 1, "a": {"type": "X"}} gives two records: the outer map misses "type", the inner
// one "id".
CypherResult<void> validate_document(const Value& doc, std::vector<Value>& errors, int depth,
                                     std::string_view procedure) {
    // The test comes before any look at the kind, so even a scalar one level past the limit fails
    // the call.
    if (depth > kDocumentDepthLimit) return cypher_fail(too_deep(procedure));
    if (doc.is(ValueKind::List)) {
        for (const Value& element : doc.as_list())
            if (auto ok = validate_document(element, errors, depth + 1, procedure); !ok) return ok;
        return {};
    }
    if (!doc.is(ValueKind::Map)) return {};
    const Value::Map& map = doc.as_map();
    Value::List missing;
    if (!map.contains("id")) missing.push_back(Value::string("id"));
    if (!map.contains("type")) missing.push_back(Value::string("type"));
    if (!missing.empty()) {
        Value::Map record;
        record.insert("message", Value::string("The object needs the following field(s)"));
        record.insert("missing", Value::list(std::move(missing)));
        errors.push_back(Value::map(std::move(record)));
    }
    for (const auto& [key, value] : map)
        if (auto ok = validate_document(value, errors, depth + 1, procedure); !ok) return ok;
    return {};
}

// Looks one level into a list and no further: [1, {}] holds an object, while [[{}]] does not and
// is handled as a plain property value.
bool holds_object(const Value& v) {
    if (v.is(ValueKind::Map)) return true;
    if (!v.is(ValueKind::List)) return false;
    for (const Value& element : v.as_list())
        if (element.is(ValueKind::Map)) return true;
    return false;
}

// The graph built from a document, which it takes apart: property values are moved out of the document.
struct DocumentGraph {
    std::vector<Value> nodes;
    std::vector<Value> relationships;
    // The relationship type of each key met so far (keys repeat from object to object).
    absl::flat_hash_map<std::string, std::string> types;
};

CypherResult<NodeId> document_node(Value& object, DocumentGraph& graph, int depth, std::string_view procedure);

// The child must be a map, since document_node opens it as one unchecked. It is built first, so
// the child's node and everything below it are in the graph before this relationship is appended.
CypherResult<void> add_child(NodeId parent, const std::string& key, Value& child, DocumentGraph& graph, int depth,
                             std::string_view procedure) {
    auto id = document_node(child, graph, depth + 1, procedure);
    if (!id) return cypher_fail(std::move(id.error()));
    // The recursive call above may insert into this table and rehash it, which would invalidate an
    // iterator, so the lookup has to stay after that call.
    auto type = graph.types.find(key);
    if (type == graph.types.end()) type = graph.types.emplace(key, full_upper(key)).first;
    EdgeValue edge;
    edge.id = next_virtual_id();
    edge.edge_type = type->second;
    edge.source = parent;
    edge.target = *id;
    graph.relationships.push_back(Value::edge(std::move(edge)));
    return {};
}

// A document value as a property; the common scalars are moved, not copied.
std::optional<PropertyValue> document_property(Value& value) {
    switch (value.kind()) {
        case ValueKind::String: return PropertyValue(std::move(value.mut_string()));
        case ValueKind::Integer: return PropertyValue(value.as_int());
        case ValueKind::Float: return PropertyValue(value.as_float());
        case ValueKind::Bool: return PropertyValue(value.as_bool());
        // The result may be empty for the remaining kinds; document_node then leaves the property
        // out.
        default: return property_from_value(value);
    }
}

CypherResult<NodeId> document_node(Value& object, DocumentGraph& graph, int depth, std::string_view procedure) {
    if (depth > kDocumentDepthLimit) return cypher_fail(too_deep(procedure));
    NodeValue node;
    // The id is drawn before the children are visited because their relationships need it as
    // source. The node itself is appended only after the loop, so children precede their parent in
    // graph.nodes.
    node.id = next_virtual_id();
    Value::Map& map = object.mut_map();
    // The label has to be read before the loop below, which moves the "type" string out of the map
    // and into the node's properties. A type that is absent or not a string gives the label
    // "Node".
    const Value* type = map.find("type");
    node.labels.push_back(type != nullptr && type->is(ValueKind::String) ? type->as_string() : "Node");
    // The map's keys come in order: each property goes in at the end of the node's map.
    for (auto& [key, value] : map) {
        if (value.is(ValueKind::Map)) {
            if (auto ok = add_child(node.id, key, value, graph, depth, procedure); !ok) return cypher_fail(std::move(ok.error()));
        } else if (holds_object(value)) {
            // In a mixed list only the maps survive: [1, {"id": 2}] gives one child, and the 1 is
            // dropped. The list counts as a level of its own, so from a map at depth 3 its
            // elements are built at depth 5.
            for (Value& element : value.mut_list())
                if (element.is(ValueKind::Map))
                    if (auto ok = add_child(node.id, key, element, graph, depth + 1, procedure); !ok)
                        return cypher_fail(std::move(ok.error()));
        } else if (value.is(ValueKind::Null)) {
            continue;  // a missing value, not a property
        } else if (auto property = document_property(value)) {
            node.properties.insert_or_assign(node.properties.end(), key, std::move(*property));
        }
    }
    const NodeId id = node.id;
    graph.nodes.push_back(Value::node(std::move(node)));
    return id;
}

}  // namespace

CypherResult<std::vector<Row>> apoc_graph_document(const ProcedureInvocation& call) {
    // Lowercasing first lets the name match in whatever letter case the query wrote it.
    const bool validate = ascii_lower(call.name).ends_with("validatedocument");
    const std::string procedure = validate ? "apoc.graph.validateDocument" : "apoc.graph.fromDocument";
    return run_procedure_per_row(call, [&](const Row& input) -> CypherResult<std::vector<ProcedureRecord>> {
        auto arg = procedure_argument_value(call, 0, input);
        if (!arg) return cypher_fail(std::move(arg.error()));
        Value doc = std::move(*arg);
        if (doc.is(ValueKind::String)) {
            auto parsed = value_from_json_text(doc.as_string());
            if (!parsed) return cypher_fail(CypherError::semantic(fmt::format("invalid JSON: {}", parsed.error().message)));
            doc = std::move(*parsed);
        }
        std::vector<ProcedureRecord> records;
        if (validate) {
            std::vector<Value> errors;
            // A document with nothing missing leaves errors empty, and so yields no records.
            if (auto ok = validate_document(doc, errors, 0, procedure); !ok) return cypher_fail(std::move(ok.error()));
            for (Value& e : errors) records.push_back({{"row", std::move(e)}});
            return records;
        }
        DocumentGraph graph;
        auto build = [&](Value& object) -> CypherResult<void> {
            // A root that is not a map adds nothing and is no error: the document 5 still gives
            // one graph record, with empty node and relationship lists.
            if (!object.is(ValueKind::Map)) return {};
            auto id = document_node(object, graph, 0, procedure);
            if (!id) return cypher_fail(std::move(id.error()));
            return {};
        };
        if (doc.is(ValueKind::List)) {
            // Each element's remains are given back at once, so that the next element's nodes reuse their room.
            for (Value& element : doc.mut_list()) {
                if (auto ok = build(element); !ok) return cypher_fail(std::move(ok.error()));
                element = Value();
            }
        } else if (auto ok = build(doc); !ok) {
            return cypher_fail(std::move(ok.error()));
        }
        Value::Map value;
        value.insert("name", Value::string("Graph"));
        value.insert("nodes", Value::list(std::move(graph.nodes)));
        value.insert("properties", Value::map({}));
        value.insert("relationships", Value::list(std::move(graph.relationships)));
        ProcedureRecord record;
        record.emplace_back("graph", Value::map(std::move(value)));
        records.push_back(std::move(record));
        return records;
    });
}

}  // namespace pelmanor
