#include "cypher/exec/chunk_sizing.h"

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
    if (work_per_seed_ > 0) {
        const double want = static_cast<double>(limits_.target_work) / work_per_seed_;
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

void ChunkSizer::record(std::uint64_t seeds, std::uint64_t work) {
    if (seeds == 0) return;
    const double rate = std::max(1.0, static_cast<double>(work) / static_cast<double>(seeds));
    // A dearer stretch counts at once; a cheaper one halfway, so that one cheap chunk among dear ones (a
    // chunk that a worker ended early, or a gap in a dense range) does not set the size alone.
    work_per_seed_ = (work_per_seed_ == 0 || rate >= work_per_seed_) ? rate : (work_per_seed_ + rate) / 2;
}

}  // namespace pelmanor
