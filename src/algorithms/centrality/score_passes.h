#pragma once
// What the power-iteration centralities (PageRank, ArticleRank, eigenvector, HITS) share: the membership
// bytes of a projection, neighbour sums that read the store's contiguous span when the projection offers
// one, and parallel passes over the node id slots cut into fixed ranges.
//
// A pass hands each fixed range of slots to one worker and keeps one partial sum per range; the partials
// are added in range order on the calling thread. The ranges do not depend on the number of workers, so
// every sum, and with it every score, is the same bit for bit whatever the pool's size.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "algorithms/runtime/algorithm_graph.h"
#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

// Slots per range of a pass.
inline constexpr std::uint64_t kScoreSlotsPerRange = 4096;

// One byte per node id slot, 1 for the nodes of the projection; filled on the worker pool.
AlgoResult<std::vector<std::uint8_t>> projection_membership(const AlgorithmGraph& graph);

// Calls body(first, last) for every fixed range of [0, slots) on the worker pool and answers the K sums
// of the K partial values it returns (a std::array<double, K>), each added in range order.
template <std::size_t K, typename Body>
std::array<double, K> ranged_sums(std::uint64_t slots, Body&& body) {
    const std::uint64_t ranges = (slots + kScoreSlotsPerRange - 1) / kScoreSlotsPerRange;
    std::vector<std::array<double, K>> partial(ranges);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, ranges, 1), [&](const tbb::blocked_range<std::uint64_t>& r) {
        for (std::uint64_t k = r.begin(); k < r.end(); ++k) {
            const std::uint64_t first = k * kScoreSlotsPerRange;
            partial[k] = body(first, std::min(slots, first + kScoreSlotsPerRange));
        }
    });
    std::array<double, K> total{};
    for (const auto& p : partial)
        for (std::size_t i = 0; i < K; ++i) total[i] += p[i];
    return total;
}

// One sum: body answers a double.
template <typename Body>
double ranged_sum(std::uint64_t slots, Body&& body) {
    return ranged_sums<1>(slots, [&](std::uint64_t first, std::uint64_t last) {
        return std::array<double, 1>{body(first, last)};
    })[0];
}

// Like ranged_sum, for a pass that sums nothing.
template <typename Body>
void ranged_pass(std::uint64_t slots, Body&& body) {
    ranged_sum(slots, [&](std::uint64_t first, std::uint64_t last) {
        body(first, last);
        return 0.0;
    });
}

// The sum, from 0.0, of term(u) over the source u of every relationship entering p, in the order the
// graph hands them out.
template <typename Term>
double sum_over_in_neighbors(const AlgorithmGraph& graph, NodeId p, Term&& term) {
    double sum = 0.0;
    if (auto span = graph.raw_in_edges(p)) {
        for (const AdjacencyEntry& e : *span) sum += term(static_cast<NodeId>(e.neighbor));
        return sum;
    }
    if (auto ids = graph.in_neighbor_ids(p)) {
        for (std::uint32_t u : *ids) sum += term(static_cast<NodeId>(u));
        return sum;
    }
    graph.for_each_in_neighbor(p, [&](NodeId u, EdgeId, double) { sum += term(u); });
    return sum;
}

// The same over the target of every relationship leaving p.
template <typename Term>
double sum_over_out_neighbors(const AlgorithmGraph& graph, NodeId p, Term&& term) {
    double sum = 0.0;
    if (auto span = graph.raw_out_edges(p)) {
        for (const AdjacencyEntry& e : *span) sum += term(static_cast<NodeId>(e.neighbor));
        return sum;
    }
    if (auto ids = graph.out_neighbor_ids(p)) {
        for (std::uint32_t w : *ids) sum += term(static_cast<NodeId>(w));
        return sum;
    }
    graph.for_each_out_neighbor(p, [&](NodeId w, EdgeId, double) { sum += term(w); });
    return sum;
}

// Calls visit(t) for the target of every relationship leaving u, in the order the graph hands them out.
template <typename Visit>
void visit_out_neighbors(const AlgorithmGraph& graph, NodeId u, Visit&& visit) {
    if (auto span = graph.raw_out_edges(u)) {
        for (const AdjacencyEntry& e : *span) visit(static_cast<NodeId>(e.neighbor));
        return;
    }
    if (auto ids = graph.out_neighbor_ids(u)) {
        for (std::uint32_t t : *ids) visit(static_cast<NodeId>(t));
        return;
    }
    graph.for_each_out_neighbor(u, [&](NodeId t, EdgeId, double) { visit(t); });
}

// `maxIterations` (integer, the given default) and then `tolerance` (float, 1e-7), as the power
// iterations read them.
struct IterationKeys {
    std::int64_t max_iterations = 0;
    double tolerance = 1e-7;
};
AlgoResult<IterationKeys> parse_iteration_keys(AlgoConfigMap config, std::int64_t default_iterations);

// B NaN slots with slot v = values[v] for every listed id v.
AlgoResult<NodeScores> scores_of_members(const std::vector<double>& values, const std::vector<NodeId>& ids,
                                         std::uint64_t bound);

// Sets the slots whose membership byte is 0 to NaN, on the worker pool: turns a working vector indexed by
// node id into the scores of a result.
void mark_unscored(std::vector<double>& values, const std::uint8_t* member);

// B NaN slots: the result of a run over a graph without nodes.
AlgoResult<NodeScores> unscored_slots(std::uint64_t bound);

}  // namespace pelmanor
