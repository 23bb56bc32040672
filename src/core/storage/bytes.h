#pragma once
// Little-endian loads and stores at any address, for the byte images of the data file, the page log and
// the archives. Positions are unaligned by design; memcpy compiles to plain moves.

#include <bit>
#include <cstdint>
#include <cstring>

namespace pelmanor {

static_assert(std::endian::native == std::endian::little, "the storage formats assume a little-endian host");

template <typename T>
inline T load_le(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store_le(std::uint8_t* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

inline std::uint16_t load_u16(const std::uint8_t* p) noexcept {
    return load_le<std::uint16_t>(p);
}
inline std::uint32_t load_u32(const std::uint8_t* p) noexcept {
    return load_le<std::uint32_t>(p);
}
inline std::uint64_t load_u64(const std::uint8_t* p) noexcept {
    return load_le<std::uint64_t>(p);
}
inline std::int32_t load_i32(const std::uint8_t* p) noexcept {
    return load_le<std::int32_t>(p);
}

inline void store_u16(std::uint8_t* p, std::uint16_t v) noexcept {
    store_le(p, v);
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) noexcept {
    store_le(p, v);
}
inline void store_u64(std::uint8_t* p, std::uint64_t v) noexcept {
    store_le(p, v);
}
inline void store_i32(std::uint8_t* p, std::int32_t v) noexcept {
    store_le(p, v);
}

}  // namespace pelmanor
