/*
 * Counts the triangles at each projected node and turns each count into a clustering coefficient.
 * The compute function builds undirected neighbour lists, hands them to the counter, and divides
 * each count by the number of neighbour pairs taken from the same lists. The counter works on
 * ranks instead of node ids: it sorts the nodes, stores each rank's later neighbours in one packed
 * array, merges those lists in parallel, and maps the totals back to ids at the end. Arrays
 * indexed by id have `bound` slots, those indexed by rank one per projected node. A buffer that
 * cannot be had ends the run with an error.
 */
#include "algorithms/community/triangle_count.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "algorithms/runtime/neighbor_lists.h"

namespace pelmanor {

namespace {

// Piece size for the two passes that only scan neighbour lists. The merging pass uses 64 instead,
// because the work of one node there varies far more.
constexpr std::size_t kTriangleNodesPerPiece = 1024;

// Triangles per node. Every triangle is found once, from its lowest and its middle node in an order of
// the nodes, by merging the two nodes' neighbours that come later in that order; each of its three nodes
// counts it. The counts do not depend on the order; ordering by distinct-neighbour count (then id) keeps
// the merges short on graphs with a few very large hubs, since a hub comes late and keeps few later
// neighbours.
AlgoResult<std::vector<std::uint64_t>> count_triangles(const NeighborLists& sets, const std::vector<NodeId>& nodes,
                                                       std::uint64_t bound) {
    const std::size_t n = nodes.size();
    auto degree_of = [&](NodeId v) { return sets.offsets[v + 1] - sets.offsets[v]; };
    std::vector<NodeId> order(nodes);
    // The tie on id makes this a total order, so the ranks come out the same on each run although
    // the parallel sort is not stable.
    tbb::parallel_sort(order.begin(), order.end(), [&](NodeId a, NodeId b) {
        const std::uint64_t da = degree_of(a);
        const std::uint64_t db = degree_of(b);
        return da != db ? da < db : a < b;
    });
    auto rank_buffer = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "triangle order");
    if (!rank_buffer) return algo_fail(std::move(rank_buffer.error()));
    std::uint32_t* rank = rank_buffer->data();
    // Ids that are not in `nodes` keep rank 0, and 0 is never greater than a position k, so the
    // tests below cannot take such an id for a later neighbour.
    for (std::size_t r = 0; r < n; ++r) rank[order[r]] = static_cast<std::uint32_t>(r);

    // The later neighbours of each node, as ranks in ascending order, by rank.
    auto offsets = allocate_algorithm_buffer<std::uint64_t>(n + 1, 0, "later neighbour offsets");
    if (!offsets) return algo_fail(std::move(offsets.error()));
    std::uint64_t* off = offsets->data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kTriangleNodesPerPiece), [&](const auto& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) {
            std::uint64_t later = 0;
            for (const std::uint32_t v : sets.of(order[k])) later += rank[v] > k ? 1 : 0;
            // The count goes one slot up so that the running sum below turns off[k] into the start
            // and off[k + 1] into the end of k's list: counts 2, 1, 0 give offsets 0, 2, 3, 3.
            // Each k writes its own slot, so the pieces need no locking.
            off[k + 1] = later;
        }
    });
    for (std::size_t k = 0; k < n; ++k) off[k + 1] += off[k];
    auto later_buffer = allocate_algorithm_buffer<std::uint32_t>(off[n], 0, "later neighbours");
    if (!later_buffer) return algo_fail(std::move(later_buffer.error()));
    std::uint32_t* later = later_buffer->data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kTriangleNodesPerPiece), [&](const auto& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) {
            std::uint64_t at = off[k];
            // This must be the same test as in the counting pass, or the list would not fill
            // off[k] to off[k + 1] exactly and would run into its neighbour's.
            for (const std::uint32_t v : sets.of(order[k]))
                if (rank[v] > k) later[at++] = rank[v];
            // The lists arrive by node id, not by rank, and the merge below needs both of its
            // inputs ascending.
            std::sort(later + off[k], later + off[k + 1]);
        }
    });

    auto by_rank = allocate_algorithm_buffer<std::uint64_t>(n, 0, "triangle counters");
    if (!by_rank) return algo_fail(std::move(by_rank.error()));
    std::uint64_t* counter = by_rank->data();
    auto add = [counter](std::uint64_t r, std::uint64_t count) {
        // Pieces running at the same time can hit the same counter, so the add must be atomic.
        // Relaxed order is enough: only the sums matter, and they are read after the parallel loop
        // has returned.
        std::atomic_ref<std::uint64_t>(counter[r]).fetch_add(count, std::memory_order_relaxed);
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const auto& r) {
        for (std::size_t u = r.begin(); u < r.end(); ++u) {
            const std::uint32_t* const u_end = later + off[u + 1];
            for (const std::uint32_t* vi = later + off[u]; vi != u_end; ++vi) {
                const std::uint32_t v = *vi;
                // The third corner must rank above v, and u's list is ascending, so the search
                // starts just past v. For a triangle with ranks 0, 1, 2 the lists are {1, 2}, {2}
                // and {}: u = 0 with v = 1 meets 2 in both, while u = 0 with v = 2 has nothing
                // left to compare, so the triangle is found once.
                const std::uint32_t* a = vi + 1;
                const std::uint32_t* b = later + off[v];
                const std::uint32_t* const b_end = later + off[v + 1];
                std::uint64_t found = 0;
                while (a != u_end && b != b_end) {
                    if (*a < *b) {
                        ++a;
                    } else if (*b < *a) {
                        ++b;
                    } else {
                        add(*a, 1);
                        ++found;
                        ++a;
                        ++b;
                    }
                }
                if (found == 0) continue;
                // The third corner was credited at each match; u and v get the whole total in one
                // add each, which saves atomic operations on two counters shared by the entire
                // merge.
                add(u, found);
                add(v, found);
            }
        }
    });

    auto counts = allocate_algorithm_buffer<std::uint64_t>(bound, 0, "triangle counts");
    if (!counts) return algo_fail(std::move(counts.error()));
    // Back from ranks to node ids; ids outside the projection keep 0 here and are told apart by
    // the caller.
    for (std::size_t r = 0; r < n; ++r) (*counts)[order[r]] = counter[r];
    return counts;
}

