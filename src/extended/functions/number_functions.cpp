// Number formatting, parsing, Roman numerals and exact decimal texts.

#include "extended/functions/number_functions.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>

#include "cypher/functions/number_text.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_text.h"
#include "extended/functions/exact_decimal.h"
#include "extended/functions/word_case.h"

namespace pelmanor {

namespace {

// The most fractional digits the fixed-point writer takes.
constexpr std::size_t kMaxFormatDecimals = 65'535;

struct RomanRow {
    int value;
    std::string_view text;
};
// Must stay in descending order and keep the two-letter rows: the greedy conversion takes the
// first value that fits, and without the 4 row it would write IIII.
constexpr RomanRow kRoman[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                               {40, "XL"},  {10, "X"},   {9, "IX"},   {5, "V"},    {4, "IV"},   {1, "I"}};

// Zero marks a character that is no Roman letter; callers must test for it before using the value.
int roman_letter_value(char c) noexcept {
    switch (c) {
        case 'I': case 'i': return 1;
        case 'V': case 'v': return 5;
        case 'X': case 'x': return 10;
        case 'L': case 'l': return 50;
        case 'C': case 'c': return 100;
        case 'D': case 'd': return 500;
        case 'M': case 'm': return 1000;
        default: return 0;
    }
}

// The radix digit value of an ASCII character, or 99 for a character that is no digit.
int radix_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Above the highest radix of 36, so the comparison with the radix rejects it without a
    // separate test.
    return 99;
}

// Takes an optional sign and then digits of the radix to the end: "-ff" in radix 16 goes through
// -15 to -255. Empty text, a lone sign, a foreign character and a value outside 64 bits all give
// nullopt.
std::optional<std::int64_t> parse_radix(std::string_view s, int radix) noexcept {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate negatively so the smallest 64-bit integer is reachable.
    std::int64_t acc = 0;
    for (char c : s) {
        const int d = radix_digit(c);
        if (d >= radix) return std::nullopt;
        if (__builtin_mul_overflow(acc, radix, &acc) || __builtin_sub_overflow(acc, d, &acc)) return std::nullopt;
    }
    if (negative) return acc;
    // The accumulator fits but its positive counterpart does not, so negating it would overflow.
    if (acc == INT64_MIN) return std::nullopt;
    return -acc;
}

std::optional<Decimal96> parse_trimmed_decimal(const std::string& text) {
    return parse_decimal_text(trim_text(text, true, true, false));
}

}  // namespace

