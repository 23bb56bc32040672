/*
 * Computes the result of an aggregate function over the rows of one group. Counts and the two
 * functions that gather items work on the rows directly; for the others the argument's non-null
 * values are first collected in row order, and a chain of name tests picks the function that folds
 * them. Percentiles and deviations go through accumulators that take one value at a time and can
 * be appended to each other, the later part's values following the earlier ones. Further
 * arguments, such as a percentile or an offset, are evaluated once, on the group's first row.
 */
#include "cypher/aggregation/aggregate_functions.h"

#include <bit>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cypher/aggregation/graph_entities.h"
#include "cypher/aggregation/numeric_total.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/operator.h"
#include "cypher/exec/key_value.h"
#include "cypher/parser/parse_util.h"
#include "cypher/semantic/aggregate_detect.h"
#include "cypher/value/value_order.h"

namespace pelmanor {

namespace {

// Evaluates the argument on each row and keeps the non-null values in row order, which collect,
// first, last, nth and slice depend on. With `distinct`, the first value of each key stays and
// later ones are dropped.
CypherResult<AggregateValues> working_values(const Expr& arg, bool distinct, GroupRows rows,
                                            const GraphView& graph, const Frame& frame) {
    AggregateValues w;
    w.non_null.reserve(rows.size());
    absl::flat_hash_set<KeyValue> seen;
    for (const Row* row : rows) {
        PELMANOR_TRY(v, eval_expr(arg, *row, graph, frame));
        if (v.is_null()) continue;
        if (distinct && !seen.insert(key_from_value(v)).second) continue;
        // One value of another kind, even one that is no number, clears the flag for the whole
        // group. Product, statistics and percentiles then answer in floats: 1 and "a" give a
        // minimum of 1.0, not 1.
        if (!v.is(ValueKind::Integer)) w.all_integers = false;
        w.non_null.push_back(std::move(v));
    }
    return w;
}

bool is_number(const Value& v) {
    return v.is(ValueKind::Integer) || v.is(ValueKind::Float);
}

double as_double(const Value& v) {
    return v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float();
}

// The numeric values as floats, skipping other kinds.
std::vector<double> numeric_view(const std::vector<Value>& values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const Value& v : values)
        if (is_number(v)) out.push_back(as_double(v));
    return out;
}

// Ascending; a NaN is equal to every value, so its place among the others is not fixed.
void sort_floats(std::vector<double>& xs) {
    stable_merge_sort(xs, [](double a, double b) { return a < b; });
}

// The callers calculate in floats even for integers, so an integer result is converted back here,
// cut toward zero and held within the 64-bit range.
Value number_result(double x, bool integer) {
    return integer ? Value::integer(float_to_integer_result(x)) : Value::floating(x);
}


// The argument at `index` evaluated against the group's first row, or against an all-Null row of the
// frame's width when the group has no rows.
CypherResult<Value> eval_on_first_row(std::span<const Expr> args, std::size_t index, const Row* first,
                                      const GraphView& graph, const Frame& frame) {
    if (first != nullptr) return eval_expr(args[index], *first, graph, frame);
    const Row empty = row_acquire(frame.width());
    return eval_expr(args[index], empty, graph, frame);
}

// The total of the values for sum or avg; `function` names the aggregate in the error of a non-number.
CypherResult<NumericTotal> numeric_total(const AggregateValues& w, std::string_view function) {
    NumericTotal total;
    for (const Value& v : w.non_null) {
        if (v.is(ValueKind::Integer)) {
            total.add_integer(v.as_int());
        } else if (v.is(ValueKind::Float)) {
            total.add_float(v.as_float());
        } else {
            // The values are read in row order, so the error names the kind of the first one that
            // is no number.
            return cypher_fail(numeric_error(function, v));
        }
    }
    return total;
}

CypherResult<Value> sum_of(const AggregateValues& w) {
    PELMANOR_TRY(total, numeric_total(w, "sum()"));
    return total.sum();
}

CypherResult<Value> avg_of(const AggregateValues& w) {
    PELMANOR_TRY(total, numeric_total(w, "avg()"));
    return total.average();
}

// Finds the minimum or maximum, depending on which ordering against the best so far is wanted.
// Only a strictly better value replaces the best, so the earliest of equals is returned. Kinds are
// not checked here, and no values give Null.
Value extreme_of(const AggregateValues& w, Ordering wanted) {
    if (w.non_null.empty()) return Value();
    const Value* best = &w.non_null.front();
    for (const Value& v : w.non_null)
        if (compare_for_order(v, *best) == wanted) best = &v;
    return *best;
}

AggregateNumbers numbers_of(const AggregateValues& w) {
    AggregateNumbers numbers;
    numbers.cells.reserve(w.non_null.size());
    for (const Value& v : w.non_null) numbers.add(v);
    return numbers;
}

// Leaves both the choice between sample and population and the error for a non-number to
// deviation_of_moments; the loop itself does not stop at such a value.
CypherResult<Value> deviation_of(const AggregateValues& w, bool population) {
    DeviationMoments moments;
    for (const Value& v : w.non_null) moments.add(v);
    return deviation_of_moments(moments, population);
}

CypherResult<Value> percentile_of(const AggregateValues& w, bool discrete, std::span<const Expr> args,
                                  const Row* first, const GraphView& graph, const Frame& frame) {
    // percentile_of_numbers rearranges the cells it is given, so it gets a set built for this
    // call.
    AggregateNumbers numbers = numbers_of(w);
    return percentile_of_numbers(numbers, discrete, args, first, graph, frame);
}

// The offset counts from 0 over the non-null values: with three of them, 2 gives the last and 3
// gives Null. An offset that is missing or not an integer counts as 0, and a negative one gives
// Null.
CypherResult<Value> nth_of(const AggregateValues& w, std::span<const Expr> args, const Row* first,
                           const GraphView& graph, const Frame& frame) {
    if (first == nullptr) return Value();
    std::int64_t offset = 0;
    if (args.size() >= 2) {
        PELMANOR_TRY(ov, eval_on_first_row(args, 1, first, graph, frame));
        if (ov.is(ValueKind::Integer)) offset = ov.as_int();
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= w.non_null.size()) return Value();
    return w.non_null[static_cast<std::size_t>(offset)];
}

// The second argument is the start, counted from 0, and the third a length. Of five values, start
// 1 and length 3 give a stop of 4, so indexes 1 to 3. A start that is not a positive integer means
// 0; a length that is negative or no integer means everything up to the end.
CypherResult<Value> slice_of(const AggregateValues& w, std::span<const Expr> args, const Row* first,
                             const GraphView& graph, const Frame& frame) {
    if (first == nullptr) return Value::list({});
    const std::uint64_t n = w.non_null.size();
    std::uint64_t start = 0;
    std::uint64_t end = n;
    if (args.size() >= 2) {
        PELMANOR_TRY(sv, eval_on_first_row(args, 1, first, graph, frame));
        if (sv.is(ValueKind::Integer) && sv.as_int() > 0) start = static_cast<std::uint64_t>(sv.as_int());
    }
    if (args.size() >= 3) {
        PELMANOR_TRY(lv, eval_on_first_row(args, 2, first, graph, frame));
        if (lv.is(ValueKind::Integer) && lv.as_int() >= 0) {
            std::uint64_t stop = 0;
            if (__builtin_add_overflow(start, static_cast<std::uint64_t>(lv.as_int()), &stop)) stop = n;
            end = std::min(stop, n);
        }
    }
    // A start past the last value is drawn back to n. As `end` is at most n, the loop then does
    // not run and the list is empty.
    start = std::min(start, n);
    Value::List out;
    for (std::uint64_t i = start; i < end; ++i) out.push_back(w.non_null[i]);
    return Value::list(std::move(out));
}

// Other kinds are skipped, and without a number the result is Null. The answer is a float even for
// integers: 1, 2, 3, 4 have c = 4, so xs[1] and xs[2] give (2 + 3) * 0.5 = 2.5.
Value median_of(const AggregateValues& w) {
    std::vector<double> xs = numeric_view(w.non_null);
    if (xs.empty()) return Value();
    sort_floats(xs);
    const std::size_t c = xs.size();
    if (c % 2 == 1) return Value::floating(xs[c / 2]);
    return Value::floating((xs[c / 2 - 1] + xs[c / 2]) * 0.5);
}

// A group without values gives 0.0, not the empty product 1. Values that are no numbers are passed
// over but still make the result a float, so a group of strings alone gives 1.0.
Value product_of(const AggregateValues& w) {
    if (w.non_null.empty()) return Value::floating(0.0);
    double product = 1.0;
    for (const Value& v : w.non_null)
        if (is_number(v)) product *= as_double(v);
    return number_result(product, w.all_integers);
}

// Used both for the keys of the statistics map and as the default list of percentiles_of, so a
// change here shows in both results.
constexpr double kStatisticPercentiles[] = {0.5, 0.75, 0.9, 0.95, 0.99};

// Counts and measures the numbers only, skipping other kinds. The sort comes first because
// minimum, maximum, the non-zero search and the percentiles all read positions in ascending order.
Value statistics_of(const AggregateValues& w) {
    std::vector<double> xs = numeric_view(w.non_null);
    sort_floats(xs);
    const std::size_t c = xs.size();
    ValueMap m;
    m.insert("total", Value::integer(static_cast<std::int64_t>(c)));
    // Without a number the map holds "total" alone; the steps below read the first and last
    // elements and divide by c.
    if (c == 0) return Value::map(std::move(m));
    const bool integer = w.all_integers;
    m.insert("min", number_result(xs.front(), integer));
    m.insert("max", number_result(xs.back(), integer));
    // In ascending order the first value other than zero is the smallest such value, negative ones
    // included. When all are zero, the largest finite float stays as the answer.
    double min_non_zero = std::numeric_limits<double>::max();
    for (double x : xs) {
        if (x != 0.0) {
            min_non_zero = x;
            break;
        }
    }
    m.insert("minNonZero", Value::floating(min_non_zero));
    double sum = 0.0;
    for (double x : xs) sum += x;
    const double mean = sum / static_cast<double>(c);
    m.insert("mean", Value::floating(mean));
    double squares = 0.0;
    for (double x : xs) squares += (x - mean) * (x - mean);
    // Dividing by c, not c - 1, makes this the population deviation, so a single value gives 0.0
    // instead of a division by zero.
    m.insert("stdev", Value::floating(std::sqrt(squares / static_cast<double>(c))));
    // The key is the percentile as text, such as "0.75". With four values, 0.5 picks index 1, 0.75
    // index 2 and 0.9 index 3.
    for (double p : kStatisticPercentiles)
        m.insert(fmt::format("{}", p), number_result(xs[nearest_rank_index(p, c)], integer));
    return Value::map(std::move(m));
}

// Answers one entry per percentile, in the order asked for. A list argument replaces the defaults,
// and its elements that are no numbers are dropped, so the answer can be shorter than that list;
// an argument of another kind leaves the defaults. Percentiles outside 0 to 1 are not refused:
// they end at the first or last value.
CypherResult<Value> percentiles_of(const AggregateValues& w, std::span<const Expr> args, const Row* first,
                                   const GraphView& graph, const Frame& frame) {
    std::vector<double> ps(std::begin(kStatisticPercentiles), std::end(kStatisticPercentiles));
    if (args.size() >= 2) {
        PELMANOR_TRY(list, eval_on_first_row(args, 1, first, graph, frame));
        if (list.is(ValueKind::List)) {
            ps.clear();
            for (const Value& e : list.as_list())
                if (is_number(e)) ps.push_back(as_double(e));
        }
    }
    std::vector<double> xs = numeric_view(w.non_null);
    sort_floats(xs);
    Value::List out;
    out.reserve(ps.size());
    for (double p : ps) {
        if (xs.empty()) {
            // Null for each percentile, so the answer keeps its length when the group has no
            // numbers.
            out.emplace_back();
            continue;
        }
        const std::size_t index = p == 0.0 ? 0 : nearest_rank_index(p, xs.size());
        out.push_back(number_result(xs[index], w.all_integers));
    }
    return Value::list(std::move(out));
}

// Works on the rows instead of collected values, because each item must stay paired with the value
// it is ranked by. For the largest, items a, b, c, d with values 3, 5, 5, 4 give items [b, c] and
// value 5.
CypherResult<Value> items_of(std::span<const Expr> args, bool largest, GroupRows rows, const GraphView& graph,
                             const Frame& frame) {
    const Ordering wanted = largest ? Ordering::Greater : Ordering::Less;
    std::optional<Value> best;
    Value::List items;
    for (const Row* row : rows) {
        PELMANOR_TRY(item, eval_expr(args[0], *row, graph, frame));
        Value value;
        if (args.size() >= 2) {
            PELMANOR_TRY(v, eval_expr(args[1], *row, graph, frame));
            value = std::move(v);
        }
        // A row without a value is left out, while a Null item with a value is kept. With one
        // argument the value stays Null on each row, so the result is an empty list and a Null
        // value.
        if (value.is_null()) continue;
        if (!best) {
            best = std::move(value);
            items.push_back(std::move(item));
            continue;
        }
        const Ordering o = compare_for_order(value, *best);
        if (o == wanted) {
            best = std::move(value);
            // The items gathered so far belong to the value just beaten.
            items.clear();
            items.push_back(std::move(item));
        } else if (o == Ordering::Equal) {
            items.push_back(std::move(item));
        }
    }
    ValueMap m;
    m.insert("items", Value::list(std::move(items)));
    m.insert("value", best ? std::move(*best) : Value());
    return Value::map(std::move(m));
}

// Gathers entities from all values into two lists before reducing each to distinct ones, so one
// that turns up in several rows is listed once. Both keys are present even when nothing was found.
Value graph_of(const AggregateValues& w) {
    std::vector<Value> nodes;
    std::vector<Value> relationships;
    for (const Value& v : w.non_null) collect_graph_entities(v, nodes, relationships);
    ValueMap m;
    m.insert("nodes", Value::list(distinct_entities(std::move(nodes))));
    m.insert("relationships", Value::list(distinct_entities(std::move(relationships))));
    return Value::map(std::move(m));
}

CypherResult<Value> count_non_null(const Expr& arg, GroupRows rows, const GraphView& graph, const Frame& frame) {
    std::int64_t n = 0;
    for (const Row* row : rows) {
        PELMANOR_TRY(v, eval_expr(arg, *row, graph, frame));
        n += v.is_null() ? 0 : 1;
    }
    return Value::integer(n);
}

// Uses the same keys as working_values does for distinct values, so this count agrees with the
// length of a distinct collect over the same rows. Only the keys are held, not the values.
CypherResult<Value> count_distinct(const Expr& arg, GroupRows rows, const GraphView& graph, const Frame& frame) {
    absl::flat_hash_set<KeyValue> keys;
    for (const Row* row : rows) {
        PELMANOR_TRY(v, eval_expr(arg, *row, graph, frame));
        if (!v.is_null()) keys.insert(key_from_value(v));
    }
    return Value::integer(static_cast<std::int64_t>(keys.size()));
}

}  // namespace

