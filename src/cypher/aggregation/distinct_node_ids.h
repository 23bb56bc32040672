#pragma once
// The distinct node ids a DISTINCT aggregate has met. While they are few for the range they span they sit
// in a hash set; once a flat bitmap from id 0 up past the largest of them costs no more memory than the set
// would (16 bytes an id), they move into the bitmap, and only ids beyond its end go to the set again. Two
// parts' sets merge word by word over their bitmaps, so partial results of many chunks merge in time that
// grows with the node range, not with the number of ids each chunk met.

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmanor {

class DistinctNodeIds {
  public:
    // True when the id was not in the set yet.
    bool insert(std::uint64_t id);
    // Adds every id of `other`.
    void merge(DistinctNodeIds&& other);
    std::size_t size() const noexcept { return bits_count_ + sparse_.size(); }
    // One past the last id the bitmap can hold (for tests).
    std::uint64_t bitmap_end() const noexcept { return words_.size() * 64; }

  private:
    // Moves the set into a wider bitmap when that costs no more than the set.
    void maybe_widen();
    // Widens the bitmap to `words` words and moves the set's ids below its new end into it.
    void widen_to(std::size_t words);

    std::vector<std::uint64_t> words_;  // bit b of word w: id 64 * w + b
    std::size_t bits_count_ = 0;
    absl::flat_hash_set<std::uint64_t> sparse_;  // ids at or past the bitmap's end
    std::uint64_t sparse_max_ = 0;
};

}  // namespace pelmanor
