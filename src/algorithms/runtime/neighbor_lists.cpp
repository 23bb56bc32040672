/*
 * Turns an algorithm graph into sorted, duplicate-free neighbour lists held in two flat arrays. A
 * first parallel pass gathers and sorts the neighbours piece by piece and records the length of
 * each list; running sums then turn the lengths into offsets, and a second parallel pass copies
 * the pieces into place. Since a piece is copied as one block, the node list must be ascending,
 * free of repeats and below the graph's id bound.
 */
#include "algorithms/runtime/neighbor_lists.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

namespace pelmanor {

namespace {

constexpr std::size_t kNodesPerPiece = 1024;

// Appends the neighbour ids of u along the orientation, self-loops left out.
void collect_neighbors(const AlgorithmGraph& graph, NodeId u, Orientation orientation,
                       std::vector<std::uint32_t>& out) {
    auto keep = [&](NodeId v) {
        if (v != u) out.push_back(static_cast<std::uint32_t>(v));
    };
    auto raw_out = graph.raw_out_edges(u);
    auto raw_in = graph.raw_in_edges(u);
    // With either span missing, the visiting methods below supply the neighbours instead. Repeats
    // may arrive on both paths; the caller sorts and drops them.
    if (raw_out && raw_in) {
        if (orientation != Orientation::Reverse)
            for (const AdjacencyEntry& e : *raw_out) keep(static_cast<NodeId>(e.neighbor));
        if (orientation != Orientation::Natural)
            for (const AdjacencyEntry& e : *raw_in) keep(static_cast<NodeId>(e.neighbor));
        return;
    }
    if (orientation == Orientation::Reverse) {
        graph.for_each_in_neighbor(u, [&](NodeId v, EdgeId, double) { keep(v); });
        return;
    }
    graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId, double) { keep(v); });
    if (orientation == Orientation::Undirected)
        graph.for_each_in_neighbor(u, [&](NodeId v, EdgeId, double) { keep(v); });
}

}  // namespace

// Each piece of the node list sorts its nodes' neighbours into a list of its own; the pieces are then
// laid out one after another.
AlgoResult<NeighborLists> build_neighbor_lists(const AlgorithmGraph& graph, const std::vector<NodeId>& nodes,
                                               Orientation orientation) {
    const std::uint64_t bound = graph.node_id_bound();
    // Rounds up: 1025 nodes give two pieces, the second with a single node, and an empty node list
    // gives none.
    const std::size_t pieces = (nodes.size() + kNodesPerPiece - 1) / kNodesPerPiece;
    std::vector<std::vector<std::uint32_t>> piece_ids(pieces);
    auto offsets = allocate_algorithm_buffer<std::uint64_t>(bound + 1, 0, "neighbour list offsets");
    if (!offsets) return algo_fail(std::move(offsets.error()));
    std::uint64_t* size = offsets->data() + 1;  // first the size of each list, later the running sums
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& r) {
        std::vector<std::uint32_t> scratch;
        for (std::size_t p = r.begin(); p < r.end(); ++p) {
            std::vector<std::uint32_t>& out = piece_ids[p];
            const std::size_t end = std::min(nodes.size(), (p + 1) * kNodesPerPiece);
            for (std::size_t k = p * kNodesPerPiece; k < end; ++k) {
                const NodeId u = nodes[k];
                scratch.clear();
                collect_neighbors(graph, u, orientation, scratch);
                std::sort(scratch.begin(), scratch.end());
                scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
                // Pieces hold different nodes, so no two tasks write the same slot and no lock is
                // needed.
                size[u] = scratch.size();
                out.insert(out.end(), scratch.begin(), scratch.end());
            }
        }
    });
    std::uint64_t* off = offsets->data();
    // Lengths 2, 0, 3 stand here as 0, 2, 0, 3 and become 0, 2, 2, 5, so node 2 owns entries 2 to
    // 4.
    for (std::uint64_t v = 0; v < bound; ++v) off[v + 1] += off[v];
    auto ids = allocate_algorithm_buffer<std::uint32_t>(off[bound], 0, "neighbour lists");
    if (!ids) return algo_fail(std::move(ids.error()));
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& r) {
        for (std::size_t p = r.begin(); p < r.end(); ++p) {
            if (piece_ids[p].empty()) continue;
            // Ids missing from the node list have length 0, so the lists of a piece lie side by
            // side from the offset of its first node.
            std::copy(piece_ids[p].begin(), piece_ids[p].end(), ids->data() + off[nodes[p * kNodesPerPiece]]);
            // Swapping with an empty vector releases the piece's memory at once, where clear()
            // would keep the capacity.
            std::vector<std::uint32_t>().swap(piece_ids[p]);
        }
    });
    return NeighborLists{std::move(*offsets), std::move(*ids)};
}

}  // namespace pelmanor