// Takes the bare kind for callers that no longer have the value: the accumulators remember only
// the kind of the first non-number.
CypherError numeric_error(std::string_view function, ValueKind kind) {
    return CypherError::type(fmt::format("{} requires numeric values, got {}", function, value_kind_type_name(kind)));
}

CypherError numeric_error(std::string_view function, const Value& v) {
    return numeric_error(function, v.kind());
}

// Cuts toward zero, so -2.7 gives -2; NaN gives 0, and values beyond the range give its nearest
// end. The tests must precede the cast, which is undefined for a float that does not fit.
std::int64_t float_to_integer_result(double x) noexcept {
    if (std::isnan(x)) return 0;
    // The bound is 2^63, which a float holds exactly; the largest 64-bit integer, one less, would
    // be rounded up to it.
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// The index of rank ceil(p * n), counted from 0: p = 0.5 and n = 5 give ceil(2.5) = 3, so index 2.
// A p that is negative, zero or NaN gives 0, and one above 1 gives n - 1. For n = 0 the answer is
// 0, which is no valid index, so callers deal with empty input first.
std::size_t nearest_rank_index(double p, std::size_t n) noexcept {
    const double product = std::ceil(p * static_cast<double>(n));
    std::uint64_t c = 0;
    if (product > 0.0) {
        c = product >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(product);
    }
    std::uint64_t index = c == 0 ? 0 : c - 1;
    if (n > 0 && index > n - 1) index = n - 1;
    return static_cast<std::size_t>(index);
}

// Rewrites each cell in place from the bits of an integer to the bits of the float nearest to it.
// It may run only once on a cell, as a second pass would read float bits as an integer.
void AggregateNumbers::integers_to_floats(std::span<std::uint64_t> cells) noexcept {
    for (std::uint64_t& c : cells)
        c = std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<std::int64_t>(c)));
}

