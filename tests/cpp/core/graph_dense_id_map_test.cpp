#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/dense_id_map.h"

namespace pelmanor {
namespace {

template <typename V>
std::vector<std::uint64_t> keys_of(const DenseIdMap<V>& m) {
    std::vector<std::uint64_t> out;
    for (const auto& [id, v] : m) out.push_back(id);
    return out;
}

// Random inserts, overwrites and erases (dense runs, chunk edges and far-flung ids) checked against an
// ordered map after every step: lookups, size and the whole iteration in id order.
TEST(DenseIdMap, AgreesWithAnOrderedMapUnderRandomChanges) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        std::mt19937_64 rng(seed);
        DenseIdMap<std::string> m;
        std::map<std::uint64_t, std::string> expect;
        auto pick = [&]() -> std::uint64_t {
            switch (rng() % 4) {
                case 0: return rng() % 200;                                  // a few chunks, densely
                case 1: return (rng() % 40) * 64 + (rng() % 2 ? 0 : 63);     // chunk edges
                case 2: return (rng() % 8) << 14 | (rng() % 64);            // directory edges
                default: return (std::uint64_t{1} << 32) - 1 - rng() % 300;  // the top of the id range
            }
        };
        for (int step = 0; step < 4000; ++step) {
            const std::uint64_t id = pick();
            const std::string text = "v" + std::to_string(step) + std::string(step % 40, 'x');
            switch (rng() % 5) {
                case 0:
                case 1: {
                    const bool fresh = !expect.contains(id);
                    auto [it, made] = m.try_emplace(id, text);
                    EXPECT_EQ(made, fresh);
                    EXPECT_EQ(it.id(), id);
                    expect.try_emplace(id, text);
                    break;
                }
                case 2:
                    m[id] = text;
                    expect[id] = text;
                    break;
                default:
                    EXPECT_EQ(m.erase(id), expect.erase(id));
                    break;
            }
            const std::uint64_t probe = pick();
            const auto e = expect.find(probe);
            ASSERT_EQ(m.contains(probe), e != expect.end()) << "seed " << seed << " step " << step;
            if (e != expect.end()) {
                EXPECT_EQ(*m.get(probe), e->second);
                EXPECT_EQ(m.find(probe)->second, e->second);
            } else {
                EXPECT_EQ(m.find(probe), m.end());
            }
            ASSERT_EQ(m.size(), expect.size());
        }
        std::vector<std::uint64_t> want;
        for (const auto& [id, v] : expect) want.push_back(id);
        EXPECT_EQ(keys_of(m), want);
        // The chunk walk meets the same records in the same order and stops when asked to.
        std::vector<std::uint64_t> walked;
        EXPECT_TRUE(m.for_each([&](std::uint64_t id, const std::string& v) {
            EXPECT_EQ(v, expect.at(id));
            walked.push_back(id);
            return true;
        }));
        EXPECT_EQ(walked, want);
        // The id listing from the directories gives them too.
        walked.clear();
        m.append_ids(walked);
        EXPECT_EQ(walked, want);
        walked.clear();
        EXPECT_EQ(m.for_each([&](std::uint64_t id, const std::string&) {
            walked.push_back(id);
            return walked.size() < 3;
        }), want.size() < 3);
        EXPECT_EQ(walked, std::vector<std::uint64_t>(want.begin(), want.begin() + std::min<std::size_t>(3, want.size())));
        // Erasing the record just left while walking on (erase(it++)) keeps the walk going.
        for (auto it = m.begin(); it != m.end();) {
            if (it.id() % 2 == 1) {
                m.erase(it++);
            } else {
                ++it;
            }
        }
        std::erase_if(expect, [](const auto& kv) { return kv.first % 2 == 1; });
        want.clear();
        for (const auto& [id, v] : expect) want.push_back(id);
        EXPECT_EQ(keys_of(m), want);
        EXPECT_EQ(m.size(), expect.size());
    }
}

// Records that own resources are destroyed exactly once: on erase, on overwrite through operator[], on
// clear, on assignment over the map and with the map.
TEST(DenseIdMap, OwnedResourcesAreReleasedOnEveryPath) {
    auto token = std::make_shared<int>(7);
    {
        DenseIdMap<std::shared_ptr<int>> m;
        for (std::uint64_t id : {0u, 1u, 64u, 70'000u, 4'000'000'000u}) m.try_emplace(id, token);
        EXPECT_EQ(token.use_count(), 6);
        m.erase(64);
        EXPECT_EQ(token.use_count(), 5);
        m[1] = nullptr;
        EXPECT_EQ(token.use_count(), 4);

        DenseIdMap<std::shared_ptr<int>> copy = m;  // deep: every record copied
        EXPECT_EQ(token.use_count(), 7);
        EXPECT_EQ(keys_of(copy), keys_of(m));
        copy = DenseIdMap<std::shared_ptr<int>>();
        EXPECT_EQ(token.use_count(), 4);

        DenseIdMap<std::shared_ptr<int>> moved = std::move(m);
        EXPECT_TRUE(m.empty());  // NOLINT(bugprone-use-after-move): a moved-from map is empty
        EXPECT_EQ(keys_of(m).size(), 0u);
        EXPECT_EQ(moved.size(), 4u);
        moved.clear();
        EXPECT_EQ(token.use_count(), 1);
        moved.try_emplace(3, token);
    }
    EXPECT_EQ(token.use_count(), 1);
}

