#pragma once
// The db. and dbms. procedures of the signature table that CALL does not answer itself. A procedure whose
// signature has no columns passes its input rows through and does nothing else. The others produce records
// with their signature's columns, bound to rows by the call's output binding: fixed records are combined
// with every input row; the procedures that read an argument compute their records anew for each input row.
// None of them changes the graph.

#include <span>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// `columns` is the procedure's column list from the signature table. A name with columns that no handler
// answers yields no rows.
CypherResult<std::vector<Row>> call_db_procedure(const ProcedureInvocation& call,
                                                 std::span<const std::string_view> columns);

}  // namespace pelmanor
