#pragma once
// The indexable form of a stored value and the bounds of a range scan. Ordering, hashing and the composite
// encoding belong to the property-index unit.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace pelmanor {

class PropertyValue;

// Bool, Int, Float or String, numbered 0..3 in this order.
struct IndexKey {
    std::variant<bool, std::int64_t, double, std::string> v;

    // A key for Bool, Int, Float and String values; nothing for every other kind.
    static std::optional<IndexKey> from_value(const PropertyValue& value);
};

// One end of a range scan.
struct IndexBound {
    enum class Kind : std::uint8_t { Included = 0, Excluded = 1, Unbounded = 2 };
    Kind kind = Kind::Unbounded;
    std::optional<IndexKey> key;  // set for Included and Excluded

    static IndexBound included(IndexKey k) { return {Kind::Included, std::move(k)}; }
    static IndexBound excluded(IndexKey k) { return {Kind::Excluded, std::move(k)}; }
    static IndexBound unbounded() { return {}; }
};

}  // namespace pelmanor
