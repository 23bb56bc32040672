#pragma once
// The searches behind shortest-path patterns: one shortest path by a breadth-first search from both ends,
// all shortest paths, the k shortest simple paths (Yen's method) and the paths of the k shortest lengths.
// Paths are lists of relationship ids in walking order from the start node. Every search reads the graph
// through a SearchStepSource, which applies the pattern's direction, types and relationship test.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/id_hash.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

using EdgePath = std::vector<EdgeId>;

struct SearchStep {
    EdgeId edge = 0;
    NodeId neighbor = 0;
};

// The relationships a search may walk out of a node.
class SearchStepSource {
  public:
    // True when the relationship may be walked; an error ends the search.
    using EdgeTest = std::function<CypherResult<bool>(EdgeId)>;

    // `types` none: every type; a set (possibly empty): only those. `test` may be empty.
    SearchStepSource(const GraphView& graph, Direction direction, std::optional<InternIdSet> types,
                     EdgeTest test)
        : graph_(graph), direction_(direction), types_(std::move(types)), test_(std::move(test)) {}

    const GraphView& graph() const { return graph_; }
    Direction direction() const { return direction_; }
    // The steps out of `node`, forwards (in the pattern's direction) or backwards, in the graph's order.
    // Checks the query deadline every 1024 nodes listed.
    CypherResult<void> steps(NodeId node, bool backwards, std::vector<SearchStep>& out) const;

  private:
    const GraphView& graph_;
    Direction direction_;
    std::optional<InternIdSet> types_;
    EdgeTest test_;
    mutable std::uint64_t listed_ = 0;
};

// One shortest path from start to a different end of at most `max_hops` relationships.
CypherResult<std::optional<EdgePath>> shortest_path_bidirectional(const SearchStepSource& src, NodeId start,
                                                                  NodeId end, std::uint64_t max_hops);

// Every shortest path of at most `max_hops` relationships. When the shortest distance is below `min_hops`,
// `shortest_below_min` is set and no path is returned.
CypherResult<std::vector<EdgePath>> all_shortest_paths(const SearchStepSource& src, NodeId start, NodeId end,
                                                       std::uint64_t min_hops, std::uint64_t max_hops,
                                                       bool* shortest_below_min = nullptr);

// One shortest path of between `min_hops` and `max_hops` relationships that walks none of the excluded
// relationships and visits none of the excluded nodes.
CypherResult<std::optional<EdgePath>> shortest_path_avoiding(const SearchStepSource& src, NodeId start,
                                                             NodeId end, std::uint64_t min_hops,
                                                             std::uint64_t max_hops,
                                                             const EdgeIdSet& excluded_edges,
                                                             const NodeIdSet& excluded_nodes);

// Up to k shortest simple paths of at least `min_hops` and at most `cap` relationships, shortest first.
CypherResult<std::vector<EdgePath>> k_shortest_paths(const SearchStepSource& src, NodeId start, NodeId end,
                                                     std::uint64_t k, std::uint64_t min_hops,
                                                     std::uint64_t cap);

// Every path without a repeated relationship whose length is one of the k smallest lengths (at least
// `min_hops`, at most `cap`) found between start and end, shortest length first; a zero-length path never.
CypherResult<std::vector<EdgePath>> shortest_path_groups(const SearchStepSource& src, NodeId start,
                                                         NodeId end, std::uint64_t k, std::uint64_t min_hops,
                                                         std::uint64_t cap);

// The nodes a path passes, the start first: one more than its relationships.
CypherResult<std::vector<NodeId>> path_node_ids(const GraphView& graph, NodeId start, std::span<const EdgeId> path,
                                                Direction direction);

// The node reached by walking the relationship from `current`.
NodeId walk_edge(NodeId source, NodeId target, NodeId current, Direction direction);

}  // namespace pelmanor