// The cells share one form at any time: integer bits while only integers have come, float bits
// from the first float on. Adding 1, 2 and 2.5 leaves 1.0, 2.0 and 2.5. After a non-number the
// cells are dropped and only the count goes on.
void AggregateNumbers::add(const Value& v) {
    ++count;
    if (non_number) return;
    if (v.is(ValueKind::Integer)) {
        const std::int64_t i = v.as_int();
        cells.push_back(all_integers ? std::bit_cast<std::uint64_t>(i)
                                     : std::bit_cast<std::uint64_t>(static_cast<double>(i)));
    } else if (v.is(ValueKind::Float)) {
        // Done before the new cell is pushed, or the float's own bits would be converted as if
        // they were an integer.
        if (all_integers) integers_to_floats(cells);
        all_integers = false;
        cells.push_back(std::bit_cast<std::uint64_t>(v.as_float()));
    } else {
        non_number = v.kind();
        all_integers = false;
        cells = {};
    }
}

// Joins the part that follows this one, leaving the state that adding its values one by one would
// have left. The kind remembered is that of the earliest non-number, so one already found here is
// not replaced by a later one.
void AggregateNumbers::append(AggregateNumbers&& later) {
    count += later.count;
    if (non_number) return;
    if (later.non_number) {
        non_number = later.non_number;
        all_integers = false;
        cells = {};
        return;
    }
    // Two parts in different forms can't share a list, so the integer side becomes floats: 1, 2
    // joined by 0.5 gives 1.0, 2.0, 0.5.
    if (all_integers != later.all_integers) {
        integers_to_floats(all_integers ? std::span<std::uint64_t>(cells) : std::span<std::uint64_t>(later.cells));
        all_integers = false;
    }
    // With nothing here yet, the later part's storage is taken over instead of copied.
    if (cells.empty()) {
        cells = std::move(later.cells);
    } else {
        cells.insert(cells.end(), later.cells.begin(), later.cells.end());
    }
    later.cells = {};
}

