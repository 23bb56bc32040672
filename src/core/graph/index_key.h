#pragma once
// The indexable form of a stored value, its total order and hash, the composite-key encoding, and the
// bounds of a range scan.
//
// Order: all booleans (false, true), then all numbers, then all strings (unsigned bytewise, a prefix
// first). Numbers compare exactly by value, an Int against a Float included (no rounding through double,
// so the order stays a strict weak order beyond 2^53); Floats follow the IEEE 754 totalOrder: negative NaNs
// first, -inf, negatives, -0.0, +0.0, positives, +inf, positive NaNs last, NaNs among themselves by bit
// pattern. An Int equals a Float only with the same exact value; the Int 0 equals +0.0 and lies above -0.0.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/graph/types.h"

namespace pelmanor {

class PropertyValue;
class CompactProps;
class SipHasher13;

// Bool, Int, Float or String, numbered 0..3 in this order.
struct IndexKey {
    std::variant<bool, std::int64_t, double, std::string> v;

    // A key for Bool, Int, Float and String values; nothing for every other kind.
    static std::optional<IndexKey> from_value(const PropertyValue& value);
    // The stored value the key came from.
    PropertyValue to_value() const;
};

// The byte that joins the key names of a composite index or constraint, and the parts of a composite key.
inline constexpr char kCompositeKeySeparator = '\x1f';

std::weak_ordering compare_index_keys(const IndexKey& a, const IndexKey& b) noexcept;

// Feeds the key into the hasher. Keys that compare equal hash equally: an Int and a Float of the same
// value (1 and 1.0) are written alike, while -0.0 and NaNs keep their own bit patterns.
void hash_index_key(const IndexKey& key, SipHasher13& hasher) noexcept;

// The String key of the parts joined by the separator: "b:0"/"b:1", "i:" and the decimal integer,
// "f:" and the 16 lower-case hex digits of the bit pattern, "s:" with the byte length, ':' and the bytes.
// Composite keys order bytewise by this encoding, not by the values.
IndexKey encode_composite_key(std::span<const IndexKey> keys);

// The composite key of the block's values under the keys, in order; nothing when one is absent or not
// indexable.
std::optional<IndexKey> build_composite_key(const CompactProps& block, std::span<const InternId> keys);

// One end of a range scan. A bound whose key is missing counts as Unbounded.
struct IndexBound {
    enum class Kind : std::uint8_t { Included = 0, Excluded = 1, Unbounded = 2 };
    Kind kind = Kind::Unbounded;
    std::optional<IndexKey> key;  // set for Included and Excluded

    static IndexBound included(IndexKey k) { return {Kind::Included, std::move(k)}; }
    static IndexBound excluded(IndexKey k) { return {Kind::Excluded, std::move(k)}; }
    static IndexBound unbounded() { return {}; }
};

}  // namespace pelmanor
