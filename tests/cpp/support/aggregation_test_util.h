#pragma once
// Aggregation tests: Cypher text through the parser, planner and execute_plan over small graphs of :V
// nodes whose properties are given in node order (MATCH (n) lists nodes in id order, which is that order).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "exec_test_util.h"

namespace pelmanor::aggregation_test {

using exec_test::Strings;

// One :V node per map, in order.
inline void add_v_nodes(Graph& g, const std::vector<PropertyValue::Map>& nodes) {
    for (const auto& props : nodes) ASSERT_TRUE(g.create_node(std::vector<std::string>{"V"}, props));
}

// The rows of the query as text (cells joined by a space), or the one error text; `optimized` runs the
// optimizer over the plan first, as the statement runner does.
inline Strings run_query(std::string_view text, GraphView& g, bool optimized = false) {
    auto statement = parse_query(text);
    if (!statement) return {"error: " + statement.error().to_string()};
    const IndexCatalog catalog = IndexCatalog::from_graph(g);
    auto plan = plan_statement(*statement, catalog);
    if (!plan) return {"error: " + plan.error().to_string()};
    if (optimized) return exec_test::run(optimize_plan(std::move(*plan), g, catalog), g);
    return exec_test::run(*plan, g);
}

inline PropertyValue::Map props_x(PropertyValue x) {
    PropertyValue::Map m;
    m.emplace("x", std::move(x));
    return m;
}

// Nodes with property x taking the values in order; a null leaves x out.
inline std::vector<PropertyValue::Map> xs(std::vector<PropertyValue> values) {
    std::vector<PropertyValue::Map> out;
    for (auto& v : values) out.push_back(v.is_null() ? PropertyValue::Map{} : props_x(std::move(v)));
    return out;
}

// A query with the aggregation fast paths on and off, and whether a fast path answered it.
struct Answers {
    Strings fast;
    Strings row_path;
    bool fast_path_taken = false;
};

inline Answers both_ways(std::string_view text, GraphView& g, bool optimized = false) {
    Answers a;
    set_aggregation_fast_paths(true);
    const auto before = aggregation_fast_path_answers();
    a.fast = run_query(text, g, optimized);
    a.fast_path_taken = aggregation_fast_path_answers() != before;
    set_aggregation_fast_paths(false);
    a.row_path = run_query(text, g, optimized);
    set_aggregation_fast_paths(true);
    return a;
}

inline std::string pick(std::mt19937_64& rng, const std::vector<std::string>& pool) {
    return pool[rng() % pool.size()];
}

// " RETURN " with zero to two keys (key0, key1) and one to three aggregates (agg0, ...) from the pools.
inline std::string random_return(std::mt19937_64& rng, const std::vector<std::string>& keys,
                                 const std::vector<std::string>& aggregates) {
    std::string text = " RETURN ";
    std::vector<std::string> items;
    const std::size_t key_count = rng() % 3;
    for (std::size_t i = 0; i < key_count; ++i) items.push_back(pick(rng, keys) + " AS key" + std::to_string(i));
    const std::size_t aggregate_count = 1 + rng() % 3;
    for (std::size_t i = 0; i < aggregate_count; ++i)
        items.push_back(pick(rng, aggregates) + " AS agg" + std::to_string(i));
    for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? ", " : "") + items[i];
    return text;
}

}  // namespace pelmanor::aggregation_test
