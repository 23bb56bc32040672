/*
 * Computes the core value of every projected node by peeling nodes in ascending order of remaining
 * degree. Neighbour entries are first copied into flat arrays, in parallel; a counting sort then
 * orders the nodes by degree, and a single sequential pass peels them, moving each affected
 * neighbour down one bucket in constant time. The peeling relies on the order, the positions, the
 * bucket starts and the degrees agreeing after every move.
 */
#include "algorithms/community/k_core.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include "algorithms/community/neighbors.h"

namespace pelmanor {

namespace {

// Grain size of the parallel passes; it affects only how work is shared out, as each node writes
// its own slots.
constexpr std::size_t kCoreNodesPerPiece = 2048;

// Neighbour entries of every projected node, in one array, by position in the node list.
struct EntryLists {
    // The entries of node k are those from offsets[k] up to, but not including, offsets[k + 1].
    std::vector<std::uint64_t> offsets;  // nodes + 1
    std::vector<std::uint32_t> entries;
};

// Visits the neighbours twice, once to count and once to fill, so the entry array is allocated at
// its exact size. Both visits must yield the same neighbours, or a node would write into the next
// one's range.
AlgoResult<EntryLists> collect_entries(const AlgorithmGraph& graph, const std::vector<NodeId>& nodes) {
    const std::size_t n = nodes.size();
    auto offsets = allocate_algorithm_buffer<std::uint64_t>(n + 1, 0, "neighbour offsets");
    if (!offsets) return algo_fail(std::move(offsets.error()));
    std::uint64_t* off = offsets->data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kCoreNodesPerPiece), [&](const auto& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) {
            const NodeId u = nodes[k];
            std::uint64_t count = 0;
            // Self-loops are left out here and in the fill below, so they never raise a node's
            // degree.
            for_each_both_neighbor_id(graph, u, [&](NodeId v) { count += v != u ? 1 : 0; });
            // Stored one place on, so that the running sum turns counts into starts: counts 3, 2,
            // 2, 1 become offsets 0, 3, 5, 7, 8.
            off[k + 1] = count;
        }
    });
    for (std::size_t k = 0; k < n; ++k) off[k + 1] += off[k];
    auto entries = allocate_algorithm_buffer<std::uint32_t>(off[n], 0, "neighbour entries");
    if (!entries) return algo_fail(std::move(entries.error()));
    std::uint32_t* out = entries->data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kCoreNodesPerPiece), [&](const auto& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) {
            const NodeId u = nodes[k];
            std::uint64_t at = off[k];
            for_each_both_neighbor_id(graph, u, [&](NodeId v) {
                if (v != u) out[at++] = static_cast<std::uint32_t>(v);
            });
        }
    });
    return EntryLists{std::move(*offsets), std::move(*entries)};
}

// The run functions and the entries all take this reader, so every way in ends at k_core_compute.
OwnConfigReader<CommunityAssignment> k_core_reader() {
    return without_own_config<CommunityAssignment>(k_core_compute);
}

}  // namespace

