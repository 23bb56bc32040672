#pragma once
// Text forms shared by the token display and the syntax-tree debug rendering.

#include <string>
#include <string_view>

namespace pelmanor {

// Decodes the UTF-8 character at s[i] into `cp`; returns its length, or 0 when the bytes there are
// ill-formed (overlong, surrogate, beyond U+10FFFF, truncated).
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp);

// Appends the text in double quotes, escaping the quote, the backslash, tab, CR, LF and NUL, and showing
// other non-printable characters as \u{hex}. Ill-formed UTF-8 bytes are shown as \u{fffd}.
void append_quoted(std::string& out, std::string_view text);
std::string quote_text(std::string_view text);

// The shortest text that reads back as the same double, with at least one digit after the point (1.0),
// in exponent form for magnitudes at or above 1e16 or below 1e-4 (1e16, 1.5e-5); NaN and inf as such.
void append_float(std::string& out, double value);
// The shortest decimal that reads back as the same double, never in exponent form and without a fraction
// for whole values (1, 2.5, 100000000000000000000, 0.0000001, -0); NaN and inf as such.
void append_plain_float(std::string& out, double value);
std::string float_text(double value);

}  // namespace pelmanor
