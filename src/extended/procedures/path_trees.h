#pragma once
// apoc.convert.toTree(paths, lowerCaseRels = true) and apoc.paths.toJsonTree: a list of paths folded into
// nested maps, one row per root.
//
// Each node of the paths gets one map: "_id" (its id), "_type" (its label names joined with ':') and its
// properties (a property named _id or _type replaces those). Along each path, node i + 1 becomes a child of
// node i under the key of the relationship between them (its type name, lower-cased with full Unicode case
// mapping when lowerCaseRels), whatever that relationship's direction; a child is listed once per parent and
// key, in the order first met. The roots are the first nodes of the paths that never occur as a child, in
// the order first met. Nesting stops at depth 32: a map there carries no children (cycles end).

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

inline constexpr std::size_t kPathTreeDepth = 32;

// The root maps of the paths in the list (elements that are not paths are passed over). Fails only when the
// statement has to stop (its deadline or interruption) while the maps are built.
CypherResult<std::vector<Value>> paths_to_trees(const GraphView& graph, const Value::List& paths,
                                                bool lower_case_rels);

CypherResult<std::vector<Row>> apoc_convert_to_tree(const ProcedureInvocation& call);

}  // namespace pelmanor
