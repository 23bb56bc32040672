// The fast paths of aggregation against the row path: the same queries on random graphs with the fast
// paths on and off must give the same rows in the same order, or the same error. Also the parallel
// column run against one worker, and the relationship-count path against counting expanded rows.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <random>

#include "aggregation_test_util.h"
#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/exec/deadline.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using namespace aggregation_test;

// MATCH over all nodes (or a label), an optional filter, keys of node properties and column aggregates,
// with now and then an item the fast paths do not take.
std::string random_query(std::mt19937_64& rng) {
    static const std::vector<std::string> labels = {"", ":A", ":B", ":Missing"};
    static const std::vector<std::string> filters = {
        "", "", "n.k > 1", "n.j IS NULL", "n.k", "n.k * 2 > 1", "n.j = true OR n.k < 0", "n:A"};
    static const std::vector<std::string> keys = {"n.k", "n.j", "n.missing"};
    static const std::vector<std::string> aggregates = {
        "count(*)", "count(n)", "count(n.k)", "count(n.j)", "min(n.k)", "max(n.k)", "min(n.j)", "max(n.j)",
        "sum(n.k)", "sum(n.j)", "avg(n.k)", "avg(n.j)", "sum(n.missing)", "min(n.missing)",
        // not column aggregates: the row path answers
        "count(DISTINCT n.k)", "collect(n.k)", "sum(n.k) + 1"};
    std::string text = "MATCH (n" + pick(rng, labels) + ")";
    const std::string filter = pick(rng, filters);
    if (!filter.empty()) text += " WHERE " + filter;
    return text + random_return(rng, keys, aggregates);
}

TEST(AggregationFastPaths, AnswerAsTheRowPathOnRandomGraphs) {
    int compared = 0;
    int fast = 0;
    int errors = 0;
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 25 + static_cast<int>(seed % 20), 10);
        std::mt19937_64 rng(seed * 104729);
        for (int q = 0; q < 15; ++q) {
            const std::string text = random_query(rng);
            const Answers a = both_ways(text, g);
            EXPECT_EQ(a.fast, a.row_path) << text << " (seed " << seed << ")";
            ++compared;
            fast += a.fast_path_taken ? 1 : 0;
            errors += !a.row_path.empty() && a.row_path[0].starts_with("error:") ? 1 : 0;
        }
    }
    // The random queries reach the fast paths, and their errors, often.
    EXPECT_GT(fast, compared / 3);
    EXPECT_GT(errors, compared / 20);
}

// Integer columns, mostly: the typed column runs take them, and decline where a later node holds a value
// of another kind; sums near the 64-bit bounds overflow.
void build_integer_graph(Graph& g, std::uint64_t seed, int nodes) {
    std::mt19937_64 rng(seed);
    for (int i = 0; i < nodes; ++i) {
        PropertyValue::Map props;
        const auto roll = rng() % 100;
        if (roll < 80) props.emplace("x", PropertyValue(static_cast<std::int64_t>(rng() % 7) - 3));
        if (roll == 80 && seed % 3 == 0) props.emplace("x", PropertyValue(2.5));
        if (roll == 81 && seed % 4 == 0) props.emplace("x", PropertyValue("s"));
        if (roll == 82 && seed % 5 == 0)
            props.emplace("x", PropertyValue(std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(rng() % 3)));
        if (rng() % 10 < 9) props.emplace("g", PropertyValue(static_cast<std::int64_t>(rng() % 4)));
        if (rng() % 50 == 0) props.emplace("g", PropertyValue(1.0));
        ASSERT_TRUE(g.create_node(std::vector<std::string>{rng() % 2 == 0 ? "A" : "B"}, props));
    }
}

TEST(AggregationFastPaths, IntegerColumnsAnswerAsTheRowPath) {
    const std::vector<std::string> queries = {
        "MATCH (n) RETURN count(*) AS c, count(n.x) AS cx, min(n.x) AS lo, max(n.x) AS hi, sum(n.x) AS s, "
        "avg(n.x) AS a",
        "MATCH (n:A) RETURN n.g AS g, count(*) AS c, sum(n.x) AS s, min(n.x) AS lo, avg(n.x) AS a",
        "MATCH (n) WHERE n.x > 0 RETURN n.g AS g, max(n.x) AS hi, count(n.x) AS c",
        "MATCH (n:B) RETURN n.g AS g, n.x AS x, count(*) AS c",
        "MATCH (n) RETURN avg(n.g) AS a, sum(n.g) AS s",
    };
    int fast = 0;
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        Graph g;
        build_integer_graph(g, seed, 3000);
        for (const std::string& text : queries) {
            const Answers a = both_ways(text, g);
            EXPECT_EQ(a.fast, a.row_path) << text << " (seed " << seed << ")";
            fast += a.fast_path_taken ? 1 : 0;
        }
    }
    EXPECT_GT(fast, 100);
}

