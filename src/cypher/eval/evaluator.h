#pragma once
// The tree-walking expression evaluator: the value of one expression for one row. Every operator that
// filters, projects, orders, groups, unwinds, creates or sets something evaluates its expressions here.

#include <span>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/value.h"
#include "cypher/value/value_depth.h"
#include "cypher/value/virtual_ids.h"

namespace pelmanor {

class GraphView;

// Operands are evaluated left to right as they stand in the query text; the first error ends the whole
// evaluation. Neither the row nor the expression changes. Nesting deeper than kMaxEvalDepth fails with a
// Runtime error instead of exhausting the stack.
CypherResult<Value> eval_expr(const Expr& expr, const Row& row, const GraphView& graph, const Frame& frame);

// Deepest expression nesting the evaluator walks: above the deepest tree the parser builds, and within
// about 2 MiB of stack. Sanitizer builds have several times larger frames and walk less deep.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr unsigned kMaxEvalDepth = 300;
#else
inline constexpr unsigned kMaxEvalDepth = 1500;
#endif

// The first argument as text: the empty text without arguments or for Null, a string's own text, and the
// display text of any other value. An evaluation error passes through unchanged.
CypherResult<std::string> eval_to_text(std::span<const Expr> args, const Row& row, const GraphView& graph,
                                       const Frame& frame);

// Truth where a condition is needed: neither Null nor the boolean false.
inline bool value_counts_true(const Value& v) {
    return !v.is_null() && !(v.is(ValueKind::Bool) && !v.as_bool());
}

}  // namespace pelmanor
