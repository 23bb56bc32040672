#pragma once
// A grouping key read from a row. A variable is read from its cell, and a key of the form v.key over a
// stored node straight from the node by the key's interned id; every other key, and every row where that
// read does not find the node, is evaluated.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/graph/dense_id_map.h"
#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "core/graph/records.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/row.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

class KeyReader {
  public:
    KeyReader(const Expr& e, const GraphView& graph, const Frame& frame) : expr_(e) {
        if (const auto* var = e.as<Expr::Variable>()) {
            variable_slot_ = frame_slot_of(frame, var->name);
            return;
        }
        const auto* prop = e.as<Expr::Property>();
        if (prop == nullptr) return;
        const auto* var = prop->base->as<Expr::Variable>();
        if (var == nullptr) return;
        slot_ = frame_slot_of(frame, var->name);
        key_ = graph.interner().lookup(prop->key);
    }

    CypherResult<Value> read(const Row& row, const GraphView& graph, const Frame& frame) const {
        if (auto v = read_direct(row, graph)) return std::move(*v);
        return eval_expr(expr_, row, graph, frame);
    }

    // The key read without evaluating it: a variable from its cell (as evaluating it gives it), a stored
    // node's property from the node; none where it needs evaluating.
    std::optional<Value> read_direct(const Row& row, const GraphView& graph) const {
        if (variable_slot_ && *variable_slot_ < row.size()) return slot_to_value(row[*variable_slot_]);
        return read_stored(row, graph);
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

    // The key read in place from the node's record when it is an integer or absent (Null), without
    // building a value; Other where the record holds another kind or the read must go the value way.
    enum class IntRead : std::uint8_t { Int, Null, Other };
    IntRead read_stored_int(NodeId node, std::size_t slot, const GraphView& graph, std::int64_t& out) const {
        const NodeRecord* record = stored_record(node, slot, graph);
        if (record == nullptr) return IntRead::Other;
        switch (record->properties.find_int(*key_, out)) {
            case CompactProps::IntLookup::Int: return IntRead::Int;
            case CompactProps::IntLookup::Absent: return IntRead::Null;
            case CompactProps::IntLookup::Other: break;
        }
        return IntRead::Other;
    }

    // The same for a String key: its bytes as stored, borrowed from the record (valid while the graph is
    // not written), where they read back as that String if they are UTF-8, which is not checked here;
    // IntRead::Int then stands for "found". Other for another kind, and for a text that may read back as a
    // temporal value.
    IntRead read_stored_text(NodeId node, std::size_t slot, const GraphView& graph, std::string_view& out) const {
        const NodeRecord* record = stored_record(node, slot, graph);
        if (record == nullptr) return IntRead::Other;
        switch (record->properties.find_text_bytes(*key_, out)) {
            case CompactProps::IntLookup::Int: return stored_text_may_be_temporal(out) ? IntRead::Other : IntRead::Int;
            case CompactProps::IntLookup::Absent: return IntRead::Null;
            case CompactProps::IntLookup::Other: break;
        }
        return IntRead::Other;
    }

    // Whether the key read from the stored node is not Null, answered in place from the node's record
    // where it holds an integer, a String or nothing under the key; none where it needs the value way.
    std::optional<bool> stored_presence(NodeId node, std::size_t slot, const GraphView& graph) const {
        std::int64_t i = 0;
        switch (read_stored_int(node, slot, graph, i)) {
            case IntRead::Int: return true;
            case IntRead::Null: return false;
            case IntRead::Other: break;
        }
        std::string_view text;
        const NodeRecord* record = stored_record(node, slot, graph);
        if (record != nullptr && record->properties.find_text(*key_, text) == CompactProps::IntLookup::Int) return true;
        return std::nullopt;
    }

    // Whether the key is a variable alone.
    bool reads_variable() const { return variable_slot_.has_value(); }
    // The slot of the node whose stored property the key is, if it is one.
    std::optional<std::size_t> stored_slot() const { return key_ ? slot_ : std::nullopt; }
    // The interned key of the stored property read, where the key is one.
    std::optional<InternId> stored_key() const { return stored_slot() ? key_ : std::nullopt; }

  private:
    // The record of the stored node in `slot` whose property the key reads, or null where the key is not
    // such a property or the view keeps no records.
    const NodeRecord* stored_record(NodeId node, std::size_t slot, const GraphView& graph) const {
        if (slot_ != slot || !key_ || node >= kFirstVirtualId) return nullptr;
        const DenseIdMap<NodeRecord>* records = graph.node_records();
        return records != nullptr ? records->get(node) : nullptr;
    }

    const Expr& expr_;
    std::optional<std::size_t> variable_slot_;  // the key is this variable
    std::optional<std::size_t> slot_;
    std::optional<InternId> key_;
};

}  // namespace pelmanor
