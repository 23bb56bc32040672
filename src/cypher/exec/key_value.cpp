/*
 * Turns values and row slots into tagged keys whose equality decides which values count as the
 * same, and removes duplicate rows with them. scalar_key and float_key hold the rules for numbers
 * and entities; the functions that build a key, hash a value or compare two values all go through
 * them. These paths have to agree on the tag and payload of every kind, or a table would miss
 * entries that are equal.
 */
#include "cypher/exec/key_value.h"

#include <absl/container/flat_hash_set.h>

#include <bit>
#include <cmath>
#include <limits>

#include "cypher/exec/deadline.h"

namespace pelmanor {

namespace {

KeyValue integer_key(std::int64_t i) {
    return KeyValue{KeyTag::Integer, static_cast<std::uint64_t>(i), {}};
}

KeyValue float_key(double x) {
    constexpr double kTwo63 = 9223372036854775808.0;
    // Whole floats become Integer keys: 3.0 is keyed as 3 and -0.0 as 0, while 2.5, infinities and
    // NaNs keep their bit pattern under the Float tag.
    if (std::isfinite(x) && std::fabs(x) <= kTwo63 && std::trunc(x) == x) {
        // 2^63 is one above the largest 64-bit signed integer and casting it would be undefined,
        // so it takes the largest integer's key. -2^63 fits and goes through the cast.
        if (x >= kTwo63) return integer_key(std::numeric_limits<std::int64_t>::max());
        return integer_key(static_cast<std::int64_t>(x));
    }
    return KeyValue{KeyTag::Float, std::bit_cast<std::uint64_t>(x), {}};
}

// The tag and bits of the key of a value that is no string and no compound value.
bool scalar_key(const Value& v, KeyTag& tag, std::uint64_t& bits) {
    switch (v.kind()) {
        case ValueKind::Null: tag = KeyTag::Null; bits = 0; return true;
        case ValueKind::Bool: tag = KeyTag::Bool; bits = v.as_bool() ? 1U : 0U; return true;
        case ValueKind::Integer: tag = KeyTag::Integer; bits = static_cast<std::uint64_t>(v.as_int()); return true;
        case ValueKind::Float: {
            const KeyValue k = float_key(v.as_float());
            tag = k.tag;
            bits = k.bits;
            return true;
        }
        case ValueKind::Node:
        // A node held whole and a reference to it give the same tag and id, so they share a key;
        // relationships below work likewise.
        case ValueKind::NodeRef: tag = KeyTag::Node; bits = *v.node_id(); return true;
        case ValueKind::Edge:
        case ValueKind::EdgeRef: tag = KeyTag::Relationship; bits = *v.edge_id(); return true;
        // Strings end up here too, with tag and bits left untouched, so callers test for a string
        // first; otherwise one would be keyed by its debug text.
        default: return false;
    }
}

}  // namespace

KeyValue key_from_value(const Value& v) {
    if (v.is(ValueKind::String)) return KeyValue{KeyTag::String, 0, v.as_string()};
    KeyTag tag = KeyTag::Null;
    std::uint64_t bits = 0;
    if (scalar_key(v, tag, bits)) return KeyValue{tag, bits, {}};
    return KeyValue{KeyTag::Text, 0, value_fmt_debug(v)};
}

bool key_matches_value(const KeyValue& key, const Value& v) {
    if (v.is(ValueKind::String)) return key.tag == KeyTag::String && key.text == v.as_string();
    return key == key_from_value(v);
}

std::size_t value_key_hash(const Value& v) {
    KeyTag tag = KeyTag::Null;
    std::uint64_t bits = 0;
    // The tag is hashed along with the payload, so values of different kinds with the same bits or
    // text are told apart in the hash as well.
    if (v.is(ValueKind::String)) return absl::HashOf(static_cast<std::uint8_t>(KeyTag::String), std::string_view(v.as_string()));
    if (scalar_key(v, tag, bits)) return absl::HashOf(static_cast<std::uint8_t>(tag), bits);
    return absl::HashOf(static_cast<std::uint8_t>(KeyTag::Text), value_fmt_debug(v));
}

bool values_share_key(const Value& a, const Value& b) {
    const bool a_text = a.is(ValueKind::String), b_text = b.is(ValueKind::String);
    // A string matches only another string, even when a compound value's debug text has the same
    // characters.
    if (a_text || b_text) return a_text && b_text && a.as_string() == b.as_string();
    KeyTag ta = KeyTag::Null, tb = KeyTag::Null;
    std::uint64_t ba = 0, bb = 0;
    const bool a_scalar = scalar_key(a, ta, ba), b_scalar = scalar_key(b, tb, bb);
    if (a_scalar && b_scalar) return ta == tb && ba == bb;
    // A compound value's key is its debug text, which no scalar key equals.
    if (a_scalar || b_scalar) return false;
    return value_fmt_debug(a) == value_fmt_debug(b);
}

// Gives a slot the key that its value would get from key_from_value, so inline and boxed cells
// holding the same value match.
KeyValue key_from_slot(const Slot& s) {
    switch (s.tag()) {
        case SlotTag::Null:
            return {};
        case SlotTag::Bool:
            return KeyValue{KeyTag::Bool, s.as_bool() ? 1U : 0U, {}};
        case SlotTag::Integer:
            return integer_key(s.as_int());
        case SlotTag::Float:
            return float_key(s.as_float());
        case SlotTag::NodeRef:
            return KeyValue{KeyTag::Node, s.as_node_ref(), {}};
        case SlotTag::EdgeRef:
            return KeyValue{KeyTag::Relationship, s.edge_id(), {}};
        case SlotTag::SingleEdgePath:
            // Keyed as the path value it stands for, so it equals the same path held boxed.
            return key_from_value(slot_to_value(s));
        case SlotTag::Boxed:
            return key_from_value(s.boxed_value());
    }
    return {};
}

bool key_values_equal(std::span<const KeyValue> a, std::span<const KeyValue> b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

RowKey row_key(const Row& row) {
    RowKey key;
    // Nulls are skipped but positions are kept: (null, 1) gives [(1, Integer 1)] and (1, null)
    // gives [(0, Integer 1)], so the two rows stay distinct.
    for (std::size_t i = 0; i < row.size(); ++i)
        if (!row[i].is_null()) key.emplace_back(i, key_from_slot(row[i]));
    return key;
}

CypherResult<std::vector<Row>> distinct_rows(std::vector<Row> rows) {
    if (rows.empty()) return rows;
    std::vector<Row> out;
    out.reserve(rows.size());
    absl::flat_hash_set<RowKey> seen;
    seen.reserve(rows.size());
    for (Row& row : rows) {
        RowKey key = row_key(row);
        // A row is work, and so is the text a compound value's key was built as (a long list's key is long):
        // a statement's stop is seen however costly the keys.
        std::uint64_t units = 1;
        // A key text of 800 bytes adds 100 units to the one for the row; a text under 8 bytes adds
        // none. Plain strings are counted as well.
        for (const auto& cell : key) units += cell.second.text.size() / 8;
        // A stop fails the whole call, and the distinct rows gathered so far are dropped.
        if (auto charged = charge_work(units); !charged) return cypher_fail(std::move(charged.error()));
        // The insert reports true only for a key not seen before, so the first row of each key is
        // moved out and later ones stay behind in the input.
        if (seen.insert(std::move(key)).second) out.push_back(std::move(row));
    }
    return out;
}

}  // namespace pelmanor
