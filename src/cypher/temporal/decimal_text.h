#pragma once
// Strict readers for the number fields of temporal text: ASCII digits only, an optional sign where the
// field allows one, the whole text consumed, and the value within the field's width. Any other character,
// a multi-byte one included, makes the reading fail.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmanor {

// Optional "+", then one or more digits; the value must not exceed `max`.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text, std::uint64_t max = UINT64_MAX);

// Optional "+" or "-", then one or more digits; the value must lie within [min, max].
std::optional<std::int64_t> read_signed_decimal(std::string_view text, std::int64_t min = INT64_MIN,
                                                std::int64_t max = INT64_MAX);

// Optional "+" or "-", then one or more digits, as a 128-bit signed number.
std::optional<__int128> read_signed_decimal128(std::string_view text);

// A plain decimal (optional sign, digits, ".", digits; at least one digit) times `unit`, exactly, truncated
// toward zero. Empty for any other text and on 128-bit overflow.
std::optional<__int128> read_scaled_decimal(std::string_view text, __int128 unit);

// A 64-bit float: optional sign, digits with an optional decimal point (at least one digit), an optional
// exponent; or the words inf, infinity and nan in any case. Too large a magnitude gives an infinity.
std::optional<double> read_float(std::string_view text);

// Conversions that saturate at the limits of the target and turn not-a-number into 0.
std::int64_t saturating_i64(double value);
__int128 saturating_i128(double value);

// The text without white space (Unicode White_Space) at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace pelmanor
