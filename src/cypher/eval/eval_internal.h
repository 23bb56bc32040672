#pragma once
// What the evaluator's parts share: the evaluation context and the entry for nested expressions.

#include "core/graph/records.h"
#include "cypher/eval/evaluator.h"

// Evaluates a CypherResult; on error returns it from the enclosing function, else binds `var` to the value
// inside the result (no move of the value out of it).
#define PELMANOR_TRY_REF(var, expr)                                                     \
    auto var##_result = (expr);                                                         \
    if (!var##_result) return ::pelmanor::cypher_fail(std::move(var##_result.error())); \
    auto& var = *var##_result

namespace pelmanor {

// The graph and the frame stay the same through one evaluation; rows change inside the list kinds.
struct EvalContext {
    const GraphView& graph;
    const Frame& frame;
};

// Evaluates a sub-expression one level deeper.
CypherResult<Value> eval_nested(const Expr& expr, const Row& row, const EvalContext& ctx, unsigned depth);

// The value of a variable or a parameter, or of a chain of map keys under one, read in place in the row
// or the parameters without a copy: null when the expression is not of that shape or its value is not held whole in the row (an absent key
// too). What it points at is exactly what evaluating the expression would answer.
const Value* borrowed_value(const Expr& expr, const Row& row, const EvalContext& ctx);

CypherResult<Value> eval_function_call(const Expr::FunctionCall& call, const Row& row, const EvalContext& ctx,
                                       unsigned depth);
CypherResult<Value> eval_list_comprehension(const Expr::ListComprehension& e, const Row& row,
                                            const EvalContext& ctx, unsigned depth);
CypherResult<Value> eval_quantifier(const Expr::QuantifierExpr& e, const Row& row, const EvalContext& ctx,
                                    unsigned depth);
CypherResult<Value> eval_reduce(const Expr::Reduce& e, const Row& row, const EvalContext& ctx, unsigned depth);

// A node or relationship (full value or reference) whose id is not virtual must still be in the graph:
// Semantic "deleted entity access" otherwise. Other kinds pass.
CypherResult<void> check_entity_exists(const Value& v, const GraphView& graph);

// The stored property of a node or relationship reference: Null when absent, Semantic "deleted entity
// access" when the graph cannot read it.
CypherResult<Value> read_reference_property(const Value& ref, std::string_view key, const GraphView& graph);
// The planner's label test on a value: a node's label (a reference read from the graph, Null when the
// node is gone), a relationship's type, Null for Null and false for anything else.
Value has_label_value(const Value& entity, std::string_view label, const GraphView& graph);
// The value a node's record holds under the key (Null when absent); integers are read in place.
Value record_property(const NodeRecord& record, InternId key);
// The same for any property block (a node's or a relationship's).
Value block_property(const CompactProps& block, InternId key);

// The property `key` of an evaluated value: a stored property for node and relationship references, the
// component for every other kind (Null for Null), after checking that a full node or relationship still
// exists.
CypherResult<Value> property_of_value(const Value& base, std::string_view key, const GraphView& graph);

// `element IN list` on evaluated operands: Null for a Null list, a Type error for any other non-list, false
// for an empty list, and three-valued membership otherwise.
CypherResult<Value> value_in_list(const Value& element, const Value& list);

// The value of a literal, of the literal's own kind.
Value literal_value(const Literal& l);

// Unary minus: Null stays Null; Integer (the smallest fails with "long overflow") and Float negate; any
// other kind is a Type error.
CypherResult<Value> negate_value(const Value& v);

}  // namespace pelmanor
