// The query session: statements run end to end inside a write transaction, EXPLAIN and PROFILE, the
// path-selector limit, statement atomicity, nested statements, and trigger firing with its change
// parameters.
#include <gtest/gtest.h>

#include "core/graph/graph.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/exec/query_context.h"
#include "cypher/exec/query_state.h"
#include "cypher/parser/parser.h"
#include "cypher/session/plan_render.h"
#include "cypher/session/session.h"
#include "cypher/session/trigger_firing.h"
#include "cypher/triggers/trigger_registry.h"
#include "cypher/value/value_text.h"

namespace pelmanor {
namespace {

// Each test gets a new fixture, and so an empty graph with an open write transaction. The member
// order matters: the transaction is begun on the state, so the state must be constructed first,
// and it is also destroyed last.
struct SessionFixture : ::testing::Test {
    SharedGraphState state{Graph()};
    std::unique_ptr<WriteTransaction> tx = WriteTransaction::begin(state);

    ResultSet run(std::string_view text) {
        auto rs = run_query(*tx, text);
        // The streamed text is evaluated only when the check fails, so error() is not read from a
        // successful result. After a failure the caller gets an empty result and the test goes on.
        EXPECT_TRUE(rs) << text << ": " << rs.error().to_string();
        return rs ? std::move(*rs) : ResultSet{};
    }
    // Gives the error text for comparison. If the statement unexpectedly succeeds, the empty
    // string returned makes the caller's comparison with a message fail too.
    std::string fail(std::string_view text) {
        auto rs = run_query(*tx, text);
        EXPECT_FALSE(rs) << text;
        return rs ? std::string() : rs.error().to_string();
    }
};

// Rows follow each other with no separator, so the rows (1, 2) and (2, 3) become "[1, 2][2, 3]",
// and a result without rows becomes an empty string.
std::string rows_text(const ResultSet& rs) {
    std::string out;
    for (const auto& row : rs.rows) {
        out += "[";
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? ", " : "") + display_value(row[i]);
        out += "]";
    }
    return out;
}

TEST_F(SessionFixture, ReturnsRowsAndColumns) {
    ResultSet rs = run("UNWIND [1, 2] AS x RETURN x, x + 1 AS y");
    EXPECT_EQ(rs.columns, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(rows_text(rs), "[1, 2][2, 3]");
    EXPECT_EQ(rs.query_type, QueryType::ReadOnly);
    EXPECT_FALSE(rs.plan.has_value());
}

TEST_F(SessionFixture, ExplainRendersAndRunsNothing) {
    ResultSet rs = run("EXPLAIN CREATE (n:P {v: 1})");
    EXPECT_TRUE(rs.columns.empty());
    EXPECT_TRUE(rs.rows.empty());
    EXPECT_FALSE(rs.statistics.any());
    // The query type describes the explained statement, not what was done, so it is Write even
    // though no node is created.
    EXPECT_EQ(rs.query_type, QueryType::Write);
    ASSERT_TRUE(rs.plan.has_value());
    EXPECT_NE(display_value(*rs.plan).find("CreateNode"), std::string::npos) << display_value(*rs.plan);
    EXPECT_EQ(state.graph.node_count(), 0u);
}

TEST_F(SessionFixture, ProfileRunsAndKeepsTheRendering) {
    ResultSet rs = run("PROFILE UNWIND [3] AS x RETURN x");
    EXPECT_EQ(rows_text(rs), "[3]");
    ASSERT_TRUE(rs.plan.has_value());
    EXPECT_EQ(rs.plan->as_map().find("operatorType")->as_string(), "Projection");
    // A division by zero shows up only if the expression is evaluated, so this error proves that
    // PROFILE executes the statement instead of just rendering it.
    EXPECT_EQ(fail("PROFILE RETURN 1 / 0"), "type error: division by zero");
}

TEST_F(SessionFixture, ParametersAreClearedAfterAParameterisedStatement) {
    Bindings params;
    params.insert_or_assign("x", Value::integer(7));
    auto rs = run_query_with_params(*tx, "RETURN $x AS x", params);
    ASSERT_TRUE(rs) << rs.error().to_string();
    EXPECT_EQ(rows_text(*rs), "[7]");
    // The bindings last as long as the statement they came with. The lookup finds nothing
    // afterwards, and a later statement that uses $x without passing it is refused rather than
    // picking up the old 7.
    EXPECT_EQ(find_query_parameter("x"), nullptr);
    EXPECT_NE(fail("RETURN $x AS x").find("Expected parameter(s): x"), std::string::npos);
}

TEST_F(SessionFixture, FailedStatementGoesBackToItsStartAndTheTransactionGoesOn) {
    run("CREATE (:Keep)");
    // 10 / 1 and 10 / 2 are fine and 10 / 0 is not, so nodes may already have been written when
    // the statement stops. Those must go, while the node of the earlier statement in the same
    // transaction stays.
    EXPECT_EQ(fail("UNWIND [1, 2, 0] AS x CREATE (:Gone {v: 10 / x})"), "type error: division by zero");
    EXPECT_EQ(state.graph.node_count(), 1u);
    EXPECT_EQ(state.graph.nodes_with_label("Gone").size(), 0u);
    // The rollback covers one statement, so the transaction must still take writes and commit. The
    // graph is read before the commit because the open transaction's writes already show there.
    run("CREATE (:Keep)");
    EXPECT_EQ(state.graph.nodes_with_label("Keep").size(), 2u);
    auto committed = tx->commit();
    ASSERT_TRUE(committed) << committed.error().message();
}

TEST_F(SessionFixture, LoadCsvContextsGoWithTheirStatementWithOrWithoutParameters) {
    // A context is pushed by hand to play one left over from elsewhere; running any statement has
    // to drop it, even one that loads no file.
    csv_context_push(CsvContext{"left.csv", 3});
    run("RETURN 1");
    EXPECT_FALSE(csv_context_get(0).has_value());
    // The first run removed the context, so it is pushed again to test the entry point with
    // parameters separately.
    csv_context_push(CsvContext{"left.csv", 3});
    ASSERT_TRUE(run_query_with_params(*tx, "RETURN 1", Bindings{}));
    EXPECT_FALSE(csv_context_get(0).has_value());
}

TEST_F(SessionFixture, FailedBatchOfCallInTransactionsLeavesNothingBehind) {
    ResultSet rs = run("UNWIND [1, 0, 2, 4] AS x CALL (x) { CREATE (:T {v: 8 / x}) } "
                       "IN TRANSACTIONS OF 2 ROWS ON ERROR CONTINUE");
    // The first batch (1, 0) fails and is undone, node of 1 included; the second batch stays.
    EXPECT_EQ(state.graph.nodes_with_label("T").size(), 2u);
    // The counter has to be rolled back along with the data: a node created for 1 and then undone
    // must not make this 3.
    EXPECT_EQ(rs.statistics.get(StatCounter::NodesCreated), 2u);
    // The second batch gives 8 / 2 = 4 and 8 / 4 = 2, sorted to 2 and 4. An 8 in the output would
    // be the node of the undone batch.
    EXPECT_EQ(rows_text(run("MATCH (t:T) RETURN t.v AS v ORDER BY v")), "[2][4]");
}

TEST_F(SessionFixture, NestedStatementSeesOnlyItsOwnParametersAndRestoresTheCallers) {
    QueryParameters outer;
    outer.insert_or_assign("outer", Value::integer(1));
    // The caller's parameters are set directly, which puts the test in the position of a statement
    // that is running when the nested one starts.
    set_query_parameters(outer);
    Bindings inner;
    inner.insert_or_assign("inner", Value::integer(2));
    auto rs = run_nested_statement(*tx, "RETURN $inner AS i", inner);
    ASSERT_TRUE(rs) << rs.error().to_string();
    EXPECT_EQ(rows_text(*rs), "[2]");
    // The nested statement gets no bindings, so $outer is missing for it although the caller has
    // it set. The checks after it show that the caller's set comes back after a failed run as
    // well.
    auto missing = run_nested_statement(*tx, "RETURN $outer AS o", {});
    ASSERT_FALSE(missing);
    ASSERT_NE(find_query_parameter("outer"), nullptr);
    EXPECT_EQ(find_query_parameter("inner"), nullptr);
    // A text that does not parse fails earlier than a missing parameter does, and the caller's
    // parameters must survive that path too.
    auto syntax = run_nested_statement(*tx, "RETURN (", inner);
    ASSERT_FALSE(syntax);
    EXPECT_NE(find_query_parameter("outer"), nullptr);
    // The parameters are held outside the fixture, so they would otherwise still be set when the
    // next test in this process starts.
    clear_query_parameters();
}

TEST(PathSelectorLimit, SmallestCountBecomesTheLimitOfEveryReturnWithoutOne) {
    struct Case {
        const char* query;
        const char* limit_texts;  // the LIMIT of the main query, then of each UNION branch; "-" for none
    };
    // With counts 5 and 3 the limit is 3. A written LIMIT 10 stays, although the selector asks for
    // fewer. In the UNION the count 2 from the first branch also limits the second, which has no
    // selector of its own.
    const Case cases[] = {
        {"MATCH p = ANY 3 (a)-[*]-(b) RETURN p", "3"},
        {"MATCH p = ANY 5 (a)-[*]-(b), q = ANY 3 (c)-[*]-(d) RETURN p", "3"},
        {"MATCH p = ANY 3 (a)-[*]-(b) RETURN p LIMIT 10", "10"},
        {"MATCH (a) RETURN a", "-"},
        {"MATCH p = ANY 2 (a)-[*]-(b) RETURN p AS x UNION MATCH (c) RETURN c AS x", "2 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto st = parse_query(c.query);
        ASSERT_TRUE(st) << st.error().to_string();
        // The statement is changed in place, so the limits below are read from the same tree.
        apply_path_selector_limit(*st);
        const auto& q = st->as<Statement::Query>()->query;
        std::string got;
        auto limit_of = [&](const SingleQuery& s) {
            const auto& ret = s.final_part.return_clause;
            if (!got.empty()) got += " ";
            got += ret && ret->limit ? debug_string(*ret->limit) : "-";
        };
        limit_of(q.single);
        for (const auto& u : q.unions) limit_of(u.query);
        std::string expected;
        // Turns a text such as "2 2" into the form debug_string gives for those integers, so the
        // table can hold plain numbers and does not depend on how an expression is printed.
        for (const char* p = c.limit_texts; *p; ++p) {
            if (*p == ' ' || *p == '-') {
                expected += *p;
            } else {
                std::string digits;
                while (*p && *p != ' ') digits += *p++;
                // The inner loop stops one character past the digits, and the for loop steps on
                // once more. Backing up lets the space in "2 2" be copied, and at the end of the
                // text it keeps the pointer from jumping over the terminating zero.
                --p;
                expected += debug_string(Expr::integer(std::stoll(digits)));
            }
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(PathMode, StatementModeTakesTheStrictestPart) {
    auto mode = [](const char* q) {
        auto st = parse_query(q);
        EXPECT_TRUE(st) << q;
        // 255 matches none of the expected modes, so a query that does not parse fails the
        // comparison as well.
        return st ? statement_path_mode(*st) : 255;
    };
    EXPECT_EQ(mode("MATCH (a)-[*]-(b) RETURN a"), 0);
    EXPECT_EQ(mode("MATCH WALK (a)-[*]-(b) RETURN a"), 1);
    // WALK alone gives 1, and adding an ACYCLIC part raises the whole statement to 2. A statement
    // without a path mode, or without any pattern, gives 0.
    EXPECT_EQ(mode("MATCH WALK (a)-[*]-(b), ACYCLIC (c)-[*]-(d) RETURN a"), 2);
    EXPECT_EQ(mode("CREATE INDEX i FOR (n:L) ON (n.p)"), 0);
}

TEST(PlanRendering, DetailsAppearOnlyWhenPresent) {
    Plan scan(Plan::AllNodesScan{"n", std::string("Person")});
    EXPECT_EQ(display_value(render_plan(scan)),
              "{args: {label: \"Person\", variable: \"n\"}, children: [], operatorType: \"AllNodesScan\"}");
    Plan bare(Plan::AllNodesScan{"n", std::nullopt});
    // The lookup is tested before it is dereferenced, so a missing "args" shows as a text mismatch
    // instead of a crash. The pointer leads into a temporary map, which lives until the end of
    // this full expression.
    EXPECT_EQ(display_value(render_plan(bare).as_map().find("args") ? *render_plan(bare).as_map().find("args")
                                                                     : Value()),
              "{variable: \"n\"}");

    Plan::NodeByIdRangeScan range;
    range.variable = "n";
    range.lower = Expr::integer(3);
    Value r = render_plan(Plan(std::move(range)));
    // An open bound is not left out like other absent details: it is rendered as a plus sign and
    // the infinity symbol.
    EXPECT_EQ(r.as_map().find("args")->as_map().find("upper")->as_string(), "+\u221e");

    Plan::Expand expand{Direction::Outgoing, "a", "", "b", {}, {}, std::nullopt,
                        Plan(Plan::AllNodesScan{"a", std::nullopt})};
    Value e = render_plan(Plan(std::move(expand)));
    EXPECT_EQ(e.as_map().find("operatorType")->as_string(), "Expand(All)");
    EXPECT_EQ(display_value(*e.as_map().find("args")), "{from: \"a\", to: \"b\"}");
    EXPECT_EQ(e.as_map().find("children")->as_list().size(), 1u);

    Plan::Projection projection{{}, std::nullopt, false, Plan::empty_row()};
    Value p = render_plan(Plan(std::move(projection)));
    // A false flag is left out of the details instead of being shown as false.
    EXPECT_EQ(p.as_map().find("args")->as_map().find("distinct"), nullptr);
}

TEST(TriggerFiring, ChangeParametersFromEvents) {
    // The graph stands for the state after the changes: it holds nodes 0 and 1 and edge 5, while
    // node 7 and edge 9 from the events are absent.
    Graph g;
    ASSERT_TRUE(g.create_node_with_id(0, {}, {}));
    ASSERT_TRUE(g.create_node_with_id(1, {}, {}));
    ASSERT_TRUE(g.create_edge_with_id(5, 0, 1, "R", {}));
    const std::vector<ChangeEvent> events = {
        NodeCreatedEvent{0},
        EdgeCreatedEvent{5},
        EdgeCreatedEvent{9},  // created and deleted again: no longer in the graph
        NodeDeletedEvent{7, {"Old"}, {{"p", PropertyValue(1)}}},
        EdgeDeletedEvent{9, 0, 1, "T", {}},
        LabelAddedEvent{0, "L"},
        NodePropertyChangedEvent{0, std::nullopt, PropertyValue(1), "p"},
        NodePropertyChangedEvent{0, PropertyValue(1), std::nullopt, "q"},
        EdgePropertyChangedEvent{5, std::nullopt, PropertyValue("x"), "w"},
    };
    ValueMap p = change_parameters(events, g);
    EXPECT_EQ(display_value(*p.find("createdNodes")), "[(id=0)]");
    const auto& created_edges = p.find("createdRelationships")->as_list();
    ASSERT_EQ(created_edges.size(), 1u);
    EXPECT_EQ(created_edges[0].as_edge_ref().id, 5u);
    const auto& deleted_nodes = p.find("deletedNodes")->as_list();
    ASSERT_EQ(deleted_nodes.size(), 1u);
    // Deleted entities do not keep their own ids. Node 7 becomes 2^62 + 1 and edge 9 becomes 2^62
    // + 2, so one running number serves both kinds.
    EXPECT_EQ(deleted_nodes[0].as_node().id, (std::uint64_t{1} << 62) + 1);
    EXPECT_EQ(p.find("deletedRelationships")->as_list()[0].as_edge().id, (std::uint64_t{1} << 62) + 2);
    EXPECT_EQ(display_value(*p.find("assignedLabels")), "{L: [(id=0)]}");
    // A property event counts as assigned when it has a new value and as removed when the new
    // value is absent. The absent side is still listed, as null, and entries are grouped under the
    // property name.
    EXPECT_EQ(display_value(*p.find("assignedNodeProperties")),
              "{p: [{key: \"p\", new: 1, node: (id=0), old: null}]}");
    EXPECT_EQ(display_value(*p.find("removedNodeProperties")),
              "{q: [{key: \"q\", new: null, node: (id=0), old: 1}]}");
    EXPECT_EQ(display_value(*p.find("assignedRelationshipProperties")),
              "{w: [{key: \"w\", new: \"x\", old: null, relationshipId: 5}]}");
    const std::int64_t first = p.find("transactionId")->as_int();
    // The id grows by one with each call. The test compares two calls rather than a fixed number,
    // since the starting value may depend on what ran before.
    EXPECT_EQ(change_parameters(events, g).find("transactionId")->as_int(), first + 1);
}

struct TriggerFixture : SessionFixture {
    // The registry outlives the fixture, so leftover triggers would fire on statements of later
    // tests. TearDown also runs after a failed assertion.
    void TearDown() override { trigger_registry().take_all(); }
};

TEST_F(TriggerFixture, TriggersRunAfterTheStatementWithItsChanges) {
    // The trigger fails only when it sees a created node, so its failure proves it ran with the changes.
    trigger_registry().upsert(Trigger{"t1", "UNWIND $createdNodes AS n RETURN 1 / 0", {}, {}, false});
    EXPECT_EQ(fail("CREATE (:A)"), "runtime error: trigger `t1` failed: type error: division by zero");
    EXPECT_EQ(state.graph.node_count(), 0u);  // the failed statement is gone as a whole
    run("MATCH (n) RETURN n");                 // nothing created, nothing fired

    // While the trigger is paused, the same CREATE that failed above succeeds and leaves the first
    // node.
    trigger_registry().set_paused("t1", true);
    run("CREATE (:A)");
    EXPECT_EQ(state.graph.node_count(), 1u);

    trigger_registry().set_paused("t1", false);
    ValueMap selector;
    selector.insert("phase", Value::string("rollback"));
    // Reusing the name t1 replaces the definition. With the rollback phase selected, the trigger
    // does not run after this successful statement, so the division is not reached and a second
    // node stays.
    trigger_registry().upsert(Trigger{"t1", "UNWIND $createdNodes AS n RETURN 1 / 0", selector, {}, false});
    run("CREATE (:A)");
    EXPECT_EQ(state.graph.node_count(), 2u);

    // A trigger's own parameters replace change parameters of the same name; its writes fire nothing.
    ValueMap params;
    // Unwinding an empty list gives no rows, so 1 / 0 is never evaluated. The CREATE would fail if
    // the real list of created nodes won over this one.
    params.insert("createdNodes", Value::list({}));
    trigger_registry().upsert(Trigger{"t1", "UNWIND $createdNodes AS n RETURN 1 / 0", {}, params, false});
    trigger_registry().upsert(Trigger{"t2", "CREATE (:FromTrigger)", {}, {}, false});
    run("CREATE (:A)");
    // Exactly one node proves that t2 ran once: if its own CREATE fired triggers again, there
    // would be more.
    EXPECT_EQ(state.graph.nodes_with_label("FromTrigger").size(), 1u);
}

}  // namespace
}  // namespace pelmanor
