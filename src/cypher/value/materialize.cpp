/*
 * Replaces node and relationship references in a value by full elements, in two strengths.
 * Materializing reads them through the graph view and keeps their stored ids; detaching also gives
 * each stored element a fresh virtual id. Both take the value by value, rewrite it in place while
 * walking down lists, maps and paths, and hand it back. The Detacher remembers the twins it made,
 * so identity holds within one detach_value call but not between two calls.
 */
#include "cypher/value/materialize.h"

#include <absl/container/flat_hash_map.h>

#include <memory>

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "cypher/value/value_store.h"
#include "cypher/value/virtual_ids.h"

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
    // A type id outside the interner leaves the type name at its default instead of asking for a
    // name that does not exist.
    if (ref.edge_type_id < interner.len()) e.edge_type = interner.name(ref.edge_type_id);
    e.source = ref.source;
    e.target = ref.target;
    return Value::edge(std::move(e));
}

// Elements that are full already fall to the default case and are not read again. In a path, a
// node that is gone leaves a Null at its position, so the path keeps its length.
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

// Virtual ids start at kFirstVirtualId, so a single comparison tells the two ranges apart.
bool is_stored_id(std::uint64_t id) { return id < kFirstVirtualId; }

// One detaching walk: the virtual twins made so far, so that an element met again maps to the same one.
class Detacher {
  public:
    explicit Detacher(const GraphView& graph) : graph_(graph) {}

    void detach(Value& v) {
        switch (v.kind()) {
            case ValueKind::NodeRef:
            case ValueKind::Node: {
                // The twin is kept in a local first, because node_twin reads v and the assignment
                // then overwrites it.
                auto twin = node_twin(v);
                v = twin ? Value::node(std::move(twin)) : Value();
                return;
            }
            // The reference is turned into a full Edge before falling through, since as_edge in
            // the next case needs that kind.
            case ValueKind::EdgeRef: v = full_edge(v.as_edge_ref(), graph_); [[fallthrough]];
            case ValueKind::Edge: v = edge_twin(v.as_edge()); return;
            case ValueKind::List:
                for (auto& e : v.mut_list()) detach(e);
                return;
            case ValueKind::Map:
                for (auto& [k, e] : v.mut_map()) detach(e);
                return;
            case ValueKind::Path: {
                auto& p = v.mut_path();
                for (auto& n : p.nodes) detach(n);
                for (auto& e : p.edges) detach(e);
                return;
            }
            default: return;
        }
    }

  private:
    // The twin of a Node or NodeRef value; null for a stored node the graph does not have.
    std::shared_ptr<const NodeValue> node_twin(const Value& v) {
        if (v.is(ValueKind::Node)) {
            // A virtual node is shared as it is, without a copy or a new id.
            if (!is_stored_id(v.as_node().id)) return v.shared_node();
            return stored_node_twin(v.as_node().id, &v.as_node());
        }
        return stored_node_twin(v.as_node_ref(), nullptr);
    }

    // A stored node as it reads now: from the full value when there is one, else from the graph.
    std::shared_ptr<const NodeValue> stored_node_twin(NodeId id, const NodeValue* known) {
        // The first meeting decides: a later value with the same stored id gets the twin made
        // then, even if its own contents differ.
        if (auto it = nodes_.find(id); it != nodes_.end()) return it->second;
        NodeValue copy;
        if (known != nullptr) {
            // A full value wins over the graph, so a node the graph has lost is still kept with
            // the contents the value carries.
            copy = *known;
        } else if (auto record = graph_.node(id)) {
            copy = node_value_from_record(graph_, **record).as_node();
        } else {
            return nullptr;
        }
        // The id is replaced before the twin is shared, while the map stays keyed by the stored
        // id: stored node 7 met twice leads to one twin.
        copy.id = next_virtual_id();
        auto twin = std::make_shared<NodeValue>(std::move(copy));
        nodes_.emplace(id, twin);
        return twin;
    }

    // An end of a relationship: the node it carries, else the stored node it names; an end the graph no
    // longer has becomes a virtual node without labels or properties, so that the end names nothing stored.
    std::shared_ptr<const NodeValue> end_twin(NodeId id, const std::shared_ptr<const NodeValue>& carried) {
        if (carried) return is_stored_id(carried->id) ? stored_node_twin(carried->id, carried.get()) : carried;
        // A virtual end without a carried node offers nothing to copy; the null tells edge_twin to
        // leave that end unchanged.
        if (!is_stored_id(id)) return nullptr;
        if (auto twin = stored_node_twin(id, nullptr)) return twin;
        auto empty = std::make_shared<NodeValue>(NodeValue{next_virtual_id(), {}, {}});
        // Remembered like any twin, so two relationships that meet at the same lost node still
        // meet at one virtual node.
        nodes_.emplace(id, empty);
        return empty;
    }

    // A virtual relationship keeps its id, but its ends are still handled, because they may name
    // stored nodes.
    Value edge_twin(const EdgeValue& edge) {
        EdgeValue copy = edge;
        if (is_stored_id(edge.id)) {
            // The 0 is only a placeholder: try_emplace reports whether the relationship is new,
            // and an id is drawn just in that case. A second meeting reuses the first id.
            auto [it, fresh] = edges_.try_emplace(edge.id, 0);
            if (fresh) it->second = next_virtual_id();
            copy.id = it->second;
        }
        if (auto source = end_twin(edge.source, edge.source_node)) {
            // The id has to be read before the pointer is moved away on the next line.
            copy.source = source->id;
            copy.source_node = std::move(source);
        }
        if (auto target = end_twin(edge.target, edge.target_node)) {
            copy.target = target->id;
            copy.target_node = std::move(target);
        }
        return Value::edge(std::move(copy));
    }

    const GraphView& graph_;
    // Both maps are keyed by stored ids: this one leads to the twin itself, the one for
    // relationships to the virtual id only.
    absl::flat_hash_map<NodeId, std::shared_ptr<const NodeValue>> nodes_;
    absl::flat_hash_map<EdgeId, EdgeId> edges_;
};

}  // namespace

// Each call starts with empty maps, so the same stored node detached in two calls becomes two
// virtual nodes; values that must share it belong in one container.
Value detach_value(Value v, const GraphView& graph) {
    Detacher(graph).detach(v);
    return v;
}

Value materialize_value(Value v, const GraphView& graph) {
    materialize_in_place(v, graph);
    return v;
}

// Looks at the outermost kind only and walks no container, so other values come back unchanged.
Value materialize_reference(Value v, const GraphView& graph) {
    if (v.is(ValueKind::NodeRef)) return full_node(v.as_node_ref(), graph);
    if (v.is(ValueKind::EdgeRef)) return full_edge(v.as_edge_ref(), graph);
    return v;
}

}  // namespace pelmanor
