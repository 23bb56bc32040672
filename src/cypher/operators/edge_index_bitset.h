#pragma once
// Relationship sets answered from the edge property indexes: the relationships of given types whose
// property equals one of a list of strings, as a bitset over relationship ids. Fused expansions use it to
// turn `r.key IN [...]` into one bit test per relationship. Results are cached per thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_view.h"

namespace pelmanor {

// Bit i stands for relationship id i. Ids past the last word are not in the set.
class EdgeIdBitset {
  public:
    EdgeIdBitset() = default;
    explicit EdgeIdBitset(std::shared_ptr<const std::vector<std::uint64_t>> words) : words_(std::move(words)) {}

    bool contains(EdgeId id) const {
        if (!words_) return false;
        const std::uint64_t word = id / 64;
        return word < words_->size() && (((*words_)[word] >> (id % 64)) & 1U) != 0;
    }
    std::size_t word_count() const { return words_ ? words_->size() : 0; }
    // Two bitsets share their words when one was handed out from the cache for the other.
    bool shares_with(const EdgeIdBitset& other) const { return words_ && words_ == other.words_; }

  private:
    std::shared_ptr<const std::vector<std::uint64_t>> words_;
};

// The relationships of the given types whose property `key` equals one of `values`. Absent when the edge
// indexes cannot answer: the key was never interned, or a type has no edge index on the key. No types, no
// values or an empty graph give the empty set. The bitset is sized by the largest id it holds, and the
// per-thread cache is keyed by the types, the key, the distinct values and the change stamps of the
// indexes it read, so a cached answer is never stale.
std::optional<EdgeIdBitset> edge_index_value_bitset(std::span<const std::string> types, const std::string& key,
                                                    std::span<const std::string> values,
                                                    const GraphView& graph);

}  // namespace pelmanor
