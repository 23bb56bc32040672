#pragma once
// The aggregate functions of the row path: the value of one aggregate call over the rows of one group.
// Twenty-one names are known: count, sum, avg, min, max, stdev, stdevp, percentiledisc, percentilecont,
// collect, and apoc.agg.first, last, nth, slice, median, product, maxitems, minitems, statistics,
// percentiles and graph. Every other aggregation path of the engine answers what this one answers.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/util/exact_moments.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;

// The rows of one group, in input order.
using GroupRows = std::span<const Row* const>;

// The aggregate `name` (lower case, matched byte for byte) with its DISTINCT flag and argument expressions
// over the group's rows. Only the first argument feeds the values; further arguments (percentile, offset,
// bounds, percentile list) are evaluated once against the group's first row. An empty group happens only
// for an ungrouped aggregation over no input. Every value of the result is a copy. A name that is not an
// aggregate fails with the Semantic error "unknown aggregate function: {}".
CypherResult<Value> evaluate_aggregate(std::string_view name, bool distinct, std::span<const Expr> args,
                                       GroupRows rows, const GraphView& graph, const Frame& frame);

// The values an aggregate call over values works on: the non-null values of its first argument in row
// order (after DISTINCT), and whether every one is an Integer.
struct AggregateValues {
    std::vector<Value> non_null;
    bool all_integers = true;
};

// Whether the aggregate `name` is answered from its AggregateValues alone (with its further arguments
// evaluated on the group's first row): every aggregate but count and the two that read a second value
// per row (apoc.agg.maxitems, minitems).
bool aggregates_over_values(std::string_view name);

// The aggregate over its values, as evaluate_aggregate answers it for a group whose first row is `first`
// (null: a group without rows). `name` must pass aggregates_over_values.
CypherResult<Value> aggregate_of_values(std::string_view name, AggregateValues values, std::span<const Expr> args,
                                        const Row* first, const GraphView& graph, const Frame& frame);

// What the percentiles keep of their values, 8 bytes a value: the number of non-null values, and the bits
// of the numbers in row order up to the first value that is no number (whose kind is then kept and the
// numbers dropped: every answer over more than that value is its error). While every value is an integer a
// cell holds the integer itself, so that percentileDisc gives back an integer beyond 2^53 exactly; from the
// first float on, every cell holds a double.
struct AggregateNumbers {
    std::vector<std::uint64_t> cells;
    std::uint64_t count = 0;
    bool all_integers = true;
    std::optional<ValueKind> non_number;

    // Rewrites cells holding integers as the doubles of those integers.
    static void integers_to_floats(std::span<std::uint64_t> cells) noexcept;

    // A non-null value, after those added before.
    void add(const Value& v);
    // The numbers of the values right after these ones; `later` is left empty.
    void append(AggregateNumbers&& later);
};

// What stDev and stDevP keep of their values: the number of non-null values, and the exact moments of
// those up to the first value that is no number (whose kind is then kept: every answer over more than that
// value is its error).
struct DeviationMoments {
    ExactMoments moments;
    std::optional<ValueKind> non_number;

    // A non-null value.
    void add(const Value& v);
    // Adds the moments of the values right after these ones.
    void append(const DeviationMoments& later);
};

// stDev (sample) or stDevP (population) of the values, as evaluate_aggregate answers them.
CypherResult<Value> deviation_of_moments(const DeviationMoments& moments, bool population);

// percentileDisc or percentileCont of the numbers, with the percentile read from args[1] on `first` (null:
// a group without rows); reorders the numbers in place.
CypherResult<Value> percentile_of_numbers(AggregateNumbers& numbers, bool discrete, std::span<const Expr> args,
                                          const Row* first, const GraphView& graph, const Frame& frame);

// A float result of an aggregate whose values were all integers, back as an integer: truncated toward
// zero, saturating at the 64-bit bounds, NaN giving 0.
std::int64_t float_to_integer_result(double x) noexcept;

// The Type error of an aggregate (named with its parentheses, "sum()") that met a value that is not a number.
CypherError numeric_error(std::string_view function, const Value& v);
CypherError numeric_error(std::string_view function, ValueKind kind);

// The index of a percentile p among n sorted values by the nearest-rank rule (p = 0 gives index 0).
std::size_t nearest_rank_index(double p, std::size_t n) noexcept;

}  // namespace pelmanor
