#pragma once
// A grouping key read from a row. A key of the form v.key over a stored node is read straight from the node
// by the key's interned id; every other key, and every row where that read does not find the node, is
// evaluated.

#include <cstddef>
#include <optional>

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/row.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

class KeyReader {
  public:
    KeyReader(const Expr& e, const GraphView& graph, const Frame& frame) : expr_(e) {
        const auto* prop = e.as<Expr::Property>();
        if (prop == nullptr) return;
        const auto* var = prop->base->as<Expr::Variable>();
        if (var == nullptr) return;
        slot_ = frame_slot_of(frame, var->name);
        key_ = graph.interner().lookup(prop->key);
    }

    CypherResult<Value> read(const Row& row, const GraphView& graph, const Frame& frame) const {
        if (auto v = read_stored(row, graph)) return std::move(*v);
        return eval_expr(expr_, row, graph, frame);
    }

    // The key read straight from the stored node, or none where it needs evaluating. Reads the graph only,
    // so several threads may call it at once.
    std::optional<Value> read_stored(const Row& row, const GraphView& graph) const {
        if (slot_ && *slot_ < row.size() && row[*slot_].tag() == SlotTag::NodeRef)
            return read_stored_node(row[*slot_].as_node_ref(), *slot_, graph);
        return std::nullopt;
    }

    // The same for a row whose slot `slot` holds a reference to `node`.
    std::optional<Value> read_stored_node(NodeId node, std::size_t slot, const GraphView& graph) const {
        if (slot_ != slot || !key_ || node >= kFirstVirtualId) return std::nullopt;
        auto v = graph.node_property_by_id(node, *key_);
        if (!v) return std::nullopt;
        return *v ? value_from_property(**v) : Value();
    }

  private:
    const Expr& expr_;
    std::optional<std::size_t> slot_;
    std::optional<InternId> key_;
};

}  // namespace pelmanor
