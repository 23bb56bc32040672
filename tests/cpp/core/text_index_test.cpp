// The text index: trigram candidates for exact, prefix, suffix and contains searches, against a model of
// the trigram sets and against the predicates themselves, after random adds, re-adds and removals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/graph/text_index.h"

namespace pelmanor {
namespace {

using Ids = std::set<NodeId>;

Ids as_set(const std::vector<NodeId>& v) { return Ids(v.begin(), v.end()); }

bool holds(TextMatchMode mode, const std::string& value, const std::string& pattern) {
    switch (mode) {
        case TextMatchMode::Exact: return value == pattern;
        case TextMatchMode::Prefix: return value.starts_with(pattern);
        case TextMatchMode::Suffix: return value.ends_with(pattern);
        case TextMatchMode::Contains: return value.find(pattern) != std::string::npos;
    }
    return false;
}

TEST(TextIndex, TrigramsAndMarks) {
    EXPECT_EQ(text_trigrams(text_pattern_exact("")), (std::vector<std::string>{"\x02\x02\x03"}));
    EXPECT_EQ(text_trigrams("ab"), std::vector<std::string>{});
    EXPECT_EQ(text_trigrams("abab"), (std::vector<std::string>{"aba", "bab"}));
    // An accented letter is one code point: two trigrams for an exact search of it.
    EXPECT_EQ(text_trigrams(text_pattern_marked(TextMatchMode::Exact, "\xc3\xa9")),
              (std::vector<std::string>{"\x02\x02\xc3\xa9", "\x02\xc3\xa9\x03"}));
    EXPECT_EQ(text_trigrams(text_pattern_marked(TextMatchMode::Prefix, "a")), (std::vector<std::string>{"\x02\x02" "a"}));
    // A broken sequence counts byte by byte and is not lost.
    EXPECT_EQ(text_trigrams("\xc3" "ab").size(), 1u);
}

TEST(TextIndex, EdgeCases) {
    TextIndex index;
    index.add_entity(1, "");
    index.add_entity(2, "abc");
    index.add_entity(3, "abcbc");
    index.add_entity(4, "Abc");
    index.add_entity(5, "x\x03yz");
    struct Case {
        TextMatchMode mode;
        std::string pattern;
        Ids expected;
    };
    const Case cases[] = {
        {TextMatchMode::Exact, "", {1}},
        {TextMatchMode::Exact, "abc", {2, 3}},  // abcbc holds every trigram of abc: a candidate
        {TextMatchMode::Exact, "Abc", {4}},
        {TextMatchMode::Prefix, "", {1, 2, 3, 4, 5}},
        {TextMatchMode::Suffix, "c", {1, 2, 3, 4, 5}},
        {TextMatchMode::Contains, "bc", {1, 2, 3, 4, 5}},
        {TextMatchMode::Prefix, "a", {2, 3}},
        {TextMatchMode::Suffix, "bc", {2, 3, 4}},
        {TextMatchMode::Contains, "cbc", {3}},
        {TextMatchMode::Contains, "zzz", {}},
        // A value holding U+0003 is indexed as it is: a candidate for a suffix it does not end with.
        {TextMatchMode::Suffix, "\x02x", {5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(as_set(index.search(c.mode, c.pattern)), c.expected)
            << static_cast<int>(c.mode) << " " << c.pattern;
    }
    // Re-adding replaces; removing twice or removing a stranger changes nothing.
    index.add_entity(2, "zzz");
    EXPECT_EQ(as_set(index.search(TextMatchMode::Exact, "abc")), (Ids{3}));
    EXPECT_EQ(as_set(index.search(TextMatchMode::Exact, "zzz")), (Ids{2}));
    index.remove_entity(2);
    index.remove_entity(2);
    index.remove_entity(99);
    EXPECT_TRUE(index.search(TextMatchMode::Exact, "zzz").empty());
    EXPECT_EQ(index.entities.size(), 4u);
}

TEST(TextIndex, AgreesWithItsModelAfterRandomChanges) {
    std::mt19937_64 rng(11);
    const std::vector<std::string> pieces = {"a", "b", "c", "ab", "\xc3\xa9", "\xe2\x82\xac", " ", "\xf0\x9f\x98\x80"};
    auto random_text = [&](std::size_t max_pieces) {
        std::string s;
        const std::size_t n = rng() % (max_pieces + 1);
        for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
        return s;
    };
    TextIndex index;
    std::map<NodeId, std::string> values;
    for (int round = 0; round < 30; ++round) {
        for (int change = 0; change < 40; ++change) {
            const NodeId id = rng() % 120;
            if (rng() % 4 == 0) {
                values.erase(id);
                index.remove_entity(id);
            } else {
                values[id] = random_text(8);
                index.add_entity(id, values[id]);
            }
        }
        // The invariant between postings and the entity map.
        std::size_t in_postings = 0;
        for (const auto& list : index.postings) in_postings += list.size();
        std::size_t in_entities = 0;
        for (const auto& [id, numbers] : index.entities) in_entities += numbers.size();
        ASSERT_EQ(in_postings, in_entities);
        ASSERT_EQ(index.entities.size(), values.size());

        for (int q = 0; q < 20; ++q) {
            const auto mode = static_cast<TextMatchMode>(rng() % 4);
            std::string pattern = random_text(4);
            if (rng() % 2 == 0 && !values.empty()) {
                // A piece of a stored value, so that searches find something.
                auto it = values.begin();
                std::advance(it, static_cast<long>(rng() % values.size()));
                pattern = it->second.substr(0, it->second.size() / 2);
                while (!pattern.empty() && (static_cast<unsigned char>(pattern.back()) & 0xC0) == 0x80) pattern.pop_back();
                while (!pattern.empty() && static_cast<unsigned char>(pattern.back()) >= 0xC0) pattern.pop_back();
            }
            const auto grams = text_trigrams(text_pattern_marked(mode, pattern));
            Ids model;
            Ids matching;
            for (const auto& [id, value] : values) {
                const auto have = text_trigrams(text_pattern_exact(value));
                if (std::includes(have.begin(), have.end(), grams.begin(), grams.end())) model.insert(id);
                if (holds(mode, value, pattern)) matching.insert(id);
            }
            const std::vector<NodeId> found = index.search(mode, pattern);
            ASSERT_EQ(found.size(), as_set(found).size());
            const Ids got = as_set(found);
            EXPECT_EQ(got, model) << static_cast<int>(mode) << " '" << pattern << "'";
            EXPECT_TRUE(std::includes(got.begin(), got.end(), matching.begin(), matching.end()));
        }
    }
}

}  // namespace
}  // namespace pelmanor