// Reads two things from the pattern: how many decimals to write and whether to group by thousands.
// 1234567.891 with "#,##0.00" is first written as 1234567.89 and then grouped to 1,234,567.89.
CypherResult<Value> apoc_number_format(ApocArgs args, int) {
    const auto number = apoc_float_arg(args, 0);
    if (!number) return Value();
    const auto pattern_arg = apoc_string_arg(args, 1);
    const std::string_view pattern = pattern_arg ? *pattern_arg : std::string_view("#,##0");
    std::size_t decimals = 0;
    if (const std::size_t dot = pattern.find('.'); dot != std::string_view::npos) {
        const std::size_t next = pattern.find('.', dot + 1);
        // Counts the characters between the first point and the next one or the end: "#,##0.00"
        // has its point at 5 and size 8, so 8 - 5 - 1 = 2.
        decimals = (next == std::string_view::npos ? pattern.size() : next) - dot - 1;
    }
    // Checked before the count is used, since it sizes the buffer below and is narrowed to int.
    if (decimals > kMaxFormatDecimals)
        return cypher_fail(CypherError::runtime(
            fmt::format("apoc.number.format: a pattern may ask for at most {} decimals", kMaxFormatDecimals)));
    const double d = *number;
    std::string text;
    if (std::isnan(d)) {
        text = "NaN";
    } else if (std::isinf(d)) {
        text = d < 0 ? "-inf" : "inf";
    } else {
        // Sign, at most 309 integer digits, the point and the fraction.
        text.resize(decimals + 320);
        const auto r = std::to_chars(text.data(), text.data() + text.size(), d, std::chars_format::fixed,
                                     static_cast<int>(decimals));
        // to_chars writes no terminator and reports the end of its output, so the unused rest of
        // the buffer is cut off here.
        text.resize(static_cast<std::size_t>(r.ptr - text.data()));
    }
    if (pattern.find(',') == std::string_view::npos) return Value::string(std::move(text));
    const std::size_t point = text.find('.');
    // Both parts are views into text, which must stay unchanged until they have been copied to
    // out. Without a point the integer part is the whole text.
    std::string_view integer = std::string_view(text).substr(0, point);
    const std::string_view fraction =
        point == std::string::npos ? std::string_view() : std::string_view(text).substr(point);
    // The sign is taken off before grouping, or it would count as a digit and -123 would become
    // -,123.
    const bool negative = !integer.empty() && integer[0] == '-';
    while (!integer.empty() && integer[0] == '-') integer.remove_prefix(1);
    std::string out;
    out.reserve(text.size() + text.size() / 3 + 1);
    if (negative) out.push_back('-');
    // The integer part holds ASCII only (digits, or the letters of inf), so characters are bytes here.
    for (std::size_t i = 0; i < integer.size(); ++i) {
        // A comma goes where the number of characters left is a multiple of three: for 1234567
        // before i = 1 and i = 4. The test on i keeps 123456 from starting with one.
        if (i != 0 && (integer.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(integer[i]);
    }
    out.append(fraction);
    return Value::string(std::move(out));
}

CypherResult<Value> apoc_number_parseint(ApocArgs args, int) {
    if (args.empty()) return Value();
    int radix = 10;
    // Clamped while still 64 bits wide, so a huge radix becomes 36 and is not cut down by the
    // cast. A radix of 0 becomes 2.
    if (const auto r = apoc_integer_of(apoc_arg(args, 1))) radix = static_cast<int>(std::clamp<std::int64_t>(*r, 2, 36));
    const auto text = apoc_text_arg(args);
    if (!text) return text.error();
    const auto n = parse_radix(trim_text(**text, true, true, false), radix);
    // Text that is no number in the radix gives Null, whereas an argument rejected by
    // apoc_text_arg returns its error.
    return n ? Value::integer(*n) : Value();
}

CypherResult<Value> apoc_number_parsefloat(ApocArgs args, int) {
    const auto text = apoc_text_arg(args);
    if (!text) return text.error();
    const auto d = parse_float_text(trim_text(**text, true, true, false));
    return d ? Value::floating(*d) : Value();
}

CypherResult<Value> apoc_number_arabictoroman(ApocArgs args, int) {
    if (args.empty()) return Value();
    std::int64_t n = apoc_integer_of(&args[0]).value_or(0);
    if (n < 1 || n > 3999) return Value();
    std::string out;
    // Greedy from the largest row down: 1994 takes M, CM, XC and IV, leaving 994, 94, 4 and 0.
    for (const RomanRow& row : kRoman) {
        while (n >= row.value) {
            out.append(row.text);
            n -= row.value;
        }
    }
    return Value::string(std::move(out));
}

// A letter smaller than its right neighbour is subtracted, otherwise added: XIV is 10 - 1 + 5 =
// 14. The spelling is not checked, so IIII gives 4, and an empty text gives 0.
CypherResult<Value> apoc_number_romantoarabic(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const int v = roman_letter_value((*text)[i]);
        if (v == 0) return Value();
        // Zero after the last letter makes that letter count as positive. An invalid neighbour
        // also reads as zero here and ends the call with Null in the next round.
        const int next = i + 1 < text->size() ? roman_letter_value((*text)[i + 1]) : 0;
        sum += v < next ? -v : v;
    }
    return Value::integer(sum);
}

// Arguments that are not Strings give Null, but Strings that do not parse as decimals, or a result
// that cannot be formed, give an error.
CypherResult<Value> apoc_number_exact(ApocArgs args, int op) {
    if (args.size() < 2 || !args[0].is(ValueKind::String) || !args[1].is(ValueKind::String)) return Value();
    const auto a = parse_trimmed_decimal(args[0].as_string());
    const auto b = parse_trimmed_decimal(args[1].as_string());
    if (!a || !b) return cypher_fail(CypherError::semantic("invalid decimal string"));
    const std::int64_t places = apoc_integer_arg(args, 2, 0);
    auto r = decimal_apply(static_cast<DecimalOp>(op), *a, *b);
    if (!r) return cypher_fail(CypherError::semantic("exact arithmetic overflow"));
    // Places below 1, including the default 0, leave the result unrounded; higher requests are
    // capped at 28 before the cast to int.
    if (places >= 1) *r = decimal_round(*r, static_cast<int>(std::min<std::int64_t>(places, 28)));
    return Value::string(decimal_text(*r));
}

CypherResult<Value> apoc_number_exact_toexact(ApocArgs args, int) { return apoc_arg_or_null(args, 0); }

CypherResult<Value> apoc_number_exact_tofloat(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    const auto d = parse_float_text(trim_text(*text, true, true, false));
    return d ? Value::floating(*d) : Value();
}

CypherResult<Value> apoc_number_exact_tointeger(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    // Goes through a decimal and not a double, so integers beyond 2^53 are not rounded on the way.
    const auto d = parse_decimal_text(trim_text(*text, true, true, false));
    if (!d) return Value();
    const auto n = decimal_to_integer(*d);
    return n ? Value::integer(*n) : Value();
}

}  // namespace pelmanor
