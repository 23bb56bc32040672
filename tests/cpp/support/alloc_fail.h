#pragma once
// Allocation failure on demand, for the tests of what the engine does when memory runs out: the test
// binary replaces the global `new` (tx_alloc_fail.cpp) so that the n-th allocation on the calling thread
// from the moment it is armed throws std::bad_alloc. Other threads are never affected. Not available in
// sanitizer builds, whose allocator must keep its own `new`.

#include <cstdint>

namespace pelmanor::alloc_fail {

// Whether this build can inject failures (tests skip otherwise).
bool available() noexcept;
// Makes the n-th allocation on this thread from now on throw (n >= 1); 0 disarms.
void fail_nth(std::uint64_t n) noexcept;
// Whether the armed failure has been thrown since it was armed.
bool fired() noexcept;
// Allocations on this thread since the last fail_nth.
std::uint64_t count() noexcept;

// Arms a failure for the life of the object and disarms it after.
class Armed {
  public:
    explicit Armed(std::uint64_t n) noexcept { fail_nth(n); }
    ~Armed() { fail_nth(0); }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

}  // namespace pelmanor::alloc_fail
