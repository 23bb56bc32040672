#pragma once
// Conditions on the relationships of a chain's hops, evaluated once per relationship into one bitmap per
// hop over the relationship ids, for the passes that count paths from every node's own adjacency lists.
// A relationship's bit is set when it has one of the hop's types and passes every condition of the hop.
// The conditions read the properties straight from the record in hand; a comparison of a property with a
// number is decided from the property block without running its program where it can be.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/row.h"

namespace pelmanor {

// A relationship condition of the form `r.key <op> number`, decided in place from the property block of the
// record in hand when the stored value is a number of the literal's kind: an integer against an integer
// exactly, a float against a float when they are unequal and neither is NaN. A missing property makes the
// comparison Null, which fails. Any other stored value is left to the condition's program.
class BlockComparison {
  public:
    // The comparison the program of a condition on `slot` is, if it is one.
    static std::optional<BlockComparison> of(const ExprProgram& program, std::size_t slot, const GraphView& graph);

    // The property the comparison reads; none when it was never interned (no relationship holds it).
    const std::optional<InternId>& key() const { return key_; }

    // The answer for what the block holds under key(): kFails, kHolds, or kUndecided when the program must
    // decide.
    static constexpr int kFails = 0;
    static constexpr int kHolds = 1;
    static constexpr int kUndecided = 2;

    int decide(const CompactProps::Number& stored) const {
        if (!key_) return kFails;
        switch (stored.at) {
            case CompactProps::IntLookup::Absent: return kFails;
            case CompactProps::IntLookup::Other: return kUndecided;
            case CompactProps::IntLookup::Int: break;
        }
        if (integer_) return stored.is_float ? kUndecided : static_cast<int>(ordered(stored.integer, int_literal_));
        if (!stored.is_float) return kUndecided;
        const double d = stored.real;
        const double b = float_literal_;
        // Both tests at once (a stored value falls on either side as often as not, so a branch on the first
        // would be mispredicted half the time).
        if ((d < b) | (d > b)) return static_cast<int>(ordered(d, b));
        return kUndecided;
    }

  private:
    // The answer for two ordered values (neither NaN): the bit of `outcomes_` for where a falls beside b,
    // read without a branch on the operator.
    template <typename T>
    bool ordered(T a, T b) const {
        const unsigned side = static_cast<unsigned>(a > b) - static_cast<unsigned>(a < b) + 1;  // 0: <, 1: =, 2: >
        return ((outcomes_ >> side) & 1) != 0;
    }

    // Bit 0: holds when less, bit 1: when equal, bit 2: when greater.
    static unsigned outcomes_of(ExprOpcode op);

    std::optional<InternId> key_;  // none: never interned, so no relationship holds the property
    unsigned outcomes_ = 0;
    bool integer_ = false;
    std::int64_t int_literal_ = 0;
    double float_literal_ = 0;
};

class RelationshipBitmaps {
  public:
    static constexpr std::size_t kMaxHops = 3;

    // One hop: the relationship types it takes (none: any type) and the conditions on its relationship
    // alone, evaluated in rows of the frame with the relationship in `slot`.
    struct Hop {
        std::optional<std::vector<InternId>> types;
        std::vector<const Expr*> conditions;
        std::size_t slot = 0;

        bool typed(std::uint32_t type) const {
            return !types || std::find(types->begin(), types->end(), type) != types->end();
        }
    };

    // Up to kMaxHops hops; `frame` is required when a hop has conditions, and outlives the bitmaps as the
    // conditions do.
    RelationshipBitmaps(GraphView& graph, const Frame* frame, std::vector<Hop> hops);

    // Whether hop h has conditions (and so a bitmap once filled); whether any hop has.
    bool tested(std::size_t h) const { return h < hops_.size() && !hops_[h].conditions.empty(); }
    bool any() const {
        return std::any_of(hops_.begin(), hops_.end(), [](const Hop& h) { return !h.conditions.empty(); });
    }

    // Tests every relationship of the view against the hops that have conditions, over the worker pool.
    // False when the bitmaps cannot stand for the conditions, and a count then declines: the relationship
    // ids go beyond the 32 bits an adjacency entry holds, or a condition failed with an error on some
    // relationship (which need not lie on any path: the row path, which tests only the relationships its
    // paths take, answers).
    CypherResult<bool> fill();

