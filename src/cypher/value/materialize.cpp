#include "cypher/value/materialize.h"

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

Value full_node(NodeId id, const GraphView& graph) {
    auto record = graph.node(id);
    if (!record) return Value();
    return node_value_from_record(graph, **record);
}

Value full_edge(const EdgeRefValue& ref, const GraphView& graph) {
    if (auto record = graph.edge(ref.id)) return edge_value_from_record(graph, **record);
    const Interner& interner = graph.interner();
    EdgeValue e;
    e.id = ref.id;
    if (ref.edge_type_id < interner.len()) e.edge_type = interner.name(ref.edge_type_id);
    e.source = ref.source;
    e.target = ref.target;
    return Value::edge(std::move(e));
}

void materialize_in_place(Value& v, const GraphView& graph) {
    switch (v.kind()) {
        case ValueKind::NodeRef: v = full_node(v.as_node_ref(), graph); return;
        case ValueKind::EdgeRef: v = full_edge(v.as_edge_ref(), graph); return;
        case ValueKind::List:
            for (auto& e : v.mut_list()) materialize_in_place(e, graph);
            return;
        case ValueKind::Map:
            for (auto& [k, e] : v.mut_map()) materialize_in_place(e, graph);
            return;
        case ValueKind::Path: {
            auto& p = v.mut_path();
            for (auto& n : p.nodes) materialize_in_place(n, graph);
            for (auto& e : p.edges) materialize_in_place(e, graph);
            return;
        }
        default: return;
    }
}

}  // namespace

Value materialize_value(Value v, const GraphView& graph) {
    materialize_in_place(v, graph);
    return v;
}

Value materialize_reference(Value v, const GraphView& graph) {
    if (v.is(ValueKind::NodeRef)) return full_node(v.as_node_ref(), graph);
    if (v.is(ValueKind::EdgeRef)) return full_edge(v.as_edge_ref(), graph);
    return v;
}

}  // namespace pelmanor
