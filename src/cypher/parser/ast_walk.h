#pragma once
// Walks over every expression of a query tree, nested ones and those inside subqueries included.

#include <functional>

namespace pelmanor {

struct Expr;
struct SingleQuery;

using ExprVisitor = std::function<void(Expr&)>;

// Calls `visit` on each expression node of the query, a node before its children; `visit` may replace
// the node it is given (the children of the replacement are then walked).
void for_each_expr(SingleQuery& query, const ExprVisitor& visit);
void for_each_expr(Expr& expr, const ExprVisitor& visit);

}  // namespace pelmanor
