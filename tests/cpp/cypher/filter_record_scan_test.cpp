// Filter's own node scan reads the records straight from the graph's table. The same scan through a view
// that has no table (every read goes through the view's operations) must give the same rows in the same
// order and the same errors: on random graphs whose properties mix integers with floats, strings, lists,
// booleans and absent values, under LIMIT, inside a write transaction with its own uncommitted changes,
// and with writes made by the query between two pulls.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "aggregation_test_util.h"
#include "core/graph/read_only_view.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/query_state.h"
#include "cypher/operators/filter.h"
#include "cypher/optimizer/plan_inspection.h"
#include "query_diff_util.h"
#include "random_expr_util.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using aggregation_test::run_query;
using exec_test::Strings;

// Reads every node through the view's operations.
class WithoutRecordTable final : public ReadOnlyGraphView {
  public:
    using ReadOnlyGraphView::ReadOnlyGraphView;
    const DenseIdMap<NodeRecord>* node_records() const override { return nullptr; }
};

struct Switches {
    bool compiled = true;
    bool integer_path = true;
};

class SwitchScope {
  public:
    explicit SwitchScope(Switches s) {
        set_compiled_predicates(s.compiled);
        set_filter_integer_path(s.integer_path);
    }
    ~SwitchScope() {
        set_compiled_predicates(true);
        set_filter_integer_path(true);
    }
};

// The rows in order (or the error) from the records and through the view, under the same switches;
// `optimized` lets the optimizer fuse the scan into the counting and projecting operators.
void expect_same_in_order(const std::string& text, Graph& g, Switches s, bool optimized = false) {
    SwitchScope scope(s);
    const Strings direct = run_query(text, g, optimized);
    WithoutRecordTable plain(g);
    const Strings through_view = run_query(text, plain, optimized);
    EXPECT_EQ(direct, through_view) << text << " (compiled " << s.compiled << ", integers " << s.integer_path
                                    << ")";
}

TEST(FilterRecordScan, RandomPredicatesAgreeWithReadsThroughTheView) {
    query_diff::RandomExprParams params;
    const Switches all[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    const std::uint64_t integer_rows = filter_integer_path_rows();
    for (std::uint64_t seed = 1; seed <= 25; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 40, 10);
        std::mt19937_64 rng(seed * 104729);
        query_diff::RandomExpr random(seed, {"n"});
        for (int q = 0; q < 8; ++q) {
            std::string where = query_diff::random_integer_comparison(rng);
            for (int i = static_cast<int>(rng() % 3); i > 0; --i)
                where += " AND " + query_diff::random_integer_comparison(rng);
            // Now and then a conjunct the integer comparisons do not take, which sends every node through
            // the general path.
            if (q % 3 == 2) where += " AND " + random.expr(2);
            const std::string match = rng() % 2 == 0 ? "MATCH (n) " : "MATCH (n:A) ";
            const std::string limit = rng() % 3 == 0 ? " LIMIT " + std::to_string(rng() % 6) : "";
            const std::string text = match + "WHERE " + where + " RETURN id(n), n.k, n.j" + limit;
            for (Switches s : all) expect_same_in_order(text, g, s);
            const std::string computed = match + "WHERE " + random.expr(3) + " RETURN id(n)" + limit;
            for (Switches s : all) expect_same_in_order(computed, g, s);
            for (const char* ret : {" RETURN count(*)", " RETURN n.k AS k"}) {
                for (Switches s : all) expect_same_in_order(match + "WHERE " + where + ret + limit, g, s, true);
            }
        }
    }
    EXPECT_GT(filter_integer_path_rows(), integer_rows) << "the integer comparisons never decided a node";
}

