#pragma once
// Little-endian integer stores and loads into byte buffers, for the log's fixed layouts.

#include <bit>
#include <cstdint>
#include <cstring>

namespace pelmanor::rlog_bytes {

static_assert(std::endian::native == std::endian::little, "the log layout code assumes a little-endian host");

inline void put_u32(std::uint8_t* p, std::uint32_t v) noexcept {
    std::memcpy(p, &v, 4);
}
inline void put_u64(std::uint8_t* p, std::uint64_t v) noexcept {
    std::memcpy(p, &v, 8);
}
inline std::uint32_t get_u32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t get_u64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace pelmanor::rlog_bytes
