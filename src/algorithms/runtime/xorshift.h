#pragma once
// xorshift64* (Marsaglia's xorshift, shifts 12, 25, 27, with Vigna's multiplier): the generator of the
// seeded algorithms. The state must not be 0.

#include <cstdint>

namespace pelmanor {

inline std::uint64_t xorshift64star(std::uint64_t& state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

}  // namespace pelmanor
