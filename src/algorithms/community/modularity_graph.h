#pragma once
// What the two level-based modularity optimisers (Louvain and Leiden) share: the level keys, the
// undirected weighted working graph of one level, the local-moving sweep, renumbering of a partition,
// aggregation of a partition into the next level's graph and the final community ids.
//
// The working graph holds, per node, its neighbour entries sorted by neighbour index with parallel
// relationships summed into one entry (a self entry allowed), its strength (the sum of its entries, its
// weighted degree) and the graph's total weight m (half the sum of the strengths). A self-loop stands as
// a self entry of twice its weight, so it adds 2 to its node's degree and counts once in m. Entry order
// decides ties in the sweep, so keeping it sorted makes every result independent of the worker count.
//
// The sweep ranks a node's candidate communities by the modularity gain of joining them (resolution 1):
// w_c * 2m - tot_c * k, the gain times (2m)^2 / 2, where w_c is the node's weight towards c, tot_c the
// total strength of c without the node and k the node's strength. A node moves only for a strictly
// better score; ties keep it where it is and otherwise go to the community touched first. Nothing here
// is random.

#include <cstdint>
#include <vector>

#include "algorithms/runtime/algo_config.h"
#include "algorithms/runtime/algorithm_graph.h"
#include "algorithms/runtime/community_writers.h"

namespace pelmanor {

struct LevelConfig {
    std::int64_t max_levels = 10;
    std::int64_t max_iterations = 10;
    double tolerance = 0.0001;  // the least modularity gain of a pass that lets another pass follow
};

// maxLevels (integer, 10), maxIterations (integer, 10), tolerance (float, an integer widened, 0.0001),
// in that order; the first key of the wrong kind is InvalidConfig with the configuration error's text.
AlgoResult<LevelConfig> read_level_config(AlgoConfigMap config);

// The entries of a run of consecutive nodes, node after node. The graph keeps its entries in the pieces
// they were built in, so that building never holds two copies of them.
struct EntryPiece {
    std::vector<std::uint32_t> neighbour;
    std::vector<double> weight;
};

inline constexpr std::uint32_t kNodesPerEntryPiece = 1024;

struct ModularityGraph {
    std::uint32_t n = 0;
    // n + 1 running entry counts: node i has offsets[i + 1] - offsets[i] entries, in piece
    // i / kNodesPerEntryPiece from position offsets[i] - offsets[first node of the piece].
    std::vector<std::uint64_t> offsets;
    std::vector<EntryPiece> pieces;
    std::vector<double> strength;
    double total_weight = 0.0;  // m: half the sum of the strengths

    // The score of joining a community: the modularity gain of the move times (2m)^2 / 2, for a node of
    // strength k with weight w towards a community whose members other than the node total tot.
    double join_score(double w, double tot, double k) const { return w * (total_weight + total_weight) - tot * k; }

    // Calls visit(neighbour, weight) for the entries of node i in order.
    template <typename Fn>
    void for_each_entry(std::uint32_t i, const Fn& visit) const {
        const std::uint32_t p = i / kNodesPerEntryPiece;
        const EntryPiece& piece = pieces[p];
        const std::uint64_t base = offsets[std::uint64_t{p} * kNodesPerEntryPiece];
        const std::uint64_t end = offsets[i + 1] - base;
        for (std::uint64_t e = offsets[i] - base; e < end; ++e) visit(piece.neighbour[e], piece.weight[e]);
    }
};

// The first level over the projection: node i is the i-th of `node_ids` (ascending, non-empty). Both
// visits of every node are read, so under NATURAL and REVERSE a relationship between two nodes adds its
// weight once to each end and a self-loop twice to its node's self entry; under UNDIRECTED everything
// adds twice that (the graph is scaled by 2, which changes no score's sign or order).
// Neighbours outside the projection are ignored. Fails only when the arrays cannot be had.
AlgoResult<ModularityGraph> build_modularity_graph(const AlgorithmGraph& graph, const std::vector<NodeId>& node_ids);

// Moves single nodes between communities while that improves their score, iterating over the nodes in
// index order until an iteration moves none or `max_iterations` have run (none for 0 or less); after
// the first iteration only the neighbours of nodes that moved are looked at again. The
// partition is updated in place and not renumbered. Cancelled "timeout" once the deadline has passed at
// the start of an iteration.
AlgoResult<void> local_moving(const ModularityGraph& graph, std::vector<std::uint32_t>& partition,
                              std::int64_t max_iterations);

// Renumbers the communities 0, 1, ... in order of first appearance by index; answers their count.
std::uint32_t renumber_by_first_appearance(std::vector<std::uint32_t>& partition);

// The graph with one node per community of a dense partition (K communities): every entry of every
// member adds half its weight between the two communities it joins, entries inside one community
// landing on its self entry.
AlgoResult<ModularityGraph> aggregate_graph(const ModularityGraph& graph, const std::vector<std::uint32_t>& partition,
                                            std::uint32_t communities);

// One id per node id below `bound`: the smallest node id of the projected node's community (the
// partition holds one community per projected node, by index), -1 for the ids not projected.
AlgoResult<std::vector<std::int64_t>> community_ids_by_smallest_member(const std::vector<NodeId>& node_ids,
                                                                       std::uint64_t bound,
                                                                       const std::vector<std::uint32_t>& partition);

// The textbook modularity of a partition of the graph's nodes: the sum over communities, in ascending
// number, of in_c / 2m - (tot_c / 2m)^2, where 2m is the sum of the strengths; 0.0 when 2m is 0.0.
double partition_modularity(const ModularityGraph& graph, const std::vector<std::uint32_t>& partition);

// What one pass of levels found: the partition of the first graph's nodes (dense), the levels it ran
// and the partition's modularity over the first graph.
struct LevelPass {
    std::vector<std::uint32_t> partition;
    std::int64_t levels = 0;
    double modularity = 0.0;
};

// Passes after the first, at most, in one run.
inline constexpr int kMaxFurtherPasses = 9;

// One pass of levels over the first graph, its first level's sweep starting from the given partition;
// answers its partition and levels (the modularity is filled in by the caller).
using LevelPassFn = AlgoResult<LevelPass> (*)(const ModularityGraph& first, std::vector<std::uint32_t> start,
                                              const LevelConfig& config);

// The run of a level-based finder. An empty projection answers every id -1 and no extra cell, the
// deadline not looked at. Otherwise the first graph is built, the deadline looked at, and `pass` runs
// first from singletons, then, while a pass raises the modularity, again from the partition of the pass
// before: nodes then move one by one out of the communities that later levels moved as a whole. A pass
// that gains no more than `tolerance` is kept but is the last; no further pass runs when no level or no
// sweep does. Every projected node gets the smallest node id of its community in the best pass; with
// `summary` the extra cells are that pass's `modularity` and `ranLevels`.
AlgoResult<CommunityAssignment> run_level_finder(const AlgorithmGraph& graph, const LevelConfig& config,
                                                 LevelPassFn pass, bool summary);

}  // namespace pelmanor
