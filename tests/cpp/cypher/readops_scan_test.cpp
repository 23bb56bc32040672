// Property index, id and relationship-type scans: result tables on fixture graphs, and differential checks
// of every index scan against the label scan with the equivalent filter, with the index present and absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cypher/exec/query_state.h"
#include "exec_test_util.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

Strings query(std::string_view text, GraphView& g) {
    return run_cypher(text, g);
}

// Runs with $v bound to the value.
template <typename F>
auto with_param(Value v, F f) {
    QueryParameters params;
    params.emplace("v", std::move(v));
    set_query_parameters(std::move(params));
    auto out = f();
    clear_query_parameters();
    return out;
}

// The shared random graph (labels A and B, property k of mixed kinds), then nodes :A whose k is a NaN, a
// stored date (prefixed text) and a list, and a few deletions; only `indexed` gets the index on (A, k).
void build_random(Graph& g, std::uint32_t seed, bool indexed) {
    query_diff::build_random_graph(g, seed, 50, 20);
    if (indexed) {
        ASSERT_TRUE(g.create_index("idx", "A", "k"));
    }
    const PropertyValue extra[] = {PropertyValue(std::numeric_limits<double>::quiet_NaN()),
                                   PropertyValue(std::string("__cypher_date:2020-01-01")), PropertyValue(1.0),
                                   PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1}), PropertyValue(std::int64_t{2})})};
    for (const PropertyValue& k : extra) ASSERT_TRUE(g.create_node(std::vector<std::string>{"A"}, {{"k", k}}));
    // Deleted nodes leave holes in the ids and entries the index no longer has.
    for (NodeId id = 3; id < 50; id += 17) ASSERT_TRUE(g.detach_delete_node(id));
}

std::vector<Value> probe_values() {
    return {Value::integer(1),   Value::floating(1.0), Value::integer(-2),      Value::floating(0.5),
            Value::string("a"),  Value::string(""),    Value::boolean(true),    Value::boolean(false),
            Value(),             Value::floating(std::numeric_limits<double>::quiet_NaN()),
            Value::list({Value::integer(1), Value::integer(2)}), Value::string("__cypher_date:2020-01-01")};
}

TEST(ReadopsIndexScan, SeeksAgreeWithLabelScanWithAndWithoutIndex) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        Graph plain, indexed;
        build_random(plain, seed, false);
        build_random(indexed, seed, true);
        for (const Value& v : probe_values()) {
            const char* text = "MATCH (n:A {k: $v}) RETURN n";
            const Strings expected = sorted_rows(with_param(v, [&] { return query(text, plain); }));
            const Strings got = sorted_rows(with_param(v, [&] { return query(text, indexed); }));
            EXPECT_EQ(got, expected) << "seed " << seed << " value " << display_value(v);
            // The label scan with the filter, on the indexed graph too.
            const Strings filtered = sorted_rows(with_param(v, [&] { return query("MATCH (n:A) WHERE n.k = $v RETURN n", indexed); }));
            EXPECT_EQ(got, filtered) << "seed " << seed << " value " << display_value(v);
        }
    }
}

Plan range_scan(std::string_view value, ComparisonOp op) {
    return Plan(Plan::NodeIndexRangeScan{"n", "A", "k", expr(value), op});
}

TEST(ReadopsIndexScan, RangeScansAgreeWithTheComparisonFilter) {
    const std::pair<ComparisonOp, const char*> ops[] = {
        {ComparisonOp::Lt, "<"}, {ComparisonOp::Lte, "<="}, {ComparisonOp::Gt, ">"}, {ComparisonOp::Gte, ">="}};
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        Graph g;
        build_random(g, seed, true);
        for (const Value& v : probe_values()) {
            for (const auto& [op, text] : ops) {
                Plan fast = project(range_scan("$v", op), {item("n")});
                Plan slow = project(filter(scan("n", "A"), std::string("n.k ") + text + " $v"), {item("n")});
                const Strings got = sorted_rows(with_param(v, [&] { return run(fast, g); }));
                EXPECT_EQ(got, sorted_rows(with_param(v, [&] { return run(slow, g); })))
                    << "seed " << seed << " n.k " << text << " " << display_value(v);
            }
        }
    }
}

