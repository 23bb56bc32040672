/*
 * Turns one comparison, or two facing ones, on a property into an interval of index keys and
 * serves the ids found there singly or in blocks. index_range_ids starts from the ends of the
 * value's kind, lets apply_bound pull in a side for each bound, and tests the ids again where the
 * interval is wider than the comparison. Both next and next_batch call start while ids_ is unset;
 * it takes a morsel if there is one and otherwise evaluates the bounds and runs the lookup.
 */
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

// Gives the side that no bound sets: for `n.p < 5` the low end stays at -inf, which keeps strings
// and booleans out of the range. Integer and Float get the same ends because they share one
// numeric order. No result means that the value has no place in the index order.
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
            // The open end is right only while no other kind of key sorts after strings.
            return KindEnds{IndexBound::included(IndexKey{std::string()}), IndexBound::unbounded()};
        default:
            return std::nullopt;
    }
}

// The default branch takes the value for a String, so callers must first rule out other kinds, as
// kind_ends does for the first bound and same_order for the second.
IndexKey key_of(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Bool: return IndexKey{v.as_bool()};
        case ValueKind::Integer: return IndexKey{v.as_int()};
        case ValueKind::Float: return IndexKey{v.as_float()};
        default: return IndexKey{v.as_string()};
    }
}

}  // namespace

namespace {

bool is_upper(ComparisonKind op) { return op == ComparisonKind::Lt || op == ComparisonKind::Lte; }

bool is_range_op(ComparisonKind op) {
    return op == ComparisonKind::Lt || op == ComparisonKind::Lte || op == ComparisonKind::Gt ||
           op == ComparisonKind::Gte;
}

// Sets the side of [lower, upper] that `property op value` bounds; a value near zero or beyond 2^53 bounds
// it loosely (the index's exact order and the comparison part ways there), and says so.
bool apply_bound(ComparisonKind op, const Value& value, IndexBound& lower, IndexBound& upper) {
    const auto loose = loose_numeric_interval(value);
    if (loose) {
        // The bound is included even for a strict operator. `n.p < 0` gets the upper key 0.0, so
        // stored zeros are read too, and the true result obliges the caller to remove them with
        // keep_comparing.
        if (is_upper(op)) upper = IndexBound::included(loose->high);
        else lower = IndexBound::included(loose->low);
        return true;
    }
    switch (op) {
        case ComparisonKind::Lt: upper = IndexBound::excluded(key_of(value)); break;
        case ComparisonKind::Lte: upper = IndexBound::included(key_of(value)); break;
        case ComparisonKind::Gt: lower = IndexBound::excluded(key_of(value)); break;
        default: lower = IndexBound::included(key_of(value)); break;
    }
    return false;
}

// Whether two bound values share the index's order: both numbers, both strings or both booleans.
bool same_order(const Value& a, const Value& b) {
    const auto family = [](const Value& v) {
        return v.is(ValueKind::Integer) || v.is(ValueKind::Float) ? 0 : v.is(ValueKind::String) ? 1 : 2;
    };
    // Family 2 takes in whatever is neither number nor string, so a boolean and a list would land
    // there together; the extra test lets only two booleans pass.
    return family(a) == family(b) && (family(a) != 2 || (a.is(ValueKind::Bool) && b.is(ValueKind::Bool)));
}

}  // namespace

