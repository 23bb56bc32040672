// Partial aggregates merged in input order: feeding a sequence to one accumulator, and feeding it split in
// two (at every position) to two accumulators merged afterwards, give the same value bit for bit, or the
// merge refuses. Mixed kinds, Null, NaN, ties of equal values of different kinds (1 and 1.0), and float
// sums whose value would depend on the order of addition if they were not exact.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "cypher/aggregation/expand_agg_spec.h"
#include "cypher/value/value_order.h"

namespace pelmanor {
namespace {

// The same value: same kind, floats by their bits, lists item by item.
bool same_value(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    if (a.is(ValueKind::Float)) return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
    if (a.is(ValueKind::List)) {
        if (a.as_list().size() != b.as_list().size()) return false;
        for (std::size_t i = 0; i < a.as_list().size(); ++i)
            if (!same_value(a.as_list()[i], b.as_list()[i])) return false;
        return true;
    }
    return compare_for_order(a, b) == Ordering::Equal;
}

std::string answer_text(const CypherResult<Value>& v) {
    return v ? value_fmt_debug(*v) : "error: " + v.error().message();
}

struct MergeCase {
    const char* name;
    AggSpecKind kind;
    bool distinct;
    std::vector<Value> values;
};

std::vector<MergeCase> merge_cases() {
    const Value nan = Value::floating(std::nan(""));
    const std::vector<Value> mixed{Value::integer(1), Value::floating(1.0), Value(), nan, Value::string("a"),
                                   Value::integer(-3), Value::floating(-3.0), Value::boolean(true),
                                   Value::list({Value::integer(1)}), Value::floating(0.5)};
    const std::vector<Value> order_floats{Value::floating(0.1), Value::floating(0.2), Value::floating(0.3),
                                          Value::floating(1e16), Value::integer(3),
                                          Value::floating(-1e16), Value::floating(0.7), Value(),
                                          Value::floating(1.0 / 3), Value::integer(1)};
    const std::vector<Value> ints{Value::integer(std::int64_t{1} << 60), Value::integer(5), Value(),
                                  Value::integer(-(std::int64_t{1} << 60)), Value::integer(7)};
    const std::vector<Value> not_numbers{Value::integer(2), Value::string("x"), Value::floating(0.5), Value::boolean(false)};
    return {
        {"count", AggSpecKind::Count, false, mixed},
        {"count_distinct", AggSpecKind::CountDistinct, true, mixed},
        {"min_mixed", AggSpecKind::Min, false, mixed},
        {"max_mixed", AggSpecKind::Max, false, mixed},
        {"min_ties", AggSpecKind::Min, false, {Value::floating(2.0), Value::integer(2), Value::floating(2.0)}},
        {"max_nan", AggSpecKind::Max, false, {Value::floating(1.0), nan, Value::integer(9), nan}},
        {"collect", AggSpecKind::Collect, false, mixed},
        {"sum_ints", AggSpecKind::Sum, false, ints},
        {"avg_ints", AggSpecKind::Avg, false, ints},
        {"sum_floats", AggSpecKind::Sum, false, order_floats},
        {"avg_floats", AggSpecKind::Avg, false, order_floats},
        {"sum_not_numbers", AggSpecKind::Sum, false, not_numbers},
        {"sum_distinct", AggSpecKind::Sum, true, order_floats},
        {"collect_distinct", AggSpecKind::Collect, true, mixed},
    };
}

class PartialMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(PartialMerge, MergedAsFedInOneRun) {
    const MergeCase& c = GetParam();
    AggSpec spec;
    spec.kind = c.kind;
    spec.distinct = c.distinct;
    AggAccumulator whole;
    for (const Value& v : c.values) accumulate(spec, whole, v);
    const std::string expected = answer_text(finish_aggregate(spec, whole));
    const auto whole_value = finish_aggregate(spec, whole);
    for (std::size_t split = 0; split <= c.values.size(); ++split) {
        AggAccumulator first;
        AggAccumulator second;
        for (std::size_t i = 0; i < c.values.size(); ++i) accumulate(spec, i < split ? first : second, c.values[i]);
        const bool merged = merge_accumulator(spec, first, std::move(second));
        const std::string where = std::string(c.name) + " split " + std::to_string(split);
        // Only what cannot be merged exactly is refused: a de-duplicating sum, avg or collect.
        EXPECT_EQ(merged, mergeable_spec(spec)) << where;
        if (!merged) continue;
        const auto merged_value = finish_aggregate(spec, first);
        EXPECT_EQ(answer_text(merged_value), expected) << where;
        if (merged_value && whole_value) {
            EXPECT_TRUE(same_value(*merged_value, *whole_value)) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PartialMerge, ::testing::ValuesIn(merge_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The float sums above are the exact sum rounded once, as Python's math.fsum gives them: addition in
// their order would round otherwise, so a merge that adds partial totals would not pass.
TEST(PartialMerge, FloatSumIsTheExactSum) {
    AggSpec spec;
    spec.kind = AggSpecKind::Sum;
    AggAccumulator acc;
    for (const double d : {0.1, 0.2, 0.3, 1e16, 3.0, -1e16, 0.7, 1.0 / 3, 1.0}) accumulate(spec, acc, Value::floating(d));
    // math.fsum([0.1, 0.2, 0.3, 1e16, 3.0, -1e16, 0.7, 1/3, 1.0]) == 5.633333333333333 (in order: 6.033333333333333)
    const auto value = finish_aggregate(spec, acc);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->as_float(), 5.633333333333333);
}

}  // namespace
}  // namespace pelmanor
