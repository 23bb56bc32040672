/*
 * Hands out virtual ids from one atomic counter; both functions return the value it had before the
 * addition.
 */
#include "cypher/value/virtual_ids.h"

#include <atomic>

namespace pelmanor {

namespace {
// Relaxed order is enough, since the atomic addition alone keeps ids distinct across threads.
std::atomic<std::uint64_t> g_next_virtual_id{kFirstCountedVirtualId};
}  // namespace

std::uint64_t next_virtual_id() noexcept { return g_next_virtual_id.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t reserve_virtual_ids(std::uint64_t count) noexcept {
    return g_next_virtual_id.fetch_add(count, std::memory_order_relaxed);
}

}  // namespace pelmanor
