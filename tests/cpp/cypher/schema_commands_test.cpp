// Index and constraint commands run as Cypher text inside a write transaction: counters, IF [NOT] EXISTS,
// names given as parameters, rollback and replay after reopening, and the kinds not available yet.

#include <gtest/gtest.h>

#include "core/graph/property_index.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "cypher/exec/build_operator.h"
#include "tx_test_util.h"
#include "writes_test_util.h"

namespace pelmanor {
namespace {

using namespace writes_test;

struct Step {
    const char* query;
    const char* stats;  // the non-zero counters
    const char* error;  // a part of the error text, empty for success
};

// The steps run in order on one graph view, so each one sees what the earlier ones left. All steps
// of a call get the same parameters.
void run_steps(GraphView& g, std::initializer_list<Step> steps, QueryParameters params = {}) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.query);
        Outcome o = run(s.query, g, params);
        if (*s.error == '\0') {
            EXPECT_EQ(o.error, "");
        } else {
            // Part of the message is enough, and the full text is printed when it is not found.
            EXPECT_NE(o.error.find(s.error), std::string::npos) << o.error;
        }
        // Counters are compared for failed steps too. A refused schema command counts nothing,
        // while a CREATE that breaks a constraint still reports the node it had made.
        EXPECT_EQ(o.stats, s.stats);
        // No step in these tests returns rows, whether it succeeds or fails.
        EXPECT_TRUE(o.rows.empty());
    }
}

TEST(SchemaCommands, IndexCreateAndDropHonourIfClauses) {
    SharedGraphState state;
    auto tx = WriteTransaction::begin(state);
    // IF NOT EXISTS passes quietly when the name is taken or when the same label and key are
    // covered under another name; without it a taken name fails even for another label. Because
    // the node index "other" was skipped, that name is still free for the relationship index
    // further down.
    run_steps(*tx, {
        {"CREATE INDEX idx FOR (n:P) ON (n.id)", "indexes_added=1", ""},
        {"CREATE INDEX idx IF NOT EXISTS FOR (n:P) ON (n.id)", "", ""},
        // The same label and key under another name is already covered.
        {"CREATE INDEX other IF NOT EXISTS FOR (n:P) ON (n.id)", "", ""},
        {"CREATE INDEX idx FOR (n:Q) ON (n.id)", "", "idx"},
        {"CREATE INDEX pair FOR (n:P) ON (n.a, n.b)", "indexes_added=1", ""},
        {"DROP INDEX idx", "indexes_removed=1", ""},
        {"DROP INDEX idx", "", "not found"},
        {"DROP INDEX idx IF EXISTS", "", ""},
        {"DROP INDEX pair IF EXISTS", "indexes_removed=1", ""},
        {"CREATE INDEX rel FOR ()-[r:KNOWS]-() ON (r.since)", "indexes_added=1", ""},
        {"CREATE INDEX rel IF NOT EXISTS FOR ()-[r:KNOWS]-() ON (r.since)", "", ""},
        {"CREATE INDEX other FOR ()-[r:KNOWS]-() ON (r.weight)", "indexes_added=1", ""},
        {"DROP INDEX other", "indexes_removed=1", ""},
        {"DROP INDEX other IF EXISTS", "", ""},
    });
    // Both node indexes, idx and pair, were dropped again.
    EXPECT_EQ(tx->property_indexes().size(), 0u);
    // Of the two relationship indexes only rel is left.
    EXPECT_EQ(tx->edge_indexes().names().size(), 1u);
    tx->abort();
}