CypherResult<std::vector<NodeId>> index_range_ids(const GraphView& graph, const Plan::NodeIndexRangeScan& plan,
                                                  const Value& value, const Value* other) {
    if (!is_range_op(plan.op)) return cypher_fail(unreachable_error("IndexRangeScan only supports Gt/Gte/Lt/Lte"));
    const bool two = other != nullptr && plan.other_value.has_value();
    if (two) {
        // Two bounds on the same side are refused because apply_bound overwrites its side instead
        // of intersecting: after `> 3` and `>= 1` the lower end would be 1.
        if (!is_range_op(plan.other_op) || is_upper(plan.other_op) == is_upper(plan.op))
            return cypher_fail(unreachable_error("IndexRangeScan's second bound must face the first"));
        // A comparison with null or NaN is never true: the conjunction gives no rows.
        if (other->is_null() || (other->is(ValueKind::Float) && std::isnan(other->as_float())))
            return std::vector<NodeId>{};
    }
    auto ends = kind_ends(value);
    // A Float gets here only as NaN, as kind_ends covers the other Floats.
    if (!ends) {
        // NaN and Null compare with nothing; lists, temporal values and the like have no index key.
        if (value.is_null() || value.is(ValueKind::Float)) return std::vector<NodeId>{};
        auto ids = compare_over_label(graph, plan.label, plan.property, plan.op, value);
        // With one bound, or after an error, the result goes back as it is; otherwise the second
        // comparison is run on the ids that passed the first.
        if (!ids || !two) return ids;
        if (auto kept = keep_comparing(graph, *ids, plan.property, plan.other_op, *other); !kept)
            return cypher_fail(std::move(kept.error()));
        return ids;
    }
    // Each bound replaces one of these ends: `n.p > 3 AND n.p <= 7` ends up as 3 excluded to 7
    // included, while a lone `n.p > 3` keeps inf as its upper end.
    IndexBound lower = ends->low;
    IndexBound upper = ends->high;
    const bool loose = apply_bound(plan.op, value, lower, upper);
    // A second bound of the same order narrows the lookup; one of another order is applied to what it found
    // (the comparison across orders is never true, so that leaves nothing, as it should).
    const bool narrows = two && same_order(value, *other);
    const bool other_loose = narrows && apply_bound(plan.other_op, *other, lower, upper);
    auto found = graph.index_range_scan(plan.label, plan.property, lower, upper);
    // No answer from the index means no rows, not an error.
    if (!found) return std::vector<NodeId>{};
    std::vector<NodeId> ids = std::move(*found);
    drop_missing_nodes(graph, ids);
    // An exact bound needs no second test, which would read the property of each node found.
    if (loose) {
        if (auto kept = keep_comparing(graph, ids, plan.property, plan.op, value); !kept)
            return cypher_fail(std::move(kept.error()));
    }
    if (two && (other_loose || !narrows)) {
        if (auto kept = keep_comparing(graph, ids, plan.property, plan.other_op, *other); !kept)
            return cypher_fail(std::move(kept.error()));
    }
    // Only a string range can run into text that stands for another kind, so this further read per
    // node is spent on strings alone.
    if (value.is(ValueKind::String)) keep_string_values(graph, ids, plan.property);
    return ids;
}

CypherResult<RangeBoundValues> range_bound_values(const Plan::NodeIndexRangeScan& plan, GraphView& graph,
                                                  const Frame& frame) {
    auto value = eval_expr(plan.value, row_acquire(frame.width()), graph, frame);
    if (!value) return cypher_fail(std::move(value.error()));
    RangeBoundValues out{std::move(*value), std::nullopt};
    if (plan.other_value) {
        auto other = eval_expr(*plan.other_value, row_acquire(frame.width()), graph, frame);
        if (!other) return cypher_fail(std::move(other.error()));
        out.other = std::move(*other);
    }
    return out;
}

CypherResult<void> NodeIndexRangeScanOp::start(GraphView& graph, const Frame& frame) {
    auto slot = required_slot(frame, plan_.variable);
    if (!slot) return cypher_fail(std::move(slot.error()));
    // Set before the morsel is looked at, because rows are built with slot_ whichever way the ids
    // arrive.
    slot_ = *slot;
    auto morsel = take_morsel();
    // A morsel already holds the ids this operator has to give out, so the bounds are not
    // evaluated here.
    if (morsel) {
        ids_ = std::move(morsel);
        return {};
    }
    auto values = range_bound_values(plan_, graph, frame);
    if (!values) return cypher_fail(std::move(values.error()));
    auto ids = index_range_ids(graph, plan_, values->value, values->other ? &*values->other : nullptr);
    if (!ids) return cypher_fail(std::move(ids.error()));
    // Assigned last: a failure above leaves ids_ unset, and another pull would run start again.
    ids_ = std::move(*ids);
    return {};
}

NextRow NodeIndexRangeScanOp::next(GraphView& graph, const Frame& frame) {
    if (!ids_) {
        if (auto ok = start(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    // position_ stays at the end, so further calls keep reporting the end of the rows.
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
