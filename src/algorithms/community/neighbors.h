#pragma once
// Neighbour walks shared by the community algorithms: the store's own adjacency of a node, or the
// contiguous neighbour ids of an in-memory copy, when the graph gives them (no visitor call per
// relationship), the projection's visit otherwise.

#include "algorithms/runtime/algorithm_graph.h"

namespace pelmanor {

// The weight an entry of a visit counts with in a walk that reads the projection as undirected. Under
// UNDIRECTED every relationship between two nodes is met twice as often as under NATURAL, but a self-loop
// only as often; counting the loop's entry twice keeps it worth two of its node's degree, as the other
// orientations (and the textbook undirected degree) count it, so that every orientation scores alike.
inline double undirected_entry_weight(bool undirected, NodeId node, NodeId neighbour, double w) {
    return undirected && node == neighbour ? w + w : w;
}

// Calls keep_going(neighbour) for every neighbour of the outgoing visit of u, in adjacency order, until
// it answers false.
template <typename Fn>
void for_each_out_neighbor_id(const AlgorithmGraph& graph, NodeId u, const Fn& keep_going) {
    if (auto raw = graph.raw_out_edges(u)) {
        for (const AdjacencyEntry& e : *raw)
            if (!keep_going(static_cast<NodeId>(e.neighbor))) return;
        return;
    }
    if (auto ids = graph.out_neighbor_ids(u)) {
        for (std::uint32_t v : *ids)
            if (!keep_going(static_cast<NodeId>(v))) return;
        return;
    }
    bool going = true;
    graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId, double) {
        if (going) going = keep_going(v);
    });
}

// Calls visit(neighbour) for every neighbour of the outgoing visit of u and then of its incoming visit.
template <typename Fn>
void for_each_both_neighbor_id(const AlgorithmGraph& graph, NodeId u, const Fn& visit) {
    auto out = graph.raw_out_edges(u);
    auto in = graph.raw_in_edges(u);
    if (out && in) {
        for (const AdjacencyEntry& e : *out) visit(static_cast<NodeId>(e.neighbor));
        for (const AdjacencyEntry& e : *in) visit(static_cast<NodeId>(e.neighbor));
        return;
    }
    auto out_ids = graph.out_neighbor_ids(u);
    auto in_ids = graph.in_neighbor_ids(u);
    if (out_ids && in_ids) {
        for (std::uint32_t v : *out_ids) visit(static_cast<NodeId>(v));
        for (std::uint32_t v : *in_ids) visit(static_cast<NodeId>(v));
        return;
    }
    graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId, double) { visit(v); });
    graph.for_each_in_neighbor(u, [&](NodeId v, EdgeId, double) { visit(v); });
}

}  // namespace pelmanor
