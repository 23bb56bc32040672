/*
 * Stores distinct keys in the cheapest form that fits and moves them between tables that number
 * their words differently. compact_key replaces text by its number in a KeyWords, and insert sends
 * the result to a bitmap, the short list or the hash set. A word's number means nothing outside
 * its own table, so renumber and merge translate each word through its text.
 */
#include "cypher/aggregation/distinct_key_set.h"

#include <algorithm>

namespace pelmanor {

namespace {

bool has_word(KeyTag tag) { return tag == KeyTag::String || tag == KeyTag::Text; }

CompactKey renumbered(CompactKey key, const KeyWords& from, KeyWords& into) {
    if (has_word(key.tag)) key.bits = into.number_of(from.text(key.bits));
    return key;
}

}  // namespace

std::uint64_t KeyWords::number_of(std::string_view text) {
    if (auto it = numbers_.find(text); it != numbers_.end()) return it->second;
    const std::uint64_t number = texts_.size();
    texts_.emplace_back(text);
    // The map's key must view the stored copy, not the argument, whose characters may be gone
    // after the call.
    numbers_.emplace(texts_.back(), number);
    return number;
}

CompactKey compact_key(const KeyValue& key, KeyWords& words) {
    if (has_word(key.tag)) return CompactKey{key.tag, words.number_of(key.text)};
    return CompactKey{key.tag, key.bits};
}

std::size_t SmallKeyBits::size() const noexcept {
    std::size_t n = 0;
    for (const std::uint64_t w : words_) n += static_cast<std::size_t>(std::popcount(w));
    return n;
}

bool DistinctKeySet::insert(CompactKey key) {
    // Small bits under any other tag fall through to insert_other, where the tag is compared too,
    // so equal bits under different tags stay distinct.
    if (SmallKeyBits::holds(key.bits)) {
        if (key.tag == KeyTag::Integer) return integers_.insert(key.bits);
        if (key.tag == KeyTag::String) return words_.insert(key.bits);
    }
    return insert_other(key);
}

bool DistinctKeySet::insert_other(CompactKey key) {
    if (set_) return set_->insert(key).second;
    if (std::find(list_.begin(), list_.end(), key) != list_.end()) return false;
    // The list holds up to 16 keys; the 17th distinct one moves them all into the hash set, which
    // takes every later key of this kind.
    if (list_.size() == kListLimit) {
        set_ = std::make_unique<absl::flat_hash_set<CompactKey>>(list_.begin(), list_.end());
        set_->insert(key);
        list_ = {};
        return true;
    }
    // Requests grow by about half: 2, 5, 9, 15, then 24 keys.
    if (list_.size() == list_.capacity()) list_.reserve(list_.size() + list_.size() / 2 + 2);
    list_.push_back(key);
    return true;
}

void DistinctKeySet::renumber(const KeyWords& from, KeyWords& into) {
    // Every key is put in again: under the new numbers a word may move between the bits and the others.
    std::vector<std::uint64_t> held;
    words_.for_each([&](std::uint64_t n) { held.push_back(n); });
    // Cleared before the keys go back in, or old numbers would mix with new ones. Integer bits
    // stay as they are, since they depend on no table.
    words_.clear();
    std::vector<CompactKey> others;
    if (set_) {
        others.assign(set_->begin(), set_->end());
    } else {
        others = std::move(list_);
    }
    set_.reset();
    list_ = {};
    for (const std::uint64_t n : held) insert(CompactKey{KeyTag::String, into.number_of(from.text(n))});
    for (const CompactKey& key : others) insert(renumbered(key, from, into));
}

void DistinctKeySet::merge(const DistinctKeySet& other, const KeyWords& from, KeyWords& into) {
    other.integers_.for_each([&](std::uint64_t n) { integers_.insert(n); });
    // Goes through insert rather than straight to the bits, because word 5 of one table may be
    // word 3000 of the other, past the bitmap's limit.
    other.words_.for_each([&](std::uint64_t n) { insert(CompactKey{KeyTag::String, into.number_of(from.text(n))}); });
    if (other.set_) {
        for (const CompactKey& key : *other.set_) insert(renumbered(key, from, into));
    } else {
        for (const CompactKey& key : other.list_) insert(renumbered(key, from, into));
    }
}

}  // namespace pelmanor
