#pragma once
// What the embedding algorithms share: their node-by-dimension arrays, refused as a value when they cannot
// be had, and the seed a randomSeed of 0 stands for.

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

// bound × d values of T, all `fill`; an AlgoError when the product overflows or the memory cannot be had.
template <typename T>
AlgoResult<std::vector<T>> node_rows_of(std::uint64_t bound, std::uint64_t d, T fill, std::string_view what) {
    if (bound != 0 && d > std::numeric_limits<std::uint64_t>::max() / bound)
        return algo_fail(allocation_failed(what, std::numeric_limits<std::uint64_t>::max()));
    return allocate_algorithm_buffer<T>(bound * d, fill, what);
}

// A result of dimension d with a clear presence flag per node-id slot below `bound` and no vectors yet:
// the whole answer on a graph without nodes.
inline AlgoResult<NodeEmbeddings> embeddings_frame(std::uint64_t bound, std::uint64_t d) {
    auto present = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "embedding presence");
    if (!present) return algo_fail(std::move(present.error()));
    NodeEmbeddings result;
    result.dimension = d;
    result.present = std::move(*present);
    return result;
}

// Nanoseconds since the Unix epoch (wrapping), or `before_epoch` when the clock reads before it.
inline std::uint64_t wall_clock_seed(std::uint64_t before_epoch) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return before_epoch;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1000000000ULL + static_cast<std::uint64_t>(nanos.count());
}

}  // namespace pelmanor
