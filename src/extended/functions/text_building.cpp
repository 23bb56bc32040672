// Joining, cleaning, padding, repeating, slugs, formatting and Cypher literal text.

#include "extended/functions/text_building.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "core/util/base64.h"
#include "cypher/functions/builtin_bodies.h"
#include "cypher/text/unicode_properties.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_text.h"
#include "extended/functions/reshape_routines.h"
#include "extended/functions/word_case.h"

namespace pelmanor {

namespace {

// Takes the Cypher name of the calling function, so that one message serves every function that
// enforces the limit.
CypherError text_size_error(std::string_view function) {
    return CypherError::runtime(
        fmt::format("{}: the result would be longer than {} bytes", function, kMaxBuiltTextBytes));
}

// ASCII is settled by ranges, with the underscore counted as a word character; the Unicode tables
// are asked only from 0x80 up.
bool is_word_char(char32_t c) noexcept {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    return is_alphabetic(c) || is_number_category(c);
}

// A text literal: backslashes doubled, then every quote escaped with a backslash.
void quoted_into(std::string_view text, std::string& out) {
    out.push_back('\'');
    // One pass over the input, so a backslash added before a quote is never doubled itself. Going
    // byte by byte is enough for UTF-8, as no byte of a multi-byte character equals an ASCII quote
    // or backslash.
    for (char c : text) {
        if (c == '\\') {
            out.append("\\\\");
        } else if (c == '\'') {
            out.append("\\'");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
}

// Decides whether a map key can stand without backticks. Only ASCII counts: "a1" is plain, while
// "1a", the empty key and a key with an accented letter are not.
bool is_plain_identifier(std::string_view key) noexcept {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

// Appends to one shared buffer and calls itself for list elements and map values, so the recursion
// goes as deep as the value nests.
void cypher_text_into(const Value& v, std::string& out) {
    switch (v.kind()) {
        case ValueKind::Null: out.append("null"); return;
        case ValueKind::Bool: out.append(v.as_bool() ? "true" : "false"); return;
        case ValueKind::Integer: fmt::format_to(std::back_inserter(out), "{}", v.as_int()); return;
        case ValueKind::Float: out.append(float_plain_text(v.as_float())); return;
        case ValueKind::String: quoted_into(v.as_string(), out); return;
        case ValueKind::List: {
            out.push_back('[');
            bool first = true;
            for (const Value& e : v.as_list()) {
                // The comma goes before every element but the first, so an empty list is written
                // as [] and none ends in a comma.
                if (!first) out.push_back(',');
                first = false;
                cypher_text_into(e, out);
            }
            out.push_back(']');
            return;
        }
        case ValueKind::Map: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : v.as_map()) {
                if (!first) out.push_back(',');
                first = false;
                if (is_plain_identifier(k)) {
                    out.append(k);
                } else {
                    out.push_back('`');
                    for (char c : k) {
                        // Inside backticks a backtick is escaped by doubling it: the key a`b is
                        // written `a``b`.
                        if (c == '`') out.push_back('`');
                        out.push_back(c);
                    }
                    out.push_back('`');
                }
                out.push_back(':');
                cypher_text_into(e, out);
            }
            out.push_back('}');
            return;
        }
        // Kinds without a literal form here, such as nodes and paths, become their display text in
        // quotes, so reading the result back gives a text and not the value.
        default: quoted_into(display_value(v), out); return;
    }
}

// A %f parameter: six digits after the point; NaN and the infinities by name.
void fixed_six_into(double d, std::string& out) {
    // Tested first because fmt would write a lower-case nan. An ordinary 1.5 becomes 1.500000.
    if (std::isnan(d)) {
        out.append("NaN");
    } else if (std::isinf(d)) {
        out.append(d < 0 ? "-inf" : "inf");
    } else {
        fmt::format_to(std::back_inserter(out), "{:.6f}", d);
    }
}

}  // namespace

// Bytes of non-ASCII characters match neither range and vanish, so "Crème-2" becomes "crme2".
std::string clean_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
            out.push_back(c);
        } else if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        }
    }
    return out;
}

std::string value_to_cypher_text(const Value& v) {
    std::string out;
    cypher_text_into(v, out);
    return out;
}

// Each turn takes one ASCII byte, one well-formed sequence or one broken piece. For the bytes E2
// 82 41, E2 asks for three, 82 fits and 41 does not; the first two become one U+FFFD, and 41 is
// read afresh as "A".
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        // Expected length and the allowed range of the second byte (the first continuation byte).
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // The lead bytes that fit no branch (80 to C1 and F5 to FF) keep need at 0 and are
        // replaced one at a time.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 3;
            // The narrowed second byte keeps out overlong forms after E0 and F0, surrogates after
            // ED and code points above U+10FFFF after F4. Checking only for 80 to BF would let
            // these through.
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        // Starts at 1 for the lead byte, so i moves on even when nothing after it fits and the
        // outer loop is sure to end.
        std::size_t len = 1;
        while (need != 0 && len < need && i + len < s.size()) {
            const auto b = static_cast<unsigned char>(s[i + len]);
            const bool ok = len == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
            ++len;
        }
        if (need != 0 && len == need) {
            out.append(s.substr(i, len));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += len;
    }
    return out;
}

