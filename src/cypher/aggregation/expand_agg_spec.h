#pragma once
// The aggregates the expand-aggregation kernel computes itself, and their running state per group.
//
// The kernel accumulates every aggregate call of the aggregation items one accepted relationship at a time,
// without keeping rows; the answers are those of the row path's evaluate_aggregate over the same rows. An
// item is either one aggregate call, or an expression over aggregate calls that reads nothing of the rows
// (count(b.x) / count(b.y), sum(b.x) + 1); the latter is evaluated, as on the row path, with the aggregate
// values in hidden variables. Anything else is refused and the row path answers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/aggregation/distinct_values.h"
#include "cypher/aggregation/numeric_total.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/key_value.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_query.h"
#include "cypher/planner/names.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;

enum class AggSpecKind {
    CountRows,      // count(*), or count(v) of a variable that no accepted relationship leaves Null
    Count,          // count(x): the non-null values
    CountDistinct,  // count(DISTINCT x)
    Sum,
    Avg,
    Min,
    Max,
    Collect,
};

// One aggregate call: its kind, its DISTINCT flag (sum, avg and collect de-duplicate their values by key;
// min and max need not) and its argument (none for count(*)).
struct AggSpec {
    AggSpecKind kind = AggSpecKind::CountRows;
    bool distinct = false;
    const Expr* arg = nullptr;
};

// One aggregation item: its calls are specs [first, first + count); `rewritten` holds the item with the
// calls replaced by hidden variables when the item is not one call.
struct AggItemPlan {
    std::size_t first = 0;
    std::size_t count = 0;
    std::optional<Expr> rewritten;
};

struct AggSpecs {
    std::vector<AggSpec> specs;
    std::vector<AggItemPlan> items;
    // The calls the rewritten items stand for, kept alive for the specs' arguments.
    std::vector<std::unique_ptr<std::vector<Expr::FunctionCall>>> calls;
    // The frame with the hidden variables of the widest rewritten item, and their slots.
    Frame hidden_frame;
    std::vector<std::size_t> hidden_slots;

    // Every spec counts rows and every item is one call.
    bool only_row_counts() const;
    // Every item is one call whose result cannot be an error (every kind but sum and avg, which fail on a
    // value that is not a number or an integer total past 64 bits).
    bool finish_without_errors() const;
};

// The specs of the aggregation items, or none when an item is not one the kernel computes. `never_null`
// names the variables that every accepted relationship binds to a value.
std::optional<AggSpecs> classify_aggregates(std::span<const ProjectionItem> items, const NameSet& never_null,
                                           const Frame& frame);

// The running state of one spec in one group. Counting specs use `n` alone. A min or max whose values are
// integers or floats, and a sum or avg whose values are integers with a total within 64 bits, hold their
// number in place (held_bits()), without an allocation; the others keep their values in `extra`, and a DISTINCT
// the values it met in `distinct`, each created on first use (so count(DISTINCT x) holds the small set
// alone), in the one word they share. A held number moves into `extra` (see settle) as soon as a value does not fit it, and before
// anything reads or moves `extra`: more() and settle() do that, so `extra` is read only after one of them.
struct AggAccumulator {
    struct Extra {
        NumericTotal total;
        std::optional<Value> best;  // min, max
        Value::List list;           // collect
        std::optional<Value> not_numeric;  // the first value sum or avg cannot add
    };
    // What held() holds: nothing, the least or greatest value so far as an integer or as a float, or the
    // integer total of a sum or avg over `held_count` values.
    enum class Held : std::uint8_t { None, BestInteger, BestFloat, Total };

    std::uint64_t n = 0;
    std::unique_ptr<Extra> extra;
    // What is held (the low two bits) and, for a total, the count of its values (the bits above).
    std::uint64_t held_tag = 0;

    static constexpr std::uint64_t kMostHeldCount = (std::uint64_t{1} << 62) - 1;
    Held held() const noexcept { return static_cast<Held>(held_tag & 3); }
    std::uint64_t held_count() const noexcept { return held_tag >> 2; }
    // The held number: an int64 or the bits of a double, as held() says.
    std::uint64_t held_bits() const noexcept { return word_.bits; }
    // Holds a number; only where no DISTINCT set was made (a DISTINCT call never holds one).
    void hold(Held kind, std::uint64_t bits, std::uint64_t count = 0) noexcept {
        word_.bits = bits;
        held_tag = (count << 2) | static_cast<std::uint64_t>(kind);
    }

