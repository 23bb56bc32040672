#pragma once
// Integer sums over many items split over the worker pool, in rounds with the statement's deadline checked
// between them. The passes that count paths from every node's own lists are made of these.

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "cypher/cypher_error.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/pipeline_tuning.h"
#include "cypher/parser/parse_util.h"

namespace pelmanor {

// Items enough to split a pass over the worker pool (the tuning's least start set, when set, stands in for
// it).
inline constexpr std::size_t kParallelMiddles = 4096;

// The sum of sum_range(begin, end) over the items [0, count): split over the worker pool when they are
// many (from `least` on; integer sums do not depend on the order of addition), in rounds with the
// deadline checked between them.
template <typename SumRange>
CypherResult<std::int64_t> sum_in_rounds(std::size_t count, const SumRange& sum_range,
                                         std::size_t least = kParallelMiddles) {
    const PipelineTuning tuning = pipeline_tuning();
    const std::uint64_t threads =
        tuning.threads.value_or(static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()));
    const bool parallel = tuning.enabled && threads >= 2 && count >= tuning.min_seeds.value_or(least);
    std::optional<tbb::task_arena> arena;
    if (parallel) arena.emplace(static_cast<int>(threads));
    const std::size_t round = parallel ? kParallelMiddles * 16 : kDeadlineCheckRows;
    const std::size_t grain = std::clamp<std::size_t>(count / (threads * 8), 1, 256);
    std::int64_t total = 0;
    for (std::size_t begin = 0; begin < count; begin += round) {
        PELMANOR_CHECK(check_query_deadline());
        const std::size_t end = std::min(count, begin + round);
        if (!parallel) {
            total += sum_range(begin, end);
            continue;
        }
        arena->execute([&] {
            total += tbb::parallel_reduce(
                tbb::blocked_range<std::size_t>(begin, end, grain), std::int64_t{0},
                [&](const tbb::blocked_range<std::size_t>& r, std::int64_t acc) {
                    return acc + sum_range(r.begin(), r.end());
                },
                std::plus<>());
        });
    }
    return total;
}

}  // namespace pelmanor