AlgoResult<CommunityAssignment> k_core_compute(const AlgorithmGraph& graph) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> nodes = graph.node_ids();
    // Ids outside the projection keep -1, which no core value can equal.
    auto core = allocate_algorithm_buffer<std::int64_t>(bound, -1, "core values");
    if (!core) return algo_fail(std::move(core.error()));
    if (nodes.empty()) return CommunityAssignment{std::move(*core), {}, false};
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    auto lists = collect_entries(graph, nodes);
    if (!lists) return algo_fail(std::move(lists.error()));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));

    // Positions in the node list stand for the nodes; entries hold node ids, so map them back.
    const std::size_t n = nodes.size();
    auto slot = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "node positions");
    if (!slot) return algo_fail(std::move(slot.error()));
    for (std::size_t k = 0; k < n; ++k) (*slot)[nodes[k]] = static_cast<std::uint32_t>(k);

    // The current degree of each node, the nodes ordered by it (vert), each node's place in that order
    // (pos) and where each degree's bucket starts (bin): moving a node one bucket down swaps it with
    // the first node of its bucket and moves the bucket's start one place on.
    const std::uint64_t* off = lists->offsets.data();
    const std::uint32_t* entry = lists->entries.data();
    auto degree = allocate_algorithm_buffer<std::uint64_t>(n, 0, "current degrees");
    if (!degree) return algo_fail(std::move(degree.error()));
    std::uint64_t max_degree = 0;
    for (std::size_t k = 0; k < n; ++k) {
        (*degree)[k] = off[k + 1] - off[k];
        max_degree = std::max(max_degree, (*degree)[k]);
    }
    // One bucket per degree from 0 to the maximum, hence the extra slot; with only isolated nodes
    // there is a single bucket.
    auto bin = allocate_algorithm_buffer<std::uint64_t>(max_degree + 1, 0, "degree buckets");
    if (!bin) return algo_fail(std::move(bin.error()));
    auto vert = allocate_algorithm_buffer<std::uint32_t>(n, 0, "peeling order");
    if (!vert) return algo_fail(std::move(vert.error()));
    auto pos = allocate_algorithm_buffer<std::uint32_t>(n, 0, "peeling positions");
    if (!pos) return algo_fail(std::move(pos.error()));
    std::uint64_t* deg = degree->data();
    std::uint64_t* start = bin->data();
    for (std::size_t k = 0; k < n; ++k) ++start[deg[k]];
    std::uint64_t sum = 0;
    // Counts become bucket starts. A triangle with one extra node hanging off a corner has degrees
    // 3, 2, 2, 1, so counts 0, 1, 2, 1 become starts 0, 0, 1, 3.
    for (std::uint64_t d = 0; d <= max_degree; ++d) {
        const std::uint64_t size = start[d];
        start[d] = sum;
        sum += size;
    }
    for (std::size_t k = 0; k < n; ++k) {
        (*pos)[k] = static_cast<std::uint32_t>(start[deg[k]]++);
        (*vert)[(*pos)[k]] = static_cast<std::uint32_t>(k);
    }
    // Placing the nodes pushed each start to the end of its bucket, which is where the next bucket
    // begins; shifting by one restores the starts. In the example 0, 1, 3, 4 goes back to 0, 0, 1,
    // 3.
    for (std::uint64_t d = max_degree; d > 0; --d) start[d] = start[d - 1];
    start[0] = 0;

    // Peel in ascending order of current degree; a node's degree at its turn is its core value. The
    // deadline is looked at whenever a level is finished (levels without nodes need no look of their
    // own).
    std::uint64_t level = 0;
    // In the example the hanging node is peeled first with core 1, which lowers its neighbour from
    // 3 to 2; the triangle's nodes then all get 2.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = (*vert)[i];
        if (level < deg[v]) {
            if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
            level = deg[v];
        }
        (*core)[nodes[v]] = static_cast<std::int64_t>(deg[v]);
        for (std::uint64_t e = off[v]; e < off[v + 1]; ++e) {
            const std::uint32_t u = (*slot)[entry[e]];
            // Such a neighbour is already peeled or belongs to the current level, and its degree
            // must not sink below that level. For the others, the bucket start lies beyond place
            // i, so the swap never disturbs peeled nodes.
            if (deg[u] <= deg[v]) continue;
            const std::uint64_t du = deg[u];
            const std::uint32_t pu = (*pos)[u];
            const std::uint32_t pw = static_cast<std::uint32_t>(start[du]);
            const std::uint32_t w = (*vert)[pw];
            if (u != w) {
                (*pos)[u] = pw;
                (*vert)[pu] = w;
                (*pos)[w] = pu;
                (*vert)[pw] = u;
            }
            // Bucket du - 1 ends where bucket du starts, so advancing the start hands u's new
            // place to the lower bucket; the degree must drop with it to keep the order valid.
            ++start[du];
            --deg[u];
        }
    }
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    return CommunityAssignment{std::move(*core), {}, false};
}

AlgoResult<AlgoRows> k_core_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                     const RequestedColumns& requested) {
    return run_live_algorithm<CommunityAssignment>(config, graph, mode, requested, k_core_reader());
}

AlgoResult<AlgoRows> k_core_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                         const RequestedColumns& requested) {
    return run_algorithm_on_graph<CommunityAssignment>(config, graph, mode, requested, k_core_reader());
}

AlgorithmEntries k_core_entries() { return algorithm_entries<CommunityAssignment>(k_core_reader()); }

}  // namespace pelmanor