CypherResult<Value> apoc_text_join(ApocArgs args, int) {
    const std::string_view delimiter = apoc_string_arg(args, 1).value_or(std::string_view());
    auto list = apoc_list_arg(args);
    // The error side already is a function result, so it is passed on without cypher_fail.
    if (!list) return std::move(list.error());
    std::string out;
    bool first = true;
    for (const Value& e : **list) {
        if (!first) out.append(delimiter);
        first = false;
        out.append(value_to_string(e));
        // Measured after each element, so the buffer overshoots the limit by at most one element
        // and its delimiter before the call fails.
        if (out.size() > kMaxBuiltTextBytes) return cypher_fail(text_size_error("apoc.text.join"));
    }
    return Value::string(std::move(out));
}

CypherResult<Value> apoc_text_clean(ApocArgs args, int) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    return Value::string(clean_text(**text));
}

// Count is the wanted length in characters, not the number of pads: "7" padded on the left to 3
// with "0" gives "007".
CypherResult<Value> apoc_text_pad(ApocArgs args, int left) {
    if (args.empty()) return Value();
    // Negative counts are raised to 0 before the cast, which would otherwise make them huge.
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(apoc_integer_arg(args, 1, 0), 0));
    std::string pad = " ";
    if (const auto p = apoc_string_arg(args, 2); p && !p->empty()) {
        const std::vector<char32_t> chars = string_to_chars(*p);
        // Only the first character of the pad text is used. It may take several bytes, which is
        // why the size test below divides by pad.size().
        pad = chars_to_string(std::span<const char32_t>(chars.data(), 1));
    }
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    const std::uint64_t n = count_chars(**text);
    // A text that is long enough is returned whole, never cut; this also keeps count - n from
    // wrapping below zero.
    if (n >= count) return Value::string(**text);
    const std::uint64_t copies = count - n;
    // The first test keeps the subtraction from wrapping, and the division avoids the product
    // copies * pad.size(), which could overflow for a huge count.
    if ((*text)->size() >= kMaxBuiltTextBytes || copies > (kMaxBuiltTextBytes - (*text)->size()) / pad.size())
        return cypher_fail(text_size_error(left != 0 ? "apoc.text.lpad" : "apoc.text.rpad"));
    std::string out;
    out.reserve((*text)->size() + copies * pad.size());
    if (left == 0) out.append(**text);
    for (std::uint64_t i = 0; i < copies; ++i) out.append(pad);
    if (left != 0) out.append(**text);
    return Value::string(std::move(out));
}

// The size is tested by division before anything is reserved, so t.size() * count cannot overflow
// below.
CypherResult<Value> apoc_text_repeat(ApocArgs args, int) {
    if (args.empty()) return Value();
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(apoc_integer_arg(args, 1, 0), 0));
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    const std::string& t = **text;
    if (!t.empty() && count > kMaxBuiltTextBytes / t.size()) return cypher_fail(text_size_error("apoc.text.repeat"));
    std::string out;
    out.reserve(t.size() * count);
    // An empty text passes the size test with any count, so the loop must stop at once for it
    // instead of counting to the end.
    for (std::uint64_t i = 0; i < count && !t.empty(); ++i) out.append(t);
    return Value::string(std::move(out));
}

// Each run of characters that are not word characters becomes one delimiter, also at the start and
// the end: " a, b!" becomes "-a-b-".
CypherResult<Value> apoc_text_slug(ApocArgs args, int) {
    if (args.empty()) return Value();
    const std::string_view delimiter = apoc_string_arg(args, 1).value_or("-");
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    std::string out;
    bool in_gap = false;
    for (char32_t c : string_to_chars(**text)) {
        if (is_word_char(c)) {
            const char32_t one[1] = {c};
            append_chars(out, one);
            in_gap = false;
        } else if (!in_gap) {
            out.append(delimiter);
            in_gap = true;
        }
    }
    return Value::string(std::move(out));
}

