// SHOW INDEXES and SHOW CONSTRAINTS over a fixture schema, with YIELD, WHERE and RETURN tails.

#include <gtest/gtest.h>

#include "core/graph/graph.h"
#include "cypher/settings/settings_registry.h"
#include "writes_test_util.h"

namespace pelmanor {
namespace {

using namespace writes_test;

// The rows with the quotes of the text cells taken out.
Strings plain(Strings rows) {
    // Every quote goes, not just the outer pair, so `"p_ab" "RANGE"` turns into `p_ab RANGE`. The
    // parameter is a copy, and the caller's rows keep their quotes.
    for (std::string& r : rows) std::erase(r, '"');
    return rows;
}

// Three indexes and four constraints over the label P and the type KNOWS. An ASSERT in a helper
// ends the helper and not the calling test, so a refused statement is reported here first and then
// again as missing rows in the test.
void fixture_schema(Graph& g) {
    for (const char* q : {"CREATE INDEX p_id FOR (n:P) ON (n.id)", "CREATE INDEX p_ab FOR (n:P) ON (n.a, n.b)",
                          "CREATE INDEX k_since FOR ()-[r:KNOWS]-() ON (r.since)",
                          "CREATE CONSTRAINT p_u FOR (n:P) REQUIRE n.id IS UNIQUE",
                          "CREATE CONSTRAINT p_t FOR (n:P) REQUIRE n.age IS :: INTEGER",
                          "CREATE CONSTRAINT p_key FOR (n:P) REQUIRE (n.a, n.b) IS NODE KEY",
                          "CREATE CONSTRAINT k_e FOR ()-[r:KNOWS]-() REQUIRE r.since IS NOT NULL"}) {
        Outcome o = run(q, g);
        ASSERT_EQ(o.error, "") << q;
    }
}

// Property indexes are expected in name order, p_ab before p_id although p_id is created first,
// while constraints are expected in the order in which the fixture creates them. UNIQUE and NODE
// KEY constraints add no row to SHOW INDEXES: three CREATE INDEX statements give three rows.
TEST(SchemaShow, IndexesAndConstraintsRows) {
    Graph g;
    EXPECT_TRUE(run("SHOW INDEXES", g).rows.empty());
    EXPECT_TRUE(run("SHOW CONSTRAINTS", g).rows.empty());
    fixture_schema(g);
    // Property indexes come before relationship-type indexes.
    Outcome idx = run("SHOW INDEXES", g);
    ASSERT_EQ(idx.error, "");
    // The properties of a composite index are joined as `a,b`; the constraint rows below use `a,
    // b` with a space.
    EXPECT_EQ(plain(idx.rows), (Strings{"p_ab RANGE NODE P a,b", "p_id RANGE NODE P id",
                                 "k_since RANGE RELATIONSHIP KNOWS since"}));
    Outcome con = run("SHOW CONSTRAINTS", g);
    ASSERT_EQ(con.error, "");
    EXPECT_EQ(plain(con.rows), (Strings{"p_u UNIQUE NODE P id", "p_t PROPERTY_TYPE(INTEGER) NODE P age",
                                 "p_key NODE KEY NODE P a, b", "k_e NOT NULL RELATIONSHIP KNOWS since"}));
    EXPECT_EQ(con.stats, "");
}

TEST(SchemaShow, YieldWhereAndReturnTails) {
    Graph g;
    fixture_schema(g);
    // WHERE reads entityType although RETURN drops it, so the filter has to run before the final
    // projection; k_since is the row it removes.
    EXPECT_EQ(plain(run("SHOW INDEXES YIELD name, entityType WHERE entityType = 'NODE' RETURN name", g).rows),
              (Strings{"p_ab", "p_id"}));
    // Without YIELD the WHERE still sees the columns. The type must match in full: p_key, whose
    // type is `NODE KEY`, is not counted.
    EXPECT_EQ(run("SHOW CONSTRAINTS WHERE type = 'UNIQUE'", g).rows.size(), 1u);
    EXPECT_EQ(plain(run("SHOW CONSTRAINTS YIELD name, labelsOrTypes WHERE labelsOrTypes = 'KNOWS' RETURN name", g).rows),
              Strings{"k_e"});
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

using namespace writes_test;

TEST(SchemaShow, SettingsAreFixedAndSorted) {
    const std::vector<Setting> settings = settings_registry();
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].name, "internal.cypher.dialect");
    EXPECT_EQ(settings[1].name, "internal.engine.version");
    for (const Setting& s : settings) {
        EXPECT_EQ(s.value, s.defaultValue);
        EXPECT_FALSE(s.isDynamic);
    }
    Graph g;
    Outcome o = run("SHOW SETTINGS", g);
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(o.values.size(), 2u);
    // Value and default are the same text, as the loop above demands of each setting, hence
    // `0.8.2` on both sides of the isDynamic flag.
    EXPECT_EQ(o.rows[1], "\"internal.engine.version\" \"0.8.2\" false \"0.8.2\" \"Pelmanor engine version.\"");
    EXPECT_EQ(run("SHOW SETTINGS YIELD name, value WHERE name = 'internal.cypher.dialect' RETURN value", g).rows,
              Strings{"\"opencypher+extensions\""});
}

TEST(SchemaShow, TransactionsShowOneRow) {
    Graph g;
    Outcome o = run("SHOW TRANSACTIONS", g);
    ASSERT_EQ(o.error, "");
    // The one transaction listed is the statement that asks, so its own text stands in the second
    // cell.
    EXPECT_EQ(o.rows, Strings{"\"pelmanor-transaction-1\" \"SHOW TRANSACTIONS\" \"\" \"\" \"Running\" 0"});
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

using namespace writes_test;

TEST(SchemaShow, FunctionAndProcedureCatalogues) {
    Graph g;
    Outcome f = run("SHOW FUNCTIONS", g);
    ASSERT_EQ(f.error, "");
    // An exact count: a function added to or removed from the catalogue changes this number, and
    // the 10 below if it aggregates.
    EXPECT_EQ(f.rows.size(), 123u);
    EXPECT_EQ(run("SHOW FUNCTIONS YIELD name, aggregating WHERE aggregating RETURN name", g).rows.size(), 10u);
    EXPECT_EQ(run("SHOW FUNCTIONS YIELD name, category, description, signature WHERE name = 'e' "
                  "RETURN category, description, signature",
                  g)
                  .rows,
              Strings{"\"Numeric\" \"Numeric function `e`.\" \"e(\u2026)\""});
    EXPECT_EQ(run("SHOW FUNCTIONS YIELD name WHERE name = 'min' RETURN name", g).rows.size(), 1u);
    // Sorted by bytes: a proper prefix first, upper case before lower case.
    Strings names;
    for (const auto& row : f.values) names.push_back(row[0].as_string());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "abs");
    EXPECT_EQ(names.back(), "vector_norm");

    Outcome p = run("SHOW PROCEDURES YIELD name, mode RETURN name, mode", g);
    ASSERT_EQ(p.error, "");
    // The same byte order holds here: `db.awaitIndex` is a prefix of `db.awaitIndexes` and comes
    // first, and `dbms.components` comes last because `.` sorts below `m`.
    EXPECT_EQ(p.rows, (Strings{"\"db.awaitIndex\" \"READ\"", "\"db.awaitIndexes\" \"READ\"",
                               "\"db.index.fulltext.queryNodes\" \"READ\"", "\"db.index.vector.queryNodes\" \"READ\"",
                               "\"db.labels\" \"READ\"", "\"db.ping\" \"READ\"", "\"db.propertyKeys\" \"READ\"",
                               "\"db.relationshipTypes\" \"READ\"", "\"db.schema.visualization\" \"READ\"",
                               "\"dbms.components\" \"DBMS\""}));
}

}  // namespace
}  // namespace pelmanor