TEST(SchemaCommands, ConstraintsCheckExistingDataAndHonourIfClauses) {
    SharedGraphState state;
    auto tx = WriteTransaction::begin(state);
    // Two nodes with the same id are stored first, so the uniqueness constraint is refused on
    // existing data, while the not-null and integer ones fit it. IF NOT EXISTS goes by the name
    // here: e is skipped although label and rule differ. While t is in force, a string id is
    // refused.
    run_steps(*tx, {
        {"CREATE (:P {id: 1}), (:P {id: 1})", "nodes_created=2 properties_set=2 labels_added=2", ""},
        {"CREATE CONSTRAINT u FOR (n:P) REQUIRE n.id IS UNIQUE", "", "onstraint"},
        {"CREATE CONSTRAINT e FOR (n:P) REQUIRE n.id IS NOT NULL", "constraints_added=1", ""},
        {"CREATE CONSTRAINT e IF NOT EXISTS FOR (n:Q) REQUIRE n.x IS UNIQUE", "", ""},
        {"CREATE CONSTRAINT e FOR (n:Q) REQUIRE n.x IS UNIQUE", "", "e"},
        {"CREATE CONSTRAINT t FOR (n:P) REQUIRE n.id IS :: FOO", "", "unknown property type `FOO`"},
        {"CREATE CONSTRAINT t FOR (n:P) REQUIRE n.id IS :: INTEGER", "constraints_added=1", ""},
        {"CREATE (:P {id: 'x'})", "nodes_created=1 properties_set=1 labels_added=1", "onstraint"},
        {"DROP CONSTRAINT t", "constraints_removed=1", ""},
        {"DROP CONSTRAINT t", "", "t"},
        {"DROP CONSTRAINT t IF EXISTS", "", ""},
    });
    // u was refused and t dropped, which leaves e alone.
    EXPECT_EQ(tx->constraints().size(), 1u);
    EXPECT_TRUE(tx->constraints().contains("e"));
    tx->abort();
}

TEST(SchemaCommands, NamesGivenAsParameters) {
    SharedGraphState state;
    auto tx = WriteTransaction::begin(state);
    // The parameter's value becomes the index name, as the lookup below confirms.
    run_steps(*tx, {{"CREATE INDEX $p FOR (n:P) ON (n.id)", "indexes_added=1", ""}}, {{"p", Value::string("idx")}});
    EXPECT_NE(tx->property_indexes().find_by_name("idx"), nullptr);
    // No parameters are passed, so the command fails and names the one it lacks.
    run_steps(*tx, {{"CREATE INDEX $q FOR (n:P) ON (n.x)", "", "expected parameter $q for the dynamic DDL name"}});
    // An empty string has the right type but cannot be a name, which is why the message ends in
    // "got STRING".
    run_steps(*tx, {{"CREATE INDEX $p FOR (n:P) ON (n.x)", "", "must be a non-empty STRING, got STRING"}},
              {{"p", Value::string("")}});
    run_steps(*tx, {{"DROP INDEX $p", "", "must be a non-empty STRING, got INTEGER"}}, {{"p", Value::integer(5)}});
    // DROP resolves the parameter the same way and finds the index created above.
    run_steps(*tx, {{"DROP INDEX $p", "indexes_removed=1", ""}}, {{"p", Value::string("idx")}});
    tx->abort();
}

