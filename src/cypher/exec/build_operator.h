#pragma once
// Turning a Plan tree into an operator tree. Building never fails and does no graph work: operators that
// need all of their input build and drain it themselves on their first pull.
//
// Declared here, below the operators, so that an operator holding an inner plan (a subquery, a product's
// other side, a path search's inner expansion) can build it; defined with the plan builder
// (cypher/plan/builder.cpp), the one place that knows every operator.

#include "cypher/exec/operator.h"

namespace pelmanor {

struct Plan;

// The operator of a plan node (and of the inputs it is handed). The plan must outlive the operator tree.
OperatorPtr build_operator(const Plan& plan);

// The operator of a plan whose top is a single-hop expansion, alone or under at most three filters fused
// with it, with that expansion counting: each row below it comes out once, the number of its accepted
// candidates in the relationship's cell (see ExpandOp). Null for a plan of any other shape.
OperatorPtr build_counting_operator(const Plan& plan);

}  // namespace pelmanor
