/*
 * Counts the triangles through each node and derives its local clustering coefficient. Both
 * directions of every relationship are first folded into sorted, duplicate-free neighbour sets
 * without self-loops, stored back to back in one array. A parallel pass then intersects those sets
 * in ascending id order, so each triangle is met once, from its lowest node, and credited to its
 * three corners through shared atomic counters. A last sequential pass turns the counters and set
 * sizes into two score columns, in which slots outside the projection stay NaN.
 */
#include "cypher/algorithms/community/triangle_count.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "cypher/algorithms/community/neighbors.h"

namespace pelmanor {

namespace {

constexpr std::size_t kNodesPerPiece = 1024;

// The distinct neighbours of every projected node in ascending order, one run per node id in a single
// array (empty runs for the ids that are not projected).
struct NeighbourSets {
    // The set of v occupies ids[offsets[v]] up to but not including ids[offsets[v + 1]], so the
    // extra last entry closes the set of the highest id.
    std::vector<std::uint64_t> offsets;  // bound + 1
    std::vector<std::uint32_t> ids;

    std::span<const std::uint32_t> of(std::uint64_t v) const {
        return {ids.data() + offsets[v], ids.data() + offsets[v + 1]};
    }
};

// Each piece of the node list sorts its nodes' neighbours into a list of its own; the pieces are then
// laid out one after another.
AlgoResult<NeighbourSets> neighbour_sets(const AlgorithmGraph& graph, const std::vector<NodeId>& nodes,
                                         std::uint64_t bound) {
    // Rounds up so that a partial last piece is kept: 1025 nodes make 2 pieces, and no nodes make
    // 0.
    const std::size_t pieces = (nodes.size() + kNodesPerPiece - 1) / kNodesPerPiece;
    std::vector<std::vector<std::uint32_t>> piece_ids(pieces);
    auto offsets = allocate_algorithm_buffer<std::uint64_t>(bound + 1, 0, "neighbour set offsets");
    if (!offsets) return algo_fail(std::move(offsets.error()));
    // Shifting by one slot puts the size of u at offsets[u + 1], which lets the running sum below
    // work in place with offsets[0] staying 0.
    std::uint64_t* size = offsets->data() + 1;  // first the size of each set, later the running sums
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& r) {
        std::vector<std::uint32_t> scratch;
        for (std::size_t p = r.begin(); p < r.end(); ++p) {
            std::vector<std::uint32_t>& out = piece_ids[p];
            const std::size_t end = std::min(nodes.size(), (p + 1) * kNodesPerPiece);
            for (std::size_t k = p * kNodesPerPiece; k < end; ++k) {
                const NodeId u = nodes[k];
                scratch.clear();
                for_each_both_neighbor_id(graph, u, [&](NodeId v) {
                    // A self-loop can close no triangle and would inflate the degree used by the
                    // coefficient.
                    if (v != u) scratch.push_back(static_cast<std::uint32_t>(v));
                });
                std::sort(scratch.begin(), scratch.end());
                // Parallel relationships, or one in each direction, leave the same neighbour
                // several times; unique needs the sort before it to bring them together.
                scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
                // Each node belongs to one piece, so the tasks write to different slots and need
                // no lock.
                size[u] = scratch.size();
                out.insert(out.end(), scratch.begin(), scratch.end());
            }
        }
    });
    std::uint64_t* off = offsets->data();
    // Sizes 2, 0, 3 become offsets 0, 2, 2, 5; an id with no set gets equal start and end offsets.
    for (std::uint64_t v = 0; v < bound; ++v) off[v + 1] += off[v];
    auto ids = allocate_algorithm_buffer<std::uint32_t>(off[bound], 0, "neighbour sets");
    if (!ids) return algo_fail(std::move(ids.error()));
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& r) {
        for (std::size_t p = r.begin(); p < r.end(); ++p) {
            if (piece_ids[p].empty()) continue;
            // The offset of the piece's first node places the whole piece. This depends on the
            // node list being in ascending id order, because a piece's sets are then contiguous in
            // the final array.
            std::copy(piece_ids[p].begin(), piece_ids[p].end(), ids->data() + off[nodes[p * kNodesPerPiece]]);
            // Swapping with an empty vector gives the piece's memory back at once, where clear()
            // would keep the capacity.
            std::vector<std::uint32_t>().swap(piece_ids[p]);
        }
    });
    return NeighbourSets{std::move(*offsets), std::move(*ids)};
}

OwnConfigReader<TwoNodeScores> triangle_count_reader() {
    return without_own_config<TwoNodeScores>(triangle_count_compute);
}

}  // namespace

AlgoResult<TwoNodeScores> triangle_count_compute(const AlgorithmGraph& graph) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> nodes = graph.node_ids();
    auto sets = neighbour_sets(graph, nodes, bound);
    if (!sets) return algo_fail(std::move(sets.error()));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    auto counters = allocate_algorithm_buffer<std::uint64_t>(bound, 0, "triangle counters");
    if (!counters) return algo_fail(std::move(counters.error()));
    std::uint64_t* counter = counters->data();
    auto add = [counter](std::uint64_t v, std::uint64_t n) {
        // Several tasks may credit the same node, hence the atomic add. Relaxed order is enough
        // because the totals are read only after the parallel loop has finished.
        std::atomic_ref<std::uint64_t>(counter[v]).fetch_add(n, std::memory_order_relaxed);
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 256), [&](const auto& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) {
            const NodeId u = nodes[k];
            const auto nu = sets->of(u);
            // Only neighbours above u, and in both sets only ids above the middle node v.
            for (auto vi = std::upper_bound(nu.begin(), nu.end(), static_cast<std::uint32_t>(u)); vi != nu.end();
                 ++vi) {
                const std::uint32_t v = *vi;
                const auto nv = sets->of(v);
                // The set of u is sorted, so everything after v in it is already above v.
                auto a = vi + 1;
                auto b = std::upper_bound(nv.begin(), nv.end(), v);
                std::uint64_t found = 0;
                while (a != nu.end() && b != nv.end()) {
                    if (*a < *b) {
                        ++a;
                    } else if (*b < *a) {
                        ++b;
                    } else {
                        // A common id above v is the third corner. For the triangle 1, 2, 3 this
                        // happens only at u = 1, v = 2; starting from 2 or 3 leaves no two higher
                        // corners.
                        add(*a, 1);
                        ++found;
                        ++a;
                        ++b;
                    }
                }
                if (found == 0) continue;
                // The two lower corners are credited once per pair with the whole count, which
                // saves atomic adds.
                add(u, found);
                add(v, found);
            }
        }
    });
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    auto triangles = allocate_algorithm_buffer<double>(bound, kNone, "triangle counts");
    if (!triangles) return algo_fail(std::move(triangles.error()));
    auto coefficients = allocate_algorithm_buffer<double>(bound, kNone, "clustering coefficients");
    if (!coefficients) return algo_fail(std::move(coefficients.error()));
    for (const NodeId u : nodes) {
        const std::uint64_t t = counter[u];
        // The set size is the number of distinct neighbours d, and d * (d - 1) / 2 pairs of them
        // could be linked. With d = 3 and t = 1 the coefficient is 1 / 3; below two neighbours
        // there is no pair, so it is 0 instead of a division by zero.
        const std::uint64_t d = sets->offsets[u + 1] - sets->offsets[u];
        (*triangles)[u] = static_cast<double>(t);
        (*coefficients)[u] = d >= 2 ? static_cast<double>(t) / (static_cast<double>(d * (d - 1)) * 0.5) : 0.0;
    }
    TwoNodeScores result;
    // The names must stay in the same order as the columns pushed below.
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
