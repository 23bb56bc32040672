#pragma once
// Address space held back for the growth of hash tables, given up when memory runs out.
//
// A hash table cannot survive an allocation that fails part way through its growth: it is left with its
// new size and its old array, and destroying it then frees memory twice. So the arrays of hash tables
// (and the nodes of ordered trees, which come the same way) are allocated by `allocate_table_array`:
// when memory is refused, it unmaps the reserve and tries again, which then succeeds for any request the
// reserve covers. The reserve is kept at least twice the largest array made so far, so it covers the next
// doubling of any table; when it cannot be grown that far, memory is marked short at once. Any use of
// the reserve marks memory as short too; the statement's next limit check sees the mark and ends the
// statement with the out-of-memory error, on a path where every table is whole.

#include <cstddef>

namespace pelmanor {

// Allocates `bytes` aligned to `alignment` as the standard allocator does (its deallocation frees it),
// drawing on the reserve when memory is refused. Throws std::bad_alloc only when even that fails.
void* allocate_table_array(std::size_t bytes, std::size_t alignment);

// Whether memory has run short since the reserve was last in place.
bool memory_ran_short() noexcept;

// Maps the reserve again when it was given up and clears the mark; run where a statement starts. Never
// fails: without room it leaves the mark set.
void rearm_memory_reserve() noexcept;

}  // namespace pelmanor
