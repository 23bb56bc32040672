#pragma once
// SipHash-1-3: a keyed streaming hash for tables whose keys come from outside (stored values), so that
// colliding keys cannot be chosen without knowing the random key.

#include <cstddef>
#include <cstdint>

namespace pelmanor {

class SipHasher13 {
  public:
    SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept;

    void write(const void* data, std::size_t len) noexcept;
    void write_u8(std::uint8_t v) noexcept { write(&v, 1); }
    // Eight little-endian bytes.
    void write_u64(std::uint64_t v) noexcept;
    std::uint64_t finish() const noexcept;

  private:
    void compress(std::uint64_t m) noexcept;

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // pending bytes, little-endian
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;
};

// A pair of fresh random keys for one table.
struct SipKeys {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    static SipKeys random();
};

}  // namespace pelmanor
