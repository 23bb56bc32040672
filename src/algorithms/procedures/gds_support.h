#pragma once
// What the gds procedures share: reading their arguments from an input row and the texts of the errors
// more than one of them gives.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// Argument n (from 1) evaluated against the row; the Semantic error "{} is missing argument {}" when the
// call has no such argument, or the evaluation's error.
CypherResult<Value> gds_argument(const ProcedureInvocation& call, std::size_t n, const Row& row);
// Whether the call has argument n.
bool gds_has_argument(const ProcedureInvocation& call, std::size_t n);
// Argument n evaluated, or none when it is absent or its evaluation fails (arguments whose failure the
// procedure ignores).
std::optional<Value> gds_lenient_argument(const ProcedureInvocation& call, std::size_t n, const Row& row);

// Semantic "Graph with name `{}` does not exist on database `pelmanor`."
CypherError gds_graph_not_found(std::string_view name);

// A property-name list: a String gives itself, a List the text of each element, anything else nothing.
std::vector<std::string> gds_property_names(const Value& value);

}  // namespace pelmanor
