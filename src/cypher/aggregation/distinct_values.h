#pragma once
// The distinct values a DISTINCT aggregate of one group has met, small for the common group of a few
// values: up to 16 keys sit in a list of 16-byte entries, searched in order; more move to a hash set of
// keys. A string's or compound value's text of at most 8 bytes is held in its entry; a longer one is kept
// once in a buffer beside the list, the entry holding its hash, place and length. Nodes are told apart by id alone, in a set of ids made at the first node.
// Integers from 0 to SmallKeyBits::kLimit - 1 are bits beside the list, a bit test per value.

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/aggregation/distinct_key_set.h"
#include "cypher/aggregation/distinct_node_ids.h"
#include "cypher/exec/key_value.h"
#include "cypher/value/value.h"

namespace pelmanor {

class DistinctValues {
  public:
    DistinctValues() = default;
    DistinctValues(const DistinctValues& other);
    DistinctValues& operator=(const DistinctValues& other);
    DistinctValues(DistinctValues&&) noexcept = default;
    DistinctValues& operator=(DistinctValues&&) noexcept = default;

    // True when no value with the same key was met yet.
    bool insert(const Value& v);
    // insert of the string `text`, without making a value of it.
    bool insert_text(std::string_view text);
    // Adds every value of `other`, which is left empty.
    void merge(DistinctValues&& other);
    std::size_t size() const noexcept;

  private:
    static constexpr std::size_t kListLimit = 16;
    static constexpr std::uint32_t kLengthLimit = std::uint32_t{1} << 24;

    struct Entry {
        std::uint64_t bits = 0;    // the key's bits; a short text's bytes, a longer one's hash
        std::uint32_t at = 0;      // a text's place in texts_
        std::uint32_t length = 0;  // a text's length (24 bits) and the key's tag (the top 8)
    };

    bool insert_key(KeyValue key);
    // The key in the list: true where it was added, false where it was there; none where it must go to the
    // set (the list is full, or the text too long to list).
    std::optional<bool> insert_listed(KeyTag tag, std::uint64_t bits, std::string_view text);
    KeyValue key_of(const Entry& e) const;
    // Moves the list into the hash set.
    void spread();

    SmallKeyBits integers_;
    std::vector<Entry> list_;
    std::string texts_;
    std::unique_ptr<absl::flat_hash_set<KeyValue>> set_;
    std::unique_ptr<DistinctNodeIds> nodes_;
};

}  // namespace pelmanor
