/*
 * Supplies the graph form and the steps that the level-based community finders share.
 * run_level_finder turns the projection into a ModularityGraph over dense node indices, then calls
 * the given pass function repeatedly, scoring each result on that first graph. Inside a pass the
 * order is local_moving, renumber_by_first_appearance, then aggregate_graph, because aggregation
 * indexes its tables by dense community numbers. Both the first graph and the aggregates come out
 * of build_by_pieces, which fills them in parallel, while the moves and the scoring run on the
 * calling thread.
 */
#include "algorithms/community/modularity_graph.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "algorithms/community/entry_merger.h"
#include "algorithms/community/neighbors.h"

namespace pelmanor {

namespace {

// Stands for an id without an index and for a community not yet renumbered; build_modularity_graph
// refuses node counts that would let a real index reach it.
constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

// Builds one graph of `n` nodes piece by piece in parallel (the pieces are fixed, so they never depend
// on the workers): fill(i, merger) adds node i's entries, merged and appended to the node's piece.
template <typename Fill>
AlgoResult<ModularityGraph> build_by_pieces(std::uint32_t n, const Fill& fill) {
    ModularityGraph g;
    g.n = n;
    auto offsets = allocate_algorithm_buffer<std::uint64_t>(std::uint64_t{n} + 1, 0, "modularity graph offsets");
    if (!offsets) return algo_fail(std::move(offsets.error()));
    auto strength = allocate_algorithm_buffer<double>(n, 0.0, "modularity graph strengths");
    if (!strength) return algo_fail(std::move(strength.error()));
    g.offsets = std::move(*offsets);
    g.strength = std::move(*strength);
    // Rounds up so that a partly filled last piece is counted: with 4 nodes per piece, 10 nodes
    // would give (10 + 3) / 4 = 3 pieces, the last holding 2.
    const std::size_t pieces = (std::size_t{n} + kNodesPerEntryPiece - 1) / kNodesPerEntryPiece;
    // The pieces exist before the parallel loop starts, so no worker resizes the outer vector;
    // each piece is filled by a single worker.
    g.pieces.resize(pieces);
    // One merger per worker, its keys below n (node indices, or the communities of an aggregation).
    tbb::enumerable_thread_specific<EntryMerger> mergers([n] { return EntryMerger(n); });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& r) {
        EntryMerger& merger = mergers.local();
        for (std::size_t p = r.begin(); p < r.end(); ++p) {
            EntryPiece& piece = g.pieces[p];
            const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(n, (p + 1) * kNodesPerEntryPiece));
            for (auto i = static_cast<std::uint32_t>(p * kNodesPerEntryPiece); i < end; ++i) {
                const std::size_t before = piece.neighbour.size();
                // The merger still holds the entries of the node this worker handled before.
                merger.clear();
                fill(i, merger);
                merger.merge_into(piece.neighbour, piece.weight);
                // Stores only the entry count of node i, one place ahead. Tasks write different
                // slots, and the running sum after the loop turns the counts into positions.
                g.offsets[i + 1] = piece.neighbour.size() - before;
            }
            piece.neighbour.shrink_to_fit();
            piece.weight.shrink_to_fit();
        }
    });
    // Counts of 2, 0 and 3 become the offsets 0, 2, 2, 5, so node i's entries lie between offsets
    // i and i + 1. This has to be done before the entries are visited below.
    for (std::uint32_t i = 0; i < n; ++i) g.offsets[i + 1] += g.offsets[i];
    // Strengths and m on the calling thread, in index order.
    double strengths = 0.0;
    // Floating-point sums depend on the order of addition, so a fixed order gives the same
    // strengths for any number of workers.
    for (std::uint32_t i = 0; i < n; ++i) {
        double strength_sum = 0.0;
        g.for_each_entry(i, [&](std::uint32_t, double w) { strength_sum += w; });
        g.strength[i] = strength_sum;
        strengths += strength_sum;
    }
    // A relationship between two nodes is entered at both ends: a single one of weight 3 gives
    // strengths 3 and 3, and a total weight of 3.
    g.total_weight = 0.5 * strengths;
    return g;
}

AlgoError too_many_nodes(std::uint64_t n) {
    return AlgoError::other(fmt::format("cannot index {} nodes with 32-bit numbers", n));
}

}  // namespace

