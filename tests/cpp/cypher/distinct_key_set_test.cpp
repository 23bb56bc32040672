// The distinct keys of count(DISTINCT): small integers and the words numbered low are bits, every other key
// is listed or hashed, and a set counts each key once however it came in: inserted, merged from a set of
// another table whose words are numbered otherwise, or moved to another table and numbered afresh.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cypher/aggregation/distinct_key_set.h"

namespace pelmanor {
namespace distinct_key_set_test {

using Key = std::pair<KeyTag, std::string>;  // a key as the reference set tells it apart

// Keys of every sort: integers at each side of the bits' end and negative ones, floats, and words that
// are numbered low in one table and high in another.
std::vector<KeyValue> sample_keys(int n, int seed) {
    std::vector<KeyValue> keys;
    for (int i = 0; i < n; ++i) {
        const int v = (i * 7919 + seed * 104729) % 5000;
        switch (i % 5) {
            case 0: keys.push_back(KeyValue{KeyTag::Integer, static_cast<std::uint64_t>(v % 3000), {}}); break;
            case 1: keys.push_back(KeyValue{KeyTag::Integer, static_cast<std::uint64_t>(-(v % 40)), {}}); break;
            case 2: keys.push_back(KeyValue{KeyTag::Float, static_cast<std::uint64_t>(v % 30), {}}); break;
            default: keys.push_back(KeyValue{KeyTag::String, 0, "w" + std::to_string(v % 2600)}); break;
        }
    }
    return keys;
}

Key reference(const KeyValue& k) {
    return {k.tag, k.tag == KeyTag::String ? k.text : std::to_string(k.bits)};
}

TEST(DistinctKeySet, CountsEachKeyOnceThroughInsertsMergesAndRenumbering) {
    auto filled = [](const std::vector<KeyValue>& keys, KeyWords& words) {
        DistinctKeySet set;
        for (const KeyValue& k : keys) set.insert(compact_key(k, words));
        return set;
    };
    for (const int count : {5, 40, 400, 4000}) {
        const std::vector<KeyValue> first = sample_keys(count, 1);
        const std::vector<KeyValue> second = sample_keys(count, 2);
        std::set<Key> all_first;
        std::set<Key> all;
        KeyWords words_a;
        KeyWords words_b;
        DistinctKeySet a;
        for (const KeyValue& k : first) {
            const bool added = all_first.insert(reference(k)).second;
            ASSERT_EQ(a.insert(compact_key(k, words_a)), added) << count;
            all.insert(reference(k));
        }
        const DistinctKeySet b = filled(second, words_b);
        for (const KeyValue& k : second) all.insert(reference(k));
        EXPECT_EQ(a.size(), all_first.size()) << count;
        // Moved to a table that met many other words first, where its words are numbered high: the count
        // the same, and inserting any key again adds nothing.
        KeyWords moved_words;
        for (int i = 0; i < 3000; ++i) moved_words.number_of("other" + std::to_string(i));
        KeyWords again_a;
        DistinctKeySet moved = filled(first, again_a);
        moved.renumber(again_a, moved_words);
        EXPECT_EQ(moved.size(), all_first.size()) << count;
        for (const KeyValue& k : first) ASSERT_FALSE(moved.insert(compact_key(k, moved_words))) << count;
        // Merged both ways: the union either way.
        a.merge(b, words_b, words_a);
        EXPECT_EQ(a.size(), all.size()) << count;
        KeyWords words_c;
        DistinctKeySet c = filled(second, words_c);
        KeyWords words_d;
        const DistinctKeySet d = filled(first, words_d);
        c.merge(d, words_d, words_c);
        EXPECT_EQ(c.size(), all.size()) << count;
        moved.merge(b, words_b, moved_words);
        EXPECT_EQ(moved.size(), all.size()) << count;
        for (const KeyValue& k : second) ASSERT_FALSE(moved.insert(compact_key(k, moved_words))) << count;
    }
}

}  // namespace distinct_key_set_test
}  // namespace pelmanor
