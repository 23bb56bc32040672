#pragma once
// Memory for many fixed-size chunks made at once, as a loader makes a table's chunks for ids it already
// knows: one mapping per batch instead of one heap allocation per chunk. The mapping asks for huge pages
// and is placed so that every huge-page-sized stretch wholly inside it can have one, which spares the
// load a page fault per 4 KiB and keeps the many workers of a load off the lock the heap takes to grow.
// The slab counts the chunks still living in it and is handed back to the system when the last one goes.

#include <cstddef>
#include <cstdint>

namespace pelmanor::chunk_slab {

// Where the first chunk of a slab may start: the slab's own bookkeeping comes before it.
inline constexpr std::size_t kFirstOffset = 64;

// A slab with room for `bytes` after kFirstOffset, holding `users` chunks-to-be; nullptr when the system
// gives no memory (the caller then allocates its chunks one by one).
unsigned char* make(std::size_t bytes, std::uint32_t users) noexcept;

// One chunk of the slab is gone; the last one unmaps it. Safe from any thread.
void release(unsigned char* slab) noexcept;

}  // namespace pelmanor::chunk_slab