TEST(ReadopsIndexScan, LookupJoinAgreesWithFilteredProduct) {
    Graph g;
    build_random(g, 7, true);
    const char* keys = "[1, 'a', null, true, 0.5, [1, 2], [0], 42]";
    Plan input = Plan(Plan::Unwind{"x", expr(keys), false, PlanBox(Plan::empty_row())});
    Plan join = project(Plan(Plan::NodeIndexLookupJoin{"n", "A", "k", expr("x"), PlanBox(std::move(input))}),
                        {item("x"), item("n")});
    Plan slow = project(filter(Plan(Plan::CartesianProduct{PlanBox(Plan(Plan::Unwind{"x", expr(keys), false,
                                                                                       PlanBox(Plan::empty_row())})),
                                                           PlanBox(scan("n", "A"))}),
                               "n.k = x"),
                        {item("x"), item("n")});
    const Strings got = run(join, g);
    EXPECT_EQ(sorted_rows(got), sorted_rows(run(slow, g)));
    EXPECT_FALSE(got.empty());
    // Input order is kept: every row of key 1 comes before any row of key 'a'.
    auto last_one = std::find_if(got.rbegin(), got.rend(), [](const std::string& r) { return r.starts_with("1 "); });
    auto first_a = std::find_if(got.begin(), got.end(), [](const std::string& r) { return r.starts_with("\"a\" "); });
    if (last_one != got.rend() && first_a != got.end()) {
        EXPECT_LT(got.rend() - last_one - 1, first_a - got.begin());
    }
}

TEST(ReadopsIndexScan, FixtureTablesAndErrors) {
    Graph g;
    ASSERT_TRUE(g.create_index("ak", "A", "k"));
    build_fixture(g);  // n0 :A {k: 1}, n1 :A:B {k: 2}
    auto seek = [](std::string_view v) { return project(Plan(Plan::NodeIndexScan{"n", "A", "k", expr(v)}), {item("n")}); };
    EXPECT_EQ(run(seek("2"), g), Strings{"n1"});
    EXPECT_EQ(run(seek("2.0"), g), Strings{"n1"});
    EXPECT_EQ(run(seek("'2'"), g), Strings{});
    EXPECT_EQ(run(seek("n.k"), g), Strings{});  // variables read as Null in a leaf
    EXPECT_EQ(run(project(Plan(Plan::NodeIndexScan{"n", "A", "missing", expr("1")}), {item("n")}), g), Strings{});
    EXPECT_EQ(run_error(seek("1 / 0"), g), "type error: division by zero");
    EXPECT_EQ(run(project(Plan(Plan::NodeIndexRangeScan{"n", "B", "k", expr("0"), ComparisonOp::Gt}), {item("n")}), g),
              Strings{});  // no index on (B, k)
    Plan gt = project(Plan(Plan::NodeIndexRangeScan{"n", "A", "k", expr("1"), ComparisonOp::Gt}), {item("n")});
    EXPECT_EQ(run(gt, g), Strings{"n1"});
    Plan gte = project(Plan(Plan::NodeIndexRangeScan{"n", "A", "k", expr("1"), ComparisonOp::Gte}), {item("n")});
    EXPECT_EQ(run(gte, g), (Strings{"n0", "n1"}));
    Plan eq = project(Plan(Plan::NodeIndexRangeScan{"n", "A", "k", expr("1"), ComparisonOp::Eq}), {item("n")});
    EXPECT_EQ(run_error(eq, g), "runtime error: internal error: entered unreachable code: IndexRangeScan only supports Gt/Gte/Lt/Lte");
    // A node deleted after indexing is never produced.
    ASSERT_TRUE(g.detach_delete_node(1));
    EXPECT_EQ(run(seek("2"), g), Strings{});
}

Plan id_seek(std::string_view id, std::optional<std::string> label = std::nullopt) {
    return project(Plan(Plan::NodeByIdSeek{"n", std::move(label), expr(id)}), {item("n")});
}

Plan id_range(std::optional<std::string_view> lower, std::optional<std::string_view> upper,
              std::optional<std::string> label = std::nullopt) {
    std::optional<Expr> lo, hi;
    if (lower) lo = expr(*lower);
    if (upper) hi = expr(*upper);
    return project(Plan(Plan::NodeByIdRangeScan{"n", std::move(label), std::move(lo), std::move(hi)}), {item("n")});
}