// Emptied chunks and directories are given back, so ids that come and go do not pin memory; records do
// not move while others are inserted around them.
TEST(DenseIdMap, EmptiedChunksAreFreedAndRecordsStayInPlace) {
    DenseIdMap<std::uint64_t> m;
    const std::size_t bare = m.memory_bytes();
    std::uint64_t* first = &m[5];
    *first = 55;
    for (std::uint64_t id = 6; id < 100'000; ++id) m[id] = id;
    EXPECT_EQ(first, m.get(5));
    EXPECT_EQ(*first, 55u);
    const std::size_t full = m.memory_bytes();
    EXPECT_GT(full, 100'000 * sizeof(std::uint64_t));
    EXPECT_LT(full, 100'000 * (sizeof(std::uint64_t) + 2));  // a record, a bit and the chunk pointers
    for (std::uint64_t id = 5; id < 100'000; ++id) m.erase(id);
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.begin(), m.end());
    EXPECT_LE(m.memory_bytes() - bare, 16 * sizeof(void*));  // only the top vector's capacity is left

    // One far-flung id costs a directory and a chunk, not a table sized by the id.
    m[(std::uint64_t{1} << 32) - 1] = 1;
    EXPECT_LT(m.memory_bytes(), std::size_t{4} << 20);
    EXPECT_EQ(keys_of(m), std::vector<std::uint64_t>{(std::uint64_t{1} << 32) - 1});
}

// An id past the 32-bit range would size the directory by the id; it ends the process instead of
// allocating without bound (the store checks every id before it inserts, so this is a caller's fault).
// A map filled from a bitmap, its directories occupied on several threads, holds exactly the set ids with
// default records, in place for filling; it then behaves as a map built one insert at a time.
TEST(DenseIdMap, OccupiedFromABitmapHoldsExactlyItsIds) {
    std::mt19937_64 rng(5);
    std::vector<std::uint64_t> words(3 * 256 + 17, 0);  // three whole directories and part of a fourth
    std::map<std::uint64_t, std::string> expected;
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t id = rng() % (words.size() * 64);
        words[id >> 6] |= std::uint64_t{1} << (id & 63);
        expected[id];
    }
    words[1 * 256 + 3] = ~std::uint64_t{0};  // a full chunk
    for (std::uint64_t s = 0; s < 64; ++s) expected[(256 + 3) * 64 + s];
    std::fill(words.begin() + 2 * 256, words.begin() + 3 * 256, 0);  // an empty directory
    std::erase_if(expected, [](const auto& e) { return e.first / 64 >= 2 * 256 && e.first / 64 < 3 * 256; });

    DenseIdMap<std::string> m;
    m.prepare_occupy(words.size());
    ASSERT_EQ(m.directory_count(), 4u);
    std::vector<std::thread> threads;
    for (std::size_t d = 0; d < m.directory_count(); ++d) threads.emplace_back([&, d] { m.occupy_directory(d, words); });
    for (auto& t : threads) t.join();
    m.finish_occupy();

    ASSERT_EQ(m.size(), expected.size());
    auto it = expected.begin();
    for (const auto& [id, value] : m) {
        ASSERT_EQ(id, it->first);
        EXPECT_TRUE(value.empty());
        ++it;
    }
    for (auto& [id, value] : expected) {
        ASSERT_TRUE(m.contains(id)) << id;
        std::string* slot = m.get(id);
        ASSERT_NE(slot, nullptr) << id;
        *slot = std::string(40, static_cast<char>('a' + id % 26));  // heap text, freed by the map
        value = *slot;
    }
    // Erasing a whole chunk's worth and inserting past the bitmap work as on any map.
    for (std::uint64_t s = 0; s < 64; ++s) {
        EXPECT_EQ(m.erase((256 + 3) * 64 + s), 1u);
        expected.erase((256 + 3) * 64 + s);
    }
    m[words.size() * 64 + 5] = "past";
    expected[words.size() * 64 + 5] = "past";
    ASSERT_EQ(m.size(), expected.size());
    for (const auto& [id, value] : expected) ASSERT_EQ(m.at(id), value) << id;
    EXPECT_FALSE(m.contains((256 + 3) * 64));
    EXPECT_FALSE(m.contains(2 * 256 * 64 + 1));

    DenseIdMap<std::string> copy(m);
    EXPECT_TRUE(copy == m);
    copy.at(words.size() * 64 + 5) = "changed";
    EXPECT_FALSE(copy == m);
}

// A record that counts the living ones, to see that each is made once and destroyed once.
struct Counted {
    static inline std::atomic<long> live{0};
    std::string text;
    Counted() { ++live; }
    Counted(const Counted& other) : text(other.text) { ++live; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --live; }
    bool operator==(const Counted& other) const { return text == other.text; }
};

// Whether the page holding p is mapped in this process.
bool mapped(const void* p) {
    unsigned char resident = 0;
    auto* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095});
    return ::mincore(page, 4096, &resident) == 0;
}

