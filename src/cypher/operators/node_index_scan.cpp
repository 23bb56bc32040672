#include "cypher/operators/node_index_scan.h"

#include <cmath>

#include "cypher/eval/binary_ops.h"
#include "cypher/eval/evaluator.h"
#include "cypher/operators/slots.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

bool is_composite(std::string_view property) {
    return property.find(kCompositeKeySeparator) != std::string_view::npos;
}

}  // namespace

void keep_string_values(const GraphView& graph, std::vector<NodeId>& ids, std::string_view property) {
    if (is_composite(property)) return;
    std::erase_if(ids, [&](NodeId id) {
        auto stored = graph.node_property(id, property);
        return !stored || !*stored || !value_from_property(**stored).is(ValueKind::String);
    });
}

void drop_missing_nodes(const GraphView& graph, std::vector<NodeId>& ids) {
    std::erase_if(ids, [&](NodeId id) { return !graph.node(id).has_value(); });
}

Row node_row(const Frame& frame, std::size_t slot, NodeId id) {
    Row row = row_acquire(frame.width());
    row[slot] = Slot::node_ref(id);
    return row;
}

CypherResult<std::vector<NodeId>> compare_over_label(const GraphView& graph, std::string_view label,
                                                     std::string_view property, ComparisonKind op,
                                                     const Value& value) {
    std::vector<NodeId> ids;
    if (is_composite(property) || !graph.index_seek(label, property, PropertyValue(false))) return ids;
    for (NodeId id : graph.nodes_with_label(label)) {
        auto stored = graph.node_property(id, property);
        if (!stored || !*stored) continue;
        auto holds = compare_values(value_from_property(**stored), op, value);
        if (!holds) return cypher_fail(std::move(holds.error()));
        if (holds->is(ValueKind::Bool) && holds->as_bool()) ids.push_back(id);
    }
    return ids;
}

CypherResult<std::vector<NodeId>> index_equal_ids(const GraphView& graph, std::string_view label,
                                                  std::string_view property, const Value& value) {
    std::vector<NodeId> ids;
    switch (value.kind()) {
        case ValueKind::Null:
            return ids;
        case ValueKind::Float:
            if (std::isnan(value.as_float())) return ids;
            [[fallthrough]];
        case ValueKind::Bool:
        case ValueKind::Integer:
        case ValueKind::String: {
            auto stored = property_from_value(value);
            if (!stored) return ids;
            auto found = graph.index_seek(label, property, *stored);
            if (!found) return ids;
            ids = std::move(*found);
            drop_missing_nodes(graph, ids);
            if (value.is(ValueKind::String)) keep_string_values(graph, ids, property);
            return ids;
        }
        default:
            break;
    }
    return compare_over_label(graph, label, property, ComparisonKind::Eq, value);
}

CypherResult<void> NodeIndexScanOp::start(GraphView& graph, const Frame& frame) {
    auto slot = required_slot(frame, plan_.variable);
    if (!slot) return cypher_fail(std::move(slot.error()));
    slot_ = *slot;
    auto value = eval_expr(plan_.value, row_acquire(frame.width()), graph, frame);
    if (!value) return cypher_fail(std::move(value.error()));
    auto ids = index_equal_ids(graph, plan_.label, plan_.property, *value);
    if (!ids) return cypher_fail(std::move(ids.error()));
    ids_ = std::move(*ids);
    return {};
}

NextRow NodeIndexScanOp::next(GraphView& graph, const Frame& frame) {
    if (!ids_) {
        if (auto ok = start(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    if (position_ >= ids_->size()) return std::optional<Row>{};
    return std::optional<Row>(node_row(frame, slot_, (*ids_)[position_++]));
}

CypherResult<bool> NodeIndexScanOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch,
                                               std::size_t max) {
    if (!ids_) {
        if (auto ok = start(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    return batch.push_node_rows(*ids_, position_, slot_, frame.width(), max);
}

}  // namespace pelmanor
