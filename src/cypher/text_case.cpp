/*
 * Maps letter case over text in two ways. The Unicode pair hands a utf8proc function to one shared
 * loop that decodes, maps and re-encodes a code point at a time. The ASCII functions change single
 * bytes and leave bytes of multi-byte sequences alone, since those lie outside the letter ranges.
 */
#include "cypher/text_case.h"

#include <utf8proc.h>

namespace pelmanor {

namespace {

template <typename Map>
std::string map_case(std::string_view text, Map map) {
    std::string out;
    // Only a first guess, as a mapped character may differ in length: U+023A takes two bytes, its
    // lower case U+2C65 three.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t i = 0;
    while (i < size) {
        unsigned char b = bytes[i];
        if (b < 0x80) {  // ASCII fast path
            out.push_back(static_cast<char>(map(static_cast<utf8proc_int32_t>(b))));
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t len = utf8proc_iterate(bytes + i, size - i, &cp);
        if (len <= 0) {
            // Copying one byte and stepping by one keeps malformed input unchanged and ensures the
            // loop advances.
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t n = utf8proc_encode_char(map(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        // Steps by the length read, not the length written, which may differ.
        i += len;
    }
    return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    return map_case(text, utf8proc_tolower);
}

std::string unicode_upper(std::string_view text) {
    return map_case(text, utf8proc_toupper);
}

namespace {
char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower_char(c);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    return true;
}

}  // namespace pelmanor
