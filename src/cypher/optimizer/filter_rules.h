#pragma once
// Rules that bring Filter nodes into the shape the later rules expect: constant folding, splitting a
// conjunction into one Filter per conjunct, merging stacked filters, and giving an unlabelled node scan the
// label its filter checks. Each takes one node and returns the node to put in its place.

#include <optional>
#include <string_view>
#include <vector>

#include "cypher/planner/plan.h"

namespace pelmanor {

// Folds And, Or, Not and single-link comparisons of literals, keeping three-valued logic (null AND false is
// false, null AND true is null). No arithmetic is evaluated; other kinds are returned as they are.
Expr fold_constants(Expr expr);

// Appends the conjuncts of an And tree, left to right; any other expression is one conjunct.
void collect_conjuncts(Expr expr, std::vector<Expr>& out);

// Rebuilds a left-deep And chain from the conjuncts (at least one), the first innermost.
Expr conjoin(std::vector<Expr> conjuncts);

// The label of a label check __has_label(v, 'L') on the variable, or nothing.
std::optional<std::string_view> label_check_label(const Expr& expr, std::string_view variable);
// The variable of any label check, or nothing.
std::optional<std::string_view> label_check_variable(const Expr& expr);

Plan rule_fold_filter(Plan plan);
Plan rule_split_filter_conjuncts(Plan plan);
Plan rule_merge_adjacent_filters(Plan plan);
Plan rule_infer_scan_label(Plan plan);

}  // namespace pelmanor