// A failing predicate fails at the same node as row after row is pulled: a LIMIT that stops before the
// bad node gives rows, one that reaches it gives the error.
TEST(FilterRecordScan, ErrorsSurfaceAtTheSameRowUnderLimit) {
    Graph g;
    aggregation_test::add_v_nodes(g, aggregation_test::xs({PropertyValue(1), PropertyValue(4), PropertyValue(3),
                                                          PropertyValue(std::string("s")), PropertyValue(5)}));
    struct Case {
        std::string query;
        Strings rows;
    };
    const std::vector<Case> cases = {
        {"MATCH (n:V) WHERE n.x % 2 = 1 RETURN n.x LIMIT 2", {"1", "3"}},
        {"MATCH (n:V) WHERE n.x > 0 AND n.x % 2 = 1 RETURN n.x LIMIT 2", {"1", "3"}},
        {"MATCH (n:V) WHERE n.x % 2 = 1 RETURN n.x LIMIT 3", {"error: "}},
        {"MATCH (n:V) WHERE n.x > 0 AND n.x % 2 = 1 RETURN n.x LIMIT 3", {"error: "}},
    };
    for (const Case& c : cases) {
        for (Switches s : {Switches{true, true}, Switches{false, true}, Switches{true, false}}) {
            expect_same_in_order(c.query, g, s);
            SwitchScope scope(s);
            Strings got = run_query(c.query, g);
            if (c.rows == Strings{"error: "}) {
                ASSERT_EQ(got.size(), 1u) << c.query;
                EXPECT_TRUE(got[0].starts_with("error: ")) << c.query << ": " << got[0];
            } else {
                EXPECT_EQ(got, c.rows) << c.query;
            }
        }
    }
}

// Each node is tested when the scan reaches it: a change made to the graph after an earlier row was
// handed out decides the later nodes.
TEST(FilterRecordScan, ChangesBetweenPullsDecideLaterNodes) {
    for (Switches s : {Switches{true, true}, Switches{true, false}, Switches{false, false}}) {
        Graph g;
        aggregation_test::add_v_nodes(
            g, aggregation_test::xs({PropertyValue(1), PropertyValue(2), PropertyValue(3), PropertyValue(-4)}));
        SwitchScope scope(s);
        const Plan plan = exec_test::filter(exec_test::scan("n", "V"), "n.x > 0");
        Frame frame;
        collect_plan_variables(plan, frame);
        OperatorPtr op = build_operator(plan);
        auto first = op->next(g, frame);
        ASSERT_TRUE(first && *first);
        EXPECT_EQ((**first)[0].as_node_ref(), 0u);
        ASSERT_TRUE(g.set_node_properties(1, {{"x", PropertyValue(std::int64_t{0})}}));
        ASSERT_TRUE(g.set_node_properties(3, {{"x", PropertyValue(std::int64_t{9})}}));
        std::vector<NodeId> rest;
        for (;;) {
            auto row = op->next(g, frame);
            ASSERT_TRUE(row);
            if (!*row) break;
            rest.push_back((**row)[0].as_node_ref());
        }
        EXPECT_EQ(rest, (std::vector<NodeId>{2, 3}));
    }
}

// Inside a write transaction the scan reads the transaction's own changes: set, removed and created
// properties, a changed kind, and nodes created or deleted in it.
class FilterRecordScanInTransaction : public session_test::SessionFixture {};

TEST_F(FilterRecordScanInTransaction, ReadsTheTransactionsOwnChanges) {
    ASSERT_EQ(run("UNWIND range(1, 6) AS i CREATE (:V {x: i})"), "");
    ASSERT_EQ(run("MATCH (n:V) WHERE n.x = 2 SET n.x = 20"), "");
    ASSERT_EQ(run("MATCH (n:V) WHERE n.x = 3 REMOVE n.x"), "");
    ASSERT_EQ(run("MATCH (n:V) WHERE n.x = 4 SET n.x = 'four'"), "");
    ASSERT_EQ(run("MATCH (n:V) WHERE n.x = 5 DELETE n"), "");
    ASSERT_EQ(run("CREATE (:V {x: 7.5}), (:V {x: 8})"), "");
    for (Switches s : {Switches{true, true}, Switches{true, false}, Switches{false, false}}) {
        SwitchScope scope(s);
        EXPECT_EQ(run_query("MATCH (n:V) WHERE n.x > 1 RETURN n.x", *tx), (Strings{"20", "6", "7.5", "8"}));
        EXPECT_EQ(run_query("MATCH (n) WHERE n.x >= 1 AND n.x < 7 RETURN n.x", *tx), (Strings{"1", "6"}));
        EXPECT_EQ(run_query("MATCH (n:V) WHERE n.x IS NULL RETURN id(n)", *tx), (Strings{"2"}));
        WithoutRecordTable plain(*tx);
        EXPECT_EQ(run_query("MATCH (n) WHERE n.x <> 6 RETURN n.x", *tx),
                  run_query("MATCH (n) WHERE n.x <> 6 RETURN n.x", plain));
    }
}

}  // namespace
}  // namespace pelmanor
