#pragma once
// The optimizer's estimates: rows a plan produces, the fraction of rows a predicate keeps, and a
// (rows, cost) pair for a whole tree. They read the graph only through the view (node count, the last
// statistics refresh when there is one, and the lengths of label and type listings where statistics
// cannot answer), never fail and change nothing. Arithmetic is in 64-bit floats.

#include <memory>
#include <vector>

namespace pelmanor {

struct Expr;
struct Plan;
class GraphView;

double estimate_cardinality(const Plan& plan, const GraphView& view);

// While one is open on the thread, the length of a label's node list (read where statistics cannot answer)
// is read once per view and label and then remembered: the estimates of one optimization then cost a
// listing per label, not one per estimate. Nested scopes share the outer one's memory.
class LabelCountScope {
  public:
    LabelCountScope();
    ~LabelCountScope();
    LabelCountScope(const LabelCountScope&) = delete;
    LabelCountScope& operator=(const LabelCountScope&) = delete;

    struct Memory;

  private:
    std::unique_ptr<Memory> memory_;
};
double estimate_selectivity(const Expr& predicate);

struct JoinCost {
    double rows = 0.0;
    double cost = 0.0;
};
JoinCost join_cost(const Plan& plan, const GraphView& view);

// Appends the operands of a chain of And operators, left to right (a single non-And expression is one).
void collect_conjunct_refs(const Expr& expr, std::vector<const Expr*>& out);

}  // namespace pelmanor
