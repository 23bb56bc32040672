#pragma once
// The numbers the percentiles keep, for every group of one table in one arena: 8 bytes a value, plus one
// 8-byte head for each run of values a group took one after another (a group fed its rows together is one
// run; groups fed in turns cost at most 16 bytes a value). A group holds its first and last run, its count
// and its kinds: no allocation per group.
//
// A run's head holds the place of the group's next run (40 bits) and the run's length (24 bits); its values
// follow it as the bits of doubles. The arena grows by blocks that double in size and never move, so that
// growing it copies nothing and holds no second copy. What a group keeps is what AggregateNumbers keeps: every non-null value
// counted, their floats in row order up to the first value that is no number (whose kind is then kept and
// the floats let go).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cypher/aggregation/aggregate_functions.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;

class NumberRuns {
  public:
    // A new group at the end, without values.
    void emplace_back() { groups_.emplace_back(); }
    // Lets the last group go (its values stay in the arena until clear).
    void pop_back();
    void clear();
    std::size_t size() const noexcept { return groups_.size(); }

    // A non-null value of group g, after those it took before.
    void add(std::size_t g, const Value& v);
    // Adds to group g what `later`'s group lg took from the values right after g's.
    void append(std::size_t g, const NumberRuns& later, std::size_t lg);

    // percentileDisc or percentileCont of group g's numbers, as percentile_of_numbers answers it.
    CypherResult<Value> percentile(std::size_t g, bool discrete, std::span<const Expr> args, const Row* first,
                                   const GraphView& graph, const Frame& frame);

  private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    static constexpr int kLengthBits = 24;
    static constexpr std::uint64_t kMaxLength = (std::uint64_t{1} << kLengthBits) - 1;
    static constexpr std::uint64_t kNoNext = (std::uint64_t{1} << (64 - kLengthBits)) - 1;

    struct Group {
        std::uint64_t head = kNone;  // the place of the first run's head
        std::uint64_t tail = kNone;  // of the last one's
        std::uint64_t count = 0;     // non-null values, numbers or not
        bool all_integers = true;
        std::optional<ValueKind> non_number;
    };

    // Adds the bits of a number (see AggregateNumbers: an integer's own while the group has only integers).
    void push(Group& group, std::uint64_t bits);
    // The cell at place i of the arena; the block of place i: block 0 holds [0, kFirstBlock), block k >= 1
    // holds [kFirstBlock * 2^(k-1), kFirstBlock * 2^k).
    std::uint64_t& cell(std::uint64_t i) const {
        const std::uint64_t q = i / kFirstBlock;
        if (q == 0) return blocks_[0][i];
        const int k = std::bit_width(q);
        return blocks_[static_cast<std::size_t>(k)][i - (kFirstBlock << (k - 1))];
    }
    void push_cell(std::uint64_t bits);
    // Calls fn with each of the group's number cells in order.
    template <typename Fn>
    void for_each_value(const Group& group, Fn&& fn) const {
        for (std::uint64_t at = group.head; at != kNone;) {
            const std::uint64_t head = cell(at);
            const std::uint64_t length = head & kMaxLength;
            for (std::uint64_t i = 1; i <= length; ++i) fn(cell(at + i));
            const std::uint64_t next = head >> kLengthBits;
            at = next == kNoNext ? kNone : next;
        }
    }
    // Rewrites the group's cells, which hold integers, as doubles.
    void integers_to_floats(const Group& group) {
        for_each_value(group, [](std::uint64_t& c) { AggregateNumbers::integers_to_floats(std::span(&c, 1)); });
    }
    // Forgets the group's numbers after a value that is no number.
    static void drop_values(Group& group) { group.head = group.tail = kNone; }

    static constexpr std::uint64_t kFirstBlock = 256;
    std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;  // heads and the bits of values
    std::uint64_t cells_ = 0;                               // places used
    std::vector<Group> groups_;
    AggregateNumbers scratch_;  // one group's values, gathered to be sorted
};

}  // namespace pelmanor
