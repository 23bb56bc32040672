// Cypher text through the parser and planner into execute_plan, over the fixture graph.

#include <gtest/gtest.h>

#include <algorithm>

#include "cypher/exec/query_state.h"
#include "cypher/exec/slot_names.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/statement.h"
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

// Runs Cypher text through parsing, planning and execution and compares the results as text. A
// failure at any of these stages becomes a single row starting with "error: " and no columns, so
// expected failures sit in the same table as expected rows. The fixture rebuilds its graph before
// each test, and plans are made against an index catalog read from that graph. Most comparisons
// sort the rows first, which leaves their order unchecked.
struct Outcome {
    Strings columns;
    Strings rows;
};

Outcome query(std::string_view text, GraphView& g) {
    auto statement = parse_query(text);
    if (!statement) return {{}, {"error: " + statement.error().to_string()}};
    auto plan = plan_statement(*statement, IndexCatalog::from_graph(g));
    if (!plan) return {{}, {"error: " + plan.error().to_string()}};
    auto rs = execute_plan(*plan, g);
    if (!rs) return {{}, {"error: " + rs.error().to_string()}};
    return {rs->columns, row_texts(*rs)};
}

Strings sorted(Strings rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

class ExecCypher : public ::testing::Test {
  protected:
    void SetUp() override { build_fixture(g); }
    Graph g;
};

TEST_F(ExecCypher, MatchWhereReturnSkipLimit) {
    struct Case {
        const char* text;
        Strings columns;
        Strings rows;  // sorted
    };
    // Together the rows fix the relationships they name: r0 and r4 run from n0 to n1, r1 from n1
    // to n2, r2 from n0 to n2, and r3 from n2 to itself. That is why WITH DISTINCT * over (a)-->()
    // counts 3: the start nodes are n0, n1 and n2, although n0 starts three relationships.
    const Case cases[] = {
        {"RETURN 1 AS one, 'a' + 'b'", {"one", "'a' + 'b'"}, {"1 \"ab\""}},
        {"MATCH (n) RETURN n", {"n"}, {"n0", "n1", "n2", "n3"}},
        {"MATCH (n:A) RETURN n.k AS k", {"k"}, {"1", "2"}},
        {"MATCH (a:A)-[r:T]->(b) RETURN a, r, b", {"a", "r", "b"}, {"n0 r0 n1", "n0 r4 n1", "n1 r1 n2"}},
        {"MATCH (a)<-[r]-(b:A) RETURN a, r", {"a", "r"}, {"n1 r0", "n1 r4", "n2 r1", "n2 r2"}},
        {"MATCH (a)-[r]-(a) RETURN a, r", {"a", "r"}, {"n2 r3"}},
        {"MATCH (n) WHERE n.k > 1 RETURN n", {"n"}, {"n1"}},
        {"MATCH (n) WHERE n.k IS NULL RETURN n", {"n"}, {"n3"}},
        {"MATCH (n) RETURN n SKIP 1 LIMIT 2", {"n"}, {"n1", "n2"}},  // nodes are listed in id order
        {"MATCH (n) RETURN n SKIP 5", {"n"}, {}},
        {"MATCH (n) RETURN n LIMIT 0", {"n"}, {}},
        {"MATCH (n) RETURN DISTINCT n.k > 1 AS big", {"big"}, {"false", "null", "true"}},
        // DISTINCT * compares the named variables only, never the pattern's unnamed elements
        {"MATCH ()-->(b) RETURN DISTINCT *", {"b"}, {"n1", "n2"}},
        {"MATCH (a)-->() WITH DISTINCT * RETURN count(*) AS c", {"c"}, {"3"}},
        {"MATCH (a)-[r1]->(b)-[r2]->(c) RETURN r1, r2", {"r1", "r2"},
         {"r0 r1", "r1 r3", "r2 r3", "r4 r1"}},  // never r3 twice
        {"MATCH (n) RETURN n LIMIT -1", {}, {"error: semantic error: LIMIT must be a non-negative integer"}},
        {"MATCH (n) RETURN n SKIP 1.5", {}, {"error: type error: expected integer, got FLOAT"}},
    };
    for (const Case& c : cases) {
        const Outcome o = query(c.text, g);
        EXPECT_EQ(sorted(o.rows), c.rows) << c.text;
        // Empty columns mean the case leaves them unchecked, as the error cases do.
        if (!c.columns.empty()) {
            EXPECT_EQ(o.columns, c.columns) << c.text;
        }
    }
}

// The arms of a union lay their internal names (unnamed pattern elements) over the same slots: the frame is
// as wide as one arm, every name still finds its slot, a row's bindings give a shared slot's value under
// each of its names, and the answers are those of the arms, DISTINCT over the named columns only.
TEST_F(ExecCypher, UnionArmsShareTheSlotsOfTheirInternalNames) {
    const std::string arm = "MATCH (a)-->()-[]->(b) RETURN b AS x";
    std::string text = arm;
    // Twenty copies joined to the first make 21 arms, the count the checks below rely on.
    for (int i = 0; i < 20; ++i) text += " UNION ALL " + arm;
    auto one = plan_statement(*parse_query(arm), IndexCatalog::from_graph(g));
    auto all = plan_statement(*parse_query(text), IndexCatalog::from_graph(g));
    ASSERT_TRUE(one && all);
    Frame arm_frame;
    collect_plan_variables(*one, arm_frame);
    Frame frame;
    collect_plan_variables(*all, frame);
    EXPECT_EQ(frame.width(), arm_frame.width());
    EXPECT_GT(frame.index.size(), frame.width());

    std::optional<std::size_t> shared;
    // Keeps the last shared slot found. Its frame name holds the names of several arms in one
    // string, which for_each_slot_name takes apart again.
    for (std::size_t i = 0; i < frame.width(); ++i)
        if (is_shared_slot_name(frame.names[i])) shared = i;
    ASSERT_TRUE(shared);
    std::vector<std::string> names;
    for_each_slot_name(frame.names[*shared], [&](std::string_view n) { names.emplace_back(n); });
    EXPECT_EQ(names.size(), 21u);
    Row row = row_acquire(frame.width());
    // One write to the slot has to show up under each of the 21 names once the row is turned into
    // bindings.
    row.set(*shared, Slot::integer(5));
    const Bindings b = row_to_bindings(row, frame);
    for (const std::string& n : names) {
        EXPECT_EQ(frame_slot_of(frame, n), shared) << n;
        ASSERT_TRUE(b.contains(n)) << n;
        EXPECT_EQ(b.at(n).as_int(), 5);
    }

    const Outcome single = query(arm, g);
    const Outcome many = query(text, g);
    EXPECT_EQ(many.rows.size(), 21 * single.rows.size());
    // Plain UNION removes duplicate values of x. A node reached in two steps is also the end of a
    // single relationship, so the first arm adds nothing new and the result equals the distinct
    // targets, n1 and n2.
    const Outcome distinct = query("MATCH (a)-->()-->(b) RETURN b AS x UNION MATCH (c)-[]->(d) RETURN d AS x", g);
    const Outcome targets = query("MATCH ()-->(d) RETURN DISTINCT d AS x", g);
    EXPECT_EQ(sorted(distinct.rows), sorted(targets.rows));
}

TEST_F(ExecCypher, ParameterCounts) {
    QueryParameters params;
    params.emplace("n", Value::integer(2));
    // LIMIT $n takes its value from the thread's parameters, so they must be in place before the
    // query runs; clearing them afterwards keeps them from later tests on this thread.
    set_query_parameters(std::move(params));
    const Outcome o = query("MATCH (n) RETURN n LIMIT $n", g);
    clear_query_parameters();
    // Compared unsorted: the limit must keep the first two nodes in id order.
    EXPECT_EQ(o.rows, (Strings{"n0", "n1"}));
}

}  // namespace
}  // namespace pelmanor
