#pragma once
// Random MATCH queries for the query-engine differential tests, over the random graphs of
// query_diff_util.h, and a runner that plans a query text, lets a caller change the plan (the optimizer, a
// fast path switched on or off, ...) and executes it, giving the rows as a sorted multiset of texts.
//
// Two ways that must agree are compared with `compare_runs`: both fail with the same message, or both
// succeed with the same multiset of rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "query_diff_util.h"

namespace pelmanor::query_diff {

// The names the random queries use: the labels and property keys of `build_random_graph`, a label no node
// carries, and the relationship types.
struct QueryShape {
    std::vector<std::string> labels{"A", "B", "Rare"};
    std::vector<std::string> types{"T", "U"};
    std::vector<std::string> keys{"k", "j"};
};

// Random read-only MATCH queries over the graph shape: one to three pattern parts of up to two hops
// (every direction, typed and untyped, labels on either end, a part that reuses an earlier variable), a
// WHERE of random conditions (property comparisons across and within parts, label checks, Boolean and
// null constants, NOT, OR, IS NULL, comparisons of literals), and a RETURN of every named element.
class MatchQueryGenerator {
  public:
    explicit MatchQueryGenerator(std::uint64_t seed, QueryShape shape = QueryShape())
        : rng_(seed), shape_(std::move(shape)) {}

    std::string next();

  private:
    std::string node();
    std::string rel();
    std::string part();
    std::string variable();
    std::string literal();
    std::string operand();
    std::string atom();
    std::string condition(int depth);

    std::mt19937_64 rng_;
    QueryShape shape_;
    std::vector<std::string> nodes_;
    std::vector<std::string> rels_;
};

// The outcome of one run: the error text, or the rows as a sorted multiset of texts.
struct RunOutcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> rows;
};

using PlanTransform = std::function<Plan(Plan, GraphView&, const IndexCatalog&)>;

// Parses and plans the text (with the graph's index catalog), applies the transform when there is one and
// executes the plan. With `in_order`, the rows stay in the order the run gave them.
RunOutcome run_query(std::string_view text, GraphView& graph, const PlanTransform& transform = {},
                     bool in_order = false);

// Both failed with the same message, or both gave the same multiset of rows (the same rows in the same order
// for runs that kept their order).
::testing::AssertionResult compare_runs(const RunOutcome& a, const RunOutcome& b);

}  // namespace pelmanor::query_diff