// Once a non-number has come, only the count is kept up. deviation_of_moments needs it to tell a
// group too small for a deviation from one that must report the error.
void DeviationMoments::add(const Value& v) {
    if (non_number) {
        ++moments.count;
    } else if (v.is(ValueKind::Integer)) {
        moments.add(static_cast<double>(v.as_int()));
    } else if (v.is(ValueKind::Float)) {
        moments.add(v.as_float());
    } else {
        non_number = v.kind();
        ++moments.count;
    }
}

// As with single values, a non-number on either side stops the merging of moments but not the
// counting, and the earlier side's kind is the one kept.
void DeviationMoments::append(const DeviationMoments& later) {
    if (non_number) {
        moments.count += later.moments.count;
    } else if (later.non_number) {
        non_number = later.non_number;
        moments.count += later.moments.count;
    } else {
        moments.merge(later.moments);
    }
}

CypherResult<Value> deviation_of_moments(const DeviationMoments& m, bool population) {
    const std::uint64_t n = m.moments.count;
    // The size is tested before the kind, so a group too small gives 0.0 whatever it holds: one
    // string gives 0.0 for stDev() but an error for stDevP().
    if (population ? n == 0 : n < 2) return Value::floating(0.0);
    if (m.non_number) return cypher_fail(numeric_error(population ? "stDevP()" : "stDev()", *m.non_number));
    return Value::floating(m.moments.deviation(population));
}

