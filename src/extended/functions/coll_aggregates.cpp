// Collection aggregates, membership tests and frequency tables.

#include "extended/functions/coll_aggregates.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/functions/list_routines.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// The sum of the Integer and Float elements in list order from negative zero (a list without numbers sums
// to -0.0), and their count; every other element is skipped.
std::pair<double, std::size_t> numeric_sum(const Value::List& list) noexcept {
    // Starting from negative zero keeps the sign right: -0.0 plus any number gives that number,
    // while +0.0 plus -0.0 would turn a list of negative zeros into +0.0.
    double sum = -0.0;
    std::size_t n = 0;
    for (const Value& e : list) {
        if (!is_number(e)) continue;
        sum += number_value(e);
        ++n;
    }
    return {sum, n};
}

// Binary search over a list taken as sorted ascending by the value order.
bool sorted_contains(const Value::List& list, const Value& v) noexcept {
    // An empty list has to leave here, because the final comparison reads list[base] without a
    // check.
    if (list.empty()) return false;
    std::size_t base = 0, size = list.size();
    // The base moves to the middle when that element is not greater than v, so it ends on the last
    // element not greater than v, if there is one. For [1, 3, 5, 7] and v = 5: size 4 probes index
    // 2 (5, base becomes 2), size 2 probes index 3 (7, base stays), size 1 stops, and list[2]
    // matches.
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (compare_for_order(list[mid], v) != Ordering::Greater) base = mid;
        size -= half;
    }
    // A match here means Equal in the sort order, whereas apoc_coll_indexof asks value_equals.
    return compare_for_order(list[base], v) == Ordering::Equal;
}

Value frequency_entry(std::size_t count, const Value& item) {
    Value::Map entry;
    entry.insert("count", Value::integer(static_cast<std::int64_t>(count)));
    entry.insert("item", item);
    return Value::map(std::move(entry));
}

}  // namespace

// The plain sum is a Float, so an empty list gives -0.0; with longs set the same list gives the
// Integer 0.
CypherResult<Value> apoc_coll_sum(ApocArgs args, int longs) {
    auto list = apoc_list_arg(args);
    // The error slot already holds the finished answer, Null for a Null argument or the list kind
    // error, so it is passed on unchanged.
    if (!list) return std::move(list.error());
    if (longs == 0) return Value::floating(numeric_sum(**list).first);
    // Every element goes through a double first, so integers past 2^53 lose their low bits; the sum wraps.
    std::uint64_t sum = 0;
    // Elements are converted to integers one by one before adding, so fractions do not build up
    // across elements. The addition is unsigned because signed overflow would be undefined
    // behaviour.
    for (const Value& e : **list)
        if (is_number(e)) sum += static_cast<std::uint64_t>(float_to_integer_saturating(number_value(e)));
    return Value::integer(static_cast<std::int64_t>(sum));
}

CypherResult<Value> apoc_coll_avg(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const auto [sum, n] = numeric_sum(**list);
    // Without numbers the division would be zero by zero, a NaN; the answer is Null instead.
    // Skipped elements do not count in the divisor, so [1, "a", 3] gives 4 / 2 = 2.0.
    if (n == 0) return Value();
    return Value::floating(sum / static_cast<double>(n));
}

// Works in two passes, first the mean and then the squared distances from it. For [2, 4, 4, 4, 5,
// 5, 7, 9] the mean is 5 and the squares add up to 32: the population form, the default, gives
// sqrt(32 / 8) = 2.0, and the sample form sqrt(32 / 7), about 2.14.
CypherResult<Value> apoc_coll_stdev(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const bool population = apoc_bool_arg(args, 1, true);
    const auto [sum, count] = numeric_sum(**list);
    // Covers both divisors: n would be 0 without numbers, and n - 1 would be 0 for a single one.
    if (count < 2) return Value::floating(0.0);
    const auto n = static_cast<double>(count);
    const double mean = sum / n;
    double s = 0.0;
    for (const Value& e : **list)
        if (is_number(e)) s += (number_value(e) - mean) * (number_value(e) - mean);
    return Value::floating(std::sqrt(s / (population ? n : n - 1.0)));
}

CypherResult<Value> apoc_coll_extreme(ApocArgs args, int minimum) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const Value* best = extreme_value(**list, minimum != 0);
    return best == nullptr ? Value() : *best;
}

