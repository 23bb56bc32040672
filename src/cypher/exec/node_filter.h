#pragma once
// Filtering a list of scanned nodes by one predicate on the scan variable: the predicate runs compiled when
// the compiler takes it, and the records of the nodes a few places ahead are fetched into the cache while
// the current one is tested. The answers, errors included, are those of testing node after node.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/row.h"

namespace pelmanor {

// How many nodes ahead of the tested one a scan asks for records.
inline constexpr std::size_t kNodePrefetchDistance = 16;

// Keeps, in order, the ids whose node passes the predicate with the node bound in `slot` of a row of the
// frame's width (all other cells Null), stopping once `max_kept` ids are kept. The first error of the
// predicate, in list order, fails the whole filter. The query deadline is checked every kDeadlineCheckRows
// nodes. Without `max_kept` a compiled predicate visits the nodes in the store's own order, where their
// records lie one after another in memory; the kept ids and any error are the same as in list order, so
// this is only for callers that test all the nodes before anything else reads or writes the graph.
CypherResult<void> filter_node_ids(std::vector<NodeId>& ids, std::size_t slot, CompiledPredicate& predicate,
                                   const GraphView& graph, const Frame& frame,
                                   std::optional<std::size_t> max_kept = std::nullopt);

}  // namespace pelmanor