// The cells at ranks `lo` and `hi` (lo <= hi <= lo + 1) of the order a stable sort by `less` gives them. A
// selection finds them without sorting every cell, where ties can't show: equal cells have equal bits unless
// a float NaN (unordered) or both signs of zero are among them; then the cells are sorted as before.
template <typename Less>
std::pair<std::uint64_t, std::uint64_t> cells_at_ranks(std::vector<std::uint64_t>& cells, std::size_t lo,
                                                       std::size_t hi, bool floats, Less less) {
    bool ties_show = false;
    if (floats) {
        bool negative_zero = false;
        bool positive_zero = false;
        for (const std::uint64_t cell : cells) {
            const double d = std::bit_cast<double>(cell);
            if (std::isnan(d)) ties_show = true;
            // Both zeros compare equal to 0.0, so only the sign bit tells them apart.
            if (d == 0.0) (std::signbit(d) ? negative_zero : positive_zero) = true;
        }
        ties_show = ties_show || (negative_zero && positive_zero);
    }
    if (ties_show) {
        stable_merge_sort(cells, less);
        return {cells[lo], cells[hi]};
    }
    const auto at = cells.begin() + static_cast<std::ptrdiff_t>(lo);
    // Afterwards no cell behind `at` is smaller than the one there, so the cell of the next rank
    // is the least of those behind it, found in one pass. For 4, 1, 3, 2 with ranks 1 and 2 this
    // gives 2, then 3.
    std::nth_element(cells.begin(), at, cells.end(), less);
    if (hi == lo) return {*at, *at};
    return {*at, *std::min_element(at + 1, cells.end(), less)};
}