// The output has one entry for each element, and an element that is not a number repeats the total
// so far. The total is kept as a double, so Integer entries past 2^53 may be inexact.
CypherResult<Value> apoc_coll_runningtotal(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::List out;
    out.reserve((*list)->size());
    double total = 0.0;
    bool as_float = false;
    for (const Value& e : **list) {
        // The switch to Float is one way and does not touch earlier entries: [1, 2.5, 3] gives
        // Integer 1, then Float 3.5 and 6.5.
        if (e.is(ValueKind::Float)) as_float = true;
        if (is_number(e)) total += number_value(e);
        out.push_back(as_float ? Value::floating(total) : Value::integer(float_to_integer_saturating(total)));
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_contains(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    return Value::boolean(contains_equal(**list, apoc_arg_or_null(args, 1)));
}

// Looks for elements of the second list in the first and stops at the first hit, so an empty
// second list gives false.
CypherResult<Value> apoc_coll_containsany(ApocArgs args, int) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    for (const Value& c : *lists->second)
        if (contains_equal(*lists->first, c)) return Value::boolean(true);
    return Value::boolean(false);
}

// Stops at the first element of the second list that the first lacks, so an empty second list
// gives true.
CypherResult<Value> apoc_coll_containsall(ApocArgs args, int) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    for (const Value& c : *lists->second)
        if (!contains_equal(*lists->first, c)) return Value::boolean(false);
    return Value::boolean(true);
}

// The caller must pass a list sorted by the value order; nothing checks it. In [3, 1, 2] a search
// for 3 moves right at both probes, ends on 2 and answers false.
CypherResult<Value> apoc_coll_containssorted(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    return Value::boolean(sorted_contains(**list, apoc_arg_or_null(args, 1)));
}

// The first list must be sorted; the second may be in any order, since its elements are searched
// for separately.
CypherResult<Value> apoc_coll_containsallsorted(ApocArgs args, int) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    for (const Value& c : *lists->second)
        if (!sorted_contains(*lists->first, c)) return Value::boolean(false);
    return Value::boolean(true);
}

CypherResult<Value> apoc_coll_indexof(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const Value& v = apoc_arg_or_null(args, 1);
    const Value::List& l = **list;
    // Positions count from zero, and the first of several equal elements wins.
    for (std::size_t i = 0; i < l.size(); ++i)
        if (value_equals(l[i], v)) return Value::integer(static_cast<std::int64_t>(i));
    return Value::integer(-1);
}

CypherResult<Value> apoc_coll_occurrences(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    return Value::integer(static_cast<std::int64_t>(count_equal(**list, apoc_arg_or_null(args, 1))));
}

CypherResult<Value> apoc_coll_different(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    return Value::boolean(distinct_values(**list).size() == (*list)->size());
}

CypherResult<Value> apoc_coll_containsduplicates(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    return Value::boolean(distinct_values(**list).size() < (*list)->size());
}

CypherResult<Value> apoc_coll_duplicates(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::List out;
    // A value repeated in the list comes out once: [1, 2, 1, 1] gives [1]. The count is taken
    // before the value is moved out, and runs over the whole argument list again for each distinct
    // value.
    for (Value& v : distinct_values(**list))
        if (count_equal(**list, v) >= 2) out.push_back(std::move(v));
    return Value::list(std::move(out));
}

// Compares the lists as multisets, so order does not matter but repeats do: [1, 1, 2] and [1, 2,
// 2] differ because 1 occurs twice in one and once in the other.
CypherResult<Value> apoc_coll_isequalcollection(ApocArgs args, int) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    // Equal sizes are what make the one-way loop below enough: once the counts of the first list's
    // values agree, they fill the second list, leaving no room for a value that the first lacks.
    if (lists->first->size() != lists->second->size()) return Value::boolean(false);
    for (const Value& v : distinct_values(*lists->first))
        if (count_equal(*lists->first, v) != count_equal(*lists->second, v)) return Value::boolean(false);
    return Value::boolean(true);
}

CypherResult<Value> apoc_coll_frequencies(ApocArgs args, int duplicates_only) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::List out;
    for (const Value& v : distinct_values(**list)) {
        // Counted over the original list, because the distinct values have already lost their
        // repeats.
        const std::size_t n = count_equal(**list, v);
        if (duplicates_only == 0 || n >= 2) out.push_back(frequency_entry(n, v));
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_frequenciesasmap(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::Map out;
    // Values with one text share a key; the later value's count replaces the earlier one's.
    for (const Value& v : distinct_values(**list))
        out.insert(value_to_string(v), Value::integer(static_cast<std::int64_t>(count_equal(**list, v))));
    return Value::map(std::move(out));
}

}  // namespace pelmanor
