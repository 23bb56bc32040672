#pragma once
// The two-operand operators on evaluated values: arithmetic, concatenation and exclusive or, and the
// comparisons. AND and OR never come here: the evaluator runs them lazily.

#include <cstdint>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/value.h"

namespace pelmanor {

// Null when either operand is Null, for every operator; otherwise the operator's table decides. Every
// failure is a Type error. The operands are left unchanged.
CypherResult<Value> eval_binary_op(const Value& left, BinaryOpKind op, const Value& right);

// `left op right` written into left, for an owner that drops the old left anyway (an accumulator): a list
// left + a value or list, and a string left + a string, number or boolean (and || of two lists or two
// strings), append at the end of left's own buffer instead of copying it. Every other pair is computed by
// eval_binary_op. The answer is always eval_binary_op's; on an error left is unchanged.
CypherResult<void> append_into(Value& left, BinaryOpKind op, Value&& right);

// How many elements the joins of lists that build a new list have copied on the calling thread so far.
std::uint64_t list_join_copied_elements() noexcept;

// Three-valued AND and OR of two evaluated operands: a false side makes AND false and a side that counts
// as true (neither Null nor false) makes OR true, whatever the other side; otherwise a Null side gives Null.
Value logical_and(const Value& left, const Value& right);
Value logical_or(const Value& left, const Value& right);

// A Bool, or Null when the comparison has no answer (a Null operand, kinds that do not compare, a list
// comparison that met a null).
CypherResult<Value> compare_values(const Value& left, ComparisonKind op, const Value& right);

// The text a Bool, Integer or Float takes when it is added to a string: floats in their shortest
// round-trip decimal form, without exponent and without a forced fractional part (1.0 gives 1).
void append_scalar_text(std::string& out, const Value& v);

}  // namespace pelmanor