// Picks a value (discrete) or interpolates between two neighbours (continuous), leaving the cells
// rearranged. The order of the checks decides the outcome: an empty group is Null whatever the
// arguments are, and a bad percentile is reported before a non-number among the values.
CypherResult<Value> percentile_of_numbers(AggregateNumbers& numbers, bool discrete, std::span<const Expr> args,
                                          const Row* first, const GraphView& graph, const Frame& frame) {
    const std::string_view fn = discrete ? "percentileDisc()" : "percentileCont()";
    const std::uint64_t n = numbers.count;
    if (n == 0) return Value();
    if (args.size() < 2) return cypher_fail(CypherError::type(fmt::format("{} requires two arguments", fn)));
    PELMANOR_TRY(pv, eval_on_first_row(args, 1, first, graph, frame));
    if (!is_number(pv)) return cypher_fail(CypherError::type(fmt::format("{} requires a numeric percentile", fn)));
    const double p = as_double(pv);
    // Written as a negation so that NaN, for which both comparisons are false, is refused as well.
    if (!(p >= 0.0 && p <= 1.0))
        return cypher_fail(CypherError::semantic(fmt::format("{} percentile must be between 0.0 and 1.0", fn)));
    // Must come before the cells are used: after a non-number they are empty although the count is
    // not 0, and `last` below would wrap around.
    if (numbers.non_number) return cypher_fail(CypherError::type(fmt::format("{} requires numeric values", fn)));
    std::vector<std::uint64_t>& cells = numbers.cells;
    const bool integers = numbers.all_integers;
    const std::size_t last = cells.size() - 1;
    // Rank 0 without interpolation already fits two continuous cases: p = 0, and a single cell
    // with p below 1.
    std::size_t lo = 0;
    std::size_t hi = 0;
    double fraction = 0.0;
    bool interpolate = false;
    if (discrete) {
        lo = hi = p == 0.0 ? 0 : nearest_rank_index(p, cells.size());
    } else if (p == 1.0) {
        lo = hi = last;
    } else if (p != 0.0 && last > 0) {
        // For 10, 20, 30, 40 and p = 0.5 the position is 0.5 * 3 = 1.5, so ranks 1 and 2 with
        // fraction 0.5 give 20 + 10 * 0.5 = 25. The discrete form picks index 1, which is 20.
        const double pos = p * static_cast<double>(last);
        lo = static_cast<std::size_t>(std::floor(pos));
        hi = static_cast<std::size_t>(std::ceil(pos));
        fraction = pos - static_cast<double>(lo);
        interpolate = true;
    }
    // The comparison has to read the cells in the form they hold; as plain unsigned words,
    // negative integers would sort after positive ones.
    const auto [low, high] = integers ? cells_at_ranks(cells, lo, hi, false, [](std::uint64_t a, std::uint64_t b) {
        return std::bit_cast<std::int64_t>(a) < std::bit_cast<std::int64_t>(b);
    })
                                      : cells_at_ranks(cells, lo, hi, true, [](std::uint64_t a, std::uint64_t b) {
                                            return std::bit_cast<double>(a) < std::bit_cast<double>(b);
                                        });
    auto as_float = [&](std::uint64_t cell) {
        return integers ? static_cast<double>(std::bit_cast<std::int64_t>(cell)) : std::bit_cast<double>(cell);
    };
    // The discrete answer is one of the group's own values, so an integer comes back exactly; the
    // continuous one is a float even when all cells are integers.
    if (discrete) {
        return integers ? Value::integer(std::bit_cast<std::int64_t>(low)) : Value::floating(std::bit_cast<double>(low));
    }
    if (!interpolate) return Value::floating(as_float(low));
    return Value::floating(as_float(low) + (as_float(high) - as_float(low)) * fraction);
}

