#pragma once
// The ids of virtual nodes and relationships (graph elements that live in values only, never in the store):
// one process-wide 64-bit counter starting at 0x6000000000000000, far above every stored id and clear of the ids
// 2^62 + 1 + k that deleted elements carry in trigger parameters, advanced by one for every virtual node or
// relationship of every procedure that makes them.

#include <cstdint>

namespace pelmanor {

// Ids at or above this belong to virtual elements that exist only as values; they are never looked up.
inline constexpr std::uint64_t kFirstVirtualId = std::uint64_t{1} << 62;
// The first id the process counter hands out.
inline constexpr std::uint64_t kFirstCountedVirtualId = std::uint64_t{0x6000000000000000};

std::uint64_t next_virtual_id() noexcept;
// The first of `count` consecutive ids taken at once, for a builder that numbers its elements itself.
std::uint64_t reserve_virtual_ids(std::uint64_t count) noexcept;

}  // namespace pelmanor
