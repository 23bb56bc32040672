#pragma once
// Hand-built plans over small graphs built through the graph API, run through execute_plan, with results
// rendered as compact text rows: nodes as n<id>, relationships as r<id>, other values in display text.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/plan.h"
#include "cypher/planner/statement.h"
#include "cypher/value/value_text.h"

namespace pelmanor::exec_test {

Expr expr(std::string_view text);

inline ProjectionItem item(std::string_view text, std::optional<std::string> alias = std::nullopt) {
    return ProjectionItem{expr(text), std::move(alias), std::string(text)};
}

inline Plan scan(std::string var, std::optional<std::string> label = std::nullopt) {
    return Plan(Plan::AllNodesScan{std::move(var), std::move(label)});
}

inline Plan expand(Plan input, Direction dir, std::string from, std::string rel, std::string to,
                   std::vector<std::string> types = {}, std::vector<std::string> unique = {}) {
    Plan::Expand e{dir, std::move(from), std::move(rel), std::move(to), std::move(types), std::move(unique),
                   std::nullopt, PlanBox(std::move(input)), std::nullopt};
    return Plan(std::move(e));
}

inline Plan project(Plan input, std::vector<ProjectionItem> items, bool distinct = false,
                    std::optional<Expr> filter = std::nullopt) {
    return Plan(Plan::Projection{std::move(items), std::move(filter), distinct, PlanBox(std::move(input))});
}

inline Plan filter(Plan input, std::string_view predicate) {
    return Plan(Plan::Filter{expr(predicate), PlanBox(std::move(input))});
}

inline Plan limit(Plan input, std::string_view count) {
    return Plan(Plan::Limit{expr(count), PlanBox(std::move(input))});
}

inline Plan skip(Plan input, std::string_view count) {
    return Plan(Plan::Skip{expr(count), PlanBox(std::move(input))});
}

std::string cell_text(const Value& v);

std::vector<std::string> row_texts(const ResultSet& rs);

// The rows as text, or the error's text form.
std::vector<std::string> run(const Plan& plan, GraphView& graph);

std::string run_error(const Plan& plan, GraphView& graph);

using Strings = std::vector<std::string>;

inline Strings sorted_rows(Strings rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Cypher text through the parser and planner (with the graph's index catalog), run: the rows as text, or
// the first error's text form.
Strings run_cypher(std::string_view text, GraphView& graph);

// Nodes 0 (:A {k: 1}), 1 (:A:B {k: 2}), 2 (:B {k: 'x'}), 3 () and relationships 0 (0)-[:T]->(1),
// 1 (1)-[:T]->(2), 2 (0)-[:U]->(2), 3 (2)-[:T]->(2) a self-loop, 4 (0)-[:T]->(1) parallel to 0.
void build_fixture(Graph& g);

}  // namespace pelmanor::exec_test
