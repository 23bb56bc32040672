#pragma once
// Hashable keys of values for grouping, DISTINCT and joins. An integral float and the integer of the same
// value share a key (1 and 1.0), -0.0 and 0.0 share a key, NaNs with the same bits are equal; a node or a
// relationship is keyed by its identifier under a kind of its own, so it never equals an integer; compound
// values (lists, maps, paths, bytes, temporal values) are keyed by their debug text.

#include <absl/hash/hash.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/value/value.h"

namespace pelmanor {

enum class KeyTag : std::uint8_t {
    Null = 0,
    Bool = 1,
    Integer = 2,
    Float = 3,
    String = 4,
    Text = 5,  // the debug text of a compound value
    Node = 6,
    Relationship = 7,
};

struct KeyValue {
    KeyTag tag = KeyTag::Null;
    std::uint64_t bits = 0;  // Bool 0/1, the Integer's pattern, the Float's bit pattern, an entity id
    std::string text;        // String and Text

    friend bool operator==(const KeyValue& a, const KeyValue& b) noexcept {
        return a.tag == b.tag && a.bits == b.bits && a.text == b.text;
    }
    template <typename H>
    friend H AbslHashValue(H h, const KeyValue& k) {
        h = H::combine(std::move(h), static_cast<std::uint8_t>(k.tag));
        switch (k.tag) {
            case KeyTag::Null:
                return h;
            case KeyTag::String:
            case KeyTag::Text:
                return H::combine(std::move(h), k.text);
            default:
                return H::combine(std::move(h), k.bits);
        }
    }
};

KeyValue key_from_value(const Value& v);
// Whether `key` is the key of `v` (key_from_value(v) == key), without building a string for a string value.
bool key_matches_value(const KeyValue& key, const Value& v);
KeyValue key_from_slot(const Slot& s);

// The hash of the key of v and whether two values have the same key (key_from_value(a) == key_from_value(b)),
// both without building the key of a scalar or a string value; for tables that find entries by the values
// themselves. Values of equal keys hash alike.
std::size_t value_key_hash(const Value& v);
bool values_share_key(const Value& a, const Value& b);

// Lists of keys (group keys, join keys) are equal when they have the same length and equal keys.
bool key_values_equal(std::span<const KeyValue> a, std::span<const KeyValue> b) noexcept;

// The key of a row: (slot position, key) for every non-null slot, in slot order.
using RowKey = std::vector<std::pair<std::size_t, KeyValue>>;
RowKey row_key(const Row& row);

// The rows without duplicates, keeping first occurrences in input order; the dropped rows are released.
CypherResult<std::vector<Row>> distinct_rows(std::vector<Row> rows);

}  // namespace pelmanor
