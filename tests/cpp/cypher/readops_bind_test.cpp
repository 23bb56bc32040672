// OPTIONAL MATCH and the operators that bind paths, endpoints and list variables, over the fixture graph
// (n0 :A {k: 1}, n1 :A:B {k: 2}, n2 :B {k: 'x'}, n3; r0 0-T->1, r1 1-T->2, r2 0-U->2, r3 2-T->2, r4 0-T->1).

#include <gtest/gtest.h>

#include <algorithm>

#include "cypher/operators/bind_path.h"
#include "cypher/operators/bind_qpp_groups.h"
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

// One query with the rows it must return. An empty rows list means the query must yield no row at
// all, which differs from a row of nulls.
struct Case {
    const char* text;
    // One string per row, with the column values in RETURN order separated by spaces.
    Strings rows;
};

class ReadopsBind : public ::testing::Test {
  protected:
    // Each test gets its own fixture object, so the graph is built afresh before each test body
    // and the ids in the expected rows hold.
    void SetUp() override { build_fixture(g); }
    // Sorting both sides drops the order but keeps duplicates: the parallel relationships r0 and
    // r4 must still give "n0 n1" twice. A failing case prints its query text and the remaining
    // cases still run.
    void check(const std::vector<Case>& cases) {
        // Label scans list nodes in the label index's order: compare as sets.
        for (const Case& c : cases) EXPECT_EQ(sorted_rows(run_cypher(c.text, g)), sorted_rows(c.rows)) << c.text;
    }
    Graph g;
};

// A WHERE after OPTIONAL MATCH belongs to the optional part, so a row whose candidates all fail it
// survives with null. With b.k > 1, n0 reaches n1 twice, while n1 reaches only n2, which lacks
// label A, and comes out as "n1 null".
TEST_F(ReadopsBind, OptionalMatchKeepsRowsWithoutMatches) {
    check({
        {"MATCH (a) OPTIONAL MATCH (a)-[r:U]->(b) RETURN a, r, b",
         {"n0 r2 n2", "n1 null null", "n2 null null", "n3 null null"}},
        {"MATCH (a:A) OPTIONAL MATCH (a)-[:T]->(b) RETURN a, b", {"n0 n1", "n0 n1", "n1 n2"}},
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b:A) WHERE b.k > 1 RETURN a, b",
         {"n0 n1", "n0 n1", "n1 null", "n2 null", "n3 null"}},
        // An unrelated optional node is scanned with the outer row kept.
        {"MATCH (a:B) OPTIONAL MATCH (m:Missing) RETURN a, m", {"n1 null", "n2 null"}},
        {"MATCH (a {k: 'x'}) OPTIONAL MATCH (m:A) RETURN a, m", {"n2 n0", "n2 n1"}},
        // A Null start node matches nothing and keeps its row.
        {"OPTIONAL MATCH (a:Missing) OPTIONAL MATCH (a)-->(b) RETURN a, b", {"null null"}},
        {"MATCH (a:Missing) OPTIONAL MATCH (a)-->(b) RETURN a, b", {}},
        {"OPTIONAL MATCH p = (a:A)-[:U]->(b) RETURN p", {"<(id=0:A {k: 1})-[id=2:U 0->2]-(id=2:B {k: \"x\"})>"}},
        {"MATCH (a:B) OPTIONAL MATCH p = (a)-[:U]->(b) RETURN a, p", {"n1 null", "n2 null"}},
        // Variable-length hops inside the optional part.
        {"MATCH (a) OPTIONAL MATCH (a)-[:U*1..2]->(b) RETURN a, b", {"n0 n2", "n1 null", "n2 null", "n3 null"}},
        {"MATCH (a:B) OPTIONAL MATCH (a)-[:T*2..2]->(b) RETURN a, b", {"n1 n2", "n2 null"}},
    });
}

