// The total order over runtime values and the stable merge sort that uses it.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cypher/value/value_order.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;

// Pins the total order over runtime values and the merge sort built on it. A table of pairs fixes
// single answers in both directions, a sort of mixed kinds then shows the ranking as a whole, and
// the last test checks the sort by itself against std::stable_sort. Equal here means that two
// values share a rank, not that they are the same value, which is why stability matters.
const Value kNaN = F(std::nan(""));
// Time fields count nanoseconds, so an hour is 3600 times 1'000'000'000.
constexpr std::uint64_t kHour = 3'600'000'000'000ULL;

// Gives the checks a word to print on failure instead of a bare number.
const char* name(Ordering o) {
    return o == Ordering::Less ? "Less" : o == Ordering::Greater ? "Greater" : "Equal";
}

TEST(ValueOrder, PairTable) {
    struct Case {
        Value a, b;
        Ordering expected;
    };
    // Lists compare element by element and a prefix comes first. Many pairs tie on purpose: nodes
    // whatever their id, durations, maps against bytes, and dates against integers. Times compare
    // by their UTC instant, so 10:00 at offset 3600 equals 9:00 at offset 0, and a zone name does
    // not count.
    const std::vector<Case> cases = {
        {L({I(1), I(2)}), L({I(1), I(2), I(0)}), Ordering::Less},
        {L({I(1), S("a")}), L({I(1), I(0)}), Ordering::Less},
        {L({}), L({}), Ordering::Equal},
        {I(1), F(1.0), Ordering::Equal},
        {I(2), F(1.5), Ordering::Greater},
        {F(-0.0), F(0.0), Ordering::Equal},
        {I(-5), I(3), Ordering::Less},
        {F(1e300), kNaN, Ordering::Less},
        {kNaN, kNaN, Ordering::Equal},
        {kNaN, N(), Ordering::Less},
        {N(), N(), Ordering::Equal},
        {S("a"), I(1), Ordering::Less},
        {S("b"), S("ab"), Ordering::Greater},
        {S("a"), S("ab"), Ordering::Less},
        {S("\xc3\xa9"), S("z"), Ordering::Greater},  // bytes, not signed chars
        {B(false), B(true), Ordering::Less},
        {B(true), I(0), Ordering::Less},
        {M({{"k", I(1)}}), Value::bytes({1}), Ordering::Equal},
        {Value::node_ref(1), Value::node(NodeValue{9, {}, {}}), Ordering::Equal},
        {Value::edge_ref(1, 0, 0, 0), Value::node_ref(1), Ordering::Greater},
        {Value::path(PathValue{}), L({}), Ordering::Greater},
        {date_of(2024, 1, 1), date_of(2023, 12, 31), Ordering::Greater},
        {date_of(2000, 1, 1, 1), date_of(2400, 1, 1), Ordering::Equal},
        {date_of(2024, 1, 1), I(5), Ordering::Equal},
        {date_of(2024, 1, 1), Value::date_time(CypherDateTime{}), Ordering::Equal},
        {Value::time(CypherTime{10 * kHour, 3600}), Value::time(CypherTime{9 * kHour, 0}), Ordering::Equal},
        {Value::time(CypherTime{10 * kHour, 0}), Value::time(CypherTime{10 * kHour, 3600}), Ordering::Greater},
        {Value::local_time(CypherLocalTime{1}), Value::local_time(CypherLocalTime{2}), Ordering::Less},
        {Value::local_date_time(CypherLocalDateTime{CivilDate{2024, 1, 1}, 5, 0}),
         Value::local_date_time(CypherLocalDateTime{CivilDate{2024, 1, 1}, 4, 0}), Ordering::Greater},
        {Value::date_time(CypherDateTime{CivilDate{2024, 1, 1}, 12 * kHour, 3600, "Europe/Paris"}),
         Value::date_time(CypherDateTime{CivilDate{2024, 1, 1}, 11 * kHour, 0, std::nullopt}), Ordering::Equal},
        {Value::duration(CypherDuration{0, 0, 1, 0}), Value::duration(CypherDuration{0, 0, 2, 0}), Ordering::Equal},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(name(compare_for_order(c.a, c.b)), name(c.expected))
            << value_fmt_debug(c.a) << " vs " << value_fmt_debug(c.b);
        // Negating the number swaps Less and Greater and keeps Equal, which relies on the enum
        // values lying evenly around zero.
        const Ordering flipped = static_cast<Ordering>(-static_cast<int>(c.expected));
        EXPECT_STREQ(name(compare_for_order(c.b, c.a)), name(flipped));
    }
}

TEST(ValueOrder, MixedValuesAscending) {
    std::vector<Value> values = {N(), I(1), S("a"), B(true), F(2.5), kNaN, M({{"k", I(1)}}), L({I(1)})};
    // The sort takes a strict "comes before" test, so Equal has to answer false just as Greater
    // does.
    stable_merge_sort(values, [](const Value& a, const Value& b) { return compare_for_order(a, b) == Ordering::Less; });
    std::vector<std::string> got;
    for (const auto& v : values) got.push_back(value_fmt_debug(v));
    EXPECT_EQ(got, (std::vector<std::string>{R"(Map({"k": Integer(1)}))", "List([Integer(1)])", R"(String("a"))",
                                             "Bool(true)", "Integer(1)", "Float(2.5)", "Float(NaN)", "Null"}));
}

TEST(ValueOrder, MergeSortIsStableUnderAnyComparator) {
    std::mt19937_64 rng(7);
    // Covers no element, a single one, and the lengths just around 16.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 1000u}) {
        std::vector<std::pair<int, std::size_t>> items(n);
        // Keys run only from 0 to 9 while the second member keeps the starting index, so long
        // inputs are full of ties and the comparison of whole pairs exposes any tie that changed
        // order.
        for (std::size_t i = 0; i < n; ++i) items[i] = {static_cast<int>(rng() % 10), i};
        auto expected = items;
        std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first < b.first; });
        stable_merge_sort(items, [](const auto& a, const auto& b) { return a.first < b.first; });
        EXPECT_EQ(items, expected) << n;
        // A comparator that answers at random still leaves every element in place exactly once.
        stable_merge_sort(items, [&](const auto&, const auto&) { return (rng() & 1) != 0; });
        // Once sorted, the indices must read 0 to n-1; a lost or doubled element would put a wrong
        // number in some slot.
        std::vector<std::size_t> ids;
        for (const auto& it : items) ids.push_back(it.second);
        std::sort(ids.begin(), ids.end());
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i);
    }
}

}  // namespace
}  // namespace pelmanor
