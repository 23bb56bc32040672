#include "core/util/thread_heap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace pelmanor {

namespace {

// Just below the size from which the C library maps a block of its own (128 KiB unless raised), so that
// the blocks come from the heap, each growing it by one step.
constexpr std::size_t kBlock = std::size_t{120} << 10;
constexpr std::size_t kMaxBlocks = 2048;  // 240 MiB
constinit thread_local std::size_t t_prepared = 0;

}  // namespace

void prepare_thread_heap(std::size_t bytes) noexcept {
    const std::size_t blocks = std::min(kMaxBlocks, (bytes + kBlock - 1) / kBlock);
    if (blocks * kBlock <= t_prepared) return;
    // The block list itself stays off the heap being grown.
    std::array<void*, kMaxBlocks> held;
    std::size_t got = 0;
    while (got < blocks) {
        void* p = std::malloc(kBlock);
        if (p == nullptr) break;
        held[got++] = p;
    }
    // Freed oldest first: each block merges with the ones freed before it, and the last one joins them
    // all to the free space at the heap's end, which the library then returns to the system once.
    for (std::size_t i = 0; i < got; ++i) std::free(held[i]);
    t_prepared = blocks * kBlock;
}

void populate_pages(void* begin, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)bytes;
#endif
}

}  // namespace pelmanor
