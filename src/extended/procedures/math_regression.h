#pragma once
// apoc.math.regr(label, yProperty, xProperty): the least-squares line through (x, y) over the nodes of the
// label whose two properties are both Integer or Float: r2 (the coefficient of determination), avgX, avgY
// and slope, all Float; fewer than two usable nodes give zeros, and a zero spread gives slope (and r2) 0.
// A label or property argument that is not a String gives the input row no rows.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_math_regr(const ProcedureInvocation& call);

}  // namespace pelmanor