TEST(ReadopsIdScan, SeeksAndRangesOfPresentAndMissingIds) {
    Graph g;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{i % 2 == 0 ? "E" : "O"}, {}));
    ASSERT_TRUE(g.delete_node(0));
    ASSERT_TRUE(g.delete_node(9));
    EXPECT_EQ(run(id_seek("5"), g), Strings{"n5"});
    EXPECT_EQ(run(id_seek("5", "O"), g), Strings{"n5"});
    EXPECT_EQ(run(id_seek("5", "E"), g), Strings{});
    EXPECT_EQ(run(id_seek("5", "Never"), g), Strings{});
    for (const char* missing : {"0", "9", "10", "1000000", "-1", "'5'", "5.5", "0.0 / 0.0", "-5.0", "null"})
        EXPECT_EQ(run(id_seek(missing), g), Strings{}) << missing;
    // id(n) = 5.0 holds for node 5, so the seek finds it as the filter it replaces would.
    EXPECT_EQ(run(id_seek("5.0"), g), Strings{"n5"});
    EXPECT_EQ(run_error(id_seek("1 / 0"), g), "type error: division by zero");

    EXPECT_EQ(run(id_range("2", "5"), g), (Strings{"n2", "n3", "n4"}));
    EXPECT_EQ(run(id_range("0", std::nullopt), g), (Strings{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}));
    EXPECT_EQ(run(id_range("2.5", "3"), g), (Strings{"n1", "n2"}));  // a float bound counts as absent
    EXPECT_EQ(run(id_range("null", "-3"), g), Strings{});
    EXPECT_EQ(run(id_range("100", std::nullopt), g), Strings{});
    EXPECT_EQ(run(id_range("-5", "100"), g).size(), 8u);
    EXPECT_EQ(run(id_range(std::nullopt, std::nullopt, "E"), g), (Strings{"n2", "n4", "n6", "n8"}));
    EXPECT_EQ(run(id_range(std::nullopt, std::nullopt, "Never"), g), Strings{});
    EXPECT_EQ(run_error(id_range("1 / 0", std::nullopt), g), "type error: division by zero");
}

Plan type_scan(std::vector<std::string> types, Direction dir, std::string rel = "r") {
    return project(Plan(Plan::EdgeTypeScan{"a", std::move(rel), "b", std::move(types), dir}), {item("a"), item("r"), item("b")});
}

TEST(ReadopsEdgeTypeScan, DirectionsTypesAndSelfLoops) {
    Graph g;
    build_fixture(g);  // r0 0-T->1, r1 1-T->2, r2 0-U->2, r3 2-T->2, r4 0-T->1
    EXPECT_EQ(run(type_scan({"U"}, Direction::Outgoing), g), Strings{"n0 r2 n2"});
    EXPECT_EQ(run(type_scan({"U"}, Direction::Incoming), g), Strings{"n2 r2 n0"});
    EXPECT_EQ(run(type_scan({"U"}, Direction::Both), g), (Strings{"n0 r2 n2", "n2 r2 n0"}));
    const Strings both = run(type_scan({"T"}, Direction::Both), g);
    EXPECT_EQ(std::count(both.begin(), both.end(), "n2 r3 n2"), 1);  // a self-loop once, as expansion sees it
    EXPECT_EQ(both.size(), 7u);
    // A type listed twice matches each relationship once.
    EXPECT_EQ(run(type_scan({"U", "U"}, Direction::Both), g), (Strings{"n0 r2 n2", "n2 r2 n0"}));
    const Strings two = run(type_scan({"U", "T"}, Direction::Outgoing), g);
    ASSERT_EQ(two.size(), 5u);
    EXPECT_EQ(two.front(), "n0 r2 n2");  // every U before the T relationships
    EXPECT_EQ(run(type_scan({"Never"}, Direction::Outgoing), g), Strings{});
    EXPECT_EQ(run(type_scan({}, Direction::Outgoing), g), Strings{});
    // An unnamed relationship binds only the endpoints.
    EXPECT_EQ(run(type_scan({"U"}, Direction::Outgoing, ""), g), Strings{"n0 null n2"});
    ASSERT_TRUE(g.delete_edge(2));
    EXPECT_EQ(run(type_scan({"U"}, Direction::Both), g), Strings{});
}

}  // namespace
}  // namespace pelmanor
