#pragma once
// The one entry of the GQL front end: a GQL program, given as text, run inside the caller's write
// transaction. The program is read, composed and lowered to one Cypher statement (gql/lowering), which
// then runs through the same validation, planning, optimization and execution as a Cypher statement.

#include <string_view>

#include "core/tx/transaction.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/result_set.h"
#include "cypher/exec/row.h"

namespace pelmanor {

// Every lexical, syntax and lowering error comes back as one Syntax error "GQL: {start}..{end}: {message}"
// before anything of the thread or the transaction is touched; validation, planning, execution and
// trigger errors come back as those services give them, and the failed statement leaves nothing behind.
// The thread's path mode and parameters are the same after the call as before it.
CypherResult<ResultSet> run_gql_program(WriteTransaction& tx, std::string_view text, const Bindings& parameters);

}  // namespace pelmanor
