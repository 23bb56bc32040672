#pragma once
// Turning a Plan tree into an operator tree. Building never fails and does no graph work: operators that
// need all of their input build and drain it themselves on their first pull.

#include <optional>
#include <string>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// The operator of a plan node (and of the inputs it is handed). The plan must outlive the operator tree.
OperatorPtr build_operator(const Plan& plan);

// One single-hop expansion of a chain, borrowed from its Expand plan node.
struct ExpandChainStep {
    const std::string* from = nullptr;
    const std::string* rel = nullptr;
    const std::string* to = nullptr;
    const std::vector<std::string>* types = nullptr;
    const RelNames* unique_rels = nullptr;
    Direction direction = Direction::Outgoing;
    const Plan::Expand* node = nullptr;  // the plan node the fields are borrowed from
};

struct ExpandChain {
    const Plan* source = nullptr;       // the node below the chain
    std::vector<ExpandChainStep> steps;  // the expansion nearest the source first
};

// A chain of two or more single-hop expansions starting at this node; none otherwise.
std::optional<ExpandChain> expand_chain_steps(const Plan& plan);

struct FilterChain {
    const Plan* expand = nullptr;  // an expansion plan node (single hop or not)
    Direction direction = Direction::Outgoing;
    std::vector<const Expr*> predicates;  // intermediate filters, nearest the top first (at most two)
};

// Given the input of a Filter: the expansion reached directly or through at most two further Filters.
std::optional<FilterChain> collect_filter_chain(const Plan& input);

// True when the walk down from the plan finds a write or schema-definition operation (the walk stops at
// kinds that run their inputs in their own way).
bool plan_contains_writes(const Plan& plan);

// True when any node of the whole tree (inputs, inner plans and bodies included) writes or may write: the
// write and schema-definition kinds, and procedure calls. The builder never lets a constant-false filter
// or a limit cut such an input short.
bool plan_may_write_anywhere(const Plan& plan);

}  // namespace pelmanor
