#pragma once
// gds.<algorithm>.<mode>: a native algorithm run under its gds name, on a catalog graph (by name), on an
// anonymous graph built from two queries, or on the live graph (a configuration map), with its rows
// reshaped into the gds layout; mutate mode stores a per-node result as a property column of a catalog
// graph. On one graph with one configuration every mode gives each node the same number: write on a
// catalog graph computes on its copy and stores on the nodes the copy was taken from, and mutate stores
// what stream reports (community ids as node ids). And the estimate row every name ending in ".estimate"
// answers.

#include <vector>

#include "algorithms/procedures/gds_mappings.h"
#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> run_gds_algorithm(const ProcedureInvocation& call, const GdsAlgorithmMapping& mapping,
                                                 GdsMode mode);

// One row per input row: requiredMemory "0 Bytes", treeView "", mapView {}, bytesMin 0, bytesMax 0,
// nodeCount and relationshipCount of the live graph, heapPercentageMin 0.0, heapPercentageMax 0.0.
CypherResult<std::vector<Row>> run_gds_estimate(const ProcedureInvocation& call);

}  // namespace pelmanor
