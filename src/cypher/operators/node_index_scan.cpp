/*
 * Answers equality on a property through the index and holds the helpers that other index
 * operators share. index_equal_ids takes one of three ways: a small key range with a second test
 * for zero and huge numbers, a plain seek for other values the index can hold, and a node-by-node
 * comparison over the label for the rest. NodeIndexScanOp runs it once, on the first pull, and
 * then serves the stored ids from position_ onwards.
 */
#include "cypher/operators/node_index_scan.h"

#include <cmath>
#include <cstdint>
#include <limits>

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
    // A composite name does not stand for one stored property that could be read back, so the ids
    // stay as the index gave them.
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

CypherResult<void> keep_comparing(const GraphView& graph, std::vector<NodeId>& ids, std::string_view property,
                                  ComparisonKind op, const Value& value) {
    // Collected apart from `ids`, so a failing comparison leaves the caller's list unchanged; the
    // order of the ids is kept.
    std::vector<NodeId> kept;
    kept.reserve(ids.size());
    for (NodeId id : ids) {
        auto stored = graph.node_property(id, property);
        if (!stored || !*stored) continue;
        auto holds = compare_values(value_from_property(**stored), op, value);
        if (!holds) return cypher_fail(std::move(holds.error()));
        // A result that is not a Bool, such as null, counts as no match.
        if (holds->is(ValueKind::Bool) && holds->as_bool()) kept.push_back(id);
    }
    ids = std::move(kept);
    return {};
}

CypherResult<std::vector<NodeId>> compare_over_label(const GraphView& graph, std::string_view label,
                                                     std::string_view property, ComparisonKind op,
                                                     const Value& value) {
    std::vector<NodeId> ids;
    // The seek is a probe: its ids are thrown away, and what counts is whether the index answers
    // at all. Without this test the label would be compared even where no index exists.
    if (is_composite(property) || !graph.index_seek(label, property, PropertyValue(false))) return ids;
    ids = graph.nodes_with_label(label);
    if (auto kept = keep_comparing(graph, ids, property, op, value); !kept) return cypher_fail(std::move(kept.error()));
    return ids;
}

std::optional<NumericKeyInterval> loose_numeric_interval(const Value& value) {
    double d = 0.0;
    if (value.is(ValueKind::Integer)) {
        // Rounds as the comparison does: 9007199254740993 becomes 9007199254740992.0, and the
        // interval is built around that rounded value.
        d = static_cast<double>(value.as_int());
    } else if (value.is(ValueKind::Float) && !std::isnan(value.as_float())) {
        d = value.as_float();
    } else {
        return std::nullopt;
    }
    // Both zeros satisfy this test, so 0, 0.0 and -0.0 all get the same interval.
    if (d == 0.0) return NumericKeyInterval{IndexKey{-0.0}, IndexKey{0.0}};
    // Below 2^53 in magnitude each integer has a double of its own. 2^53 itself must count as
    // loose, because 2^53 + 1 rounds to it.
    if (!(std::fabs(d) >= 0x1p53)) return std::nullopt;
    IndexKey low{d};
    IndexKey high{d};
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The integers whose nearest double is d: a run of at most one unit in the last place around it.
    if (d >= -0x1p63 && d <= 0x1p63) {
        // 2^63 does not fit in int64 and casting it would be undefined, so the search starts from
        // the largest integer, which rounds to 2^63. Infinities skip this block and keep d as both
        // ends.
        const std::int64_t centre = d == 0x1p63 ? kMax : static_cast<std::int64_t>(d);
        // For d = 2^53, lo stays at 9007199254740992, since the integer below has its own double,
        // while hi moves up to 9007199254740993 and stops before ...994. The integers rounding to
        // d are adjacent, so both loops end at the first mismatch, after 512 steps at most.
        std::int64_t lo = centre;
        std::int64_t hi = centre;
        while (lo > kMin && static_cast<double>(lo - 1) == d) --lo;
        while (hi < kMax && static_cast<double>(hi + 1) == d) ++hi;
        // The ends only ever widen. With d = 2^63 each integer lies below d, so low moves down and
        // high stays at d.
        if (compare_index_keys(IndexKey{lo}, low) < 0) low = IndexKey{lo};
        if (compare_index_keys(IndexKey{hi}, high) > 0) high = IndexKey{hi};
    }
    return NumericKeyInterval{std::move(low), std::move(high)};
}

CypherResult<std::vector<NodeId>> index_equal_ids(const GraphView& graph, std::string_view label,
                                                  std::string_view property, const Value& value) {
    std::vector<NodeId> ids;
    // Composite names skip this way because keep_comparing has to read a single property. For the
    // others, 0 becomes a range from -0.0 to 0.0 tested with Eq, while 5 goes on to the plain seek
    // below.
    if (auto interval = is_composite(property) ? std::nullopt : loose_numeric_interval(value)) {
        auto found = graph.index_range_scan(label, property, IndexBound::included(std::move(interval->low)),
                                            IndexBound::included(std::move(interval->high)));
        if (!found) return ids;
        ids = std::move(*found);
        drop_missing_nodes(graph, ids);
        if (auto kept = keep_comparing(graph, ids, property, ComparisonKind::Eq, value); !kept)
            return cypher_fail(std::move(kept.error()));
        return ids;
    }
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
    // An empty result sets ids_ too, so a scan without matches does not repeat its lookup.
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
