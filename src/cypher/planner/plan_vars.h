#pragma once
// The variable names a plan subtree binds, and the comparison-key text of an expression. The optimizer's
// join, pushdown and index rules ask which names a subtree binds; the planner and the optimizer compare
// expressions (ORDER BY against projection items, grouping keys) through their key texts.

#include <string>

namespace pelmanor {

struct Expr;
struct Plan;
class NameSet;

// Adds the names the subtree binds (scan variables, expansion ends and relationships, projection aliases,
// aggregation columns, yields, ...). A Union gives its left branch's names only; an EagerAggregation gives
// its own columns only; OptionalExpand gives its optional variables, not its inner plan's other names.
void plan_output_variables(const Plan& plan, NameSet& out);

// A text such that two expressions with equal texts are treated as the same expression: literals,
// variables, property access, binary operators (no parentheses) and function calls are written out;
// every other kind is its debug rendering.
std::string expr_to_key_text(const Expr& expr);

}  // namespace pelmanor
