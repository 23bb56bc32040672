#pragma once
// The graph catalog procedures under "gds.graph.": project (native and from two Cypher queries), list,
// exists, drop, and moving node-property columns between a catalog graph and the stored graph
// (nodeProperties.write, nodeProperties.stream, nodeProperty.stream, nodeProperties.drop).
//
// Each runs once per input row, reading its arguments from that row, and works on the catalog of the
// database the statement reads.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// Whether the name, compared exactly, is one of the nine catalog procedures.
bool is_gds_catalog_procedure(std::string_view name);

CypherResult<std::vector<Row>> run_gds_catalog_procedure(const ProcedureInvocation& call);

// The elements of a projection list as strings; the first element of another kind is the Type error
// "gds.graph.project: {what} projection list expects strings, got {}" (what = "node" or "relationship").
CypherResult<std::vector<std::string>> collect_projection_names(const Value::List& list, std::string_view what);
// The first String element of a list, or none.
std::optional<std::string> first_string_in_list(const Value::List& list);

}  // namespace pelmanor
