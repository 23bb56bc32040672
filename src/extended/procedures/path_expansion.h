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
// The walk checks the query deadline as it expands (every few expansions) and, once it passed, stops
// quietly with the paths found so far; the procedures built on it then report the statement's time-out
// error rather than pass a partial answer off as a whole one.

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "extended/procedures/relationship_filter.h"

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

// The walk keeps every path as its last step and a link to the path it extends, so a child costs one entry
// instead of a copy of its parent; entry 0 is the start node alone.
struct WalkEntry {
    std::size_t parent = 0;  // index of the parent entry; unused for the start
    NodeId node = 0;
    Step step;  // the relationship that led here; unused for the start
    std::uint64_t depth = 0;
};

// The paths of a walk as it goes: entries whose parent links lead back to entry 0, the start node alone.
struct PathWalk {
    std::vector<WalkEntry> entries;

    // The path that ends at the entry.
    ExpandedPath path(std::size_t at) const;
    // Whether the relationship, or the node, lies on the path ending at the entry.
    bool uses_edge(std::size_t at, EdgeId edge) const;
    bool visits_node(std::size_t at, NodeId node) const;
};

struct WalkSettings {
    std::int64_t min_level = 1;
    std::uint64_t max_level = ~std::uint64_t{0};  // all ones: no limit
    bool depth_first = true;
    // Depth-first only: the walk leaves out every path that enters a node twice and does not go on from the
    // end node, so it hands on exactly the paths of the full walk that are simple and end there, in the same
    // order (a path that is not simple, or goes on past the end node, never becomes one that is and ends there).
    std::optional<NodeId> simple_paths_to;
};

// Walks from the start node and calls emit(walk, entry index) for every path whose length lies between the
// levels, in the order described above. Answers false when the deadline ended the walk before it was done.
using PathEmit = absl::FunctionRef<void(const PathWalk&, std::size_t)>;
bool walk_paths(const GraphView& graph, NodeId start, const RelationshipFilter& relationship_filter,
                    const LabelFilter& label_filter, const WalkSettings& settings, PathEmit emit);

// The walk as a list: mode "expand" is depth-first, any other mode breadth-first. A maximum level of all ones
// (-1 passed as unsigned) means no limit; a minimum level of 0 or less puts the path of the start node alone
// first. It never fails; past the deadline it answers the paths found so far.
std::vector<ExpandedPath> expand_paths(const GraphView& graph, NodeId start, std::string_view relationship_filter,
                                       std::string_view label_filter, std::int64_t min_level,
                                       std::uint64_t max_level, std::string_view mode);

// A path of the walk as a Path value of node references and relationship references.
Value path_value(ExpandedPath path);

// The relationships from one of the nodes to another: for each node in order its outgoing relationships in
// adjacency order (a node listed twice lists them twice).
std::vector<Value> relationships_among(const GraphView& graph, std::span<const NodeId> nodes);

// The time-out error for a walk the deadline cut short.
CypherError walk_cut_short_error();

// apoc.path.expand(start, relationshipFilter, labelFilter, minLevel, maxLevel) -> path;
// apoc.path.spanningTree(start, config) -> path; apoc.path.subgraphNodes(start, config) -> node. The
// configuration map reads relationshipFilter, labelFilter, minLevel (default 0) and maxLevel (default no
// limit); apoc.path.expand's levels default to 1 and no limit. Values of other kinds take the defaults; a
// start that is not a node gives the input row no rows.
CypherResult<std::vector<Row>> apoc_path_expand(const ProcedureInvocation& call);

// apoc.path.expandConfig(start, config) -> path: the depth-first walk; apoc.path.subgraphAll(start, config)
// -> nodes, relationships: the nodes of the breadth-first walk and every relationship from one of them to
// another, whatever the filters. The configuration reads relationshipFilter, labelFilter, minLevel (default
// 1; expandConfig only) and maxLevel (default no limit).
CypherResult<std::vector<Row>> apoc_path_expand_config(const ProcedureInvocation& call);

}  // namespace pelmanor