// Parameters are used up from left to right by %d, %f and %s alone. "%s is %d%%" with "x" and 5
// gives "x is 5%".
CypherResult<Value> apoc_text_format(ApocArgs args, int) {
    if (args.empty() || !args[0].is(ValueKind::String)) return Value();
    // Static, like kNull below, because the code holds references to them: the empty list stands
    // in when no list was given, the null when the parameters run out.
    static const Value::List kNone;
    const Value* params_arg = apoc_arg(args, 1);
    const Value::List& params = params_arg != nullptr && params_arg->is(ValueKind::List) ? params_arg->as_list() : kNone;
    static const Value kNull;
    std::size_t cursor = 0;
    auto next_param = [&]() -> const Value& { return cursor < params.size() ? params[cursor++] : (++cursor, kNull); };
    const std::vector<char32_t> format = string_to_chars(args[0].as_string());
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char32_t c = format[i];
        if (c != U'%') {
            append_chars(out, std::span<const char32_t>(&format[i], 1));
            continue;
        }
        // A "%" at the very end stays as it is; without this test the read of the specifier would
        // go past the end.
        if (i + 1 == format.size()) {
            out.push_back('%');
            continue;
        }
        const char32_t spec = format[++i];
        if (spec == U'%') {
            out.push_back('%');
        } else if (spec == U'd') {
            const Value& p = next_param();
            // A parameter that is not a number counts as 0 here and as 0.000000 for %f, so a wrong
            // kind never fails the call.
            const std::int64_t n = is_number(p) ? float_to_integer_saturating(number_value(p)) : 0;
            fmt::format_to(std::back_inserter(out), "{}", n);
        } else if (spec == U'f') {
            const Value& p = next_param();
            fixed_six_into(is_number(p) ? number_value(p) : 0.0, out);
        } else if (spec == U's') {
            out.append(value_to_string(next_param()));
        } else {
            // An unknown specifier is copied with its "%" and takes no parameter, so "%x" stays
            // "%x".
            out.push_back('%');
            append_chars(out, std::span<const char32_t>(&format[i], 1));
        }
        // Reached only after a specifier; plain characters add no more than the format text itself
        // holds.
        if (out.size() > kMaxBuiltTextBytes) return cypher_fail(text_size_error("apoc.text.format"));
    }
    return Value::string(std::move(out));
}

// A null value gives the text null, not a null result.
CypherResult<Value> apoc_text_tocypher(ApocArgs args, int) { return Value::string(value_to_cypher_text(apoc_arg_or_null(args, 0))); }

// Null unless both arguments are texts. "Ab-1" and "a b1" both clean to "ab1" and are equal, as
// are two texts that have no ASCII letter or digit at all.
CypherResult<Value> apoc_text_comparecleaned(ApocArgs args, int) {
    const auto a = apoc_string_arg(args, 0);
    const auto b = apoc_string_arg(args, 1);
    if (!a || !b) return Value();
    return Value::boolean(clean_text(*a) == clean_text(*b));
}

CypherResult<Value> apoc_text_capitalizeall(ApocArgs args, int) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    return Value::string(map_space_separated_words(**text, capitalize_first));
}

CypherResult<Value> apoc_text_random(ApocArgs args, int) {
    const std::int64_t length = std::max<std::int64_t>(apoc_integer_arg(args, 0, 0), 0);
    // Only a missing or non-text character set falls back to the default. An empty one is kept,
    // and its empty pool gives an empty text.
    const std::string_view charset =
        args.size() >= 2 && args[1].is(ValueKind::String) ? std::string_view(args[1].as_string()) : kDefaultRandomCharset;
    auto text = random_text_from_charset(length, charset);
    if (!text) return cypher_fail(std::move(text.error()));
    return Value::string(std::move(*text));
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_padded(std::string_view text, Base64Alphabet alphabet) {
    // Must come first: at most two "=" are removed, so the body's length modulo 4 is 0, 3 or 2,
    // never the 1 that no Base64 text can have.
    if (text.size() % 4 != 0) return std::unexpected(fmt::format("length {} is not a multiple of 4", text.size()));
    // With a length that is a multiple of four, one or two "=" at the end are exactly the padding the
    // rest needs; any other "=" is a character outside the alphabet.
    std::size_t pad = 0;
    while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    const std::string_view body = text.substr(0, text.size() - pad);
    // Only the end was cut off, so the offset reported here is also the offset in the original
    // text.
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (alphabet == Base64Alphabet::Url ? (c == '-' || c == '_') : (c == '+' || c == '/'));
        if (!ok) return std::unexpected(fmt::format("invalid character at offset {}", i));
    }
    auto bytes = base64_decode_unpadded(body, alphabet);
    // Alphabet and length have passed by now, which leaves unused bits in the last character as
    // the reason. "QUI=" decodes to "AB"; "QUJ=" differs only in those bits and is refused.
    if (!bytes) return std::unexpected(std::string("trailing bits are not zero"));
    return std::move(*bytes);
}

}  // namespace pelmanor
