// Paths and virtual elements, built without reading the graph.

#include "extended/functions/path_virtual.h"

#include <algorithm>

#include "cypher/value/value_text.h"
#include "extended/functions/graph_functions.h"
#include "extended/functions/reshape_routines.h"
#include "interchange/xml/xml_document.h"

namespace pelmanor {

namespace {

// Null both for an argument that is not there and for one that is not a path, so callers need one
// test. The pointer otherwise leads into args itself, not into a copy.
const PathValue* path_arg(ApocArgs args, std::size_t i) noexcept {
    const Value* v = apoc_arg(args, i);
    return v != nullptr && v->is(ValueKind::Path) ? &v->as_path() : nullptr;
}

// A missing or non-map argument gives no properties, not an error.
PropertyValue::Map properties_arg(const Value* v) {
    if (v == nullptr || !v->is(ValueKind::Map)) return {};
    return property_map_from_values(v->as_map());
}

}  // namespace

// Walks from the start value in args[0], adding for each relationship the end opposite the last
// node. Start 1 with 1->2 and 3->2 gives nodes 1, 2, 3: the first is walked from its source, the
// second from its target. A last node that is not the source leads to the source.
CypherResult<Value> apoc_path_create(ApocArgs args, int) {
    if (args.empty()) return Value();
    PathValue p;
    p.nodes.push_back(args[0]);
    if (args.size() == 2 && args[1].is(ValueKind::List)) p.edges = args[1].as_list();
    // A full relationship (a virtual one, or one read whole) is walked like a reference; its virtual ends
    // come along as the nodes they are.
    for (const Value& e : p.edges) {
        const bool full = e.is(ValueKind::Edge);
        // Other kinds of element stay in p.edges but add no node, so a path need not hold exactly
        // one node more than it has edges.
        if (!full && !e.is(ValueKind::EdgeRef)) continue;
        const NodeId source = full ? e.as_edge().source : e.as_edge_ref().source;
        const NodeId target = full ? e.as_edge().target : e.as_edge_ref().target;
        // Read again on each turn, as the node added last decides the direction of the next step.
        const auto last = p.nodes.back().node_id();
        const bool from_source = last && *last == source && (p.nodes.back().is(ValueKind::Node) ||
                                                             p.nodes.back().is(ValueKind::NodeRef));
        p.nodes.push_back(full ? edge_end_value(e.as_edge(), !from_source)
                               : Value::node_ref(from_source ? target : source));
    }
    return Value::path(std::move(p));
}

// Appends the second path without its first node, which is taken as the joint: nodes 1, 2 and 2, 3
// become 1, 2, 3. Whether the two paths really meet there is not checked.
CypherResult<Value> apoc_path_combine(ApocArgs args, int) {
    const PathValue* a = path_arg(args, 0);
    const PathValue* b = path_arg(args, 1);
    if (a == nullptr || b == nullptr) return Value();
    PathValue p = *a;
    // The test for empty comes first because begin() + 1 would lie past the end of an empty list.
    if (!b->nodes.empty()) p.nodes.insert(p.nodes.end(), b->nodes.begin() + 1, b->nodes.end());
    p.edges.insert(p.edges.end(), b->edges.begin(), b->edges.end());
    return Value::path(std::move(p));
}

// Offset and length count relationships, and a negative length runs to the end. With three
// relationships, offset 1 and length 1 give start 1 and end 2: nodes 1 and 2 with the relationship
// between them.
CypherResult<Value> apoc_path_slice(ApocArgs args, int) {
    if (args.empty()) return Value();
    const std::int64_t offset = apoc_integer_arg(args, 1, 0);
    const std::int64_t length = apoc_integer_arg(args, 2, -1);
    const PathValue* path = path_arg(args, 0);
    if (path == nullptr) return Value();
    const auto r = static_cast<std::int64_t>(path->edges.size());
    // An offset equal to r passes and gives the last node alone.
    if (r < offset) return Value();
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    std::int64_t end = r;
    // Compared with what is left, not as start + length > r, since that sum could overflow for a
    // huge length.
    if (length >= 0) end = length > r - start ? r : start + length;
    PathValue p;
    const auto nodes = static_cast<std::int64_t>(path->nodes.size());
    // Nodes run up to and including end, one more than the relationships; the bound by nodes - 1
    // covers paths with fewer nodes than that.
    for (std::int64_t i = start; i <= std::min(end, nodes - 1); ++i) p.nodes.push_back(path->nodes[static_cast<std::size_t>(i)]);
    for (std::int64_t i = start; i < end; ++i) p.edges.push_back(path->edges[static_cast<std::size_t>(i)]);
    return Value::path(std::move(p));
}

// Lists node, relationship, node and so on in walking order; the nodes drive the loop, so a
// relationship without a node before it is left out.
CypherResult<Value> apoc_path_elements(ApocArgs args, int) {
    const PathValue* path = path_arg(args, 0);
    if (path == nullptr) return Value();
    Value::List out;
    out.reserve(path->nodes.size() + path->edges.size());
    for (std::size_t i = 0; i < path->nodes.size(); ++i) {
        out.push_back(path->nodes[i]);
        if (i < path->edges.size()) out.push_back(path->edges[i]);
    }
    return Value::list(std::move(out));
}

// Labels come from one text or a list of texts, and another kind leaves the node without labels.
// Each call takes a new id, so equal arguments still give distinct nodes.
CypherResult<Value> apoc_create_vnode(ApocArgs args, int) {
    NodeValue node;
    if (const Value* labels = apoc_arg(args, 0)) {
        if (labels->is(ValueKind::String)) {
            node.labels.push_back(labels->as_string());
        } else if (labels->is(ValueKind::List)) {
            node.labels = values_to_strings(labels->as_list());
        }
    }
    if (args.size() == 2) node.properties = properties_arg(&args[1]);
    node.id = next_virtual_id();
    return Value::node(std::move(node));
}

// Arguments are start, type, properties, end. The result is null when either end has no node id,
// and a type that is not a text becomes REL.
CypherResult<Value> apoc_create_vrelationship(ApocArgs args, int) {
    if (args.size() < 4) return Value();
    const auto from = value_as_node_id(&args[0]);
    const auto to = value_as_node_id(&args[3]);
    if (!from || !to) return Value();
    EdgeValue edge;
    edge.edge_type = args[1].is(ValueKind::String) ? args[1].as_string() : std::string("REL");
    edge.properties = properties_arg(&args[2]);
    edge.source = *from;
    edge.target = *to;
    edge.id = next_virtual_id();
    // The edge's source and target are only ids, so the end values themselves are handed over here
    // as well.
    keep_virtual_ends(edge, args[0], args[3]);
    return Value::edge(std::move(edge));
}

CypherResult<Value> apoc_xml_parse(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    if (const auto path = apoc_string_arg(args, 1); path && !path->empty() && *path != "/")
        return cypher_fail(CypherError::semantic("apoc.xml.parse: only the root path '/' is supported"));
    // Anything but a boolean true in the fourth argument leaves simple mode off.
    const bool simple = args.size() >= 4 && args[3].is(ValueKind::Bool) && args[3].as_bool();
    return parse_xml(*text, simple);
}

}  // namespace pelmanor
