#pragma once
// The two index queries of CALL: db.index.vector.queryNodes(indexName, numberOfNearestNeighbours, query) and
// db.index.fulltext.queryNodes(indexName, query [, limit]). Each evaluates its arguments once per input row,
// asks the named index for its hits and yields one row per hit with the columns node and score, grouped by
// input row, hits in the index's order. The result is bounded by the index's size, whatever k or limit says.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> vector_query_nodes(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> fulltext_query_nodes(const ProcedureInvocation& call);

}  // namespace pelmanor