AlgoResult<LevelConfig> read_level_config(AlgoConfigMap config) {
    LevelConfig out;
    auto levels = config_get_integer(config, "maxLevels", 10);
    if (!levels) return algo_fail(algo_error_from_config(levels.error()));
    auto iterations = config_get_integer(config, "maxIterations", 10);
    if (!iterations) return algo_fail(algo_error_from_config(iterations.error()));
    auto tolerance = config_get_float(config, "tolerance", 0.0001);
    if (!tolerance) return algo_fail(algo_error_from_config(tolerance.error()));
    // Values go through without a range check; zero or negative limits are handled later by loops
    // that then do not run.
    out.max_levels = *levels;
    out.max_iterations = *iterations;
    out.tolerance = *tolerance;
    return out;
}

AlgoResult<ModularityGraph> build_modularity_graph(const AlgorithmGraph& graph, const std::vector<NodeId>& node_ids) {
    // Keeps every index below kNoIndex and makes the cast to 32 bits further down exact.
    if (node_ids.size() >= kNoIndex) return algo_fail(too_many_nodes(node_ids.size()));
    auto index = allocate_algorithm_buffer<std::uint32_t>(graph.node_id_bound(), kNoIndex, "node indices");
    if (!index) return algo_fail(std::move(index.error()));
    const std::uint32_t n = static_cast<std::uint32_t>(node_ids.size());
    for (std::uint32_t i = 0; i < n; ++i) (*index)[node_ids[i]] = i;
    const std::vector<std::uint32_t>& at = *index;
    const std::uint64_t bound = at.size();
    const bool unweighted = graph.is_unweighted();
    const bool undirected = graph.is_undirected();
    return build_by_pieces(n, [&](std::uint32_t i, EntryMerger& merger) {
        const NodeId u = node_ids[i];
        auto add = [&](NodeId v, double w) {
            // Drops neighbours outside the projection, which have no index.
            if (v < bound && at[v] != kNoIndex) merger.add(at[v], undirected_entry_weight(undirected, u, v, w));
        };
        if (unweighted) {
            auto out = graph.raw_out_edges(u);
            auto in = graph.raw_in_edges(u);
            if (out && in) {
                // Both directions go to the same merger, so a relationship from u to v is entered
                // at u through its outgoing edges and at v through its incoming ones.
                for (const AdjacencyEntry& e : *out) add(e.neighbor, 1.0);
                for (const AdjacencyEntry& e : *in) add(e.neighbor, 1.0);
                return;
            }
        }
        // Reached on a weighted projection, or when one of the raw edge lists is not available.
        graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId, double w) { add(v, w); });
        graph.for_each_in_neighbor(u, [&](NodeId v, EdgeId, double w) { add(v, w); });
    });
}

