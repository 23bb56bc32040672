#pragma once
// A subquery body that expands from a node the outer row binds to a node found by an indexed property
// equality: the far node is sought through the index and the expansion only checks the relationships
// between the two, when the index is expected to give no more nodes than the start has relationships.
// For bodies whose answer does not depend on row order (EXISTS, COUNT, a pattern predicate).

#include "cypher/planner/catalog.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class GraphView;

// Filter(P) over Expand(from=n, to=m, one hop, no earlier relationships) over EmptyRow, with n among
// `imported`, m not, and conjuncts of P checking a label L of m and m.p = constant for an indexed (L, p),
// becomes Filter(P) over the same Expand over NodeIndexScan(m, L, p, constant): the expansion from n then
// checks the bound m. Rows per key are estimated from the graph's statistics (one without them) and
// compared with the average degree.
Plan rule_anchored_index_seek(Plan plan, const IndexCatalog& catalog, const GraphView& graph,
                              const NameSet& imported);

}  // namespace pelmanor
