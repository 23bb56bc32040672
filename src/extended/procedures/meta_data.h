#pragma once
// The metadata reports: one row per (label or relationship type, property key) with its type and the
// indexes and constraints covering it, the same folded into one map, and the schema type-property reports.
// All are built on the sampled schema type-property report.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// The metadata rows (label, property, count, unique, index, existence, type, array, elementType): node rows
// first, then relationship rows, each in the report's order.
CypherResult<std::vector<ProcedureRecord>> meta_data_records(const GraphView& graph);

// apoc.meta.data / apoc.meta.data.of
CypherResult<std::vector<Row>> apoc_meta_data(const ProcedureInvocation& call);
// apoc.meta.schema
CypherResult<std::vector<Row>> apoc_meta_schema(const ProcedureInvocation& call);
// apoc.meta.nodeTypeProperties / apoc.meta.relTypeProperties
CypherResult<std::vector<Row>> apoc_meta_type_properties(const ProcedureInvocation& call);

}  // namespace pelmanor
