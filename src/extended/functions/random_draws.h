#pragma once
// Uniform random draws for the functions that pick, shuffle or generate at random: the operating system's
// random source, read in blocks, never the clock.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pelmanor {

// Uniform draws below a bound from the operating system's random source, read in blocks.
class OsRandomDraws {
  public:
    // A number in 0..bound-1 (bound at least 1); none when the random source cannot be read.
    std::optional<std::uint64_t> below(std::uint64_t bound);

  private:
    std::optional<std::uint64_t> next();
    unsigned char block_[256];
    std::size_t used_ = sizeof block_;
};

}  // namespace pelmanor
