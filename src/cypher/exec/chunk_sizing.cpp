#include "cypher/exec/chunk_sizing.h"

#include <time.h>

#include <algorithm>

namespace pelmanor {

ChunkSizer::ChunkSizer(const ChunkSizeLimits& limits) : limits_(limits) {
    limits_.most = std::max<std::uint64_t>(1, limits_.most);
    limits_.least = std::clamp<std::uint64_t>(limits_.least, 1, limits_.most);
    limits_.first = std::clamp(limits_.first, limits_.least, limits_.most);
    limits_.threads = std::max<std::uint64_t>(1, limits_.threads);
}

std::uint64_t ChunkSizer::next(std::uint64_t left) {
    if (left == 0) return 0;
    std::uint64_t size = limits_.first;
    if (nanos_per_seed_ > 0) {
        const double want = static_cast<double>(limits_.target_nanos) / nanos_per_seed_;
        size = want >= static_cast<double>(limits_.most) ? limits_.most : static_cast<std::uint64_t>(want);
        if (last_ > 0) size = std::min(size, last_ * 2);
    }
    // Near the end, a share of what is left: the threads then finish about together.
    size = std::min(size, left / (2 * limits_.threads));
    size = std::clamp(size, limits_.least, limits_.most);
    size = std::min(size, left);
    last_ = size;
    return size;
}

void ChunkSizer::record(std::uint64_t seeds, std::uint64_t nanos) {
    if (seeds == 0) return;
    // At least a nanosecond a start node: a chunk too quick for the clock still counts as cheap.
    const double rate = std::max(1.0, static_cast<double>(nanos) / static_cast<double>(seeds));
    // A dearer stretch counts at once; a cheaper one halfway, so that one quick chunk among dear ones
    // does not double the size of the next at once on its own.
    nanos_per_seed_ = (nanos_per_seed_ == 0 || rate >= nanos_per_seed_) ? rate : (nanos_per_seed_ + rate) / 2;
}

std::uint64_t thread_cpu_nanos() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace pelmanor
