#pragma once
// Exact decimal numbers: a sign, an unsigned 96-bit magnitude and a scale of 0..28 (the value is magnitude
// / 10^scale). Results that need more fractional digits than fit are rounded to the nearest representable
// value, exact halves to the even neighbour; results whose integer part does not fit fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmanor {

struct Decimal96 {
    unsigned __int128 magnitude = 0;  // below 2^96
    int scale = 0;                    // 0..28
    bool negative = false;
};

enum class DecimalOp { Add, Sub, Mul, Div };

// Positional notation (optional sign, digits with at most one point, at least one digit), or, when that
// fails and the text holds an "e" or "E", scientific notation (a positional mantissa and a signed decimal
// exponent). None for anything else and for values whose integer part does not fit.
std::optional<Decimal96> parse_decimal_text(std::string_view text);
// Rounded half to even to a whole number, then as a signed 64-bit integer when it fits.
std::optional<std::int64_t> decimal_to_integer(const Decimal96& d);
// The exact result of the operation fitted to the type; none on overflow or division by zero.
std::optional<Decimal96> decimal_apply(DecimalOp op, const Decimal96& a, const Decimal96& b);
// Rounded half to even to at most `places` fractional digits.
Decimal96 decimal_round(const Decimal96& d, int places);
// Plain positional text after removing trailing fractional zeros; zero has no sign.
std::string decimal_text(Decimal96 d);

}  // namespace pelmanor
