#pragma once
// Small UTF-8 helpers used wherever bytes from outside become text.

#include <string>
#include <string_view>

namespace pelmanor {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace pelmanor
