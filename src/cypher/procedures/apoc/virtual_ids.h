#pragma once
// The ids of virtual nodes and relationships (graph elements that live in values only, never in the store):
// one process-wide 64-bit counter starting at 2^62, far above every stored id, advanced by one for every
// virtual node or relationship of every procedure that makes them.

#include <cstdint>

namespace pelmanor {

std::uint64_t next_virtual_id() noexcept;

}  // namespace pelmanor
