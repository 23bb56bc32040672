#pragma once
// A compact text of a plan's shape: one line per node, indented two blanks per level, the kind name and
// the node's key fields as key=value. Expressions are written Cypher-like with every binary operation in
// parentheses. Meant for tests and debugging; the EXPLAIN renderer is separate.

#include <string>

namespace pelmanor {

struct Expr;
struct Plan;

std::string plan_dump(const Plan& plan);
std::string expr_dump(const Expr& expr);

}  // namespace pelmanor
