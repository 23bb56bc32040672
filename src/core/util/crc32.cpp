#include "core/util/crc32.h"

#include <immintrin.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace pelmanor {

namespace {

std::uint32_t crc32_table(std::uint32_t running, const std::uint8_t* p, std::size_t len) noexcept {
    auto crc = static_cast<uLong>(running);
    while (len > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(len, std::numeric_limits<uInt>::max()));
        crc = ::crc32(crc, p, chunk);
        p += chunk;
        len -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

// Carry-less multiplication folds the data 64 bytes at a time into four 128-bit lanes, then the lanes
// into one, keeping each congruent modulo the (bit-reflected) polynomial to the data it stands for. The
// CRC of those 16 bytes, followed by the bytes left over, is then the CRC of the whole. Pages are
// checked on every open and written on every checkpoint; this runs several times faster than the table.
constexpr std::size_t kFoldFrom = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k) noexcept {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32_folded(std::uint32_t running,
                                                                    const std::uint8_t* p,
                                                                    std::size_t len) noexcept {
    // x^(4*128+32) and x^(4*128-32), x^(128+32) and x^(128-32) modulo the polynomial, bit-reflected.
    const __m128i k_by4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k_by1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const auto load = [](const std::uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~running)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    len -= 64;
    while (len >= 64) {
        x0 = _mm_xor_si128(fold(x0, k_by4), load(p));
        x1 = _mm_xor_si128(fold(x1, k_by4), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k_by4), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k_by4), load(p + 48));
        p += 64;
        len -= 64;
    }
    __m128i x = _mm_xor_si128(fold(x0, k_by1), x1);
    x = _mm_xor_si128(fold(x, k_by1), x2);
    x = _mm_xor_si128(fold(x, k_by1), x3);
    while (len >= 16) {
        x = _mm_xor_si128(fold(x, k_by1), load(p));
        p += 16;
        len -= 16;
    }
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), x);
    // The lanes stand for the data with the running value already taken in, so their CRC starts from a
    // clear register (the table form inverts what it is given: all ones).
    return crc32_table(crc32_table(0xFFFFFFFFu, lanes, 16), p, len);
}

bool has_clmul() noexcept {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}

}  // namespace

std::uint32_t crc32_ieee(const void* data, std::size_t len, std::uint32_t running) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (len >= kFoldFrom && has_clmul()) return crc32_folded(running, p, len);
    return crc32_table(running, p, len);
}

std::uint32_t crc32_ieee_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t len_b) noexcept {
    return static_cast<std::uint32_t>(::crc32_combine(crc_a, crc_b, static_cast<z_off_t>(len_b)));
}

}  // namespace pelmanor
