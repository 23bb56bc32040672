#pragma once
// Reading numbers from text, shared by the conversion functions of the built-in and extended libraries.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmanor {

// The whole text as a float in the plain decimal syntax (optional sign, digits with an optional point and
// exponent) or one of the words inf, infinity and nan in any case, correctly rounded; none otherwise.
std::optional<double> parse_float_text(std::string_view text);

// An integer text (optional sign, ASCII digits only) that fits 64 bits; else a float text truncated toward
// zero and saturated (NaN gives 0); none when the text is neither.
std::optional<std::int64_t> parse_integer_text(std::string_view text);

}  // namespace pelmanor
