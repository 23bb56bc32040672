/*
 * Mixes bytes into a four-word state keyed by k0 and k1. write gathers them in tail_ and gives
 * each full eight to compress, so how the input is split across calls does not change the hash;
 * finish mixes in the remainder and the length.
 */
#include "core/util/siphash.h"

#include <bit>
#include <random>

namespace pelmanor {

namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) noexcept {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher13::write(const void* data, std::size_t len) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += len;
    for (std::size_t i = 0; i < len; ++i) {
        tail_ |= std::uint64_t{p[i]} << (8 * ntail_);
        if (++ntail_ == 8) {
            compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
}

void SipHasher13::write_u64(std::uint64_t v) noexcept {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    write(b, 8);
}

std::uint64_t SipHasher13::finish() const noexcept {
    // Works on copies, so the hasher can take more bytes afterwards.
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // At most seven bytes are pending, so the top byte is free for the length mod 256: after 11
    // bytes, three lie in bits 0 to 23 and the value 11 in bits 56 to 63.
    const std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

SipKeys SipKeys::random() {
    std::random_device rd;
    // One draw fills 32 bits, so each word takes two.
    auto word = [&] { return (std::uint64_t{rd()} << 32) ^ std::uint64_t{rd()}; };
    return SipKeys{word(), word()};
}

}  // namespace pelmanor
