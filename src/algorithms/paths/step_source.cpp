/*
 * Prepares the two things a path search reuses: a source of steps and a set of per-node arrays.
 * The optional copy is built in compressed form, first the degrees, then running offsets, then the
 * slots themselves, with each node writing only its own stretch so that the workers need no locks.
 * A `ReusableSearch` is allocated once and cleaned between runs through its list of touched nodes.
 */
#include "algorithms/paths/step_source.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <limits>
#include <utility>

namespace pelmanor {

namespace {

// The unit of work handed to a worker. The range count is rounded up, so 10000 node ids make 3
// ranges, the last one cut off at the bound.
constexpr std::uint64_t kNodesPerRange = 4096;

}  // namespace

AlgoResult<StepSource> StepSource::create(const AlgorithmGraph& graph, bool copy) {
    StepSource source;
    // Only a pointer is kept, and without a copy every visit reads through it, so the graph must
    // outlive the source.
    source.graph_ = &graph;
    source.unweighted_ = graph.is_unweighted();
    if (!copy || source.unweighted_) return source;
    const std::uint64_t bound = graph.node_id_bound();
    auto offsets = allocate_algorithm_buffer<std::uint64_t>(bound + 1, 0, "adjacency offsets");
    if (!offsets) return algo_fail(std::move(offsets.error()));
    auto filled = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "adjacency counts");
    if (!filled) return algo_fail(std::move(filled.error()));
    source.offsets_ = std::move(*offsets);
    source.filled_ = std::move(*filled);
    const std::uint64_t ranges = (bound + kNodesPerRange - 1) / kNodesPerRange;
    // The projection's degree of every node id bounds what its visit gives.
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, ranges, 1), [&](const auto& r) {
        for (std::uint64_t p = r.begin(); p < r.end(); ++p)
            for (NodeId v = p * kNodesPerRange; v < std::min(bound, (p + 1) * kNodesPerRange); ++v)
                source.offsets_[v + 1] = graph.out_degree(v);
    });
    // Turns degrees into first slots: degrees 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2,
    // 5. This runs serially because each entry needs the one before it.
    for (std::uint64_t v = 0; v < bound; ++v) source.offsets_[v + 1] += source.offsets_[v];
    const std::uint64_t slots = source.offsets_[bound];
    auto neighbors = allocate_algorithm_buffer<std::uint32_t>(slots, 0, "adjacency neighbours");
    if (!neighbors) return algo_fail(std::move(neighbors.error()));
    auto edges = allocate_algorithm_buffer<EdgeId>(slots, 0, "adjacency relationships");
    if (!edges) return algo_fail(std::move(edges.error()));
    auto weights = allocate_algorithm_buffer<double>(slots, 0.0, "adjacency weights");
    if (!weights) return algo_fail(std::move(weights.error()));
    source.neighbors_ = std::move(*neighbors);
    source.edges_ = std::move(*edges);
    source.weights_ = std::move(*weights);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, ranges, 1), [&](const auto& r) {
        for (std::uint64_t p = r.begin(); p < r.end(); ++p) {
            for (NodeId v = p * kNodesPerRange; v < std::min(bound, (p + 1) * kNodesPerRange); ++v) {
                const std::uint64_t begin = source.offsets_[v];
                const std::uint64_t room = source.offsets_[v + 1] - begin;
                std::uint64_t at = 0;
                if (room == 0) continue;
                graph.for_each_out_neighbor(v, [&](NodeId u, EdgeId e, double w) {
                    if (at == room) return;  // the visit never gives more than the degree counts
                    source.neighbors_[begin + at] = static_cast<std::uint32_t>(u);
                    source.edges_[begin + at] = e;
                    source.weights_[begin + at] = w;
                    ++at;
                });
                // A visit may give fewer steps than the degree. Readers stop at this count, so the
                // zeroed slots left over are never taken for relationships.
                source.filled_[v] = static_cast<std::uint32_t>(at);
            }
        }
    });
    // Switches the visits from the graph to the arrays, so it comes only once they are complete.
    source.copied_ = true;
    return source;
}

AlgoResult<ReusableSearch> ReusableSearch::create(std::uint64_t bound) {
    auto tree = allocate_shortest_path_tree(bound);
    if (!tree) return algo_fail(std::move(tree.error()));
    ReusableSearch search;
    search.tree = std::move(*tree);
    return search;
}

// Undoes just the entries the last run wrote, so the cost follows the nodes reached and not the
// size of the graph. This holds only while `run` lists each node it reaches in `touched`. The heap
// is cleared too, because a run that stops at its target leaves entries behind.
void ReusableSearch::reset() {
    for (NodeId v : touched) {
        tree.distance[v] = std::numeric_limits<double>::infinity();
        tree.predecessor[v] = kNoPredecessor;
        tree.predecessor_edge[v] = kNoEdge;
    }
    touched.clear();
    heap.clear();
}

}  // namespace pelmanor
