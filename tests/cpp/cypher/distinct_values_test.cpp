// The distinct values of one group's DISTINCT aggregate: inserts and merges of every kind of value
// (integers and the floats equal to them, signed zeros, NaN, strings sharing prefixes, long strings,
// lists, nodes) against a plain set of keys, in the small list and past it in the hash set, and merges
// between the two forms.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cypher/aggregation/distinct_values.h"
#include "cypher/exec/key_value.h"

namespace pelmanor {
namespace {

Value draw(std::mt19937_64& rng, int range) {
    const int pick = static_cast<int>(rng() % 9);
    const auto i = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(range));
    switch (pick) {
        case 0: return Value::integer(i);
        case 1: return Value::floating(static_cast<double>(i));  // the same key as the integer
        case 2: return Value::floating(static_cast<double>(i) + 0.5);
        case 3: return Value::string("city " + std::to_string(i));
        case 4: return Value::string(std::string(40, 'x') + std::to_string(i));  // beyond a short string
        case 5: return Value::list({Value::integer(i), Value::string("a")});
        case 6: return Value::node_ref(static_cast<NodeId>(i));
        case 7: return Value::floating(rng() % 2 ? 0.0 : -0.0);
        default: return Value::string(std::string(static_cast<std::size_t>(i % 12), 'y'));  // "" up to past 8 bytes
    }
}

using Key = std::tuple<int, std::uint64_t, std::string>;

Key key_of(const Value& v) {
    const KeyValue k = key_from_value(v);
    return {static_cast<int>(k.tag), k.bits, k.text};
}

// Inserts v, a string half of the time as its text alone (insert_text).
bool insert_either(DistinctValues& d, const Value& v, std::mt19937_64& rng) {
    if (v.is(ValueKind::String) && rng() % 2 == 0) return d.insert_text(v.as_string());
    return d.insert(v);
}

TEST(DistinctValues, InsertsAndMergesAsASetOfKeys) {
    std::mt19937_64 rng(17);
    for (int range : {3, 12, 40, 400, 5000}) {  // the last past the integers kept as bits
        for (int parts : {1, 2, 5}) {
            DistinctValues merged;
            std::set<Key> expected;
            for (int p = 0; p < parts; ++p) {
                DistinctValues part;
                std::set<Key> part_expected;
                const int n = static_cast<int>(rng() % static_cast<std::uint64_t>(range * 3));
                for (int i = 0; i < n; ++i) {
                    const Value v = draw(rng, range);
                    EXPECT_EQ(insert_either(part, v, rng), part_expected.insert(key_of(v)).second) << range;
                }
                EXPECT_EQ(part.size(), part_expected.size());
                // A copy answers alike and is not touched by the merge.
                const DistinctValues copy(part);
                merged.merge(std::move(part));
                expected.insert(part_expected.begin(), part_expected.end());
                EXPECT_EQ(copy.size(), part_expected.size());
                EXPECT_EQ(merged.size(), expected.size()) << "range " << range << " part " << p;
            }
            // Every key the merge took is known to it: a second insert of each is refused.
            std::mt19937_64 again(99);
            for (int i = 0; i < range * 4; ++i) {
                const Value v = draw(again, range);
                EXPECT_EQ(insert_either(merged, v, again), expected.insert(key_of(v)).second);
            }
            EXPECT_EQ(merged.size(), expected.size());
        }
    }
}

TEST(DistinctValues, TellsApartValuesWithLikeBits) {
    using namespace std::string_literals;
    DistinctValues d;
    const std::vector<std::pair<Value, bool>> cases = {
        {Value::floating(std::nan("")), true},
        {Value::floating(std::nan("")), false},  // NaNs with the same bits are one
        {Value::string("NaN"), true},
        {Value::string("a"), true},
        {Value::string("a\0"s), true},  // the same bytes packed, but one longer
        {Value::string(""), true},
        {Value::string("\0"s), true},
        {Value::string("a\0"s), false},
        {Value::integer(97), true},  // the bits of "a" packed, as an integer
        {Value::string("abcdefgh"), true},
        {Value::string("abcdefghi"), true},
        {Value::string("abcdefgh"), false},
        {Value::string("abcdefghi"), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(d.insert(cases[i].first), cases[i].second) << i;
    EXPECT_EQ(d.size(), 9u);
    // A text inserted alone is the string of the same bytes, and not the integer of the same packed bits.
    EXPECT_FALSE(d.insert_text("a\0"s));
    EXPECT_FALSE(d.insert_text("abcdefghi"));
    EXPECT_TRUE(d.insert_text("abcdefghj"));
    EXPECT_TRUE(d.insert_text("9"));
    EXPECT_FALSE(d.insert(Value::string("9")));
    EXPECT_EQ(d.size(), 11u);
}

}  // namespace
}  // namespace pelmanor
