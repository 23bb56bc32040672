#pragma once
// The distinct nodes reachable from each input row's start node by walks of between `min_hops` and
// `max_hops` steps, without enumerating paths (the start itself, from one step up, only where the
// statement's paths may come back to it): one output row per reached node that carries the target
// label and passes the target filter, with the node in `to`. With global de-duplication a node is produced
// for the first input row that reaches it and passes the tests. A Null start node yields no rows. The rows
// of one input row come in ascending node id order.

#include <cstddef>
#include <cstdint>
#include <span>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class DistinctExpandOp final : public BufferedOperator {
  public:
    explicit DistinctExpandOp(const Plan& plan) : BufferedOperator(plan) {}

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;
};

// Levels of at least this many nodes are expanded on the shared worker pool, in chunks of this many nodes.
inline constexpr std::size_t kParallelFrontierNodes = 64;
inline constexpr std::size_t kFrontierChunkNodes = 32;

// Adds to `next` every neighbour of the level's nodes in the direction, through relationships the filter
// lets through. Large levels run on the pool; the set is the same either way. Fails on the query deadline
// (checked before the level and, on the pool, before each chunk) and on the graph's errors.
CypherResult<void> expand_frontier(const GraphView& graph, std::span<const NodeId> level, Direction direction,
                                   TypeIdFilter types, NodeIdSet& next);

// How many levels have gone to the pool in this process.
std::uint64_t parallel_frontier_levels();

// The nodes reached from `start` by a walk of exactly d steps for some d in [min_hops, max_hops]; the start
// itself when the minimum is 0.
CypherResult<NodeIdSet> reachable_by_walks(const GraphView& graph, NodeId start, std::uint64_t min_hops,
                                           std::uint64_t max_hops, Direction direction, TypeIdFilter types);

// The nodes reached from `start` by the paths of the path mode (0 trails, 1 walks, 2 no node twice) of
// between `min_hops` and `max_hops` steps: the start itself only where such a path comes back to it.
CypherResult<NodeIdSet> reachable_by_paths(const GraphView& graph, NodeId start, std::uint64_t min_hops,
                                           std::uint64_t max_hops, Direction direction, TypeIdFilter types,
                                           std::uint8_t path_mode);

// Whether the paths of the statement's path mode (see query_path_mode) lead from `start` back to it in one
// to `max_hops` steps, given that some walk does: walks always, paths that repeat no node never, and trails
// when a cycle through the start fits (each way round, a self-loop, two relationships to one neighbour, or
// two whose far ends meet away from the start).
CypherResult<bool> path_returns_to_start(const GraphView& graph, NodeId start, std::uint64_t max_hops,
                                         Direction direction, TypeIdFilter types, std::uint8_t path_mode);

}  // namespace pelmanor