// Directories occupied several at a time make their chunks in shared slabs: the records are there to be
// filled, every chunk goes back when its last record is erased (its slab stays while other chunks live in
// it and is unmapped after the last), ids taken later go to chunks of their own, and every record is
// destroyed exactly once however the map is emptied.
TEST(DenseIdMap, DirectoriesOccupiedTogetherShareSlabsThatGoAwayWithTheirLastChunk) {
    constexpr std::size_t kDirs = 24;  // over 6 MiB of chunks per call, enough for a slab
    constexpr std::uint64_t kIds = std::uint64_t{kDirs} * DenseIdMap<Counted>::kIdsPerDirectory;
    std::vector<std::uint64_t> words(kIds / 64, ~std::uint64_t{0});
    words[5] = 0;                      // a chunk with no ids
    words[7] = 0x8000000000000001ull;  // a chunk with two
    std::uint64_t expect_size = kIds - 64 - 62;
    for (const char* emptied : {"erase", "clear", "release", "move"}) {
        SCOPED_TRACE(emptied);
        ASSERT_EQ(Counted::live.load(), 0);
        const void* first_slab_page = nullptr;
        {
            DenseIdMap<Counted> m;
            m.prepare_occupy(words.size());
            ASSERT_EQ(m.directory_count(), kDirs);
            std::thread half([&] { m.occupy_directories(kDirs / 2, kDirs, words); });
            m.occupy_directories(0, kDirs / 2, words);
            half.join();
            m.finish_occupy();
            ASSERT_EQ(m.size(), expect_size);
            ASSERT_EQ(Counted::live.load(), static_cast<long>(expect_size));
            EXPECT_FALSE(m.contains(5 * 64 + 1));
            EXPECT_TRUE(m.contains(7 * 64) && m.contains(7 * 64 + 63) && !m.contains(7 * 64 + 1));
            for (const std::uint64_t id : {std::uint64_t{0}, std::uint64_t{7 * 64 + 63}, kIds / 2, kIds - 1}) m.get(id)->text = std::to_string(id);
            first_slab_page = m.get(0);
            ASSERT_TRUE(mapped(first_slab_page));

            // Every chunk but the first of the first slab emptied; the slab stays for that one.
            for (std::uint64_t id = 64; id < kIds / 2; ++id) m.erase(id);
            EXPECT_TRUE(mapped(first_slab_page));
            EXPECT_EQ(m.at(0).text, "0");
            EXPECT_EQ(m.at(kIds / 2).text, std::to_string(kIds / 2));
            // Ids in emptied chunks and past the bitmap come back in chunks of their own.
            m[100].text = "again";
            m[kIds + 3].text = "past";
            EXPECT_EQ(m.at(100).text, "again");
            EXPECT_EQ(m.size(), expect_size - (kIds / 2 - 64 - 64 - 62) + 2);
            EXPECT_EQ(Counted::live.load(), static_cast<long>(m.size()));

            const std::string e = emptied;
            if (e == "erase") {
                for (std::uint64_t id = 0; id < 64; ++id) m.erase(id);
                EXPECT_FALSE(mapped(first_slab_page));
            } else if (e == "clear") {
                m.clear();
                EXPECT_TRUE(m.empty());
            } else if (e == "release") {
                for (std::size_t d = 0; d < m.directory_count(); ++d) m.release_directory(d);
                m.clear();
            } else {
                DenseIdMap<Counted> moved(std::move(m));
                EXPECT_EQ(moved.at(kIds - 1).text, std::to_string(kIds - 1));
                EXPECT_TRUE(mapped(first_slab_page));
            }
        }
        EXPECT_EQ(Counted::live.load(), 0);
        EXPECT_FALSE(mapped(first_slab_page));
    }
}

// Emptied a directory at a time from several threads, a map holds nothing after clear() and takes new
// records as a new map would.
TEST(DenseIdMap, ReleasedDirectoryByDirectoryItIsEmptyAndUsable) {
    DenseIdMap<std::string> m;
    for (std::uint64_t id = 0; id < 100000; id += 3) m[id] = std::string(30, 'x');
    ASSERT_GT(m.directory_count(), 4u);
    std::vector<std::thread> threads;
    for (std::size_t d = 0; d < m.directory_count(); ++d) threads.emplace_back([&, d] { m.release_directory(d); });
    for (auto& t : threads) t.join();
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(m.contains(3));
    EXPECT_EQ(m.begin(), m.end());
    m[7] = "seven";
    EXPECT_EQ(keys_of(m), std::vector<std::uint64_t>{7});
}

TEST(DenseIdMapDeathTest, AnIdPastTheRangeEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DenseIdMap<int> m;
    EXPECT_FALSE(m.contains(std::uint64_t{1} << 40));  // lookups take any id
    EXPECT_EQ(m.erase(std::uint64_t{1} << 40), 0u);
    EXPECT_DEATH(m[std::uint64_t{1} << 32] = 1, "");
}

}  // namespace
}  // namespace pelmanor
