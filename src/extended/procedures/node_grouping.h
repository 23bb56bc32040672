#pragma once
// apoc.nodes.group(labels, groupByProperties, aggregations, config): the nodes of the labels ("*" for every
// node) put into groups by their sorted labels and the texts of the grouping properties; one virtual node
// per group with the grouping values, its member count and further aggregates, and one virtual
// relationship per (source group, target group, type) with a count and aggregates. Nothing is written.

#include <span>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// One aggregate over a list of values: "sum", "min", "max", "avg", "count" or "collect"; Null for any
// other name.
Value aggregate_values(std::span<const Value> values, std::string_view function);

CypherResult<std::vector<Row>> apoc_nodes_group(const ProcedureInvocation& call);

}  // namespace pelmanor
