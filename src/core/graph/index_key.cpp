/*
 * Turns property values into index keys and back, orders and hashes those keys, and packs several
 * of them into one string key. Comparison and hashing must agree: an integer and a float that
 * compare equivalent feed the same bytes to the hasher, so a change to one has to be matched in
 * the other. The composite builder reads each property from a block, converts it as a single key
 * is converted, then passes the parts to the encoder.
 */
#include "core/graph/index_key.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "core/util/siphash.h"

namespace pelmanor {

// g++ 12 reports the string alternative of a moved variant as maybe uninitialized in optimised sanitizer
// builds (a known false positive of its variant move constructor).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<IndexKey> IndexKey::from_value(const PropertyValue& value) {
    switch (value.kind()) {
        case PropertyKind::Bool: return IndexKey{value.as_bool()};
        case PropertyKind::Int: return IndexKey{value.as_int()};
        case PropertyKind::Float: return IndexKey{value.as_float()};
        case PropertyKind::String: return IndexKey{value.as_string()};
        // Kinds without a key form yield nullopt, which build_composite_key passes on to its
        // caller.
        default: return std::nullopt;
    }
}
#pragma GCC diagnostic pop

PropertyValue IndexKey::to_value() const {
    switch (v.index()) {
        case 0: return PropertyValue(std::get<bool>(v));
        case 1: return PropertyValue(std::get<std::int64_t>(v));
        case 2: return PropertyValue(std::get<double>(v));
        default: return PropertyValue(std::get<std::string>(v));
    }
}

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// The bit pattern as a signed integer that orders like the IEEE 754 totalOrder.
std::int64_t total_order_bits(double d) noexcept {
    const auto x = std::bit_cast<std::int64_t>(d);
    // For a negative x the shift gives a mask of every bit but the sign, so larger magnitudes
    // become smaller integers: -2.0 maps to 0xBFFFFFFFFFFFFFFF, below -1.0 at 0xC00FFFFFFFFFFFFF.
    // Non-negative patterns stay as they are, and -0.0 becomes -1, just under +0.0.
    return x ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(x >> 63) >> 1);
}

