#pragma once
// The query session: one Cypher statement, given as text, run end to end inside the caller's write
// transaction: parse, rewrite, validate, plan, optimize, then execute, render the plan, or both.
//
// A top-level statement is atomic: it marks the transaction when it starts, and when any step fails the
// transaction goes back to that mark (graph, index entries, queued log operations) and the statistics
// counters to what they held there, so a failed statement leaves nothing behind and the transaction stays
// usable.

#include <cstdint>
#include <string_view>

#include "core/tx/transaction.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/result_set.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_statement.h"

namespace pelmanor {

class GraphView;
struct Plan;

// Runs with whatever parameters the thread holds (normally none).
CypherResult<ResultSet> run_query(WriteTransaction& tx, std::string_view text);
// Installs a copy of `parameters` for the statement and clears the thread's statement state after it,
// whatever the outcome.
CypherResult<ResultSet> run_query_with_params(WriteTransaction& tx, std::string_view text,
                                              const Bindings& parameters);

// A statement run from inside a running statement (procedures that run Cypher): its own parameters, no
// EXPLAIN or PROFILE, no statistics reset, no trigger firing; the caller's parameters are back in place
// afterwards on every path. When the view is a write transaction the statement is atomic as above.
CypherResult<ResultSet> run_nested_statement(GraphView& view, std::string_view text, Bindings parameters);

// A statement that another front end built (the GQL lowering), run like a parsed one in the plain run mode
// and as atomically: the thread's path mode is `path_mode` for the statement, a copy of `parameters` is
// installed, and afterwards the thread's path mode and parameters are what they were, on every path.
CypherResult<ResultSet> run_built_statement(WriteTransaction& tx, const Statement& statement,
                                            std::uint8_t path_mode, const Bindings& parameters);

// A counted path selector k (the smallest of a statement) becomes LIMIT k on every RETURN without one.
void apply_path_selector_limit(Statement& statement);
// 2 when some pattern part asks for unique nodes and relationships, else 1 when some asks for no
// restriction, else 0; always 0 for a statement that is not a query.
std::uint8_t statement_path_mode(const Statement& statement);

// Runs a top-level statement's plan, capturing its changes while a trigger is active and firing the
// triggers after it; a trigger's failure becomes the statement's.
CypherResult<ResultSet> execute_with_triggers(const Plan& plan, WriteTransaction& tx);

}  // namespace pelmanor
