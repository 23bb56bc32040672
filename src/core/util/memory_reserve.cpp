#include "core/util/memory_reserve.h"

#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>

namespace pelmanor {

namespace {

constexpr std::size_t kBaseReserveBytes = std::size_t{64} << 20;

// The reserve: address space only (no access, no memory committed), so it costs nothing until it is
// given up. `covered` is its size, 0 while there is none; it is read without the mutex on every
// allocation of an array.
std::mutex reserve_mutex;
void* reserve = nullptr;
std::atomic<std::size_t> covered{0};
std::atomic<bool> ran_short{false};

void* map_address_space(std::size_t bytes) noexcept {
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// With the mutex held: maps a reserve of `bytes` in place of none.
bool map_reserve_held(std::size_t bytes) noexcept {
    reserve = map_address_space(bytes);
    covered.store(reserve == nullptr ? 0 : bytes, std::memory_order_release);
    return reserve != nullptr;
}

void unmap_reserve_held() noexcept {
    if (reserve != nullptr) ::munmap(reserve, covered.load(std::memory_order_relaxed));
    reserve = nullptr;
    covered.store(0, std::memory_order_release);
}

// Marks memory short and gives the reserve up; true when there was one to give.
bool give_up_reserve() noexcept {
    ran_short.store(true, std::memory_order_relaxed);
    const std::lock_guard lock(reserve_mutex);
    if (reserve == nullptr) return false;
    unmap_reserve_held();
    return true;
}

// After an array of `bytes` was made: the reserve must cover the next doubling of its table. When the
// room for that is not there, memory is short now.
void keep_room_for_growth(std::size_t bytes) noexcept {
    const std::size_t needed = bytes > (~std::size_t{0} >> 2) ? ~std::size_t{0} : 2 * bytes;
    if (needed <= covered.load(std::memory_order_acquire)) return;
    const std::lock_guard lock(reserve_mutex);
    const std::size_t had = covered.load(std::memory_order_relaxed);
    if (reserve == nullptr || needed <= had) return;  // given up already (memory is short), or grown meanwhile
    unmap_reserve_held();
    if (map_reserve_held(needed)) return;
    ran_short.store(true, std::memory_order_relaxed);
    (void)map_reserve_held(had);
}

// Mapped when the engine is loaded, before anything can run short.
const bool reserve_mapped = [] {
    const std::lock_guard lock(reserve_mutex);
    return map_reserve_held(kBaseReserveBytes);
}();

void* allocate_nothrow(std::size_t bytes, std::size_t alignment) noexcept {
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return ::operator new(bytes, std::align_val_t{alignment}, std::nothrow);
    return ::operator new(bytes, std::nothrow);
}

}  // namespace

void* allocate_table_array(std::size_t bytes, std::size_t alignment) {
    for (;;) {
        if (void* p = allocate_nothrow(bytes, alignment)) {
            keep_room_for_growth(bytes);
            return p;
        }
        if (!give_up_reserve()) throw std::bad_alloc();
    }
}

bool memory_ran_short() noexcept {
    return ran_short.load(std::memory_order_relaxed);
}

void rearm_memory_reserve() noexcept {
    (void)reserve_mapped;
    if (covered.load(std::memory_order_acquire) == 0) {
        const std::lock_guard lock(reserve_mutex);
        if (reserve == nullptr && !map_reserve_held(kBaseReserveBytes)) return;
    }
    ran_short.store(false, std::memory_order_relaxed);
}

}  // namespace pelmanor
