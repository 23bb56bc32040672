#pragma once
// Rules that route spatial and string tests on a labelled node scan to the point and text indexes of the
// graph. They ask the graph whether such an index exists (not the catalog). The scans they put in place
// yield candidates: the predicate, or the Sort and Limit of a nearest-k query, stay above them.

#include "core/graph/graph_view.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Limit(Sort(one ascending item point.distance(n.p, q)) over a labelled scan) becomes a nearest-k point
// scan under the same Sort and Limit; Filter(point.distance(n.p, q) < d, and its siblings) and
// Filter(point.withinBBox(n.p, lower, upper)) over a labelled scan get a within-distance or box point
// scan under the Filter. Function names are matched case-insensitively. The query point, the bound and
// the corners must be constants (literals, parameters, map literals of them, or point() of those): the
// scan evaluates them once, without a row.
Plan rule_point_index(Plan plan, const GraphView& graph);

// Filter(n.p = v), STARTS WITH, ENDS WITH or CONTAINS over a labelled scan gets a text index scan under
// the unchanged Filter. v must be a constant as above; a value that is not a String at run time makes the
// scan read the whole label.
Plan rule_text_index(Plan plan, const GraphView& graph);

}  // namespace pelmanor
