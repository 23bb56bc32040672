/*
 * Cuts blocks of system random bytes into 64-bit numbers and reduces them to a range by rejection,
 * passing a failed read on as no value.
 */
#include "extended/functions/random_draws.h"

#include <cstring>

#include "cypher/functions/builtin_bodies.h"

namespace pelmanor {

std::optional<std::uint64_t> OsRandomDraws::next() {
    // used_ starts at the block size, so the first call fills the block, which then serves 32
    // draws. A failed read leaves used_ alone, and the next call tries again.
    if (used_ + 8 > sizeof block_) {
        if (!os_random_bytes(block_, sizeof block_)) return std::nullopt;
        used_ = 0;
    }
    std::uint64_t x;
    std::memcpy(&x, block_ + used_, sizeof x);
    used_ += sizeof x;
    return x;
}

std::optional<std::uint64_t> OsRandomDraws::below(std::uint64_t bound) {
    // Rejection of the incomplete last span keeps every outcome equally likely.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    while (true) {
        const auto x = next();
        if (!x) return std::nullopt;
        if (*x < limit) return *x % bound;
    }
}

}  // namespace pelmanor
