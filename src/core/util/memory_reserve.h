#pragma once
// A reserve of address space held back from the allocator, given up when memory first runs out.
//
// Some containers cannot survive an allocation that fails part way through their growth: a hash table
// whose larger array cannot be had is left with its new size and its old array, and destroying it then
// frees memory twice. So the engine's allocation function does not fail at once: when the C library
// refuses it, it unmaps the reserve (64 MiB mapped without access when the engine loads) and tries
// again, which then succeeds for any request the reserve covers. That first failure marks memory as
// short; the statement's next limit check sees the mark and ends the statement with the out-of-memory
// error, on a path where every table is whole. Only when no reserve is left does the allocation throw
// std::bad_alloc as usual.

namespace pelmanor {

// Whether an allocation has found memory exhausted since the reserve was last in place.
bool memory_ran_short() noexcept;

// Puts the reserve back when it was given up and can be mapped again, and then clears the mark. Run
// where a statement starts. Never fails: without room it leaves the mark set.
void rearm_memory_reserve() noexcept;

}  // namespace pelmanor
