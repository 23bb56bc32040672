#pragma once
// The procedures that run Cypher text given as data, as nested statements of the running one on its thread
// and inside its transaction: apoc.cypher.run / doIt, apoc.when / do.when, apoc.case / do.case,
// apoc.cypher.runMany / runManyReadOnly and apoc.cypher.runWrite / runSchema / runTimeboxed.
//
// A nested statement sees only the parameters the call gives it (a params argument that is a Map; any other
// value gives none), never the caller's, which are back in force after it on every path. Its writes stay in
// the transaction and count in the running statement's counters; an error of a nested statement is the
// error of the call, and the statement that made the call is then undone as a whole.
//
// The names of a pair share one arm: none of them checks whether its statement reads or writes, except
// apoc.cypher.runManyReadOnly, which refuses a statement that may write or change the schema before running
// anything of its script.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/result_set.h"

namespace pelmanor {

// The parameters a params argument gives a nested statement: one per entry of a Map, none for any other
// value or a missing argument.
Bindings map_value_to_bindings(const std::optional<Value>& params);

// The optional params argument at the 0-based index, evaluated when present (its error ends the call) and
// turned into parameters as above.
CypherResult<Bindings> params_argument(const ProcedureInvocation& call, std::size_t index, const Row& row);

// One row of a nested result as a Map: column name to the value at its position (Null where the row is
// short); of two columns with one name the later stays.
Value result_row_map(const ResultSet& result, std::size_t row);

// The pieces of a script between its semicolons, found with the Cypher lexer (a semicolon inside a string,
// a quoted name or a comment does not split), each trimmed of white space; pieces without a token are left
// out. A script the lexer refuses gives its error.
CypherResult<std::vector<std::string>> split_statements(std::string_view script);

CypherResult<std::vector<Row>> apoc_cypher_run(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_when(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_case(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_cypher_run_many(const ProcedureInvocation& call);
// runWrite, runSchema and runTimeboxed.
CypherResult<std::vector<Row>> apoc_cypher_run_single(const ProcedureInvocation& call);

}  // namespace pelmanor
