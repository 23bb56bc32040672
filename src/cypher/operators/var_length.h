#pragma once
// The paths of a variable-length relationship pattern: every path from a start node that follows
// relationships of the allowed types in a direction and has between a minimum and a maximum number of hops.
// The search is a depth-first walk over an explicit stack that can be paused after any path, so callers
// pull paths one at a time and stop when they have enough.
//
// Uniqueness along one path follows the statement's path mode: 0, no relationship twice; 1, no
// restriction; 2, neither a relationship nor a node twice (the start node counts as on the path).
// Relationships in the excluded set (those a row already binds) are never walked. With both directions a
// self-loop is listed once each way; it is walked once per step.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/id_hash.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

struct VarLengthSpec {
    Direction direction = Direction::Outgoing;
    std::uint64_t min_hops = 1;
    std::optional<std::uint64_t> max_hops;  // none: no upper bound
    std::uint8_t path_mode = 0;
};

// The hop range of a pattern as the search reads it: minimum 1 when absent, no maximum when absent. A
// pattern without an upper bound under path mode 1 (repeats allowed) would never end on a cycle and is
// refused with a Semantic error.
CypherResult<VarLengthSpec> var_length_spec(Direction direction, std::optional<std::uint32_t> min_hops,
                                            std::optional<std::uint32_t> max_hops, std::uint8_t path_mode);

class VarLengthSearch {
  public:
    // Starts a search from `start`. Type names never interned match nothing; an empty list matches every
    // type. The excluded set is copied.
    VarLengthSearch(const GraphView& graph, NodeId start, std::span<const std::string> types,
                    const VarLengthSpec& spec, const EdgeIdSet& excluded);

    // Moves to the next path; false at the end. Paths come depth first, a path before its extensions, and
    // the steps out of one node in reverse order of the graph's listing. Checks the query deadline every
    // 1024 steps.
    CypherResult<bool> advance();

    // The current path (valid after advance answered true): its relationships in walking order, each as
    // seen from the node it leaves, and the node it ends at.
    std::span<const AdjacentEdgeRecord> path() const { return path_; }
    NodeId end() const { return path_.empty() ? start_ : path_.back().neighbor; }

  private:
    struct Level {
        std::vector<AdjacentEdgeRecord> steps;
        std::size_t remaining = 0;  // steps[0 .. remaining) are still to be tried, from the back
    };
    // A new empty level on top of the stack (reusing the storage of one left before).
    Level& open_level();
    // Lists the steps out of `node` into a new level.
    CypherResult<void> push_level(NodeId node);
    bool allowed(const AdjacentEdgeRecord& step) const;
    void take(const AdjacentEdgeRecord& step);
    void undo();

    const GraphView& graph_;
    NodeId start_;
    VarLengthSpec spec_;
    std::optional<std::vector<InternId>> type_ids_;  // none: every type
    EdgeIdSet excluded_;
    std::vector<AdjacentEdgeRecord> path_;
    EdgeIdSet path_edges_;
    NodeIdSet path_nodes_;
    // The levels of the walk: the first depth_ are in use; the rest keep their storage for reuse.
    std::vector<Level> levels_;
    std::size_t depth_ = 0;
    bool started_ = false;
    std::uint64_t steps_taken_ = 0;
};

}  // namespace pelmanor
