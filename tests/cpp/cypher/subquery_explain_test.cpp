// EXPLAIN shows the plans subquery bodies run with: seeks by id and index, comprehensions started from
// the context row, DistinctExpand for DISTINCT targets of expansions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/session/session.h"
#include "cypher/value/value_text.h"

namespace pelmanor {
namespace {

// Runs EXPLAIN in one write transaction over an initially empty graph and searches the printed
// plan for names that must or must not appear. The test creates nodes, checks a table of queries
// without an index, then adds an index and explains one of those queries again. Data, index and
// EXPLAIN calls share the transaction, so their order matters.
struct ExplainFixture : ::testing::Test {
    SharedGraphState state{Graph()};
    // Declared after state because it begins from it; members are destroyed in reverse order, so
    // the transaction goes first.
    std::unique_ptr<WriteTransaction> tx = WriteTransaction::begin(state);

    std::string explain(const std::string& text) {
        auto rs = run_query(*tx, "EXPLAIN " + text);
        EXPECT_TRUE(rs) << text << ": " << rs.error().to_string();
        // An empty text fails every check for a shown name but passes those for absent names, so
        // the expectation above is what reports the error.
        if (!rs || !rs->plan) return {};
        return display_value(*rs->plan);
    }
};

TEST_F(ExplainFixture, SubqueryBodiesAndDistinctTargets) {
    ASSERT_TRUE(run_query(*tx, "UNWIND range(1, 20) AS i CREATE (:Person {id: i})"));
    struct Case {
        const char* query;
        std::vector<const char*> shown;
        std::vector<const char*> absent;
    };
    // This test sets no values for $x and $v, so these bodies are explained with their parameters
    // open.
    const std::vector<Case> before_index = {
        {"MATCH (n) WHERE EXISTS { MATCH (m) WHERE id(m) = $x } RETURN n", {"subqueries", "NodeByIdSeek"}, {}},
        {"MATCH (n) WHERE EXISTS { (n)-->(m:Person {id: $v}) } RETURN n", {"subqueries", "Expand"},
         {"NodeIndexScan"}},
        {"MATCH (n) RETURN [(n)-->(m) | m.id] AS ids", {"ContextSeed"}, {}},
        {"MATCH (a:Person)-[*2..5]->(b) RETURN DISTINCT b", {"DistinctExpand"}, {}},
        {"MATCH (a:Person)-[:T]->()-[:T]->(b) RETURN DISTINCT b", {"DistinctExpand"}, {}},
        {"MATCH (a) RETURN COLLECT { MATCH (a)-[*2..3]-(b) RETURN DISTINCT b } AS c", {"DistinctExpand"}, {}},
        // A body that cannot be planned shows its error; EXPLAIN itself succeeds.
        {"MATCH (a) RETURN COLLECT { MATCH (m) RETURN m.id, m.x } AS c",
         {"COLLECT subquery body must project exactly one column, got 2"}, {}},
        {"MATCH (n) RETURN n", {}, {"subqueries"}},
    };
    for (const Case& c : before_index) {
        const std::string text = explain(c.query);
        for (const char* s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << c.query << "\n" << text;
        for (const char* s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << c.query << "\n" << text;
    }
    // Has to follow the table, where this same EXISTS query must not show NodeIndexScan; once the
    // index on Person.id exists, it must.
    ASSERT_TRUE(run_query(*tx, "CREATE INDEX person_id FOR (p:Person) ON (p.id)"));
    const std::string text = explain("MATCH (n) WHERE EXISTS { (n)-->(m:Person {id: $v}) } RETURN n");
    EXPECT_NE(text.find("NodeIndexScan"), std::string::npos) << text;
}

}  // namespace
}  // namespace pelmanor
