#pragma once
// Small UTF-8 helpers used wherever bytes from outside become text.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pelmanor {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// True when no byte has its high bit set: text of ASCII only, valid UTF-8 without the full check. Eight
// bytes are looked at a time (the last eight overlapping those before), and a short text in two reads of
// four. Inline: bulk readers ask it of every text they meet.
[[gnu::always_inline]] inline bool is_ascii(std::string_view s) noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    if (n >= 8) {
        std::uint64_t high = 0;
        std::uint64_t word;
        for (; n > 8; n -= 8, p += 8) {
            std::memcpy(&word, p, 8);
            high |= word;
        }
        std::memcpy(&word, p + n - 8, 8);
        return ((high | word) & 0x8080808080808080ULL) == 0;
    }
    if (n >= 4) {
        std::uint32_t a;
        std::uint32_t b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return ((a | b) & 0x80808080u) == 0;
    }
    unsigned high = 0;
    for (std::size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    return (high & 0x80u) == 0;
}

// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace pelmanor