// Greedy sweep in index order that changes the partition in place, so a node sees the moves made
// before it in the same iteration. Communities may become empty and their numbers are not closed
// up, which is why callers renumber afterwards. On a timeout the partition keeps the moves made so
// far.
AlgoResult<void> local_moving(const ModularityGraph& graph, std::vector<std::uint32_t>& partition,
                              std::int64_t max_iterations) {
    const std::uint32_t n = graph.n;
    // Community numbers are below n: every partition handed in numbers its communities by node index
    // or densely.
    auto totals = allocate_algorithm_buffer<double>(n, 0.0, "community totals");
    if (!totals) return algo_fail(std::move(totals.error()));
    std::vector<double>& total = *totals;
    // total[c] is the summed strength of the members of c, kept in step with every move below.
    for (std::uint32_t i = 0; i < n; ++i) total[partition[i]] += graph.strength[i];
    if (max_iterations <= 0) return {};
    auto accumulators = allocate_algorithm_buffer<double>(n, 0.0, "community accumulators");
    if (!accumulators) return algo_fail(std::move(accumulators.error()));
    std::vector<double>& acc = *accumulators;
    // Only nodes whose neighbourhood changed are looked at again: every node in the first iteration, then
    // the neighbours of the nodes that moved.
    auto pending = allocate_algorithm_buffer<std::uint8_t>(n, 1, "nodes to look at");
    if (!pending) return algo_fail(std::move(pending.error()));
    std::vector<std::uint8_t>& look = *pending;
    std::vector<std::uint32_t> touched;
    touched.reserve(16);
    const double m = graph.total_weight;
    for (std::int64_t iteration = 0; iteration < max_iterations; ++iteration) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        bool moved = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!look[i]) continue;
            // Cleared before the node is judged, so a neighbour moving later can set it again.
            look[i] = 0;
            const std::uint32_t own = partition[i];
            double w_own = 0.0;
            graph.for_each_entry(i, [&](std::uint32_t t, double w) {
                // A self entry goes with the node wherever it moves, so it does not favour one
                // community over another.
                if (t == i) return;
                const std::uint32_t c = partition[t];
                // A zero sum is read as not seen yet. If weights cancel out or are zero, a
                // community may be listed twice, which changes nothing: it gets the same score
                // again, and that is not strictly greater.
                if (acc[c] == 0.0) touched.push_back(c);
                acc[c] += w;
                if (c == own) w_own += w;
            });
            // Without weight or neighbours there is nothing to gain, but the accumulators still
            // have to be zero for the next node.
            if (m <= 0.0 || touched.empty()) {
                for (std::uint32_t c : touched) acc[c] = 0.0;
                touched.clear();
                continue;
            }
            const double k = graph.strength[i];
            std::uint32_t best = own;
            // The score of staying is taken as if the node had already left its community: with
            // strengths 2 and 3 inside and k = 2, the total used is 5 - 2 = 3. This puts staying
            // and moving on the same footing.
            double best_score = graph.join_score(w_own, total[own] - k, k);
            for (std::uint32_t c : touched) {
                const double t = c == own ? total[own] - k : total[c];
                const double score = graph.join_score(acc[c], t, k);
                // Only a strictly better score moves the node, so a tie with its own community
                // leaves it there. Among other communities with equal scores the one met first in
                // the entries wins.
                if (score > best_score) {
                    best_score = score;
                    best = c;
                }
            }
            // Clearing just the touched sums keeps the cost tied to the node's entries instead of
            // n.
            for (std::uint32_t c : touched) acc[c] = 0.0;
            touched.clear();
            if (best != own) {
                total[own] -= k;
                total[best] += k;
                partition[i] = best;
                moved = true;
                // Neighbours with a higher index are looked at again in this same iteration, those
                // with a lower index in the next one.
                graph.for_each_entry(i, [&](std::uint32_t t, double) { look[t] = 1; });
                // A self entry would have flagged the node itself again.
                look[i] = 0;
            }
        }
        // An iteration without moves leaves no flag set, so further ones would find nothing to
        // look at.
        if (!moved) break;
    }
    return {};
}

// Rewrites the numbers as 0, 1, 2 and so on in the order they first occur, and returns how many
// there are: 3, 1, 3, 0 becomes 0, 1, 0, 2 and the answer is 3. Numbers must be below the length
// of the partition, as they index the table.
std::uint32_t renumber_by_first_appearance(std::vector<std::uint32_t>& partition) {
    // Numbers are below the node count, so a dense table maps them.
    std::vector<std::uint32_t> dense(partition.size(), kNoIndex);
    std::uint32_t next = 0;
    for (std::uint32_t& c : partition) {
        if (dense[c] == kNoIndex) dense[c] = next++;
        c = dense[c];
    }
    return next;
}

AlgoResult<ModularityGraph> aggregate_graph(const ModularityGraph& graph, const std::vector<std::uint32_t>& partition,
                                            std::uint32_t communities) {
    // Members of each community in ascending index order (a counting sort).
    std::vector<std::uint64_t> first(std::uint64_t{communities} + 1, 0);
    // Counts go one place ahead so that the sums turn them into start positions: the partition 0,
    // 1, 0 gives first = 0, 2, 3 and members = 0, 2, 1.
    for (std::uint32_t c : partition) ++first[c + 1];
    for (std::uint32_t c = 0; c < communities; ++c) first[c + 1] += first[c];
    std::vector<std::uint32_t> members(graph.n);
    {
        // A copy of the starts is advanced while filling, because first is still needed for the
        // member ranges.
        std::vector<std::uint64_t> fill(first.begin(), first.end() - 1);
        for (std::uint32_t i = 0; i < graph.n; ++i) members[fill[partition[i]]++] = i;
    }
    auto next = build_by_pieces(communities, [&](std::uint32_t c, EntryMerger& merger) {
        // Targets are replaced by their communities, so entries between members of c end up as a
        // self entry of c.
        for (std::uint64_t m = first[c]; m < first[c + 1]; ++m) {
            const std::uint32_t u = members[m];
            graph.for_each_entry(u, [&](std::uint32_t t, double w) { merger.add(partition[t], w * 0.5); });
        }
    });
    return next;
}

