// The fused scan, filter and projection against the chain of operators it replaces, on random graphs with
// mixed property kinds, and its edge cases on small graphs.

#include <gtest/gtest.h>

#include "exec_test_util.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

// Describes one query over nodes n, from which fused builds the single combined operator and chain
// builds the separate scan, filter, projection and limit. The tests run both plans on the same
// graph and expect identical rows in identical order, or check the fused plan against fixed
// results. The tests fill the fields by position, so changing their order changes what those
// initializers mean.
struct Shape {
    std::optional<std::string> label;
    std::vector<const char*> columns;
    std::optional<const char*> filter;
    bool distinct = false;
    std::optional<std::uint64_t> limit;
};

Plan fused(const Shape& s) {
    std::vector<ProjectionItem> cols;
    for (const char* c : s.columns) cols.push_back(item(c));
    std::optional<Expr> f;
    if (s.filter) f = expr(*s.filter);
    return Plan(Plan::ScanFilterProject{"n", s.label, std::move(cols), s.distinct, std::move(f), s.limit});
}

// The order of steps defines what the fused operator must match: the filter sees the whole node,
// distinct applies to the projected columns, and the limit comes last, so it counts only rows that
// passed both.
Plan chain(const Shape& s) {
    Plan p = scan("n", s.label);
    if (s.filter) p = filter(std::move(p), *s.filter);
    std::vector<ProjectionItem> cols;
    for (const char* c : s.columns) cols.push_back(item(c));
    p = project(std::move(p), std::move(cols), s.distinct);
    if (s.limit) p = limit(std::move(p), std::to_string(*s.limit));
    return p;
}

TEST(ReadopsScanFilterProject, AgreesWithTheOperatorChain) {
    const std::vector<Shape> shapes = {
        {std::nullopt, {"n.k"}, std::nullopt, false, std::nullopt},
        {std::string("A"), {"n.k", "n.j"}, "n.k > 0", false, std::nullopt},
        {std::nullopt, {"n.k"}, std::nullopt, true, std::nullopt},
        {std::nullopt, {"n.j", "n.k"}, "n.j IS NOT NULL", false, 7},
        {std::string("B"), {"n.k + 1", "n"}, "n.k <> 2", false, std::nullopt},
        {std::nullopt, {"n.missing", "n.k"}, std::nullopt, true, std::nullopt},
        {std::nullopt, {"n.k"}, "n.k", false, std::nullopt},  // a non-boolean filter value keeps the node
        {std::string("A"), {"n.j"}, "n.k = 1", true, std::nullopt},
    };
    // The node count doubles as the random seed, so each size gets its own repeatable graph.
    for (const int nodes : {30, 1500, 2600}) {
        Graph g;
        query_diff::build_random_graph(g, static_cast<std::uint64_t>(nodes), nodes, 10);
        for (const Shape& s : shapes) EXPECT_EQ(run(fused(s), g), run(chain(s), g)) << nodes;
    }
}

// Integers throughout the first chunk, then a string, a float and a missing value further on: the integer
// reads must not turn them into Nulls.
TEST(ReadopsScanFilterProject, IntegerReadsFallBackForOtherKinds) {
    Graph g;
    for (int i = 0; i < 2500; ++i) {
        PropertyValue::Map props;
        // Node 2200 gets no k at all, which must read as Null, while the other nodes cycle through
        // 0 to 6.
        if (i == 1500) props.emplace("k", PropertyValue(std::string("s")));
        else if (i == 2000) props.emplace("k", PropertyValue(2.5));
        else if (i != 2200) props.emplace("k", PropertyValue(static_cast<std::int64_t>(i % 7)));
        ASSERT_TRUE(g.create_node(std::vector<std::string>{}, props));
    }
    const Shape s{std::nullopt, {"n.k"}, std::nullopt, false, std::nullopt};
    const Strings rows = run(fused(s), g);
    ASSERT_EQ(rows.size(), 2500u);
    // Rows come out in creation order, so the row index equals i in the loop above.
    EXPECT_EQ(rows[1500], "\"s\"");
    EXPECT_EQ(rows[2000], "2.5");
    EXPECT_EQ(rows[2200], "null");
    EXPECT_EQ(rows, run(chain(s), g));
    const Shape d{std::nullopt, {"n.k"}, std::nullopt, true, std::nullopt};
    EXPECT_EQ(run(fused(d), g).size(), 10u);  // 0..6, "s", 2.5, null
}

TEST(ReadopsScanFilterProject, EdgeCases) {
    Graph g;
    build_fixture(g);
    // With no columns each node still produces a row, so the fixture's four nodes give four empty
    // rows.
    EXPECT_EQ(run(fused({std::nullopt, {}, std::nullopt, false, std::nullopt}), g).size(), 4u);
    // The node with k = 1 passes through the second half of the OR and fills the limit of 1, so no
    // later match appears.
    EXPECT_EQ(run(fused({std::nullopt, {"n.k"}, "n.k = 'x' OR n.k = 1", false, 1}), g), Strings{"1"});
    EXPECT_EQ(run(fused({std::nullopt, {"n"}, "1", false, std::nullopt}), g), (Strings{"n0", "n1", "n2", "n3"}));
    // The property is missing on all four nodes, and distinct treats those Nulls as equal, leaving
    // one row.
    EXPECT_EQ(run(fused({std::nullopt, {"n.never"}, std::nullopt, true, std::nullopt}), g), Strings{"null"});
    // The filter fails whatever the node holds, and the error must reach the caller through the
    // projection above instead of dropping the row.
    EXPECT_EQ(run_error(project(fused({std::nullopt, {"n.k"}, "1 / 0 = 1", false, std::nullopt}), {item("n.k")}), g),
              "type error: division by zero");
}

}  // namespace
}  // namespace pelmanor