// Expects the lower-case names as spelled here. The values are taken by value so that collect can
// move them into its result without a copy. `first` is null when the group has no rows.
CypherResult<Value> aggregate_of_values(std::string_view name, AggregateValues w, std::span<const Expr> args,
                                        const Row* first, const GraphView& graph, const Frame& frame) {
    const std::size_t n = w.non_null.size();
    if (name == "sum") return sum_of(w);
    if (name == "avg") return avg_of(w);
    if (name == "min") return extreme_of(w, Ordering::Less);
    if (name == "max") return extreme_of(w, Ordering::Greater);
    if (name == "stdev") return deviation_of(w, false);
    if (name == "stdevp") return deviation_of(w, true);
    if (name == "percentiledisc") return percentile_of(w, true, args, first, graph, frame);
    if (name == "percentilecont") return percentile_of(w, false, args, first, graph, frame);
    if (name == "collect") return Value::list(std::move(w.non_null));
    if (name == "apoc.agg.first") return n == 0 ? Value() : w.non_null.front();
    if (name == "apoc.agg.last") return n == 0 ? Value() : w.non_null.back();
    if (name == "apoc.agg.nth") return nth_of(w, args, first, graph, frame);
    if (name == "apoc.agg.slice") return slice_of(w, args, first, graph, frame);
    if (name == "apoc.agg.median") return median_of(w);
    if (name == "apoc.agg.product") return product_of(w);
    if (name == "apoc.agg.statistics") return statistics_of(w);
    if (name == "apoc.agg.percentiles") return percentiles_of(w, args, first, graph, frame);
    if (name == "apoc.agg.graph") return graph_of(w);
    // A name that aggregates_over_values accepts needs a branch above, or it ends here.
    return cypher_fail(unreachable_error(fmt::format("no aggregate over values named {}", name)));
}

// The three names left out are those evaluate_aggregate computes from the rows themselves; a
// further one of that kind has to be excluded here too.
bool aggregates_over_values(std::string_view name) {
    return is_aggregate_function(name) && name != "count" && name != "apoc.agg.maxitems" &&
           name != "apoc.agg.minitems";
}

CypherResult<Value> evaluate_aggregate(std::string_view name, bool distinct, std::span<const Expr> args,
                                       GroupRows rows, const GraphView& graph, const Frame& frame) {
    // A call without arguments counts the rows, Nulls included, as count(*) does. It must come
    // first, since the branches below read args[0].
    if (args.empty()) return Value::integer(static_cast<std::int64_t>(rows.size()));
    if (name == "count") {
        if (distinct) return count_distinct(args[0], rows, graph, frame);
        return count_non_null(args[0], rows, graph, frame);
    }
    if (!is_aggregate_function(name))
        return cypher_fail(CypherError::semantic(fmt::format("unknown aggregate function: {}", name)));
    // These two get the rows and both arguments, and `distinct` has no effect on them.
    if (name == "apoc.agg.maxitems") return items_of(args, true, rows, graph, frame);
    if (name == "apoc.agg.minitems") return items_of(args, false, rows, graph, frame);
    PELMANOR_TRY(w, working_values(args[0], distinct, rows, graph, frame));
    return aggregate_of_values(name, std::move(w), args, rows.empty() ? nullptr : rows.front(), graph, frame);
}

}  // namespace pelmanor
