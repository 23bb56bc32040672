#pragma once
// CRC-32 with the IEEE polynomial (the zlib / PNG / Ethernet checksum).

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelmanor {

// Continues a running checksum: crc32_ieee(b, crc32_ieee(a)) == crc32_ieee(a + b). Start with 0.
std::uint32_t crc32_ieee(const void* data, std::size_t len, std::uint32_t running = 0) noexcept;

inline std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes, std::uint32_t running = 0) noexcept {
    return crc32_ieee(bytes.data(), bytes.size(), running);
}

// The checksum of a + b from crc32_ieee(a), crc32_ieee(b) and the length of b: pieces checksummed apart
// (on several threads) joined without reading them again.
std::uint32_t crc32_ieee_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t len_b) noexcept;

}  // namespace pelmanor
