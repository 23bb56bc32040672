#pragma once
// Asks for the cache line holding `p` ahead of a read, as a step the compiler keeps. A loop whose only work
// is __builtin_prefetch counts as having no effect at -O2, so the compiler drops it whole (the prefetches
// with the loads that find their addresses); this form is an instruction of its own that always stays. A
// hint only: it never faults, whatever the address.

namespace pelmanor {

inline void fetch_line(const void* p) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
    asm volatile("" : : "r"(p) : "memory");
#endif
}

}  // namespace pelmanor
