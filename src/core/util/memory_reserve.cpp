#include "core/util/memory_reserve.h"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace pelmanor {

namespace {

constexpr std::size_t kReserveBytes = std::size_t{64} << 20;

std::atomic<void*> reserve{nullptr};
std::atomic<bool> ran_short{false};

void* map_reserve() noexcept {
    // Address space only: no access, no commitment of memory, so it costs nothing until it is given up.
    void* p = ::mmap(nullptr, kReserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Marks memory as short and gives the reserve up; true when there was one to give.
bool give_up_reserve() noexcept {
    ran_short.store(true, std::memory_order_relaxed);
    void* p = reserve.exchange(nullptr, std::memory_order_acq_rel);
    if (p == nullptr) return false;
    ::munmap(p, kReserveBytes);
    return true;
}

// Mapped when the engine is loaded, before anything can run short.
const bool reserve_mapped = [] {
    reserve.store(map_reserve(), std::memory_order_release);
    return true;
}();

// The allocation loop of every form of the allocation function: the C library first, then the reserve,
// then the installed new-handler, then std::bad_alloc.
template <typename Allocate>
void* allocate_or_throw(Allocate allocate) {
    for (;;) {
        if (void* p = allocate()) return p;
        if (give_up_reserve()) continue;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

template <typename Allocate>
void* allocate_or_null(Allocate allocate) noexcept {
    try {
        return allocate_or_throw(allocate);
    } catch (...) {
        return nullptr;
    }
}

auto plain(std::size_t n) {
    return [n]() noexcept { return std::malloc(n == 0 ? 1 : n); };
}

auto aligned(std::size_t n, std::align_val_t alignment) {
    return [n, alignment]() noexcept -> void* {
        void* p = nullptr;
        const auto a = static_cast<std::size_t>(alignment);
        if (::posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, n == 0 ? 1 : n) != 0) return nullptr;
        return p;
    };
}

}  // namespace

bool memory_ran_short() noexcept {
    return ran_short.load(std::memory_order_relaxed);
}

void rearm_memory_reserve() noexcept {
    (void)reserve_mapped;
    if (reserve.load(std::memory_order_acquire) == nullptr) {
        void* p = map_reserve();
        if (p == nullptr) return;
        void* none = nullptr;
        if (!reserve.compare_exchange_strong(none, p, std::memory_order_acq_rel)) ::munmap(p, kReserveBytes);
    }
    ran_short.store(false, std::memory_order_relaxed);
}

}  // namespace pelmanor

// The replaceable allocation functions. A sanitizer brings its own, which must stay in charge.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

void* operator new(std::size_t n) {
    return pelmanor::allocate_or_throw(pelmanor::plain(n));
}

void* operator new[](std::size_t n) {
    return pelmanor::allocate_or_throw(pelmanor::plain(n));
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return pelmanor::allocate_or_null(pelmanor::plain(n));
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return pelmanor::allocate_or_null(pelmanor::plain(n));
}

void* operator new(std::size_t n, std::align_val_t alignment) {
    return pelmanor::allocate_or_throw(pelmanor::aligned(n, alignment));
}

void* operator new[](std::size_t n, std::align_val_t alignment) {
    return pelmanor::allocate_or_throw(pelmanor::aligned(n, alignment));
}

void* operator new(std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return pelmanor::allocate_or_null(pelmanor::aligned(n, alignment));
}

void* operator new[](std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return pelmanor::allocate_or_null(pelmanor::aligned(n, alignment));
}

#endif
