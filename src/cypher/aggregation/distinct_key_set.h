#pragma once
// The distinct keys count(DISTINCT) keeps per group, in 16 bytes a key: a string (or the text of a
// compound value) is named by its number among the words of the group table that holds the set, each
// word kept once for all of the table's groups. A short set is a list searched in order (sized to what
// it holds); a longer one a hash set.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/exec/key_value.h"

namespace pelmanor {

// The words of one table, numbered as first met.
class KeyWords {
  public:
    KeyWords() = default;
    KeyWords(const KeyWords&) = delete;  // the views would point into the other's texts
    KeyWords& operator=(const KeyWords&) = delete;
    KeyWords(KeyWords&&) noexcept = default;
    KeyWords& operator=(KeyWords&&) noexcept = default;

    std::uint64_t number_of(std::string_view text);
    const std::string& text(std::uint64_t number) const { return texts_[number]; }

  private:
    std::deque<std::string> texts_;  // by number; a deque keeps them in place for the views below
    absl::flat_hash_map<std::string_view, std::uint64_t> numbers_;
};

struct CompactKey {
    KeyTag tag = KeyTag::Null;
    std::uint64_t bits = 0;  // as in KeyValue; for String and Text the word's number

    friend bool operator==(const CompactKey& a, const CompactKey& b) noexcept {
        return a.tag == b.tag && a.bits == b.bits;
    }
    template <typename H>
    friend H AbslHashValue(H h, const CompactKey& k) {
        return H::combine(std::move(h), static_cast<std::uint8_t>(k.tag), k.bits);
    }
};

// The compact form of `key`, its text (if any) numbered among `words`.
CompactKey compact_key(const KeyValue& key, KeyWords& words);

class DistinctKeySet {
  public:
    void insert(CompactKey key);
    std::size_t size() const { return set_ ? set_->size() : list_.size(); }
    // The keys numbered by `from` numbered by `into` instead, for a set that moves to another table.
    void renumber(const KeyWords& from, KeyWords& into);
    // Adds the keys of `other`, whose words are numbered by `from`, to these, whose words are `into`'s.
    void merge(const DistinctKeySet& other, const KeyWords& from, KeyWords& into);

  private:
    static constexpr std::size_t kListLimit = 16;
    std::vector<CompactKey> list_;
    std::unique_ptr<absl::flat_hash_set<CompactKey>> set_;
};

}  // namespace pelmanor
