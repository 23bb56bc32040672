#pragma once
// Merging the groups that chunks of the input made, each chunk in a table of its own, into one list of groups
// on the worker pool. The groups are split into shares by a hash of their keys, every share is merged chunk
// by chunk on one thread, so each group takes its chunks' parts in chunk order, and the groups are then laid
// out in the order of the chunk group that made them (chunk, then group within the chunk): the order that
// merging the chunks one after another makes.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace pelmanor {

class ShareMerge {
  public:
    static constexpr std::size_t kShares = 256;
    // What a merge step returns for a group that merged into one an earlier chunk made.
    static constexpr std::uint32_t kMerged = ~std::uint32_t{0};

    // The share of the keys with this hash.
    static std::uint8_t share_of(std::uint64_t hash) {
        return static_cast<std::uint8_t>((hash * 0x9E3779B97F4A7C15ULL) >> 56);
    }

    // `sizes[c]` is the number of groups of chunk c, and `hash(c, g)` a hash of the keys of group g of chunk
    // c, the same for equal keys. `each(n, fn)` runs fn(0) ... fn(n - 1) in any order, on any threads.
    template <typename Each, typename Hash>
    ShareMerge(const std::vector<std::size_t>& sizes, const Each& each, const Hash& hash) : chunks_(sizes.size()) {
        each(chunks_.size(), [&](std::size_t c) {
            Chunk& chunk = chunks_[c];
            const std::size_t n = sizes[c];
            chunk.share.resize(n);
            std::array<std::uint32_t, kShares> at{};
            for (std::size_t g = 0; g < n; ++g) {
                chunk.share[g] = share_of(hash(c, g));
                ++at[chunk.share[g]];
            }
            for (std::size_t s = 0; s < kShares; ++s) {
                chunk.starts[s + 1] = chunk.starts[s] + at[s];
                at[s] = chunk.starts[s];
            }
            chunk.by_share.resize(n);
            for (std::size_t g = 0; g < n; ++g) chunk.by_share[at[chunk.share[g]]++] = static_cast<std::uint32_t>(g);
            chunk.made.assign(n, kMerged);
        });
    }

    // Runs `step(share, c, g)` for every group g of every chunk c, each share's groups on one thread, in
    // chunk order and in group order within a chunk. A step returns the index the group got in its share's
    // own list when it made a new group there, kMerged when it merged into one, and none when it failed.
    // False when a step failed (the steps after it may not have run).
    template <typename Each, typename Step>
    bool merge(const Each& each, const Step& step) {
        std::atomic<bool> failed{false};
        each(kShares, [&](std::size_t s) {
            for (std::size_t c = 0; c < chunks_.size(); ++c) {
                if (failed.load(std::memory_order_relaxed)) return;
                Chunk& chunk = chunks_[c];
                for (std::uint32_t i = chunk.starts[s]; i < chunk.starts[s + 1]; ++i) {
                    const std::uint32_t g = chunk.by_share[i];
                    const std::optional<std::uint32_t> made = step(s, c, g);
                    if (!made) {
                        failed.store(true, std::memory_order_relaxed);
                        return;
                    }
                    chunk.made[g] = *made;
                }
            }
        });
        if (failed.load()) return false;
        first_.assign(chunks_.size() + 1, 0);
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            const std::vector<std::uint32_t>& made = chunks_[c].made;
            first_[c + 1] = first_[c] + static_cast<std::size_t>(std::count_if(
                                            made.begin(), made.end(), [](std::uint32_t m) { return m != kMerged; }));
        }
        return true;
    }

    // The share of group g of chunk c.
    std::uint8_t share(std::size_t c, std::size_t g) const { return chunks_[c].share[g]; }

    // The number of groups, after merge.
    std::size_t groups() const { return first_.empty() ? 0 : first_.back(); }

    // Runs `put(c, g, share, index, at)` for every group made, by the chunk group g of chunk c that made it,
    // its index in its share's list and its place `at` in the merged order.
    template <typename Each, typename Put>
    void place(const Each& each, const Put& put) const {
        each(chunks_.size(), [&](std::size_t c) {
            const Chunk& chunk = chunks_[c];
            std::size_t at = first_[c];
            for (std::size_t g = 0; g < chunk.made.size(); ++g)
                if (chunk.made[g] != kMerged) put(c, g, chunk.share[g], chunk.made[g], at++);
        });
    }

  private:
    // Per chunk: each group's share; the groups listed by share (each share's in group order) and where
    // each share's list starts; and, after merge, each group's index in its share's list if it made one.
    struct Chunk {
        std::vector<std::uint8_t> share;
        std::vector<std::uint32_t> by_share;
        std::array<std::uint32_t, kShares + 1> starts{};
        std::vector<std::uint32_t> made;
    };
    std::vector<Chunk> chunks_;
    std::vector<std::size_t> first_;  // per chunk: the groups made in the chunks before it
};

}  // namespace pelmanor
