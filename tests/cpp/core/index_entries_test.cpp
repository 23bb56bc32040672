// The entries of an index against a plain model: id lists through their inline, short and long forms
// (repeated adds that add nothing, removals, compaction), keys dropped when empty, and batch adds.
#include "core/graph/index_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace pelmanor {
namespace {

using Ids = std::vector<std::uint64_t>;

IndexKey key_of(std::uint64_t k) {
    return IndexKey{static_cast<std::int64_t>(k)};
}

void expect_same(const IndexEntries& entries, const std::map<std::uint64_t, Ids>& model) {
    std::uint64_t total = 0;
    const auto snap = entries.snapshot();
    ASSERT_EQ(snap.size(), model.size());
    std::size_t i = 0;
    for (const auto& [k, ids] : model) {
        EXPECT_EQ(std::get<std::int64_t>(snap[i].first.v), static_cast<std::int64_t>(k));
        ASSERT_EQ(snap[i].second, ids) << "key " << k;
        Ids sought;
        EXPECT_TRUE(entries.seek(key_of(k), sought));
        EXPECT_EQ(sought, ids);
        total += ids.size();
        ++i;
    }
    EXPECT_EQ(entries.id_count(), total);
}

TEST(IndexEntries, RandomAddsAndRemovesMatchAModel) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        std::mt19937_64 rng(seed);
        IndexEntries entries;
        std::map<std::uint64_t, Ids> model;
        // Few keys and a growing id range, so lists pass through every form and back.
        for (int step = 0; step < 20000; ++step) {
            const std::uint64_t k = rng() % 3;
            const std::uint64_t range = 8 + static_cast<std::uint64_t>(step / 40);
            const std::uint64_t id = rng() % range;
            if (rng() % 100 < (step % 4000 < 2500 ? 70 : 25)) {
                entries.add(key_of(k), id);
                // An id a key holds already is not added again.
                if (std::find(model[k].begin(), model[k].end(), id) == model[k].end()) model[k].push_back(id);
            } else {
                entries.remove(key_of(k), id);
                auto it = model.find(k);
                if (it != model.end()) {
                    std::erase(it->second, id);
                    if (it->second.empty()) model.erase(it);
                }
            }
            if (step % 97 == 0) {
                expect_same(entries, model);
                if (HasFatalFailure()) return;
            }
        }
        expect_same(entries, model);
        Ids absent;
        EXPECT_FALSE(entries.seek(key_of(99), absent));
        EXPECT_TRUE(absent.empty());
    }
}

TEST(IndexEntries, ALongListShrinksBackAndGrowsAgain) {
    IndexEntries entries;
    std::map<std::uint64_t, Ids> model;
    for (std::uint64_t id = 0; id < 200; ++id) {
        entries.add(key_of(0), id);
        model[0].push_back(id);
    }
    entries.add(key_of(0), 7);  // already there: nothing changes
    expect_same(entries, model);
    // Down to a handful, the last removals from the middle of the list.
    for (std::uint64_t id = 0; id < 200; ++id) {
        if (id == 7 || id == 150 || id == 151 || id == 3) continue;
        entries.remove(key_of(0), id);
        std::erase(model[0], id);
        if (model[0].size() < 12) expect_same(entries, model);
    }
    expect_same(entries, model);
    entries.remove(key_of(0), 7);
    std::erase(model[0], 7);
    for (std::uint64_t id = 500; id < 600; ++id) {
        entries.add(key_of(0), id);
        model[0].push_back(id);
    }
    expect_same(entries, model);
    for (std::uint64_t id : {3u, 150u, 151u}) entries.remove(key_of(0), id);
    for (std::uint64_t id = 500; id < 600; ++id) entries.remove(key_of(0), id);
    EXPECT_EQ(entries.key_count(), 0u);
    EXPECT_EQ(entries.id_count(), 0u);
}

TEST(IndexEntries, BatchAddKeepsEachKeysOrder) {
    std::vector<std::pair<IndexKey, std::uint64_t>> pairs;
    std::map<std::uint64_t, Ids> model;
    std::mt19937_64 rng(9);
    for (std::uint64_t id = 0; id < 5000; ++id) {
        const std::uint64_t k = rng() % 7;
        pairs.emplace_back(key_of(k), id * 7919 % 5003);
        model[k].push_back(id * 7919 % 5003);
    }
    IndexEntries entries;
    entries.add_all(pairs);
    expect_same(entries, model);
    // On a non-empty index the batch is added one by one.
    entries.add_all({{key_of(3), 1}, {key_of(100), 2}});
    if (std::find(model[3].begin(), model[3].end(), 1) == model[3].end()) model[3].push_back(1);
    model[100].push_back(2);
    expect_same(entries, model);
}

// Large batches take the pool (a parallel sort, or none when the keys already ascend); the result must be
// that of adding the pairs one by one, down to which of two equal keys (1 and 1.0) a list is filed under.
TEST(IndexEntries, LargeBatchAddEqualsOneByOneAdds) {
    enum class Shape { RandomKeysAscendingIds, AscendingKeysAndIds, ShuffledIds, FewKeys };
    for (Shape shape : {Shape::RandomKeysAscendingIds, Shape::AscendingKeysAndIds, Shape::ShuffledIds,
                        Shape::FewKeys}) {
        std::mt19937_64 rng(static_cast<std::uint64_t>(shape) + 17);
        constexpr std::uint64_t n = 60000;
        std::vector<std::pair<IndexKey, std::uint64_t>> pairs;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t k = 0;
            switch (shape) {
                case Shape::RandomKeysAscendingIds:
                case Shape::ShuffledIds: k = rng() % (n / 3); break;
                case Shape::AscendingKeysAndIds: k = i / 2; break;
                case Shape::FewKeys: k = rng() % 5; break;
            }
            // Every third key a float of the same value: equal to the integer key.
            IndexKey key = rng() % 3 == 0 ? IndexKey{static_cast<double>(k)} : key_of(k);
            pairs.emplace_back(std::move(key), i * 3);
        }
        if (shape == Shape::ShuffledIds) std::shuffle(pairs.begin(), pairs.end(), rng);
        IndexEntries one_by_one;
        for (const auto& [key, id] : pairs) one_by_one.add(key, id);
        IndexEntries batch;
        batch.add_all(pairs);
        const auto expected = one_by_one.snapshot();
        const auto got = batch.snapshot();
        ASSERT_EQ(got.size(), expected.size()) << static_cast<int>(shape);
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].first.v.index(), expected[i].first.v.index()) << "key " << i;
            ASSERT_EQ(compare_index_keys(got[i].first, expected[i].first), std::weak_ordering::equivalent);
            ASSERT_EQ(got[i].second, expected[i].second) << "key " << i;
        }
        EXPECT_EQ(batch.id_count(), one_by_one.id_count());
        EXPECT_EQ(batch.id_count(), n);
    }
}

}  // namespace
}  // namespace pelmanor
