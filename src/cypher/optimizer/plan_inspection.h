#pragma once
// What the executor reads from a plan before it runs: the variables the rows will carry (the Frame), the
// result columns, and the facts that classify the statement.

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

}  // namespace pelmanor
