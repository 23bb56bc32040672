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
    numbers_.emplace(texts_.back(), number);
    return number;
}

CompactKey compact_key(const KeyValue& key, KeyWords& words) {
    if (has_word(key.tag)) return CompactKey{key.tag, words.number_of(key.text)};
    return CompactKey{key.tag, key.bits};
}

void DistinctKeySet::insert(CompactKey key) {
    if (set_) {
        set_->insert(key);
        return;
    }
    if (std::find(list_.begin(), list_.end(), key) != list_.end()) return;
    if (list_.size() == kListLimit) {
        set_ = std::make_unique<absl::flat_hash_set<CompactKey>>(list_.begin(), list_.end());
        set_->insert(key);
        list_ = {};
        return;
    }
    if (list_.size() == list_.capacity()) list_.reserve(list_.size() + list_.size() / 2 + 2);
    list_.push_back(key);
}

void DistinctKeySet::renumber(const KeyWords& from, KeyWords& into) {
    if (set_) {
        auto renamed = std::make_unique<absl::flat_hash_set<CompactKey>>();
        renamed->reserve(set_->size());
        for (const CompactKey& key : *set_) renamed->insert(renumbered(key, from, into));
        set_ = std::move(renamed);
        return;
    }
    for (CompactKey& key : list_) key = renumbered(key, from, into);
}

void DistinctKeySet::merge(const DistinctKeySet& other, const KeyWords& from, KeyWords& into) {
    if (other.set_) {
        for (const CompactKey& key : *other.set_) insert(renumbered(key, from, into));
    } else {
        for (const CompactKey& key : other.list_) insert(renumbered(key, from, into));
    }
}

}  // namespace pelmanor
