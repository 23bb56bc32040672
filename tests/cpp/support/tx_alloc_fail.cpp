// The replaced global `new` of the test binary, for alloc_fail.h. Its memory comes from malloc, so the
// replaced `delete` gives it back with free; aligned and nothrow forms keep their library versions
// (which call malloc-backed allocation of their own, or this `new`).

#include <cstdlib>
#include <new>

#include "alloc_fail.h"
#include "core/util/memory_reserve.h"

namespace pelmanor::alloc_fail {

#if defined(__SANITIZE_ADDRESS__)

bool available() noexcept { return false; }
void fail_nth(std::uint64_t) noexcept {}
bool fired() noexcept { return false; }
std::uint64_t count() noexcept { return 0; }

#else

namespace {

thread_local std::uint64_t t_countdown = 0;
thread_local std::uint64_t t_count = 0;
thread_local bool t_fired = false;

}  // namespace

bool available() noexcept { return true; }

// The engine turns a failed growth of a hash table into a success while its memory reserve lasts; the
// runs here are about the failures that reach the engine's own code, so the reserve is spent first (an
// injected failure of one table array gives it up).
void spend_memory_reserve() noexcept {
    t_countdown = 1;
    try {
        ::operator delete(pelmanor::allocate_table_array(16, 8));
    } catch (const std::bad_alloc&) {
    }
}

// Disarming puts the reserve back, as the engine does before its next statement: a test that follows in
// the same process must not find memory marked short by one that injected failures.
void fail_nth(std::uint64_t n) noexcept {
    if (n == 0) {
        t_countdown = 0;
        pelmanor::rearm_memory_reserve();
    } else {
        spend_memory_reserve();
    }
    t_countdown = n;
    t_count = 0;
    t_fired = false;
}

bool fired() noexcept { return t_fired; }
std::uint64_t count() noexcept { return t_count; }

// Counts the allocation; true when it is the one to fail.
bool next_fails() noexcept {
    ++t_count;
    if (t_countdown == 0 || --t_countdown != 0) return false;
    t_fired = true;
    return true;
}

#endif

}  // namespace pelmanor::alloc_fail

#if !defined(__SANITIZE_ADDRESS__)

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmanor::alloc_fail {
bool next_fails() noexcept;
}

void* operator new(std::size_t size) {
    if (pelmanor::alloc_fail::next_fails()) throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
