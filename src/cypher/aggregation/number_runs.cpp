/*
 * Keeps the numbers of all groups as linked runs in one shared arena and hands one group at a time
 * to percentile_of_numbers. Values enter through add, or through append when a later table's group
 * is joined on; both go through push, which extends or links runs and writes at the arena's end.
 * Cells hold integer bits until the group meets its first Float, and double bits from then on.
 */
#include "cypher/aggregation/number_runs.h"

#include <bit>

namespace pelmanor {

void NumberRuns::pop_back() {
    groups_.pop_back();
    // Once no group is left, nothing points into the arena, so its blocks can go and places start
    // again at 0.
    if (groups_.empty()) {
        blocks_ = decltype(blocks_)();
        cells_ = 0;
    }
}

void NumberRuns::clear() {
    blocks_ = decltype(blocks_)();
    cells_ = 0;
    groups_ = {};
    scratch_ = {};
}

void NumberRuns::push_cell(std::uint64_t bits) {
    // A block is due at place 0 and at each power of two from 256 on: with 512 cells used, the new
    // block takes places 512 to 1023.
    if (cells_ == 0 || (cells_ >= kFirstBlock && std::has_single_bit(cells_))) {
        const std::uint64_t size = cells_ == 0 ? kFirstBlock : cells_;
        blocks_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(size));
    }
    cell(cells_) = bits;
    ++cells_;
}

void NumberRuns::push(Group& group, std::uint64_t bits) {
    const std::uint64_t end = cells_;
    if (group.tail != kNone) {
        std::uint64_t& head = cell(group.tail);
        const std::uint64_t length = head & kMaxLength;
        // A run grows only while its last value is the arena's last cell: a head at 10 with 3
        // values ends before 14. A full run must not grow, or its length would carry into the bits
        // of the next run's place.
        if (group.tail + 1 + length == end && length < kMaxLength) {
            ++head;
            push_cell(bits);
            return;
        }
        head = (end << kLengthBits) | length;
    } else {
        group.head = end;
    }
    group.tail = end;
    push_cell((kNoNext << kLengthBits) | 1);
    push_cell(bits);
}

void NumberRuns::add(std::size_t g, const Value& v) {
    Group& group = groups_[g];
    ++group.count;
    if (group.non_number) return;
    if (v.is(ValueKind::Integer)) {
        const std::int64_t i = v.as_int();
        push(group, group.all_integers ? std::bit_cast<std::uint64_t>(i)
                                       : std::bit_cast<std::uint64_t>(static_cast<double>(i)));
    } else if (v.is(ValueKind::Float)) {
        // Must come before the push, or the new double's bits would be converted as if they were
        // an integer.
        if (group.all_integers) integers_to_floats(group);
        group.all_integers = false;
        push(group, std::bit_cast<std::uint64_t>(v.as_float()));
    } else {
        group.non_number = v.kind();
        group.all_integers = false;
        drop_values(group);
    }
}

void NumberRuns::append(std::size_t g, const NumberRuns& later, std::size_t lg) {
    const Group& from = later.groups_[lg];
    Group& into = groups_[g];
    into.count += from.count;
    if (into.non_number) return;
    if (from.non_number) {
        into.non_number = from.non_number;
        into.all_integers = false;
        drop_values(into);
        return;
    }
    // Integers from a group of integers into one that holds doubles become doubles, and the other way round
    // the group's own cells do.
    const bool as_floats = into.all_integers != from.all_integers && !into.all_integers;
    if (into.all_integers && !from.all_integers) integers_to_floats(into);
    into.all_integers = into.all_integers && from.all_integers;
    later.for_each_value(from, [&](std::uint64_t bits) {
        if (as_floats) bits = std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<std::int64_t>(bits)));
        push(into, bits);
    });
}

CypherResult<Value> NumberRuns::percentile(std::size_t g, bool discrete, std::span<const Expr> args,
                                           const Row* first, const GraphView& graph, const Frame& frame) {
    const Group& group = groups_[g];
    scratch_.cells.clear();
    scratch_.count = group.count;
    scratch_.all_integers = group.all_integers;
    scratch_.non_number = group.non_number;
    for_each_value(group, [&](std::uint64_t bits) { scratch_.cells.push_back(bits); });
    return percentile_of_numbers(scratch_, discrete, args, first, graph, frame);
}

}  // namespace pelmanor
