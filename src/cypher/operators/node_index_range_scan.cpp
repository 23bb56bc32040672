#include "cypher/operators/node_index_range_scan.h"

#include <cmath>
#include <limits>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/morsel_cell.h"
#include "cypher/operators/node_index_scan.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

// The least and greatest keys of the value's kind in the index order (strings have no greatest: they
// come last).
struct KindEnds {
    IndexBound low;
    IndexBound high;
};

std::optional<KindEnds> kind_ends(const Value& v) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    switch (v.kind()) {
        case ValueKind::Bool:
            return KindEnds{IndexBound::included(IndexKey{false}), IndexBound::included(IndexKey{true})};
        case ValueKind::Integer:
            return KindEnds{IndexBound::included(IndexKey{-inf}), IndexBound::included(IndexKey{inf})};
        case ValueKind::Float:
            if (std::isnan(v.as_float())) return std::nullopt;
            return KindEnds{IndexBound::included(IndexKey{-inf}), IndexBound::included(IndexKey{inf})};
        case ValueKind::String:
            return KindEnds{IndexBound::included(IndexKey{std::string()}), IndexBound::unbounded()};
        default:
            return std::nullopt;
    }
}

IndexKey key_of(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Bool: return IndexKey{v.as_bool()};
        case ValueKind::Integer: return IndexKey{v.as_int()};
        case ValueKind::Float: return IndexKey{v.as_float()};
        default: return IndexKey{v.as_string()};
    }
}

}  // namespace

CypherResult<std::vector<NodeId>> index_range_ids(const GraphView& graph, const Plan::NodeIndexRangeScan& plan,
                                                  const Value& value) {
    IndexBound lower, upper;
    auto ends = kind_ends(value);
    if (ends) {
        lower = ends->low;
        upper = ends->high;
    }
    switch (plan.op) {
        case ComparisonKind::Lt: upper = ends ? IndexBound::excluded(key_of(value)) : upper; break;
        case ComparisonKind::Lte: upper = ends ? IndexBound::included(key_of(value)) : upper; break;
        case ComparisonKind::Gt: lower = ends ? IndexBound::excluded(key_of(value)) : lower; break;
        case ComparisonKind::Gte: lower = ends ? IndexBound::included(key_of(value)) : lower; break;
        default:
            return cypher_fail(unreachable_error("IndexRangeScan only supports Gt/Gte/Lt/Lte"));
    }
    if (!ends) {
        // NaN and Null compare with nothing; lists, temporal values and the like have no index key.
        if (value.is_null() || value.is(ValueKind::Float)) return std::vector<NodeId>{};
        return compare_over_label(graph, plan.label, plan.property, plan.op, value);
    }
    // Around zero and beyond 2^53 the index's exact order and the comparison part ways: scan the wider
    // range and let the comparison decide.
    const auto loose = loose_numeric_interval(value);
    if (loose) {
        if (plan.op == ComparisonKind::Lt || plan.op == ComparisonKind::Lte) upper = IndexBound::included(loose->high);
        if (plan.op == ComparisonKind::Gt || plan.op == ComparisonKind::Gte) lower = IndexBound::included(loose->low);
    }
    auto found = graph.index_range_scan(plan.label, plan.property, lower, upper);
    if (!found) return std::vector<NodeId>{};
    std::vector<NodeId> ids = std::move(*found);
    drop_missing_nodes(graph, ids);
    if (loose) {
        if (auto kept = keep_comparing(graph, ids, plan.property, plan.op, value); !kept)
            return cypher_fail(std::move(kept.error()));
    }
    if (value.is(ValueKind::String)) keep_string_values(graph, ids, plan.property);
    return ids;
}

CypherResult<void> NodeIndexRangeScanOp::start(GraphView& graph, const Frame& frame) {
    auto slot = required_slot(frame, plan_.variable);
    if (!slot) return cypher_fail(std::move(slot.error()));
    slot_ = *slot;
    auto morsel = take_morsel();
    if (morsel) {
        ids_ = std::move(morsel);
        return {};
    }
    auto value = eval_expr(plan_.value, row_acquire(frame.width()), graph, frame);
    if (!value) return cypher_fail(std::move(value.error()));
    auto ids = index_range_ids(graph, plan_, *value);
    if (!ids) return cypher_fail(std::move(ids.error()));
    ids_ = std::move(*ids);
    return {};
}

NextRow NodeIndexRangeScanOp::next(GraphView& graph, const Frame& frame) {
    if (!ids_) {
        if (auto ok = start(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    if (position_ >= ids_->size()) return std::optional<Row>{};
    return std::optional<Row>(node_row(frame, slot_, (*ids_)[position_++]));
}

CypherResult<bool> NodeIndexRangeScanOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& block,
                                                    std::size_t max) {
    if (!ids_) {
        if (auto ok = start(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    return block.push_node_rows(*ids_, position_, slot_, frame.width(), max);
}

}  // namespace pelmanor
