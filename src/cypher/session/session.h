#pragma once
// The query session: one Cypher statement, given as text, run end to end inside the caller's write
// transaction: parse, rewrite, validate, plan, optimize, then execute, render the plan, or both.
//
// A top-level statement is atomic: it marks the transaction when it starts, and when any step fails the
// transaction goes back to that mark (graph, index entries, queued log operations) and the statistics
// counters to what they held there, so a failed statement leaves nothing behind and the transaction stays
// usable. The statement is also a frame of the thread's registry journal: what it changed in the
// process-wide registries (static values, triggers, jobs, the graph and pipeline catalogs) is taken back
// when it fails and kept when it succeeds, also when the transaction later aborts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A statement run from inside a running statement (procedures that run Cypher): its own parameters (EXPLAIN
// runs nothing and gives only the plan), no statistics reset (its changes count in the running statement's
// counters), no trigger firing; the caller's parameters are back in place afterwards on every path. When
// the view is a write transaction the statement is atomic as above; on any view its registry changes are
// taken back when it fails. Every nested run adds one to a
// per-thread depth; beyond kMaxNestedStatementDepth the Runtime error "nested statements are too deep
// (limit 64)" ends it before it starts.
CypherResult<ResultSet> run_nested_statement(GraphView& view, std::string_view text, Bindings parameters);
// The same for a statement that may only read: it runs over a read-only view of `view` (seeing its
// uncommitted changes), and a plan that writes or changes the schema is refused before it runs with the
// Semantic error "{what} must be read-only".
CypherResult<ResultSet> run_nested_read_statement(const GraphView& view, std::string_view text,
                                                  Bindings parameters, std::string_view what);

inline constexpr int kMaxNestedStatementDepth = 64;

// A nested statement parsed, checked and planned once against the view's schema, then run any number of
// times with different parameters (a plan never holds parameter values). A plan is only good for the
// property indexes it was made with: a caller that keeps one asks `current` before each run and prepares
// the statement again when the indexes changed; a statement that changes the schema itself is never kept
// (`reusable` is false).
class PreparedNestedStatement {
  public:
    PreparedNestedStatement(PreparedNestedStatement&&) noexcept;
    PreparedNestedStatement& operator=(PreparedNestedStatement&&) noexcept;
    ~PreparedNestedStatement();

    // Runs the plan as run_nested_statement does (depth, parameters, atomicity).
    CypherResult<ResultSet> run(GraphView& view, Bindings parameters) const;
    // Whether the plan may write: a write or schema clause, or a call of a procedure whose mode writes.
    bool may_write() const;
    bool reusable() const { return reusable_; }
    // Whether the view's property indexes are still those the plan was made with.
    bool current(const GraphView& view) const;

  private:
    friend CypherResult<PreparedNestedStatement> prepare_nested_statement(GraphView& view, Statement statement);
    PreparedNestedStatement() = default;

    std::unique_ptr<Plan> plan_;
    std::uint8_t path_mode_ = 0;
    QueryMode mode_ = QueryMode::Run;
    bool reusable_ = true;
    std::vector<std::pair<std::string, std::string>> indexes_;  // (label, key) pairs planned with
};

CypherResult<PreparedNestedStatement> prepare_nested_statement(GraphView& view, std::string_view text);
CypherResult<PreparedNestedStatement> prepare_nested_statement(GraphView& view, Statement statement);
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
