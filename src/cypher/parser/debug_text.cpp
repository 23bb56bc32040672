/*
 * Turns strings and doubles into readable text appended to a caller's buffer. Quoting decodes one
 * UTF-8 character at a time through utf8_decode, then copies it, writes a short escape or writes a
 * hex escape. Both float forms share one path: append_float_special settles NaN, the infinities
 * and the minus sign, shortest_digits splits the magnitude into digits and a decimal exponent, and
 * append_plain_digits places the point. No state is kept between calls.
 */
#include "cypher/parser/debug_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace pelmanor {

// Reads s[i] straight away, so i must be below s.size(). The lead byte gives the length and the
// top bits, and each continuation byte adds six more: E2 82 AC starts with cp = 2, becomes 0x82,
// then 0x20AC. When 0 is returned, cp may hold a partial value and must not be used.
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a character.
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Only the finished value can show an overlong form: C0 80 decodes to 0, below the two-byte
    // minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

namespace {

bool is_printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;       // C1 controls
    if (cp == 0xAD) return false;                    // soft hyphen
    if (cp >= 0x200B && cp <= 0x200F) return false;  // zero-width and direction marks
    if (cp >= 0x2028 && cp <= 0x202E) return false;  // separators and embeddings
    if (cp >= 0x2060 && cp <= 0x206F) return false;  // invisible operators
    if (cp == 0xFEFF) return false;                  // byte-order mark
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    // The mask drops the lowest bit and the plane, so the last two code points of every plane
    // match, such as U+FFFF and U+1FFFE.
    if ((cp & 0xFFFE) == 0xFFFE) return false;       // non-characters
    if (cp >= 0xF0000) return false;                 // supplementary private use
    return true;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = utf8_decode(text, i, cp);
        if (len == 0) {
            // Only one byte is skipped, so decoding resumes at the very next one. A text ending in
            // the cut-off pair E2 82 gives two escapes.
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (is_printable(cp)) {
                    out.append(text.substr(i, len));
                } else {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                }
        }
        i += len;
    }
    out.push_back('"');
}

std::string quote_text(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

namespace {

// The shortest round-trip significant digits of a positive finite value (no point) into `digits`; returns
// the decimal exponent of the first digit.
int shortest_digits(double mag, std::string& digits) {
    // The shortest scientific form of a double has at most 17 significant digits, so 64 characters
    // always hold it.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t epos = sci.find('e');
    digits.clear();
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    // from_chars reads a minus but rejects a leading plus, hence the skip. 1500 is written as
    // 1.5e+03 and yields digits "15" and exponent 3.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    return exp10;
}

// NaN and the infinities by name (true: the value is written); otherwise the sign of a negative value.
bool append_float_special(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return true;
    }
    // signbit also sees the sign of -0.0, which a comparison with zero would miss. Callers go on
    // with the absolute value.
    if (std::signbit(value)) out.push_back('-');
    return false;
}

// Laid out without exponent; whole values get ".0" when `point` is set.
void append_plain_digits(std::string& out, const std::string& digits, int exp10, bool point) {
    // 0.00015 has digits "15" and exponent -4, so three zeros follow "0." before the digits.
    if (exp10 < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp10 - 1), '0');
        out += digits;
        return;
    }
    // The number of digits before the point. 1500 ("15", exponent 3) needs four and is padded with
    // two zeros; 12.5 ("125", exponent 1) is split after two.
    auto int_len = static_cast<std::size_t>(exp10) + 1;
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        if (point) out += ".0";
    } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
    }
}

}  // namespace

void append_float(std::string& out, double value) {
    if (append_float_special(out, value)) return;
    double mag = std::fabs(value);
    // Zero must leave here, since it would pass the test for small magnitudes below and print as
    // 0e0.
    if (mag == 0.0) {
        out += "0.0";
        return;
    }
    // Shortest round-trip digits and decimal exponent, then laid out by hand.
    std::string digits;
    int exp10 = shortest_digits(mag, digits);
    if (mag >= 1e16 || mag < 1e-4) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        fmt::format_to(std::back_inserter(out), "e{}", exp10);
        return;
    }
    append_plain_digits(out, digits, exp10, true);
}

void append_plain_float(std::string& out, double value) {
    if (append_float_special(out, value)) return;
    double mag = std::fabs(value);
    if (mag == 0.0) {
        out.push_back('0');
        return;
    }
    std::string digits;
    int exp10 = shortest_digits(mag, digits);
    // Large exponents are written out in zeros, so the biggest doubles take 309 digits.
    append_plain_digits(out, digits, exp10, false);
}

std::string float_text(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

}  // namespace pelmanor
