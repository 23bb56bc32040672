#pragma once
// What the scorers of a stored partition (modularity, conductance) share: the `communityProperty` key,
// the reading of that node property into dense community numbers, one pass over the projected
// relationships that adds up per-community values, and the summary result they answer (no stream rows,
// one stats row, no write mode).
//
// Two nodes share a community exactly when their values are of one kind and equal: booleans, integers
// and strings by value, floats by bit pattern (0.0 and -0.0 differ, a NaN matches the same NaN), so the
// Int 1, the Float 1.0 and the String "1" are three communities. A node without the property, with a
// value of any other kind, or whose read fails is a community of its own.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/community/neighbors.h"
#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

inline constexpr std::uint32_t kNoCommunity = 0xffffffffu;

struct PropertyCommunities {
    std::vector<std::uint32_t> community_of;  // by node id; kNoCommunity for ids not projected
    std::uint32_t community_count = 0;
};

// The name under communityProperty: InvalidConfig "communityProperty is required" when absent, the
// wrong-type text (expected "string") for a value of another kind, NULL included.
AlgoResult<std::string> read_community_property_config(AlgoConfigMap config);

// Numbers the communities of the projected nodes (`node_ids`, ascending) by first appearance, reading
// the property on the calling thread.
AlgoResult<PropertyCommunities> read_property_communities(const AlgorithmGraph& graph,
                                                          const std::vector<NodeId>& node_ids,
                                                          std::string_view property);

// Two per-community sums and a total gathered over the projected relationships.
struct CommunityFold {
    std::vector<double> first;
    std::vector<double> second;
    double total = 0.0;
};

// The pieces the relationship pass is split into: a fixed number for the graph's size (never the
// worker count), fewer when the communities are many, so the per-piece arrays stay within a few words
// per node.
std::size_t fold_piece_count(std::size_t nodes, std::uint32_t communities);

// Walks the outgoing visit of every projected node (the store's list with weight 1.0 when the graph is
// unweighted and gives it), and for every relationship to a projected neighbour calls
// step(fold, community of the node, community of the neighbour, half the weight) and adds that half
// to the total. Under UNDIRECTED, which meets every other relationship from both of its ends, a
// self-loop's weight counts twice. Pieces run in parallel with their own sums, added together pairwise in a fixed order.
template <typename Step>
AlgoResult<CommunityFold> fold_outgoing_relationships(const AlgorithmGraph& graph, const std::vector<NodeId>& node_ids,
                                                      const PropertyCommunities& communities, const Step& step) {
    const std::size_t pieces = fold_piece_count(node_ids.size(), communities.community_count);
    std::vector<CommunityFold> parts(pieces);
    for (CommunityFold& part : parts) {
        auto first = allocate_algorithm_buffer<double>(communities.community_count, 0.0, "community sums");
        if (!first) return algo_fail(std::move(first.error()));
        auto second = allocate_algorithm_buffer<double>(communities.community_count, 0.0, "community sums");
        if (!second) return algo_fail(std::move(second.error()));
        part.first = std::move(*first);
        part.second = std::move(*second);
    }
    const bool unweighted = graph.is_unweighted();
    const bool undirected = graph.is_undirected();
    const std::uint32_t* community_of = communities.community_of.data();
    const std::uint64_t bound = communities.community_of.size();
    const std::size_t n = node_ids.size();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& r) {
        for (std::size_t p = r.begin(); p < r.end(); ++p) {
            CommunityFold& part = parts[p];
            auto met = [&](std::uint32_t cu, NodeId v, double w) {
                if (v >= bound || community_of[v] == kNoCommunity) return;
                const double x = w * 0.5;
                step(part, cu, community_of[v], x);
                part.total += x;
            };
            const std::size_t end = n * (p + 1) / pieces;
            for (std::size_t k = n * p / pieces; k < end; ++k) {
                const NodeId u = node_ids[k];
                const std::uint32_t cu = community_of[u];
                if (unweighted) {
                    if (auto raw = graph.raw_out_edges(u)) {
                        for (const AdjacencyEntry& e : *raw) met(cu, static_cast<NodeId>(e.neighbor), 1.0);
                        continue;
                    }
                }
                graph.for_each_out_neighbor(
                    u, [&](NodeId v, EdgeId, double w) { met(cu, v, undirected_entry_weight(undirected, u, v, w)); });
            }
        }
    });
    for (std::size_t stride = 1; stride < pieces; stride *= 2)
        for (std::size_t left = 0; left + stride < pieces; left += 2 * stride) {
            CommunityFold& into = parts[left];
            CommunityFold& from = parts[left + stride];
            for (std::size_t c = 0; c < into.first.size(); ++c) {
                into.first[c] += from.first[c];
                into.second[c] += from.second[c];
            }
            into.total += from.total;
            from = CommunityFold();
        }
    return std::move(parts.front());
}

// The scored summary of a stored partition: named statistics.
struct PartitionSummary {
    Value::Map cells;
};

template <>
struct ResultWriters<PartitionSummary> {
    // Stream mode answers no rows and no columns.
    static AlgoRows stream(const PartitionSummary&, const RequestedColumns&) { return AlgoRows{}; }
    static AlgoRows stats(const PartitionSummary& r, double ms) { return summary_stats_row(r.cells, ms); }
    // The entries carry no write mode; the runtime refuses it before a run.
    static AlgoResult<WriteCounts> write(const PartitionSummary&, GraphView&, std::string_view) {
        return algo_fail(AlgoError::other("a partition score is not written back"));
    }
    static AlgoRows write_row(const PartitionSummary& r, const WriteCounts& c, double ms, double wms) {
        return summary_write_row(r.cells, c, ms, wms);
    }
};

// The stream and stats entries of a partition scorer whose computation takes the property name.
AlgorithmEntries partition_score_entries(AlgoResult<PartitionSummary> (*compute)(const AlgorithmGraph&,
                                                                                 const std::string&));

}  // namespace pelmanor