OwnConfigReader<TwoNodeScores> triangle_count_reader() {
    return without_own_config<TwoNodeScores>(triangle_count_compute);
}

}  // namespace

AlgoResult<TwoNodeScores> triangle_count_compute(const AlgorithmGraph& graph) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> nodes = graph.node_ids();
    auto sets = build_neighbor_lists(graph, nodes, Orientation::Undirected);
    if (!sets) return algo_fail(std::move(sets.error()));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    auto counters = count_triangles(*sets, nodes, bound);
    if (!counters) return algo_fail(std::move(counters.error()));
    const std::uint64_t* counter = counters->data();
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    // NaN marks ids outside the projection. Projected nodes are all overwritten below, with 0.0
    // when they have no triangle.
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    auto triangles = allocate_algorithm_buffer<double>(bound, kNone, "triangle counts");
    if (!triangles) return algo_fail(std::move(triangles.error()));
    auto coefficients = allocate_algorithm_buffer<double>(bound, kNone, "clustering coefficients");
    if (!coefficients) return algo_fail(std::move(coefficients.error()));
    for (const NodeId u : nodes) {
        const std::uint64_t t = counter[u];
        // d counts distinct neighbours, so d(d-1)/2 is the most triangles u can have: d = 4 and t
        // = 3 give 3 / 6 = 0.5. Below two neighbours the divisor is 0, and 0 / 0 would yield the
        // NaN that stands for an id outside the projection, hence the explicit 0.0.
        const std::uint64_t d = sets->offsets[u + 1] - sets->offsets[u];
        (*triangles)[u] = static_cast<double>(t);
        (*coefficients)[u] = d >= 2 ? static_cast<double>(t) / (static_cast<double>(d * (d - 1)) * 0.5) : 0.0;
    }
    TwoNodeScores result;
    // Names and value columns are matched by position, so the pushes below must keep this order.
    result.fields = {"triangleCount", "localClusteringCoefficient"};
    result.values.push_back(std::move(*triangles));
    result.values.push_back(std::move(*coefficients));
    return result;
}

AlgoResult<AlgoRows> triangle_count_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                             const RequestedColumns& requested) {
    return run_live_algorithm<TwoNodeScores>(config, graph, mode, requested, triangle_count_reader());
}

AlgoResult<AlgoRows> triangle_count_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                                 const RequestedColumns& requested) {
    return run_algorithm_on_graph<TwoNodeScores>(config, graph, mode, requested, triangle_count_reader());
}

AlgorithmEntries triangle_count_entries() { return algorithm_entries<TwoNodeScores>(triangle_count_reader()); }

}  // namespace pelmanor
