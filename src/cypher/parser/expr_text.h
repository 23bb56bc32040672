#pragma once
// A short Cypher-like text of an expression, used to name result columns of items written without alias
// when no query text is at hand. Not a faithful printer: uncommon kinds render as "expr".

#include <string>

namespace pelmanor {

struct Expr;

std::string expr_to_cypher(const Expr& e);

}  // namespace pelmanor
