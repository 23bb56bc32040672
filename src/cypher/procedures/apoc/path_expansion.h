#pragma once
// The walk behind the path procedures, and apoc.path.expand / spanningTree / subgraphNodes.
//
// From a start node the walk follows the relationships the relationship filter allows, enters only nodes the
// label filter admits (the start node is not tested), and hands back every path whose length lies between a
// minimum and a maximum level, in the order the walk makes them:
//  - depth-first ("expand"): a path never uses one relationship twice (nodes may repeat, so closed walks come
//    back to the start); the children of a path are explored in reverse step order, each subtree completely;
//  - breadth-first (any other mode): each node is entered at most once in the whole walk, so the paths form a
//    spanning tree, level by level.
// The label filter text is split at '|': "-L" excludes label L, "+L" or "L" includes it; a node passes when
// it has no excluded label and, if some label is included, one included label.
// The walk checks the query deadline as it goes and fails with the engine's time-out error once it passed,
// rather than answering with the paths found so far.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/procedures/invocation.h"

namespace pelmanor {

struct LabelFilter {
    std::vector<std::string> excluded;
    std::vector<std::string> included;
};
LabelFilter parse_label_filter(std::string_view text);

// A path of the walk: the start node first and one node per step, and one relationship per step.
struct ExpandedPath {
    std::vector<NodeId> nodes;
    std::vector<Value> relationships;  // EdgeRef values
};

// A maximum level of all ones (-1 passed as unsigned) means no limit; a minimum level of 0 or less puts the
// path of the start node alone first.
CypherResult<std::vector<ExpandedPath>> expand_paths(const GraphView& graph, NodeId start,
                                                     std::string_view relationship_filter,
                                                     std::string_view label_filter, std::int64_t min_level,
                                                     std::uint64_t max_level, std::string_view mode);

// apoc.path.expand(start, relationshipFilter, labelFilter, minLevel, maxLevel) -> path;
// apoc.path.spanningTree(start, config) -> path; apoc.path.subgraphNodes(start, config) -> node. The
// configuration map reads relationshipFilter, labelFilter, minLevel (default 0) and maxLevel (default no
// limit); apoc.path.expand's levels default to 1 and no limit. Values of other kinds take the defaults; a
// start that is not a node gives the input row no rows.
CypherResult<std::vector<Row>> apoc_path_expand(const ProcedureInvocation& call);

}  // namespace pelmanor