// Hand-built: the inner plan runs per input row and the output keeps the input order.
TEST_F(ReadopsBind, OptionalExpandKeepsInputOrder) {
    // The two 5s match no :A node, and placing them first and last shows whether unmatched rows
    // stay in position and stay separate.
    Plan input = Plan(Plan::Unwind{"x", expr("[5, 1, 2, 5]"), false, PlanBox(Plan::empty_row())});
    // The filter reads x from the outer row, so the inner plan has to be evaluated anew for each
    // input row.
    Plan inner = filter(scan("n", "A"), "n.k = x");
    // The leading list names the variables to set to null when the inner plan yields nothing for a
    // row.
    Plan p = project(Plan(Plan::OptionalExpand{{"n"}, PlanBox(std::move(input)), PlanBox(std::move(inner))}),
                     {item("x"), item("n")});
    // Compared without sorting, because the order is what is under test here.
    EXPECT_EQ(run(p, g), (Strings{"5 null", "1 n0", "2 n1", "5 null"}));
    // An error inside the optional part must surface as an error and not be taken for "no match",
    // which would give null rows.
    Plan failing = Plan(Plan::OptionalExpand{{"n"}, PlanBox(scan("a")), PlanBox(filter(scan("n"), "1 / 0 = 1"))});
    EXPECT_EQ(run_error(project(std::move(failing), {item("a")}), g), "type error: division by zero");
}

// Nodes appear in the order the pattern walks them, while each relationship prints its stored
// direction. The reversed pattern therefore starts at n2 but still shows 0->2.
TEST_F(ReadopsBind, NamedPaths) {
    check({
        {"MATCH p = (a:A)-[r:U]->(b) RETURN p", {"<(id=0:A {k: 1})-[id=2:U 0->2]-(id=2:B {k: \"x\"})>"}},
        {"MATCH p = (a)<-[r:U]-(b) RETURN p", {"<(id=2:B {k: \"x\"})-[id=2:U 0->2]-(id=0:A {k: 1})>"}},
        {"MATCH p = (a {k: 1})-[:U]->(b)<-[:T]-(c:A) RETURN p", {"<(id=0:A {k: 1})-[id=2:U 0->2]-(id=2:B {k: \"x\"})-[id=1:T 1->2]-(id=1:A:B {k: 2})>"}},
    });
}

// With r already bound, the second MATCH takes x and y from that relationship. An undirected
// pattern gives one row per orientation, a type that does not fit gives none, and an endpoint
// bound earlier must agree: a = n0 is the source of r2, so the incoming form finds nothing.
TEST_F(ReadopsBind, BoundRelationshipBindsItsEndpoints) {
    check({
        {"MATCH ()-[r:U]->() MATCH (x)-[r]->(y) RETURN x, y", {"n0 n2"}},
        {"MATCH ()-[r:U]->() MATCH (x)<-[r]-(y) RETURN x, y", {"n2 n0"}},
        {"MATCH ()-[r:U]->() MATCH (x)-[r]-(y) RETURN x, y", {"n0 n2", "n2 n0"}},
        {"MATCH ()-[r:T]->(z) WHERE id(r) = 3 MATCH (x)-[r]-(y) RETURN x, y", {"n2 n2"}},  // self-loop once
        {"MATCH ()-[r:U]->() MATCH (x)-[r:T]->(y) RETURN x, y", {}},
        {"MATCH ()-[r:U]->() MATCH (x)-[r:Never]->(y) RETURN x, y", {}},
        {"MATCH (a {k: 1})-[r:U]->() MATCH (a)-[r]->(y) RETURN y", {"n2"}},
        {"MATCH (a {k: 1})-[r:U]->() MATCH (a)<-[r]-(y) RETURN y", {}},
        {"OPTIONAL MATCH ()-[r:Never]->() MATCH (x)-[r]->(y) RETURN x", {}},
    });
}

// Two-hop chains a-[r1:T]->b-[r2:T]->c with the list [r1, r2] in rs: (r0, r1), (r1, r3), (r3, r3), (r4, r1).
Plan chains() {
    // The two expands do not exclude a relationship already used, so the self-loop r3 can follow
    // itself and supplies the (r3, r3) row.
    Plan two = expand(expand(scan("a"), Direction::Outgoing, "a", "r1", "b", {"T"}), Direction::Outgoing, "b", "r2",
                      "c", {"T"});
    // Only a, b, c and rs leave the projection, so the operators above must recover the hops from
    // the list.
    return project(std::move(two), {item("a"), item("b"), item("c"), item("[r1, r2]", "rs")});
}

