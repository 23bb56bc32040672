#pragma once
// Growth of the calling thread's heap ahead of many small allocations.
//
// The C library gives each thread that allocates its own heap, and grows that heap by the few pages an
// allocation lacks, changing the protection of the process's address space each time; the kernel makes
// such changes under one lock for the whole process. Workers that make a great many small allocations
// at once in memory their heaps never held (a million result rows on eight workers) then wait on that
// lock in turn, and the work no longer runs in parallel. Growing the heap once in large steps beforehand
// leaves them only page faults, which threads take side by side.

#include <cstddef>

namespace pelmanor {

// Grows the calling thread's heap to hold `bytes` (at most 240 MiB) of further small allocations: the
// first time the thread asks for more than it asked before, blocks of 120 KiB are allocated up to that
// size and freed again, which leaves the heap's usable span that large (the library keeps a grown span
// usable after it hands the pages back). Answers at once when the thread
// already asked for as much. Never fails: without memory it simply stops early.
void prepare_thread_heap(std::size_t bytes) noexcept;

// Maps, ready for writing, the pages that lie wholly inside [begin, begin + bytes), without changing a byte
// of them: a thread about to fill a large fresh buffer thereby takes its page faults at once (and several
// threads can each take those of their own part side by side). Pages shared with memory outside the range
// are left alone. Does nothing where the system cannot do it.
void populate_pages(void* begin, std::size_t bytes) noexcept;

}  // namespace pelmanor
