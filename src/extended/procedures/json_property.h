#pragma once
// apoc.convert.setJsonProperty(node, key, value): stores the compact JSON text of any value as a String
// property of the node, replacing an earlier value of the key, and passes its input rows through. A first
// argument that is not a node, or a key that is not a String, leaves the row's node alone.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_convert_set_json_property(const ProcedureInvocation& call);

}  // namespace pelmanor
