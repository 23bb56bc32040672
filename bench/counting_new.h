#pragma once
// Heap bytes of this process's plain `new`s: live now, and ever allocated. Include in exactly one source
// of a benchmark executable, since it replaces the global `new` and `delete`. The replaced `new` takes its
// memory from malloc, so the replaced `delete` gives it back with free.

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<std::int64_t> g_live_bytes{0};
static std::atomic<std::int64_t> g_allocated_bytes{0};

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    const auto usable = static_cast<std::int64_t>(malloc_usable_size(p));
    g_live_bytes.fetch_add(usable, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(usable, std::memory_order_relaxed);
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
