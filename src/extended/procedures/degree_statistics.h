#pragma once
// apoc.stats.degrees(types): for each relationship type of the filter text (every type in use when the text
// is blank; a lone ">" or "<" is one entry over every type, named ""; direction markers are otherwise
// ignored) and each direction, OUTGOING then INCOMING, one row describing the degrees of all nodes: type,
// direction, total, the nearest-rank percentiles p50, p75, p90, p95, p99, p999, max, min and mean. The
// percentile for q is the degree at index ceil(n * q) - 1 of the sorted degrees. The type list is read
// once per call, from the first input row; the rows are made again for every input row.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_stats_degrees(const ProcedureInvocation& call);

// The nearest-rank percentile of sorted values: the value at index ceil(n * q) - 1, kept within the list.
// The list must not be empty.
std::uint64_t nearest_rank(const std::vector<std::uint64_t>& sorted, double q);

}  // namespace pelmanor
