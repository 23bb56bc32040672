#pragma once
// Base64 of RFC 4648: the standard alphabet (A-Z, a-z, 0-9, "+", "/") or the URL-safe one ("-", "_").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmanor {

enum class Base64Alphabet { Standard, Url };

// The Base64 text of the bytes, with "=" padding to a multiple of four characters when `pad` is set.
std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool pad);

// The bytes of an unpadded Base64 text; none for a character outside the alphabet, a length Base64 cannot
// have (one character past a group of four) or spare bits of the last character that are not zero.
std::optional<std::vector<std::uint8_t>> base64_decode_unpadded(std::string_view text, Base64Alphabet alphabet);

}  // namespace pelmanor
