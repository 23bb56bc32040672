/*
 * Reads numbers from text strictly: the whole view has to match, so surrounding white space must
 * be trimmed beforehand, and a mismatch answers nullopt. The signed integer readers strip the
 * sign, gather an unsigned magnitude and apply the sign last, which lets the most negative value
 * through although it has no positive counterpart. Floats are checked against a fixed grammar
 * before strtod sees them. The conversions from double clamp instead of failing. No state is kept
 * between calls.
 */
#include "cypher/temporal/decimal_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace pelmanor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only, at least one, accumulated as an unsigned 128-bit magnitude; fails past `limit`.
std::optional<unsigned __int128> read_magnitude(std::string_view digits, unsigned __int128 limit) {
    if (digits.empty()) return std::nullopt;
    unsigned __int128 value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > limit) return std::nullopt;
    }
    return value;
}

// The same in 64 bits, for every field narrower than 128 bits.
std::optional<std::uint64_t> read_magnitude64(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        // The overflow checks come before the comparison with the limit, because a wrapped product
        // could look small enough to pass.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value) || value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

// Only `text` is folded to lower case, so `word` must already be in lower case to match.
bool ascii_iequals_word(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Decodes one UTF-8 code point at `pos` (forward) and reports its length; 0 length for malformed bytes.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    len = 0;
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (n == 0 || pos + n > s.size()) return 0;
    // Strips the length bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    char32_t cp = b0 & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    len = n;
    return cp;
}

// The code points with the Unicode White_Space property; the zero-width space U+200B is not among
// them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

// One leading '+' is accepted, but a '-' reaches the digit check and fails, so even "-0" is
// refused.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return read_magnitude64(text, max);
}

std::optional<std::int64_t> read_signed_decimal(std::string_view text, std::int64_t min, std::int64_t max) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The limit is 2^63, the magnitude of INT64_MIN; a positive 2^63 passes here and is refused by
    // the comparison with `max`.
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + 1;
    auto m = read_magnitude64(text, limit);
    if (!m) return std::nullopt;
    // Negating in 128 bits avoids the overflow that 2^63 would cause in 64.
    const __int128 value = negative ? -static_cast<__int128>(*m) : static_cast<__int128>(*m);
    if (value < min || value > max) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<__int128> read_signed_decimal128(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const unsigned __int128 max_positive = (~static_cast<unsigned __int128>(0)) >> 1;
    auto m = read_magnitude(text, max_positive + (negative ? 1 : 0));
    if (!m) return std::nullopt;
    // Subtracting while still unsigned is well defined for a magnitude of 2^127, which has no
    // positive signed form to negate.
    if (negative) return static_cast<__int128>(0 - *m);
    return static_cast<__int128>(*m);
}

// Returns the number as a count of `unit`, cut toward zero. "1.5" with a unit of 1000000000 gives
// 1000000000 for the whole part plus 5 * 1000000000 / 10 = 500000000, so 1500000000.
std::optional<__int128> read_scaled_decimal(std::string_view text, __int128 unit) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    const std::string_view whole_text = text.substr(0, dot);
    std::string_view fraction_text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Either side of the dot may be missing, as in "5." or ".5", but not both.
    if (whole_text.empty() && fraction_text.empty()) return std::nullopt;
    __int128 value = 0;
    if (!whole_text.empty()) {
        const auto whole = read_signed_decimal128(whole_text);
        // The sign was already taken off above, and the called reader would accept another, so
        // "+-5" has to be refused here.
        if (!whole || whole_text.front() == '+' || whole_text.front() == '-') return std::nullopt;
        if (__builtin_mul_overflow(*whole, unit, &value)) return std::nullopt;
    }
    // All fraction digits are checked before the cut to twenty, so a stray character further on
    // still fails.
    for (char c : fraction_text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Twenty digits are far below a nanosecond for every unit used here; the rest is ignored.
    if (fraction_text.size() > 20) fraction_text = fraction_text.substr(0, 20);
    if (!fraction_text.empty() && unit > 0) {
        unsigned __int128 numerator = 0;
        unsigned __int128 scale = 1;
        for (char c : fraction_text) {
            numerator = numerator * 10 + static_cast<unsigned>(c - '0');
            scale *= 10;
        }
        // numerator < 10^20, so the product stays in 128 bits for units below 10^18.
        const auto u = static_cast<unsigned __int128>(unit);
        if (u >= static_cast<unsigned __int128>(1'000'000'000'000'000'000ULL)) return std::nullopt;
        const auto part = static_cast<__int128>(numerator * u / scale);
        if (__builtin_add_overflow(value, part, &value)) return std::nullopt;
    }
    // The sign is applied last, so the fraction moves a negative value away from zero, as it does
    // a positive one.
    return negative ? -value : value;
}

std::optional<double> read_float(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    if (ascii_iequals_word(text, "inf") || ascii_iequals_word(text, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    // The sign of a NaN is dropped.
    if (ascii_iequals_word(text, "nan")) return std::nan("");
    // digits [. digits] | . digits, then an optional exponent.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    }
    // Refuses a lone "." or an exponent without a mantissa such as "e5", while "5." and ".5" pass.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Anything left over fails. Together with the scan above, this keeps out forms strtod itself
    // would take, such as hexadecimal numbers or leading spaces.
    if (i != text.size()) return std::nullopt;
    // The text is now known to be well formed; strtod gives correct rounding and infinities on overflow.
    const std::string copy(text);
    const double value = std::strtod(copy.c_str(), nullptr);
    // Negating the double keeps the sign of zero, so "-0" gives -0.0.
    return negative ? -value : value;
}

std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, so whatever
    // passes both comparisons can be cast without overflow.
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

__int128 saturating_i128(double value) {
    const __int128 max = static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1);
    if (std::isnan(value)) return 0;
    // The literal is 2^127 as a double, so the comparisons work as in the 64-bit version.
    if (value >= 1.7014118346046923e38) return max;
    if (value <= -1.7014118346046923e38) return -max - 1;
    return static_cast<__int128>(value);
}

// Returns a view into the caller's text, empty when everything is white space. Malformed bytes are
// not white space, so trimming stops at them and they stay in the result.
std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        const char32_t c = decode_at(text, begin, len);
        if (len == 0 || !is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len = 0;
        const char32_t c = decode_at(text, start, len);
        // The decoded length must cover exactly the bytes stepped over; otherwise stray
        // continuation bytes after a complete character would be cut off with it.
        if (len != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace pelmanor
