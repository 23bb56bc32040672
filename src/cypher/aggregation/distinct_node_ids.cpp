#include "cypher/aggregation/distinct_node_ids.h"

#include <algorithm>
#include <bit>

namespace pelmanor {

namespace {

// The memory an id may cost in the bitmap, as in the hash set.
constexpr std::uint64_t kBytesPerId = 16;

}  // namespace

bool DistinctNodeIds::insert(std::uint64_t id) {
    const std::uint64_t w = id / 64;
    if (w < words_.size()) {
        const std::uint64_t bit = std::uint64_t{1} << (id % 64);
        if ((words_[w] & bit) != 0) return false;
        words_[w] |= bit;
        ++bits_count_;
        return true;
    }
    if (!sparse_.insert(id).second) return false;
    sparse_max_ = std::max(sparse_max_, id);
    maybe_widen();
    return true;
}

void DistinctNodeIds::maybe_widen() {
    const std::uint64_t needed = sparse_max_ / 64 + 1;
    const std::uint64_t affordable = kBytesPerId * size() / sizeof(std::uint64_t);
    if (needed > affordable) return;
    // Room for more ids up to what the ids already met pay for, so that a growing set widens rarely.
    widen_to(static_cast<std::size_t>(std::min(std::max(needed, 2 * words_.size()), affordable)));
}

void DistinctNodeIds::widen_to(std::size_t words) {
    if (words <= words_.size()) return;
    words_.resize(words, 0);
    const std::uint64_t end = bitmap_end();
    std::uint64_t max_left = 0;
    for (auto it = sparse_.begin(); it != sparse_.end();) {
        const std::uint64_t id = *it;
        if (id >= end) {
            max_left = std::max(max_left, id);
            ++it;
            continue;
        }
        words_[id / 64] |= std::uint64_t{1} << (id % 64);
        ++bits_count_;
        sparse_.erase(it++);
    }
    sparse_max_ = max_left;
    if (sparse_.empty()) sparse_ = {};
}

void DistinctNodeIds::merge(DistinctNodeIds&& other) {
    if (size() == 0) {
        *this = std::move(other);
        return;
    }
    // The other bitmap is paid for by the ids it holds, which the union holds too.
    widen_to(other.words_.size());
    for (std::size_t w = 0; w < other.words_.size(); ++w) {
        const std::uint64_t fresh = other.words_[w] & ~words_[w];
        bits_count_ += static_cast<std::size_t>(std::popcount(fresh));
        words_[w] |= fresh;
    }
    for (std::uint64_t id : other.sparse_) insert(id);
}

}  // namespace pelmanor
