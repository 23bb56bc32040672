#pragma once
// Checks of a CALL of a procedure: routing by name, then for registered procedures how the arguments are
// passed, their number and literal types, and the YIELD; the yielded variables are bound in the scope.

#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_query.h"
#include "cypher/semantic/scope.h"

namespace pelmanor {

// Names served without the procedure registry: the pelmanor., gds., db.index.vector. and
// db.index.fulltext. namespaces and the procedures of the built-in signature table.
bool is_routed_procedure(std::string_view name);

// `standalone`: the CALL is the whole query. Implicit arguments are looked up among the calling thread's
// query parameters (only their names are read).
CypherResult<void> check_procedure_call(const CallClause& call, VariableScope& scope, bool standalone);

}  // namespace pelmanor