TEST(AggregationFastPaths, ParallelColumnRunIsIndependentOfTheWorkerCount) {
    // 140,000 nodes: three chunks of the parallel run.
    for (const bool late_float : {false, true}) {
        Graph g;
        std::mt19937_64 rng(7);
        for (int i = 0; i < 140000; ++i) {
            PropertyValue::Map props;
            if (i % 13 != 0) props.emplace("x", PropertyValue(static_cast<std::int64_t>(rng() % 2001) - 1000));
            if (late_float && i == 135000) props["x"] = PropertyValue(0.25);
            ASSERT_TRUE(g.create_node(std::vector<std::string>{}, props));
        }
        const std::string text =
            "MATCH (n) RETURN count(*) AS c, count(n.x) AS cx, min(n.x) AS lo, max(n.x) AS hi, sum(n.x) AS s, "
            "avg(n.x) AS a";
        Strings one_worker;
        tbb::task_arena single(1);
        single.execute([&] { one_worker = run_query(text, g); });
        const Answers a = both_ways(text, g);
        EXPECT_TRUE(a.fast_path_taken);
        EXPECT_EQ(a.fast, one_worker);
        EXPECT_EQ(a.fast, a.row_path);
        ASSERT_EQ(a.fast.size(), 1U);
        EXPECT_TRUE(a.fast[0].starts_with("140000 ")) << a.fast[0];
    }
}

// EagerAggregation over a scan of relationships by type, against the same counts over expanded rows.
TEST(AggregationFastPaths, RelationshipTypeCountsAnswerAsExpansion) {
    using exec_test::item;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 15, 40);
        for (const Direction dir : {Direction::Outgoing, Direction::Incoming, Direction::Both}) {
            for (const std::vector<std::string>& types :
                 {std::vector<std::string>{"T"}, std::vector<std::string>{"T", "U"},
                  std::vector<std::string>{"U", "U"}, std::vector<std::string>{"None"}}) {
                const auto counts = [] {
                    return std::vector<ProjectionItem>{item("count(*)", "c"), item("count(r)", "cr"),
                                                       item("count(b)", "cb")};
                };
                Plan scan(Plan::EdgeTypeScan{"a", "r", "b", types, dir});
                Plan fast(Plan::EagerAggregation{{}, counts(), PlanBox(std::move(scan))});
                Plan expanded = exec_test::expand(exec_test::scan("a"), dir, "a", "r", "b", types);
                Plan reference(Plan::EagerAggregation{{}, counts(), PlanBox(std::move(expanded))});
                const auto before = aggregation_fast_path_answers();
                const Strings fast_rows = exec_test::run(fast, g);
                EXPECT_EQ(aggregation_fast_path_answers(), before + 1);
                EXPECT_EQ(fast_rows, exec_test::run(reference, g)) << "seed " << seed;
            }
        }
    }
}

TEST(AggregationFastPaths, FilterErrorsFailTheStatement) {
    Graph g;
    add_v_nodes(g, xs({PropertyValue(std::int64_t{1}), PropertyValue("a"), PropertyValue(std::int64_t{2})}));
    const Answers a = both_ways("MATCH (n) WHERE n.x * 2 > 1 RETURN count(*) AS c", g);
    EXPECT_EQ(a.fast, a.row_path);
    ASSERT_EQ(a.fast.size(), 1U);
    EXPECT_TRUE(a.fast[0].starts_with("error: type error")) << a.fast[0];
}

TEST(AggregationFastPaths, StopAtTheQueryDeadline) {
    // Row loops look at the clock after every 4096 rows: a small input finishes, a larger one stops.
    Graph small;
    add_v_nodes(small, xs({PropertyValue(std::int64_t{1}), PropertyValue(2.5)}));
    set_query_deadline(0, 0);
    const Answers quick = both_ways("MATCH (n) RETURN sum(n.x) AS s", small);
    clear_query_deadline();
    EXPECT_EQ(quick.fast, Strings{"3.5"});
    EXPECT_EQ(quick.row_path, Strings{"3.5"});
    Graph g;
    std::vector<PropertyValue> values;
    for (int i = 0; i < 5000; ++i) values.push_back(i % 2 == 0 ? PropertyValue(std::int64_t{i}) : PropertyValue(0.5));
    add_v_nodes(g, xs(values));
    for (const char* text : {"MATCH (n) RETURN sum(n.x) AS s", "MATCH (n) RETURN n.x AS x, count(*) AS c",
                             "MATCH (n) WHERE n.x > 0 RETURN count(*) AS c"}) {
        set_query_deadline(0, 0);
        const Answers a = both_ways(text, g);
        clear_query_deadline();
        EXPECT_EQ(a.fast, Strings{"error: runtime error: query timed out (exceeded PELMANOR_QUERY_TIMEOUT)"}) << text;
        EXPECT_EQ(a.fast, a.row_path) << text;
    }
}

}  // namespace
}  // namespace pelmanor
