#pragma once
// A set of 32-bit ids as a two-level bitmap: 65,536-id chunks allocated on first use. Answers membership
// without touching the large id maps, so existence checks on hot paths stay in cache.

#include <cstdint>
#include <memory>
#include <vector>

namespace pelmanor {

class IdBitmap {
public:
    // Ids must be below 2^32.
    void set(std::uint64_t id) {
        const std::uint64_t c = id >> kChunkBits;
        if (c >= chunks_.size()) chunks_.resize(c + 1);
        if (!chunks_[c]) chunks_[c] = std::make_unique<std::uint64_t[]>(kChunkWords);
        chunks_[c][(id & kChunkMask) >> 6] |= std::uint64_t{1} << (id & 63);
    }
    void reset(std::uint64_t id) {
        const std::uint64_t c = id >> kChunkBits;
        if (c < chunks_.size() && chunks_[c])
            chunks_[c][(id & kChunkMask) >> 6] &= ~(std::uint64_t{1} << (id & 63));
    }
    bool test(std::uint64_t id) const {
        const std::uint64_t c = id >> kChunkBits;
        return c < chunks_.size() && chunks_[c] &&
               ((chunks_[c][(id & kChunkMask) >> 6] >> (id & 63)) & 1) != 0;
    }
    void clear() { chunks_.clear(); }
    // Calls f(id) for every member, in ascending id order.
    template <typename F>
    void for_each(F&& f) const {
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            if (!chunks_[c]) continue;
            for (std::size_t w = 0; w < kChunkWords; ++w) {
                for (std::uint64_t bits = chunks_[c][w]; bits != 0; bits &= bits - 1)
                    f((std::uint64_t{c} << kChunkBits) + w * 64 + static_cast<unsigned>(__builtin_ctzll(bits)));
            }
        }
    }
    std::size_t memory_bytes() const {
        std::size_t n = chunks_.capacity() * sizeof(chunks_[0]);
        for (const auto& c : chunks_) n += c ? kChunkWords * sizeof(std::uint64_t) : 0;
        return n;
    }

private:
    static constexpr unsigned kChunkBits = 16;
    static constexpr std::uint64_t kChunkMask = (std::uint64_t{1} << kChunkBits) - 1;
    static constexpr std::size_t kChunkWords = (std::size_t{1} << kChunkBits) / 64;
    std::vector<std::unique_ptr<std::uint64_t[]>> chunks_;
};

}  // namespace pelmanor