TEST(SchemaCommands, VectorIndexesTakeAGivenOrStoredDimension) {
    SharedGraphState state;
    auto tx = WriteTransaction::begin(state);
    // The dimension comes from the options or from stored data. A missing property, an empty list
    // and a list holding a string are all passed over, so creation keeps failing until [1, 2.5, 3]
    // is stored and gives 3. An unknown similarity function is refused as well.
    run_steps(*tx, {
        {"CREATE VECTOR INDEX v FOR (n:P) ON (n.emb) OPTIONS {indexConfig: {`vector.dimensions`: 3}}",
         "indexes_added=1", ""},
        {"DROP INDEX v", "indexes_removed=1", ""},
        // Without a dimension, the first stored list of numbers gives it.
        {"CREATE VECTOR INDEX v FOR (n:P) ON (n.emb)", "", "vector.dimensions not given"},
        {"CREATE (:P), (:P {emb: []}), (:P {emb: ['a', 1]})", "nodes_created=3 properties_set=2 labels_added=3", ""},
        {"CREATE VECTOR INDEX v FOR (n:P) ON (n.emb)", "", "vector.dimensions not given"},
        {"CREATE (:P {emb: [1, 2.5, 3]})", "nodes_created=1 properties_set=1 labels_added=1", ""},
        {"CREATE VECTOR INDEX v FOR (n:P) ON (n.emb)", "indexes_added=1", ""},
        {"CREATE VECTOR INDEX v FOR (n:P) ON (n.emb)", "", "index 'v' already exists"},
        {"CREATE VECTOR INDEX v IF NOT EXISTS FOR (n:P) ON (n.emb)", "", ""},
        {"CREATE VECTOR INDEX w FOR (n:P) ON (n.emb) OPTIONS {indexConfig: {`vector.similarity_function`: 'dot'}}",
         "", "unknown vector.similarity_function 'dot'"},
        {"DROP INDEX t IF EXISTS", "", ""},
    });
    const auto indexes = tx->vector_indexes();
    // Only the second v remains: the first was dropped and w was refused.
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0].dimensions, 3u);
    // Up to five hits are allowed, but only one node has a usable vector; the other P nodes are
    // not in the index.
    EXPECT_EQ(tx->vector_search("v", std::vector<float>{1, 2.5, 3}, 5, std::nullopt)->size(), 1u);
    tx->abort();
    // The index existed only in the aborted transaction, so the shared graph has none.
    EXPECT_TRUE(state.graph.vector_indexes().empty());
}

TEST(SchemaCommands, TextAndPointIndexesAreCreatedUsedAndDropped) {
    SharedGraphState state;
    {
        auto tx = WriteTransaction::begin(state);
        // The third node is created after both indexes, so finding it below shows that they follow
        // later writes and not just the data present at creation.
        run_steps(*tx, {
            {"CREATE (:P {s: 'alpha', loc: point({x: 1, y: 2})}), (:P {s: 'beta', loc: point({x: 9, y: 9})})",
             "nodes_created=2 properties_set=4 labels_added=2", ""},
            {"CREATE TEXT INDEX t FOR (n:P) ON (n.s)", "indexes_added=1", ""},
            {"CREATE POINT INDEX p FOR (n:P) ON (n.loc)", "indexes_added=1", ""},
            {"CREATE TEXT INDEX t FOR (n:P) ON (n.s)", "", "text index 't' already exists"},
            {"CREATE TEXT INDEX t IF NOT EXISTS FOR (n:P) ON (n.s)", "", ""},
            {"CREATE (:P {s: 'alps', loc: point({x: 1.5, y: 2})})", "nodes_created=1 properties_set=2 labels_added=1", ""},
        });
        // Nodes 0 and 2 hold 'alpha' and 'alps'; node 1 with 'beta' does not match.
        EXPECT_EQ(*tx->text_search("P", "s", 1, "al"), (std::vector<std::uint64_t>{0, 2}));
        // Three nodes have a point, but two results come back.
        EXPECT_EQ(tx->point_index_nearest("P", "loc", {1, 2, 0}, 2, 7203)->size(), 2u);
        run_steps(*tx, {
            {"DROP INDEX t", "indexes_removed=1", ""},
            {"DROP INDEX p", "indexes_removed=1", ""},
            {"DROP INDEX p", "", "not found"},
        });
        EXPECT_FALSE(tx->has_text_index("t"));
        // With t and p dropped there would be nothing left to undo, so a new text index is made to
        // give the abort something to remove.
        run_steps(*tx, {{"CREATE TEXT INDEX t2 FOR (n:P) ON (n.s)", "indexes_added=1", ""}});
        tx->abort();
    }
    // The abort takes the indexes away with the nodes.
    EXPECT_TRUE(state.graph.text_indexes().empty());
    EXPECT_TRUE(state.graph.point_indexes().empty());
}