    // The values a DISTINCT call met (count(DISTINCT x), and the DISTINCT of sum, avg, collect), if made.
    DistinctValues* distinct() const noexcept { return held() == Held::None ? word_.set : nullptr; }
    DistinctValues& distinct_made() {
        if (word_.set == nullptr) word_.set = new DistinctValues();
        return *word_.set;
    }
    // Takes `set` as the DISTINCT set; only where nothing is held.
    void give_distinct(std::unique_ptr<DistinctValues> set) noexcept {
        drop_distinct();
        word_.set = set.release();
    }
    std::unique_ptr<DistinctValues> take_distinct() noexcept {
        std::unique_ptr<DistinctValues> out(distinct());
        if (held() == Held::None) word_.set = nullptr;
        return out;
    }

    AggAccumulator() = default;
    AggAccumulator(AggAccumulator&& other) noexcept
        : n(other.n), extra(std::move(other.extra)), held_tag(other.held_tag), word_(other.word_) {
        other.held_tag = 0;
        other.word_.set = nullptr;
    }
    AggAccumulator& operator=(AggAccumulator&& other) noexcept {
        if (this != &other) {
            drop_distinct();
            n = other.n;
            extra = std::move(other.extra);
            held_tag = other.held_tag;
            word_ = other.word_;
            other.held_tag = 0;
            other.word_.set = nullptr;
        }
        return *this;
    }
    AggAccumulator(const AggAccumulator& other)
        : n(other.n), extra(other.extra ? std::make_unique<Extra>(*other.extra) : nullptr), held_tag(other.held_tag),
          word_(other.word_) {
        if (const DistinctValues* set = other.distinct()) word_.set = new DistinctValues(*set);
    }
    AggAccumulator& operator=(const AggAccumulator& other) {
        if (this != &other) *this = AggAccumulator(other);
        return *this;
    }
    ~AggAccumulator() { drop_distinct(); }

    // The extra state, made on first use, with any held number moved into it.
    Extra& more() {
        if (!extra) extra = std::make_unique<Extra>();
        settle();
        return *extra;
    }
    // Moves a held number into `extra` (made for it), as the state it stands for: the best value, or
    // the integers of a total added to it.
    void settle();

  private:
    void drop_distinct() noexcept {
        if (held() == Held::None) delete word_.set;
        word_.set = nullptr;
    }
    // A held number and a DISTINCT set never meet in one accumulator: they share a word, which keeps the
    // accumulator at four words.
    union Word {
        DistinctValues* set;
        std::uint64_t bits;
    } word_{nullptr};
};

// Feeds one value of the aggregate's argument (Null included) into the accumulator.
void accumulate(const AggSpec& spec, AggAccumulator& acc, Value v);

// The same for an integer argument, without making a value where the aggregate takes integers as they are
// (count, min, max, and sum and average without DISTINCT).
void accumulate_integer(const AggSpec& spec, AggAccumulator& acc, std::int64_t v);

// The same for a float argument, where the aggregate takes it as it is (count, and sum and average without
// DISTINCT).
void accumulate_float(const AggSpec& spec, AggAccumulator& acc, double v);

// The same for many integer (float) arguments, fed in the order given.
void accumulate_integers(const AggSpec& spec, AggAccumulator& acc, std::span<const std::int64_t> values);
void accumulate_floats(const AggSpec& spec, AggAccumulator& acc, std::span<const double> values);

// Adds to `into` what `later` took from the values that come after all of those `into` took, as if they
// had been fed to `into` one by one. False where the merged state could differ from that: a de-duplicating
// sum, avg or collect (the later side cannot tell which of its values the earlier one already took). `into`
// is then left partly merged.
bool merge_accumulator(const AggSpec& spec, AggAccumulator& into, AggAccumulator&& later);

// Whether merge_accumulator can merge partial results of this aggregate.
bool mergeable_spec(const AggSpec& spec);

// The aggregate's value over what was fed, as evaluate_aggregate gives it over the same values; an error
// where it fails.
CypherResult<Value> finish_aggregate(const AggSpec& spec, const AggAccumulator& acc);

// What one thread keeps to finish groups' items: the readers of the items written over their calls (none
// for an item that is one call), each compiled against the hidden frame on first use and keeping state;
// the values of the group in hand; and the row of the hidden frame the written items are evaluated over.
struct ItemFinisher {
    std::vector<std::optional<CompiledPredicate>> readers;
    std::vector<Value> values;
    Row hidden;
};
ItemFinisher item_finisher(const AggSpecs& specs);

// The values of the items of one group from its accumulators (specs.specs.size() of them), in item order,
// into `finisher.values`; `finisher` is the calling thread's item_finisher(specs).
CypherResult<void> finish_items(const AggSpecs& specs, std::span<const AggAccumulator> accs, const GraphView& graph,
                                ItemFinisher& finisher);

}  // namespace pelmanor
