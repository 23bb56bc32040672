#pragma once
// The optimizer's estimates: rows a plan produces, the fraction of rows a predicate keeps, and a
// (rows, cost) pair for a whole tree. They read the graph only through the view (node count, the last
// statistics refresh when there is one, and the lengths of label and type listings where statistics
// cannot answer), never fail and change nothing. Arithmetic is in 64-bit floats.

#include <vector>

namespace pelmanor {

struct Expr;
struct Plan;
class GraphView;

double estimate_cardinality(const Plan& plan, const GraphView& view);
double estimate_selectivity(const Expr& predicate);

struct JoinCost {
    double rows = 0.0;
    double cost = 0.0;
};
JoinCost join_cost(const Plan& plan, const GraphView& view);

// Appends the operands of a chain of And operators, left to right (a single non-And expression is one).
void collect_conjunct_refs(const Expr& expr, std::vector<const Expr*>& out);

}  // namespace pelmanor
