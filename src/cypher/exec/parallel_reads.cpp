/*
 * Reads the properties of a long node list by cutting it into blocks and running them on TBB
 * threads, each block writing its own stretch of the output and its own error slot, so the workers
 * need no lock.
 */
#include "cypher/exec/parallel_reads.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "cypher/exec/pipeline_tuning.h"

namespace pelmanor {

namespace {

// Nodes per block: large enough that a block outweighs handing it to a thread.
constexpr std::size_t kBlockNodes = 2048;

}  // namespace

CoreResult<void> node_properties_batch_on_pool(const GraphView& graph, std::span<const NodeId> ids,
                                               std::span<const InternId> keys, std::span<OptValue> out) {
    const PipelineTuning tuning = pipeline_tuning();
    const std::uint64_t threads =
        tuning.threads.value_or(static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()));
    const std::size_t k = keys.size();
    // Below 4096 ids there would not be two full blocks to share out. An output shorter than ids
    // times keys also goes to the single read, since the subspans below would run past its end.
    if (!tuning.enabled || threads < 2 || k == 0 || ids.size() < 2 * kBlockNodes || out.size() < ids.size() * k)
        return graph.node_properties_batch(ids, keys, out);
    // Rounds up: 5000 ids make three blocks, of 2048, 2048 and 904.
    const std::size_t blocks = (ids.size() + kBlockNodes - 1) / kBlockNodes;
    std::vector<std::optional<CoreError>> errors(blocks);
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& range) {
            for (std::size_t b = range.begin(); b < range.end(); ++b) {
                const std::size_t first = b * kBlockNodes;
                const std::size_t n = std::min(kBlockNodes, ids.size() - first);
                // The output is laid out node by node: with three keys, block 1 starts at id 2048
                // and at cell 6144.
                auto ok = graph.node_properties_batch(ids.subspan(first, n), keys, out.subspan(first * k, n * k));
                if (!ok) errors[b] = std::move(ok.error());
            }
        });
    });
    for (auto& e : errors)
        if (e) return core_fail(std::move(*e));
    return {};
}

}  // namespace pelmanor
