// Writes inside a write transaction through the session: constraint violations with their exact texts and
// nothing of the failed statement left, uniqueness of 1 and 1.0, temporal type constraints, and index
// entries that follow every change and come back on abort.

#include <gtest/gtest.h>

#include "core/graph/constraint.h"
#include "core/graph/graph.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/session/session.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/value/value_text.h"
#include "writes_test_util.h"

namespace pelmanor {
namespace {

using writes_test::Strings;

// Runs Cypher statements one after another in an open write transaction and compares error texts,
// graph contents and index lookups afterwards. ok() takes statements that must succeed, fail()
// hands back the error text of one that must not, and rows() and dump() read through the same
// transaction, so they see its uncommitted changes. Constraints and indexes are created on tx
// before the statements that depend on them. The index test also commits and aborts, and replaces
// tx with a new transaction on the same state after each.
struct WritesTx : ::testing::Test {
    SharedGraphState state{Graph()};
    // Members are initialised in declaration order and destroyed in reverse, so state must stay
    // above tx: the transaction begins on it and goes away before it.
    std::unique_ptr<WriteTransaction> tx = WriteTransaction::begin(state);

    void ok(std::string_view text) {
        auto rs = run_query(*tx, text);
        EXPECT_TRUE(rs) << text << ": " << rs.error().to_string();
    }
    // Gives an empty string when the statement unexpectedly succeeds, so the caller's comparison
    // with a message fails as well.
    std::string fail(std::string_view text, const Bindings& params = {}) {
        auto rs = run_query_with_params(*tx, text, params);
        EXPECT_FALSE(rs) << text;
        return rs ? std::string() : rs.error().to_string();
    }
    // Turns each row into its cells joined by single spaces and sorts the lines, because the
    // queries have no ORDER BY. On an error the test is marked failed and the result is empty.
    Strings rows(std::string_view text) {
        auto rs = run_query(*tx, text);
        EXPECT_TRUE(rs) << text << ": " << (rs ? "" : rs.error().to_string());
        Strings out;
        if (!rs) return out;
        for (const auto& row : rs->rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) line += (i ? " " : "") + display_value(row[i]);
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Joins the whole graph into one string, so that two states can be compared with a single
    // equality.
    std::string dump() {
        std::string out;
        for (const auto& line : writes_test::graph_dump(*tx)) out += line + "\n";
        return out;
    }
};

TEST_F(WritesTx, ConstraintViolationsLeaveNothingOfTheStatement) {
    // Five constraints cover uniqueness, existence and type on nodes, and uniqueness and existence
    // on relationships. Each failing case below is built to break one of them.
    ASSERT_TRUE(tx->create_node_constraint("u", "P", "k", ConstraintKind::unique()));
    ASSERT_TRUE(tx->create_node_constraint("e", "P", "name", ConstraintKind::exists()));
    ASSERT_TRUE(tx->create_node_constraint("t", "P", "age", ConstraintKind::property_type(ConstraintPropertyType::Integer)));
    ASSERT_TRUE(tx->create_edge_constraint("ru", "R", "w", ConstraintKind::unique()));
    ASSERT_TRUE(tx->create_edge_constraint("re", "R", "since", ConstraintKind::exists()));
    ok("CREATE (:P {k: 1, name: 'a'})-[:R {w: 1, since: 2000}]->(:Q)");
    const std::string before = dump();

    struct Case {
        const char* query;
        const char* error;
    };
    const Case cases[] = {
        // 1 and 1.0 are the same key; the message names the node that already held it.
        {"CREATE (:X)-[:S]->(:P {k: 1.0, name: 'b'})", "graph error: constraint violation: node(0) already exists with label `P` and property `k`"},
        {"CREATE (:P {k: 2})", "graph error: constraint violation: node(#) with label `P` must have property `name`"},
        {"CREATE (:P {k: 2, name: 'b', age: '3'})",
         "graph error: constraint violation: node(#) property `P.age` is not of type `INTEGER`"},
        {"MATCH (n:P) SET n.name = null", "graph error: constraint violation: node(0) with label `P` must have property `name`"},
        {"MATCH (n:P) REMOVE n.name", "graph error: constraint violation: node(0) with label `P` must have property `name`"},
        {"CREATE (n:Q {k: 1, name: 'x'}) SET n:P", "graph error: constraint violation: node(0) already exists with label `P` and property `k`"},
        {"MATCH (a:P), (b:Q) CREATE (a)-[:R {w: 1.0, since: 1}]->(b)",
         "graph error: constraint violation: relationship(0) already exists with type `R` and property `w`"},
        {"MATCH (a:P), (b:Q) CREATE (a)-[:R {w: 2}]->(b)",
         "graph error: constraint violation: relationship(#) of type `R` must have property `since`"},
        {"MATCH ()-[r:R]->() SET r.since = null",
         "graph error: constraint violation: relationship(0) of type `R` must have property `since`"},
    };
    // Ids are not reused after a rollback: "(#)" stands for the id of the entity just created.
    auto normalised = [](std::string text, std::string_view expected) {
        // An expected text without "(#)" names an entity that existed before the statement, so its
        // id is compared exactly.
        if (expected.find("(#)") == std::string_view::npos) return text;
        // The search starts at "violation: " to find the parenthesis around the id, not one
        // elsewhere. For example, "node(5) with label" becomes "node(#) with label".
        const auto open = text.find('(', text.find("violation: "));
        const auto close = text.find(')', open);
        return text.replace(open + 1, close - open - 1, "#");
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalised(fail(c.query), c.error), c.error) << c.query;
        // Checked after every case, since the next one relies on the graph still holding just the
        // first :P, the :Q and their relationship.
        EXPECT_EQ(dump(), before) << c.query;
    }
    // Values that are not the same key never collide: "1" and 1, nulls, lists.
    ok("CREATE (:P {k: '1', name: 'c'}), (:P {name: 'd'}), (:P {name: 'e'}), (:P {k: [1], name: 'f'})");
    // Key 2 is free here although two failed statements above tried to create it. The node had no
    // k or age until now: a unique or type constraint accepts a missing property.
    ok("MATCH (n:P {name: 'd'}) SET n.k = 2, n.age = 40");
    // The id is read back instead of written down, because the failed statements above may have
    // used up ids.
    const Strings ids = rows("MATCH (n:P {name: 'd'}) RETURN id(n)");
    ASSERT_EQ(ids.size(), 1u);
    // The float 2.0 collides with the integer 2 just set on 'd', also when the key arrives through
    // SET and not CREATE. The message names the holder, not the node being changed.
    EXPECT_EQ(fail("MATCH (n:P {name: 'e'}) SET n.k = 2.0"),
              "graph error: constraint violation: node(" + ids[0] + ") already exists with label `P` and property `k`");
}

TEST_F(WritesTx, TemporalValuesMeetTheirTypeConstraints) {
    ASSERT_TRUE(tx->create_node_constraint("d", "E", "on", ConstraintKind::property_type(ConstraintPropertyType::Date)));
    ASSERT_TRUE(tx->create_node_constraint("s", "E", "tag", ConstraintKind::property_type(ConstraintPropertyType::String)));
    Bindings params;
    // Passed as parameters, the values reach the store as real temporal values; a quoted date in
    // the query text would be a STRING.
    params["date"] = Value::date(*parse_date("2024-01-31"));
    params["datetime"] = Value::date_time(*parse_datetime_value("2024-01-31T10:00:00Z"));
    auto with_params = [&](std::string_view text) { return run_query_with_params(*tx, text, params); };
    ASSERT_TRUE(with_params("CREATE (:E {on: $date, tag: 'x'})"));
    // Compares the whole message after replacing the id in the first pair of parentheses. The
    // lambda returns void, as ASSERT_FALSE needs, and stops there if the statement succeeded,
    // before the error is read.
    auto expect_error = [&](std::string_view text, std::string_view message) {
        auto rs = with_params(text);
        ASSERT_FALSE(rs) << text;
        std::string got = rs.error().to_string();
        const auto open = got.find('(');
        got.replace(open + 1, got.find(')') - open - 1, "#");
        EXPECT_EQ(got, message) << text;
    };
    // Text that looks like a date is not converted to one.
    expect_error("CREATE (:E {on: '2024-01-31'})",
                 "graph error: constraint violation: node(#) property `E.on` is not of type `DATE`");
    // A datetime is not accepted as a DATE, even on the same day.
    expect_error("CREATE (:E {on: $datetime})",
                 "graph error: constraint violation: node(#) property `E.on` is not of type `DATE`");
    // The check works the other way too: a date is not turned into a STRING.
    expect_error("CREATE (:E {tag: $date})",
                 "graph error: constraint violation: node(#) property `E.tag` is not of type `STRING`");
    // One row shows that the three rejected nodes are gone. The inner quotes come from
    // display_value, which prints strings quoted.
    EXPECT_EQ(rows("MATCH (n:E) RETURN n.tag"), Strings{"\"x\""});
}

TEST_F(WritesTx, IndexesFollowWritesAndAbortRestoresThem) {
    ASSERT_TRUE(tx->create_index("pk", "P", "k"));
    ok("CREATE (:P {k: 1}), (:P {k: 2})");
    // The commit makes keys 1 and 2 the state that the later abort must return to.
    ASSERT_TRUE(tx->commit());
    tx = WriteTransaction::begin(state);

    ok("MATCH (n:P {k: 1}) SET n.k = 10");
    // The node keeps its k property; losing the label alone must take it out of the index on :P.
    ok("MATCH (n:P {k: 2}) REMOVE n:P");
    ok("CREATE (:P {k: 3})");
    // These seeks ask the index directly, inside the transaction that made the changes and before
    // any commit. The old key must be gone as well as the new one present.
    EXPECT_EQ(tx->index_seek("P", "k", PropertyValue(std::int64_t{10}))->size(), 1u);
    EXPECT_TRUE(tx->index_seek("P", "k", PropertyValue(std::int64_t{1}))->empty());
    EXPECT_TRUE(tx->index_seek("P", "k", PropertyValue(std::int64_t{2}))->empty());
    EXPECT_EQ(rows("MATCH (n:P) WHERE n.k = 10 RETURN n.k"), Strings{"10"});
    // Sorted as text, so "10" comes before "3".
    EXPECT_EQ(rows("MATCH (n:P) RETURN n.k"), (Strings{"10", "3"}));

    tx->abort();
    // The lookups below run in a new transaction, so they show what the shared state holds after
    // the abort.
    tx = WriteTransaction::begin(state);
    EXPECT_EQ(tx->index_seek("P", "k", PropertyValue(std::int64_t{1}))->size(), 1u);
    // Aborting gives the node its label back, and with it the index entry.
    EXPECT_EQ(tx->index_seek("P", "k", PropertyValue(std::int64_t{2}))->size(), 1u);
    EXPECT_TRUE(tx->index_seek("P", "k", PropertyValue(std::int64_t{10}))->empty());
    EXPECT_TRUE(tx->index_seek("P", "k", PropertyValue(std::int64_t{3}))->empty());
    EXPECT_EQ(rows("MATCH (n:P) WHERE n.k = 1 RETURN n.k"), Strings{"1"});
    EXPECT_EQ(rows("MATCH (n:P) RETURN n.k"), (Strings{"1", "2"}));

    // A failed statement inside the transaction leaves the indexes as they were.
    EXPECT_EQ(fail("MATCH (n:P {k: 1}) SET n.k = 5 WITH n CREATE (:P {k: 6}) SET n.k = 1 / 0"),
              "type error: division by zero");
    // The statement had already moved key 1 to 5 and created key 6 when the division failed. Both
    // steps are undone while the transaction itself stays open.
    EXPECT_TRUE(tx->index_seek("P", "k", PropertyValue(std::int64_t{5}))->empty());
    EXPECT_TRUE(tx->index_seek("P", "k", PropertyValue(std::int64_t{6}))->empty());
    EXPECT_EQ(tx->index_seek("P", "k", PropertyValue(std::int64_t{1}))->size(), 1u);
}

}  // namespace
}  // namespace pelmanor