TEST_F(ReadopsBind, RelationshipListsBindEndpointsGroupsAndPaths) {
    // Builds the chains anew for each call and lets the operator bind or check the two named
    // variables. Names absent from the input, such as x and y, are bound; a, b and c already have
    // values and act as constraints.
    auto endpoints = [&](Direction dir, const char* from, const char* to) {
        return sorted_rows(run(project(Plan(Plan::BindPathEndpoints{"rs", from, to, PlanBox(chains()), dir}),
                                  {item(from), item(to)}),
                          g));
    };
    EXPECT_EQ(endpoints(Direction::Outgoing, "x", "y"), (Strings{"n0 n2", "n0 n2", "n1 n2", "n2 n2"}));
    // Read backwards, (r0, r1) goes from n1 to n0, and r1 does not end at n0, so the chain breaks.
    // Only the repeated self-loop connects in this direction.
    EXPECT_EQ(endpoints(Direction::Incoming, "x", "y"), (Strings{"n2 n2"}));
    // Each list still connects in just one orientation, and the self-loop pair is not counted
    // twice.
    EXPECT_EQ(endpoints(Direction::Both, "x", "y"), (Strings{"n0 n2", "n0 n2", "n1 n2", "n2 n2"}));
    // Endpoints already bound must agree with the chain.
    EXPECT_EQ(endpoints(Direction::Outgoing, "a", "c"), (Strings{"n0 n2", "n0 n2", "n1 n2", "n2 n2"}));
    EXPECT_EQ(endpoints(Direction::Outgoing, "b", "c"), Strings{"n2 n2"});  // only (r3, r3) starts at b
    // A non-list or an empty list binds nothing.
    Plan empty = project(Plan(Plan::BindPathEndpoints{"rs", "x", "y",
                                                      PlanBox(project(scan("a"), {item("[]", "rs")})),
                                                      Direction::Outgoing}),
                         {item("x")});
    // The scan supplies four rows with an empty list, and all are dropped instead of being kept
    // with null endpoints.
    EXPECT_EQ(run(empty, g), Strings{});

    // Walks rs from a and collects the start of each hop in s and its end in d. For [r0, r1] from
    // n0 that is s = [n0, n1] and d = [n1, n2].
    Plan groups = project(Plan(Plan::BindQppGroups{"a", "rs", std::string("s"), std::string("d"), PlanBox(chains())}),
                          {item("a"), item("s"), item("d")});
    // Nodes inside a list or path print in full, unlike a node that is a column by itself, which
    // prints as n0.
    const std::string n0 = "(id=0:A {k: 1})", n1 = "(id=1:A:B {k: 2})", n2 = "(id=2:B {k: \"x\"})";
    auto list = [](const std::string& x, const std::string& y) { return "[" + x + ", " + y + "]"; };
    EXPECT_EQ(run(groups, g), (Strings{"n0 " + list(n0, n1) + " " + list(n1, n2), "n0 " + list(n0, n1) + " " + list(n1, n2),
                                       "n1 " + list(n1, n2) + " " + list(n2, n2), "n2 " + list(n2, n2) + " " + list(n2, n2)}));

    // The list takes its elements from the named variables in order, and an unknown name
    // contributes a null element instead of failing.
    Plan lists = project(Plan(Plan::BindVarLists{{{"l", {"a", "c", "nowhere"}}}, PlanBox(chains())}), {item("l[0] = a"), item("l[1] = c"), item("l[2] IS NULL")});
    EXPECT_EQ(run(lists, g), (Strings{"true true true", "true true true", "true true true", "true true true"}));

    // Only the end nodes are named; the middle node of each path has to come from the
    // relationships in rs.
    Plan path = project(Plan(Plan::BindPath{"p", {"a", "c"}, {"rs"}, PlanBox(chains())}), {item("p")});
    EXPECT_EQ(run(path, g), (Strings{"<" + n0 + "-[id=0:T 0->1]-" + n1 + "-[id=1:T 1->2]-" + n2 + ">",
                                     "<" + n0 + "-[id=4:T 0->1]-" + n1 + "-[id=1:T 1->2]-" + n2 + ">",
                                     "<" + n1 + "-[id=1:T 1->2]-" + n2 + "-[id=3:T 2->2]-" + n2 + ">",
                                     "<" + n2 + "-[id=3:T 2->2]-" + n2 + "-[id=3:T 2->2]-" + n2 + ">"}));
}

