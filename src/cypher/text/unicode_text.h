#pragma once
// Text as Unicode scalar values for the string functions: decoding into code points and back, counting,
// full case mapping, White_Space and the four normal forms.
//
// Decoding is lossless: a byte that does not start a well-formed UTF-8 sequence becomes one escape value
// (U+DC80 to U+DCFF, which well-formed text never decodes to) and is written back as the same byte, so
// slicing damaged text never changes the bytes it keeps.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmanor {

std::vector<char32_t> string_to_chars(std::string_view text);
void append_chars(std::string& out, std::span<const char32_t> chars);
std::string chars_to_string(std::span<const char32_t> chars);

// The number of characters: the bytes that are not UTF-8 continuation bytes.
std::size_t count_chars(std::string_view text) noexcept;

// The Unicode default full case conversion: one character may become several (ß upper-cases to SS, İ
// lower-cases to i and a combining dot), and a capital sigma at the end of a word lower-cases to the final
// form.
std::string full_lower(std::string_view text);
std::string full_upper(std::string_view text);
// The same written into `out` (cleared first), so that a caller mapping many texts reuses one buffer.
void full_lower_into(std::string& out, std::string_view text);
void full_upper_into(std::string& out, std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// The text without the characters at its start (`front`) and end (`back`) that are White_Space, or, with
// `space_only`, that are U+0020.
std::string_view trim_text(std::string_view text, bool front, bool back, bool space_only) noexcept;

enum class NormalForm { NFC, NFD, NFKC, NFKD };
// The text in the normal form; none when the text is not well-formed UTF-8.
std::optional<std::string> normalize_text(std::string_view text, NormalForm form);

}  // namespace pelmanor
