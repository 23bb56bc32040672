// Well-formedness of UTF-8 text: a damaged sequence is found wherever it lies, also right after runs of
// plain ASCII of every length around the eight bytes the check takes at a time.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/utf8.h"

namespace pelmanor {
namespace {

TEST(Utf8Check, FindsDamageAfterAsciiRunsOfEveryLength) {
    const std::vector<std::pair<std::string, bool>> pieces = {
        {"\xC3\xA9", true},            // é
        {"\xE4\xB8\xAD", true},        // 中
        {"\xF0\x9F\x98\x80", true},    // 😀
        {"\xFF", false},               // never a UTF-8 byte
        {"\xC3", false},               // cut short
        {"\xC0\xAF", false},           // overlong
        {"\xED\xA0\x80", false},       // surrogate
        {"\xF4\x90\x80\x80", false},   // above U+10FFFF
        {"\x80", false},               // a lone continuation byte
    };
    for (std::size_t before = 0; before <= 20; ++before) {
        for (std::size_t after = 0; after <= 9; after += 3) {
            for (const auto& [piece, valid] : pieces) {
                const std::string text = std::string(before, 'a') + piece + std::string(after, 'b');
                EXPECT_EQ(is_valid_utf8(text), valid) << before << " " << after << " " << testing::PrintToString(piece);
            }
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string(1000, 'x')));
    // A truncated sequence at the very end of a long ASCII text.
    EXPECT_FALSE(is_valid_utf8(std::string(64, 'x') + "\xE4\xB8"));
}

TEST(Utf8Check, AsciiTestFindsAHighByteAtEveryPlace) {
    // Every length around the four and eight bytes the test reads at a time, a high byte at each place (the
    // overlapping reads of the tail included), against the byte by byte answer.
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'q');
        EXPECT_TRUE(is_ascii(plain)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            for (const char high : {'\x80', '\xC3', '\xFF'}) {
                std::string text = plain;
                text[at] = high;
                EXPECT_FALSE(is_ascii(text)) << length << " " << at;
            }
        }
    }
    // Bytes just below the high bit are ASCII; a view of part of a text looks at that part alone.
    EXPECT_TRUE(is_ascii(std::string(19, '\x7F')));
    const std::string longer = std::string(12, 'a') + "\xC3\xA9";
    EXPECT_TRUE(is_ascii(std::string_view(longer).substr(0, 12)));
    EXPECT_FALSE(is_ascii(longer));
}

}  // namespace
}  // namespace pelmanor
