#pragma once
// The distinct keys count(DISTINCT) keeps per group, in 16 bytes a key: a string (or the text of a
// compound value) is named by its number among the words of the group table that holds the set, each
// word kept once for all of the table's groups. Integers from 0 to SmallKeyBits::kLimit - 1 and the
// words numbered below it are bits (a set of the few ages or cities a group meets costs a bit test per
// value, not a search); any other key goes to a short list searched in order (sized to what it holds),
// then to a hash set.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <bit>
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

// Distinct numbers below kLimit, a bit each, in as many words as the largest needs.
class SmallKeyBits {
  public:
    static constexpr std::uint64_t kLimit = 2048;
    static bool holds(std::uint64_t n) noexcept { return n < kLimit; }

    // True where n was not met yet; n must be below kLimit.
    bool insert(std::uint64_t n) {
        const std::size_t word = n / 64;
        if (word >= words_.size()) words_.resize(word + 1, 0);
        const std::uint64_t bit = std::uint64_t{1} << (n % 64);
        const bool added = (words_[word] & bit) == 0;
        words_[word] |= bit;
        return added;
    }
    std::size_t size() const noexcept;
    // Calls f with every number held, in increasing order.
    template <typename F>
    void for_each(F&& f) const {
        for (std::size_t w = 0; w < words_.size(); ++w)
            for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
                f(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
    }
    void clear() noexcept { words_ = {}; }

  private:
    std::vector<std::uint64_t> words_;
};

class DistinctKeySet {
  public:
    // True where the key was not met yet.
    bool insert(CompactKey key);
    std::size_t size() const { return integers_.size() + words_.size() + (set_ ? set_->size() : list_.size()); }
    // The keys numbered by `from` numbered by `into` instead, for a set that moves to another table.
    void renumber(const KeyWords& from, KeyWords& into);
    // Adds the keys of `other`, whose words are numbered by `from`, to these, whose words are `into`'s.
    void merge(const DistinctKeySet& other, const KeyWords& from, KeyWords& into);

  private:
    static constexpr std::size_t kListLimit = 16;
    // The keys that are not bits.
    bool insert_other(CompactKey key);

    SmallKeyBits integers_;  // Integer keys
    SmallKeyBits words_;     // String keys by their word's number
    std::vector<CompactKey> list_;
    std::unique_ptr<absl::flat_hash_set<CompactKey>> set_;
};

}  // namespace pelmanor