AlgoResult<std::vector<std::int64_t>> community_ids_by_smallest_member(const std::vector<NodeId>& node_ids,
                                                                       std::uint64_t bound,
                                                                       const std::vector<std::uint32_t>& partition) {
    auto ids = allocate_algorithm_buffer<std::int64_t>(bound, -1, "community ids");
    if (!ids) return algo_fail(std::move(ids.error()));
    // Indexed by community number, with -1 for a community not met yet. Nodes 4, 7 and 9 in
    // communities 0, 1 and 0 get the ids 4, 7 and 4; the second loop is needed because a smallest
    // member is certain only once all nodes are seen.
    std::vector<std::int64_t> smallest(node_ids.size(), -1);
    for (std::size_t j = 0; j < node_ids.size(); ++j) {
        std::int64_t& id = smallest[partition[j]];
        const auto node = static_cast<std::int64_t>(node_ids[j]);
        if (id == -1 || node < id) id = node;
    }
    for (std::size_t j = 0; j < node_ids.size(); ++j) (*ids)[node_ids[j]] = smallest[partition[j]];
    return ids;
}

// Sums, over the communities, the share of weight inside minus the squared share of strength. Two
// nodes joined by one relationship of weight 1 score 2/2 - 1 = 0 together and 2 * (0 - 0.25) =
// -0.5 apart.
double partition_modularity(const ModularityGraph& graph, const std::vector<std::uint32_t>& partition) {
    const double two_t = graph.total_weight + graph.total_weight;
    // An edgeless graph would otherwise divide by zero.
    if (two_t == 0.0) return 0.0;
    std::uint32_t largest = 0;
    for (std::uint32_t c : partition) largest = std::max(largest, c);
    std::vector<double> inside(std::uint64_t{largest} + 1, 0.0);
    std::vector<double> tot(std::uint64_t{largest} + 1, 0.0);
    for (std::uint32_t j = 0; j < graph.n; ++j) {
        const std::uint32_t c = partition[j];
        graph.for_each_entry(j, [&](std::uint32_t t, double w) {
            tot[c] += w;
            if (partition[t] == c) inside[c] += w;
        });
    }
    double q = 0.0;
    // The 64-bit counter can pass the largest 32-bit number, so the comparison always ends the
    // loop. Unused numbers add 0.
    for (std::uint64_t c = 0; c <= largest; ++c) {
        const double share = tot[c] / two_t;
        q += inside[c] / two_t - share * share;
    }
    return q;
}

AlgoResult<CommunityAssignment> run_level_finder(const AlgorithmGraph& graph, const LevelConfig& config,
                                                 LevelPassFn pass, bool summary) {
    const std::vector<NodeId> nodes = graph.node_ids();
    if (nodes.empty()) {
        auto none = allocate_algorithm_buffer<std::int64_t>(graph.node_id_bound(), -1, "community ids");
        if (!none) return algo_fail(std::move(none.error()));
        return CommunityAssignment{std::move(*none), {}};
    }
    auto built = build_modularity_graph(graph, nodes);
    if (!built) return algo_fail(std::move(built.error()));
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    // Every pass reads this one graph, so results of different passes are compared on the same
    // scale.
    const ModularityGraph& first = *built;

    std::vector<std::uint32_t> singletons(first.n);
    for (std::uint32_t i = 0; i < first.n; ++i) singletons[i] = i;
    auto initial = pass(first, std::move(singletons), config);
    if (!initial) return algo_fail(std::move(initial.error()));
    LevelPass best = std::move(*initial);
    best.modularity = partition_modularity(first, best.partition);
    for (int passes = 0; passes < kMaxFurtherPasses && config.max_levels > 0 && config.max_iterations > 0; ++passes) {
        // The pass gets a copy of the best partition, which has to survive in case the new one is
        // rejected.
        auto next = pass(first, best.partition, config);
        if (!next) return algo_fail(std::move(next.error()));
        next->modularity = partition_modularity(first, next->partition);
        // Written as a negation so that a NaN modularity also stops the loop and the earlier
        // result stays.
        if (!(next->modularity > best.modularity)) break;
        // Worked out before best is overwritten. With a tolerance of 0.0001, a rise from 0.41 to
        // 0.4105 is kept and allows another pass, while one to 0.41005 is kept but ends the
        // search.
        const bool enough = next->modularity - best.modularity > config.tolerance;
        best = std::move(*next);
        if (!enough) break;
    }

    auto ids = community_ids_by_smallest_member(nodes, graph.node_id_bound(), best.partition);
    if (!ids) return algo_fail(std::move(ids.error()));
    if (!summary) return CommunityAssignment{std::move(*ids), {}};
    return CommunityAssignment{std::move(*ids), {{"modularity", Value::floating(best.modularity)},
                                                 {"ranLevels", Value::integer(best.levels)}}};
}

}  // namespace pelmanor