TEST(SchemaCommands, RollbackUndoesCreateAndDrop) {
    SharedGraphState state;
    {
        auto tx = WriteTransaction::begin(state);
        run_steps(*tx, {
            {"CREATE INDEX kept FOR (n:P) ON (n.id)", "indexes_added=1", ""},
            {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.id IS UNIQUE", "constraints_added=1", ""},
        });
        tx->abort();
    }
    // The check reads the shared graph and not the transaction, since that is what later
    // transactions start from.
    EXPECT_EQ(state.graph.property_indexes().size(), 0u);
    EXPECT_TRUE(state.graph.constraints().empty());

    // Made on the graph directly, then dropped inside a transaction that is rolled back.
    ASSERT_TRUE(state.graph.create_index("kept", "P", "id"));
    {
        auto tx = WriteTransaction::begin(state);
        run_steps(*tx, {{"DROP INDEX kept", "indexes_removed=1", ""}});
        // Inside the transaction the index is already gone, although the drop is not committed.
        EXPECT_EQ(tx->property_indexes().find_by_name("kept"), nullptr);
        tx->abort();
    }
    // Rolling back brings the dropped index back under its name.
    EXPECT_NE(state.graph.property_indexes().find_by_name("kept"), nullptr);
}

TEST(SchemaCommands, CommittedSchemaReplaysAfterReopen) {
    tx_test::TempDir dir;
    const std::string path = dir / "db.pmdb";
    {
        // Recovery is given an empty graph both times, so whatever schema appears after the second
        // call must have come from the files at this path.
        auto state = recover(path, Graph(), 0);
        ASSERT_TRUE(state) << state.error().message();
        auto tx = WriteTransaction::begin(**state);
        run_steps(*tx, {
            {"CREATE INDEX idx FOR (n:P) ON (n.id)", "indexes_added=1", ""},
            {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.id IS UNIQUE", "constraints_added=1", ""},
            {"CREATE INDEX gone FOR (n:P) ON (n.x)", "indexes_added=1", ""},
            {"DROP INDEX gone", "indexes_removed=1", ""},
        });
        // Without the commit nothing would be there to replay. The transaction and the state are
        // both destroyed at the end of this block, before the path is opened again.
        ASSERT_TRUE(tx->commit());
    }
    auto state = recover(path, Graph(), 0);
    ASSERT_TRUE(state) << state.error().message();
    const Graph& g = (*state)->graph;
    EXPECT_NE(g.property_indexes().find_by_name("idx"), nullptr);
    // The index was created and dropped in the same transaction, and replay must end with it
    // absent too.
    EXPECT_EQ(g.property_indexes().find_by_name("gone"), nullptr);
    EXPECT_TRUE(g.constraints().contains("c"));
}

TEST(SchemaCommands, SecondPullDoesNotRepeatTheCommand) {
    SharedGraphState state;
    auto tx = WriteTransaction::begin(state);
    auto statement = parse_query("CREATE INDEX idx FOR (n:P) ON (n.id)");
    ASSERT_TRUE(statement);
    // The plan is built by hand, with an empty index catalog, so that the operator can be pulled
    // directly.
    auto plan = plan_statement(*statement, IndexCatalog());
    ASSERT_TRUE(plan);
    // Counters may hold values from earlier statements; zeroing them makes the final count that of
    // this command alone.
    statistics_zero();
    OperatorPtr op = build_operator(*plan);
    Frame frame;
    // The first pull creates the index and returns no row. The second must also end without a row
    // or an error; running the command again would fail, because idx already exists by then.
    for (int i = 0; i < 2; ++i) {
        auto row = op->next(*tx, frame);
        ASSERT_TRUE(row) << row.error().to_string();
        EXPECT_FALSE(row->has_value());
    }
    // Two pulls, one index counted.
    EXPECT_EQ(statistics_read().get(StatCounter::IndexesAdded), 1u);
    tx->abort();
}

}  // namespace
}  // namespace pelmanor
