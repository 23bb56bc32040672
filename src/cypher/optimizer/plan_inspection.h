#pragma once
// What the executor reads from a plan before it runs: the variables the rows will carry (the Frame), the
// result columns, and the facts that classify the statement.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/exec/row.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Registers every variable the plan produces, inputs first, in a fixed order.
void collect_plan_variables(const Plan& plan, Frame& frame);

// The name of a projection item: its alias, else its source text, else the display text of its
// expression. Both its column and its Frame slot carry this name.
std::string item_column_name(const ProjectionItem& item);
std::vector<std::string> projection_column_names(std::span<const ProjectionItem> items);

bool plan_contains_schema_command(const Plan& plan);
// Whether running the plan may write: a writing operator or FOREACH anywhere in it, or a call of a procedure
// whose mode writes or changes the schema (a reading procedure call does not count).
bool plan_writes_by_mode(const Plan& plan);
bool plan_returns_rows(const Plan& plan);
// The result columns the plan names (possibly none).
std::vector<std::string> plan_output_columns(const Plan& plan);
// The columns a projection without items exposes from this input.
std::vector<std::string> visible_columns_below(const Plan& plan);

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