    // Whether hop h's conditions (and types) take relationship `edge`, for a hop with conditions, after
    // fill. A relationship beyond the bitmaps (the view changed under the count) is taken by none, and
    // noted: see unlisted().
    [[gnu::always_inline]] bool holds(std::size_t h, std::uint64_t edge) const {
        const std::vector<std::uint64_t>& passed = passed_[h];
        if (edge / 64 >= passed.size()) {
            unlisted_.store(true, std::memory_order_relaxed);
            return false;
        }
        return ((passed[edge / 64] >> (edge % 64)) & 1) != 0;
    }
    // Hop h's bitmap (empty for a hop without conditions, or before fill).
    const std::vector<std::uint64_t>& bits(std::size_t h) const { return passed_[h]; }
    // Whether holds() met a relationship the bitmaps do not cover.
    bool unlisted() const { return unlisted_.load(); }
    void set_unlisted() const { unlisted_.store(true, std::memory_order_relaxed); }

    // The conditions as one part of a pass evaluates them: a row of the frame holding only the relationship
    // tested, and the predicates compiled for it, each with its comparison decided in place where it is one.
    // The properties those comparisons read are looked up at once in a relationship's block (`reader`, the
    // comparison's index into its keys in `key_at`).
    struct Tests {
        Row row;
        std::array<std::vector<CompiledPredicate>, kMaxHops> predicates;
        std::array<std::vector<std::optional<BlockComparison>>, kMaxHops> in_place;
        std::array<std::vector<std::size_t>, kMaxHops> key_at;
        NumberReader reader{{}};
        std::vector<CompactProps::Number> found;
        // The comparisons of the hops whose conditions all are decided in place, in one list.
        struct Decided {
            BlockComparison comparison;
            std::size_t hop = 0;
            std::size_t key = 0;
        };
        std::vector<Decided> decided;
        unsigned decided_hops = 0;  // bit h: every condition of hop h is in `decided`
    };
    Tests tests() const;

    // Tests relationship e (of the type, between the ends, with the property block) against the conditions
    // of every hop that has some, setting its bit (e % 64) in held[h] when it passes hop h's. An error of a
    // condition fails the relationship and is noted: see failed().
    [[gnu::always_inline]] void test(Tests& tests, EdgeId e, std::uint32_t type, NodeId source, NodeId target,
                                     const CompactProps& properties, std::array<std::uint64_t, kMaxHops>& held) const {
        // The comparisons decided in place, every answer folded in without a branch on it (they are as
        // often true as false): bit h of `fails` when one of hop h's fails, of `undecided` when one needs its
        // program.
        unsigned fails = 0;
        unsigned undecided = 0;
        if (!tests.found.empty()) tests.reader.read(properties, tests.found);
        for (const Tests::Decided& d : tests.decided) {
            const int answer = d.comparison.decide(d.comparison.key() ? tests.found[d.key] : kNoNumber);
            fails |= static_cast<unsigned>(answer == BlockComparison::kFails) << d.hop;
            undecided |= static_cast<unsigned>(answer == BlockComparison::kUndecided) << d.hop;
        }
        for (std::size_t h = 0; h < hops_.size(); ++h) {
            if (hops_[h].conditions.empty() || !hops_[h].typed(type)) continue;
            if (((tests.decided_hops & ~undecided) >> h) & 1) {
                held[h] |= static_cast<std::uint64_t>(((fails >> h) & 1) ^ 1) << (e % 64);
                continue;
            }
            held[h] |= static_cast<std::uint64_t>(test_hop(tests, h, e, type, source, target, properties)) << (e % 64);
        }
    }

    // Whether a condition failed with an error, or a record could not be read, on some relationship tested.
    bool failed() const { return failed_.load(); }

  private:
    static constexpr CompactProps::Number kNoNumber{};

    // Hop h's conditions on relationship e, the comparisons decided in place folded in first, a program
    // run only while every condition before it held.
    bool test_hop(Tests& tests, std::size_t h, EdgeId e, std::uint32_t type, NodeId source, NodeId target,
                  const CompactProps& properties) const;
    // fill() for a view without edge tables: every relationship it lists, read one by one.
    CypherResult<void> fill_from_listed();
    void set_failed() const { failed_.store(true, std::memory_order_relaxed); }

    GraphView& graph_;
    const Frame* frame_ = nullptr;
    std::vector<Hop> hops_;
    std::array<std::vector<std::uint64_t>, kMaxHops> passed_;  // per hop with conditions
    mutable std::atomic<bool> unlisted_{false};
    mutable std::atomic<bool> failed_{false};
};

}  // namespace pelmanor
