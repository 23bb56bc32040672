#pragma once
// Plans query texts and gives the plan-shape dump with the planner's generated numbers renumbered by
// rank (1 for the smallest number in the text), so tests compare shapes and draw order without depending
// on the process-wide counter.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "cypher/parser/parser.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/plan_dump.h"
#include "cypher/planner/statement.h"

namespace pelmanor::planner_test {

std::string renumber_generated(const std::string& text);

CypherResult<Plan> plan_text_query(std::string_view query, const IndexCatalog& catalog);

// The renumbered dump, or "error: " and the error's text.
std::string plan_shape(std::string_view query, const IndexCatalog& catalog = IndexCatalog());

struct ShapeCase {
    const char* query;
    const char* shape;
};

void expect_shapes(const std::vector<ShapeCase>& cases, const IndexCatalog& catalog = IndexCatalog());

}  // namespace pelmanor::planner_test