// Calls the kernels directly on hand-made rows, with no graph involved. The registration order
// fixes the slot numbers used below: a 0, rs 1, s 2, d 3, b 4, p 5.
TEST(ReadopsBindKernels, ZeroHopsNullStartsAndFullEdges) {
    Frame frame;
    for (const char* name : {"a", "rs", "s", "d", "b", "p"}) frame_add_variable(frame, name, VarKind::Any);
    // b is node 7 in every row, so the zero-hop row, whose a is also 7, has equal ends.
    auto row = [&](Slot a, Value rs) {
        Row r = row_acquire(frame.width());
        r[0] = std::move(a);
        r[1] = value_to_slot(std::move(rs));
        r[4] = Slot::node_ref(7);
        return r;
    };
    std::vector<Row> rows;
    rows.push_back(row(Slot::node_ref(7), Value::list({})));                                      // zero repetitions
    rows.push_back(row(Slot(), Value::list({Value::edge_ref(1, 0, 7, 8)})));                      // no start
    rows.push_back(row(Slot::node_ref(8), Value::list({Value::edge_ref(1, 0, 7, 8)})));           // against the direction
    rows.push_back(row(Slot::node_ref(7), Value::list({Value::edge(EdgeValue{1, "T", 7, 8, {}})})));  // a full Edge
    rows = bind_qpp_groups_kernel(std::move(rows), "a", "rs", std::string("s"), std::string("d"), frame);
    // Stops the test here if a row was dropped or added, since the checks below index the rows by
    // input position.
    ASSERT_EQ(rows.size(), 4u);
    // Zero repetitions give empty lists, which must stay distinct from the null given when the
    // walk cannot be made.
    EXPECT_EQ(display_value(slot_to_value(rows[0][2])), "[]");
    EXPECT_EQ(display_value(slot_to_value(rows[0][3])), "[]");
    EXPECT_TRUE(rows[1][2].is_null() && rows[1][3].is_null());
    // Starting at node 8, the 7 to 8 relationship is crossed backwards, so the hop ends at 7.
    EXPECT_EQ(slot_to_value(rows[2][3]).as_list().at(0).as_node_ref(), 7u);
    EXPECT_TRUE(rows[3][2].is_null() && rows[3][3].is_null());

    // A zero-hop list gives a path of the start node alone; a name the Frame lacks a Null relationship.
    rows = bind_path_kernel(std::move(rows), "p", std::vector<std::string>{"a", "b"}, std::vector<std::string>{"rs"}, frame);
    const Value zero = slot_to_value(rows[0][5]);
    ASSERT_TRUE(zero.is(ValueKind::Path));
    // Two node variables are named, yet a and b are the same node and no hop lies between them, so
    // it appears once.
    EXPECT_EQ(zero.as_path().nodes.size(), 1u);
    EXPECT_TRUE(zero.as_path().edges.empty());
    // Binds p again in the same rows, replacing the earlier path.
    rows = bind_path_kernel(std::move(rows), "p", std::vector<std::string>{"a", "b"}, std::vector<std::string>{"nowhere"}, frame);
    const Value missing = slot_to_value(rows[0][5]);
    // A missing relationship still counts as one hop, so both ends are kept even though both are
    // node 7.
    EXPECT_EQ(missing.as_path().nodes.size(), 2u);
    ASSERT_EQ(missing.as_path().edges.size(), 1u);
    EXPECT_TRUE(missing.as_path().edges[0].is_null());
}

}  // namespace
}  // namespace pelmanor