// The exact order of an integer against a float; -0.0 lies just below the integer 0.
std::weak_ordering compare_int_float(std::int64_t i, double d) noexcept {
    // NaN must leave first: it fails every comparison below and would reach the integer cast,
    // which is undefined for it. Its sign puts it beyond one end of the integers, as
    // total_order_bits does among floats.
    if (std::isnan(d)) return std::signbit(d) ? std::weak_ordering::greater : std::weak_ordering::less;
    if (d == 0.0 && std::signbit(d)) return i >= 0 ? std::weak_ordering::greater : std::weak_ordering::less;
    // The limits are asymmetric because 2^63 is one past the largest int64, while -2^63 is itself
    // an int64 and goes on to the cast.
    if (d >= kTwo63) return std::weak_ordering::less;
    if (d < -kTwo63) return std::weak_ordering::greater;
    const double t = std::trunc(d);  // |t| < 2^63, so the conversion is exact
    const auto ti = static_cast<std::int64_t>(t);
    // Comparing as integers avoids rounding i to a double: 9007199254740993 stays greater than
    // 9007199254740992.0, though as doubles they would be equal.
    if (i != ti) return i < ti ? std::weak_ordering::less : std::weak_ordering::greater;
    // With equal whole parts the dropped fraction decides: 2 is less than 2.5, and -2 is greater
    // than -2.5.
    if (d > t) return std::weak_ordering::less;
    if (d < t) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

std::weak_ordering from_int(int c) noexcept {
    return c < 0   ? std::weak_ordering::less
           : c > 0 ? std::weak_ordering::greater
                   : std::weak_ordering::equivalent;
}

// The integer a float equals exactly, when there is one (never for -0.0).
std::optional<std::int64_t> exact_integer(double d) noexcept {
    if (!std::isfinite(d) || d != std::trunc(d) || d >= kTwo63 || d < -kTwo63) return std::nullopt;
    // The key order puts -0.0 below integer 0, so it is hashed as a float of its own.
    if (d == 0.0 && std::signbit(d)) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

}  // namespace

std::weak_ordering compare_index_keys(const IndexKey& a, const IndexKey& b) noexcept {
    const std::size_t ka = a.v.index();
    const std::size_t kb = b.v.index();
    if (ka == 0 || kb == 0) {
        if (ka != kb) return ka == 0 ? std::weak_ordering::less : std::weak_ordering::greater;
        return std::get<bool>(a.v) <=> std::get<bool>(b.v);
    }
    if (ka == 3 || kb == 3) {
        if (ka != kb) return ka == 3 ? std::weak_ordering::greater : std::weak_ordering::less;
        // std::string compares as unsigned bytes, a prefix first.
        return from_int(std::get<std::string>(a.v).compare(std::get<std::string>(b.v)));
    }
    if (ka == 1 && kb == 1) return std::get<std::int64_t>(a.v) <=> std::get<std::int64_t>(b.v);
    if (ka == 2 && kb == 2) {
        return total_order_bits(std::get<double>(a.v)) <=> total_order_bits(std::get<double>(b.v));
    }
    if (ka == 1) return compare_int_float(std::get<std::int64_t>(a.v), std::get<double>(b.v));
    // The arguments were swapped to put the integer first, so comparing 0 with the result reverses
    // it back: for 2.5 against 2 the call says less and this returns greater.
    return 0 <=> compare_int_float(std::get<std::int64_t>(b.v), std::get<double>(a.v));
}

void hash_index_key(const IndexKey& key, SipHasher13& hasher) noexcept {
    switch (key.v.index()) {
        case 0:
            hasher.write_u64(0);
            hasher.write_u8(std::get<bool>(key.v) ? 1 : 0);
            return;
        case 1:
            hasher.write_u64(1);
            hasher.write_u64(static_cast<std::uint64_t>(std::get<std::int64_t>(key.v)));
            return;
        case 2: {
            const double d = std::get<double>(key.v);
            // 3.0 and 3 are equivalent keys, so both write tag 1 and then 3; other floats write
            // their raw bits under tag 2.
            if (auto i = exact_integer(d)) {
                hasher.write_u64(1);
                hasher.write_u64(static_cast<std::uint64_t>(*i));
            } else {
                hasher.write_u64(2);
                hasher.write_u64(std::bit_cast<std::uint64_t>(d));
            }
            return;
        }
        default: {
            const std::string& s = std::get<std::string>(key.v);
            hasher.write_u64(3);
            hasher.write(s.data(), s.size());
            // Ends the string, whose length is not written, so that it stays apart from whatever
            // the same hasher takes next.
            hasher.write_u8(0xff);
            return;
        }
    }
}

// Each part carries a type tag, so true, 7 and "a" become b:1, i:7 and s:1:a with separators
// between. The result is fit for equality, not for numeric ranges: i:10 sorts before i:9.
IndexKey encode_composite_key(std::span<const IndexKey> keys) {
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i != 0) out.push_back(kCompositeKeySeparator);
        const IndexKey& k = keys[i];
        switch (k.v.index()) {
            case 0: out += std::get<bool>(k.v) ? "b:1" : "b:0"; break;
            case 1: fmt::format_to(std::back_inserter(out), "i:{}", std::get<std::int64_t>(k.v)); break;
            case 2:
                fmt::format_to(std::back_inserter(out), "f:{:016x}",
                               std::bit_cast<std::uint64_t>(std::get<double>(k.v)));
                break;
            default: {
                const std::string& s = std::get<std::string>(k.v);
                // The byte count tells where the string ends, so a separator inside it cannot be
                // taken for a part boundary.
                fmt::format_to(std::back_inserter(out), "s:{}:", s.size());
                out += s;
                break;
            }
        }
    }
    return IndexKey{std::move(out)};
}

std::optional<IndexKey> build_composite_key(const CompactProps& block, std::span<const InternId> keys) {
    std::vector<IndexKey> parts;
    parts.reserve(keys.size());
    for (InternId k : keys) {
        const OptValue v = block.get(k);
        // One absent or unindexable property means no key at all, never a partial one.
        if (!v) return std::nullopt;
        auto key = IndexKey::from_value(*v);
        if (!key) return std::nullopt;
        parts.push_back(std::move(*key));
    }
    return encode_composite_key(parts);
}

}  // namespace pelmanor
