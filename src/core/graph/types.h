#pragma once
// Identifiers and the adjacency direction shared by the whole engine.

#include <cstdint>
#include <string>

namespace pelmanor {

using NodeId = std::uint64_t;
using EdgeId = std::uint64_t;
using InternId = std::uint32_t;

// Text forms used inside messages: node#5, edge#12.
std::string node_text(NodeId id);
std::string edge_text(EdgeId id);

enum class Direction : std::uint8_t { Outgoing = 0, Incoming = 1, Both = 2 };

// Any byte other than 0 and 1 reads as Both.
constexpr Direction direction_from_byte(std::uint8_t b) noexcept {
    return b == 0 ? Direction::Outgoing : b == 1 ? Direction::Incoming : Direction::Both;
}

}  // namespace pelmanor
