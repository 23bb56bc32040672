#pragma once
// What the evaluator's parts share: the evaluation context and the entry for nested expressions.

#include "cypher/eval/evaluator.h"

namespace pelmanor {

// The graph and the frame stay the same through one evaluation; rows change inside the list kinds.
struct EvalContext {
    const GraphView& graph;
    const Frame& frame;
};

// Evaluates a sub-expression one level deeper.
CypherResult<Value> eval_nested(const Expr& expr, const Row& row, const EvalContext& ctx, unsigned depth);

CypherResult<Value> eval_function_call(const Expr::FunctionCall& call, const Row& row, const EvalContext& ctx,
                                       unsigned depth);
CypherResult<Value> eval_list_comprehension(const Expr::ListComprehension& e, const Row& row,
                                            const EvalContext& ctx, unsigned depth);
CypherResult<Value> eval_quantifier(const Expr::QuantifierExpr& e, const Row& row, const EvalContext& ctx,
                                    unsigned depth);
CypherResult<Value> eval_reduce(const Expr::Reduce& e, const Row& row, const EvalContext& ctx, unsigned depth);

// The stored property of a node or relationship reference: Null when absent, Semantic "deleted entity
// access" when the graph cannot read it.
CypherResult<Value> read_reference_property(const Value& ref, std::string_view key, const GraphView& graph);

}  // namespace pelmanor
