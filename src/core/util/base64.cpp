/*
 * Converts bytes to Base64 text and back by regrouping 8-bit bytes and 6-bit digits. Encoding
 * takes three bytes at a time, then the one or two left over; decoding feeds each digit_value
 * result into a bit accumulator and stops at the first bad character. The decoder counts "=" as
 * bad, so it refuses padded text.
 */
#include "core/util/base64.h"

namespace pelmanor {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int digit_value(char c, Base64Alphabet alphabet) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    const bool url = alphabet == Base64Alphabet::Url;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool pad) {
    const char* digits = alphabet == Base64Alphabet::Url ? kUrl : kStandard;
    std::string out;
    // Rounds up to whole groups of four: 4 bytes reserve 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t w = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(digits[(w >> 18) & 63]);
        out.push_back(digits[(w >> 12) & 63]);
        out.push_back(digits[(w >> 6) & 63]);
        out.push_back(digits[w & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes stay zero, so the spare bits pass the decoder's check; the single byte
        // 0x4D becomes "TQ", or "TQ==" padded.
        std::uint32_t w = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) w |= std::uint32_t{bytes[i + 1]} << 8;
        out.push_back(digits[(w >> 18) & 63]);
        out.push_back(digits[(w >> 12) & 63]);
        if (rest == 2) out.push_back(digits[(w >> 6) & 63]);
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode_unpadded(std::string_view text, Base64Alphabet alphabet) {
    // One character past a group holds 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int d = digit_value(c, alphabet);
        if (d < 0) return std::nullopt;
        // Bits already written out are not cleared: at most 12 are pending here, and the unsigned
        // shift drops the oldest.
        acc = (acc << 6) | static_cast<std::uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // The bits left over after the last whole byte must be zero in a canonical text.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace pelmanor
