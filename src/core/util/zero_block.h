#pragma once
// One block of zero bytes that is never written, shared by every writer that hands zeros on by reference.
// Whoever takes such pieces may tell them from others by their address: a file appended to may then leave
// them out as a hole (it reads zeros there all the same) instead of copying the zeros in.

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelmanor {

inline constexpr std::size_t kZeroBlockSize = std::size_t{1} << 20;

// The block: kZeroBlockSize zero bytes.
const std::uint8_t* zero_block() noexcept;

// Whether all of the bytes lie in the block (an empty span never does).
bool in_zero_block(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace pelmanor
