/*
 * Keeps a set of distinct keys in whichever of several stores suits each value, and reports
 * whether a value is new. Node values go to nodes_, small integers to integers_, and other keys to
 * list_ until one no longer fits. Then spread() moves the list into set_, and from there on a
 * non-null set_ means list_ and texts_ stay empty. No key is in two stores, so size() can add them
 * up.
 */
#include "cypher/aggregation/distinct_values.h"

#include <cstring>
#include <string_view>

namespace pelmanor {

namespace {

bool has_text(KeyTag tag) { return tag == KeyTag::String || tag == KeyTag::Text; }

// A text of at most 8 bytes is held in the entry's bits themselves, byte for byte.
constexpr std::size_t kInlineText = 8;

// Needs at most 8 bytes. Unused bytes stay zero, so equal texts of equal length give equal bits;
// the entry's length tells "a" from "a" followed by a zero byte.
std::uint64_t packed(std::string_view text) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, text.data(), text.size());
    return bits;
}

}  // namespace

DistinctValues::DistinctValues(const DistinctValues& other)
    : integers_(other.integers_), list_(other.list_), texts_(other.texts_),
      set_(other.set_ ? std::make_unique<absl::flat_hash_set<KeyValue>>(*other.set_) : nullptr),
      nodes_(other.nodes_ ? std::make_unique<DistinctNodeIds>(*other.nodes_) : nullptr) {}

DistinctValues& DistinctValues::operator=(const DistinctValues& other) {
    // The copy is complete before the move assignment, so a failed allocation leaves this object
    // as it was.
    if (this != &other) *this = DistinctValues(other);
    return *this;
}

bool DistinctValues::insert(const Value& v) {
    if (const std::optional<NodeId> node = v.node_id()) {
        if (!nodes_) nodes_ = std::make_unique<DistinctNodeIds>();
        return nodes_->insert(*node);
    }
    return insert_key(key_from_value(v));
}

bool DistinctValues::insert_key(KeyValue key) {
    if (key.tag == KeyTag::Integer && SmallKeyBits::holds(key.bits)) return integers_.insert(key.bits);
    if (!set_) {
        if (const std::optional<bool> listed = insert_listed(key.tag, key.bits, key.text)) return *listed;
        spread();
    }
    return set_->insert(std::move(key)).second;
}

bool DistinctValues::insert_text(std::string_view text) {
    if (!set_) {
        if (const std::optional<bool> listed = insert_listed(KeyTag::String, 0, text)) return *listed;
        spread();
    }
    return set_->insert(KeyValue{KeyTag::String, 0, std::string(text)}).second;
}

std::optional<bool> DistinctValues::insert_listed(KeyTag tag, std::uint64_t bits, std::string_view text) {
    const bool has = has_text(tag);
    // The length must fit 24 bits and the offset 32 bits.
    if (has && (text.size() >= kLengthLimit || texts_.size() + text.size() > UINT32_MAX)) return std::nullopt;
    const bool apart = has && text.size() > kInlineText;  // the text kept in texts_
    Entry e;
    e.bits = !has ? bits : apart ? absl::Hash<std::string_view>{}(text) : packed(text);
    e.length = (static_cast<std::uint32_t>(tag) << 24) | (has ? static_cast<std::uint32_t>(text.size()) : 0);
    for (const Entry& f : list_) {
        // Equal length fields mean the same tag and text length, so the memcmp below stays within
        // the listed text; it settles equal hashes of different texts.
        if (f.bits != e.bits || f.length != e.length) continue;
        if (!apart || std::memcmp(texts_.data() + f.at, text.data(), text.size()) == 0) return false;
    }
    // Tested after the search, so a duplicate met with 16 entries listed answers false without
    // spreading.
    if (list_.size() == kListLimit) return std::nullopt;
    if (apart) {
        e.at = static_cast<std::uint32_t>(texts_.size());
        texts_ += text;
    }
    // Asks for room for 2, 5, 9, 15, then 24 entries.
    if (list_.size() == list_.capacity()) list_.reserve(list_.size() + list_.size() / 2 + 2);
    list_.push_back(e);
    return true;
}

KeyValue DistinctValues::key_of(const Entry& e) const {
    KeyValue key;
    key.tag = static_cast<KeyTag>(e.length >> 24);
    const std::size_t length = e.length & (kLengthLimit - 1);
    if (!has_text(key.tag)) {
        key.bits = e.bits;
    } else if (length <= kInlineText) {
        key.text.resize(length);
        std::memcpy(key.text.data(), &e.bits, length);
    } else {
        key.text.assign(texts_, e.at, length);
    }
    return key;
}

void DistinctValues::spread() {
    set_ = std::make_unique<absl::flat_hash_set<KeyValue>>();
    set_->reserve(list_.size() + 1);
    // key_of reads long texts from texts_, so both buffers are dropped only after this loop.
    for (const Entry& e : list_) set_->insert(key_of(e));
    list_ = {};
    texts_ = {};
}

void DistinctValues::merge(DistinctValues&& other) {
    if (other.nodes_) {
        if (!nodes_)
            nodes_ = std::move(other.nodes_);
        else
            nodes_->merge(std::move(*other.nodes_));
    }
    other.integers_.for_each([&](std::uint64_t n) { integers_.insert(n); });
    if (other.set_) {
        // Taking the whole set is right only while this side has nothing listed, since a set
        // beside a filled list would hide the listed keys.
        if (!set_ && list_.empty()) {
            set_ = std::move(other.set_);
        } else {
            for (const KeyValue& key : *other.set_) insert_key(key);
        }
    } else {
        for (const Entry& e : other.list_) insert_key(other.key_of(e));
    }
    other = DistinctValues();
}

std::size_t DistinctValues::size() const noexcept {
    return integers_.size() + (set_ ? set_->size() : list_.size()) + (nodes_ ? nodes_->size() : 0);
}

}  // namespace pelmanor
