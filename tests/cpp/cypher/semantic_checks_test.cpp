// Semantic analysis: query text -> accepted, or the exact message of the first failed check. Every failure
// is a Syntax error at position 0.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cypher/catalog/registry.h"
#include "cypher/catalog/signatures.h"
#include "cypher/exec/query_state.h"
#include "cypher/functions/function_table.h"
#include "cypher/parser/parser.h"
#include "cypher/semantic/expr_checks.h"
#include "cypher/semantic/scope.h"
#include "cypher/semantic/validate.h"

namespace pelmanor {
namespace {

// One row of a table: the query text and the exact message that validation must give for it. The
// message is written without category or position, which run_cases() checks separately. Both
// pointers refer to string literals in the tables, so a row owns nothing.
struct Case {
    const char* query;
    const char* error;  // nullptr: accepted
};

// Parses and validates each query without executing it, so the tables need no graph. An ASSERT
// that fails returns from this helper and skips the remaining rows of the table, but the calling
// test goes on with its next statement; a query that is refused although it should pass is only an
// EXPECT, and the loop continues after it.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The trace lasts for one turn of the loop, so a failure in any assertion below is printed
        // with the query it belongs to.
        SCOPED_TRACE(c.query);
        auto statement = parse_query(c.query);
        // Rows must be valid for the parser, since the tables are about the step after it. A query
        // with a grammar mistake stops the table here and is not mistaken for a failed semantic
        // check.
        ASSERT_TRUE(statement) << statement.error().to_string();
        auto result = validate_statement(*statement);
        if (c.error == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // read from a successful result.
            EXPECT_TRUE(result) << result.error().to_string();
            continue;
        }
        // This has to be an ASSERT: the lines after it read error(), which a successful result
        // does not have.
        ASSERT_FALSE(result) << "accepted, expected: " << c.error;
        EXPECT_EQ(result.error().message(), c.error);
        EXPECT_EQ(result.error().category(), CypherErrorCategory::Syntax);
        EXPECT_EQ(result.error().position(), 0u);
        // The full text is the bare message behind a fixed prefix: "Variable `b` not defined"
        // becomes "syntax error at position 0: Variable `b` not defined". A change to the prefix
        // would therefore fail the rejected rows of all the tables at once.
        EXPECT_EQ(result.error().to_string(), std::string("syntax error at position 0: ") + c.error);
    }
}

// Rows on which names a statement may read and what UNION branches must share. A projection
// replaces the scope: after `MATCH (n) WITH n AS m` the name `n` is gone, whereas `WITH *` carries
// it on. A sort key sees both sides of its projection, so `RETURN n.x AS a ORDER BY a, n.y`
// passes, while `zz`, bound on neither side, is reported even from inside a list comprehension or
// a map.
TEST(SemanticChecks, StatementsAndScopes) {
    // An unaliased property column is named after its text, so `n.name` against `m.name` fails in
    // a UNION, while `n.name` against an alias spelled `n.name` passes. Order counts: columns `a,
    // b` do not match `b, a`. Two `size` calls with different arguments still agree, and a `RETURN
    // *` branch is accepted beside `x`. On redeclaration, an UNWIND variable may serve as a node,
    // a variable holding the literal 1 may not, and the list `[n]` may stand for a relationship
    // but not for a node.
    run_cases({
        // A statement starts with no variables: a leading RETURN or WITH names none it did not bind.
        {"RETURN b", "Variable `b` not defined"},
        {"RETURN b.x + 1 AS y", "Variable `b` not defined"},
        {"WITH b AS a RETURN a", "Variable `b` not defined"},
        {"RETURN 1 AS a ORDER BY b", "Variable `b` not defined"},
        {"MATCH (n) RETURN n ORDER BY [x IN [1] | x + zz]", "Variable `zz` not defined"},
        {"MATCH (n) RETURN n ORDER BY {k: zz}.k", "Variable `zz` not defined"},
        {"MATCH (n) WITH n ORDER BY n.x + zz RETURN n", "Variable `zz` not defined"},
        {"MATCH (n) RETURN n.x AS a ORDER BY a, n.y, [x IN [a] | x]", nullptr},
        {"MATCH (n) WITH n.x AS a ORDER BY a + n.y RETURN a", nullptr},
        {"UNWIND [1] AS a RETURN b", "Variable `b` not defined"},
        {"UNWIND [1] AS a RETURN a", nullptr},
        {"WITH 1 AS a RETURN b", "Variable `b` not defined"},
        {"MATCH (n) WITH n AS m RETURN n", "Variable `n` not defined"},
        {"MATCH (n) WITH * RETURN n", nullptr},
        // UNION column names and flags.
        {"RETURN 1 AS a UNION RETURN 1 AS b", "All sub queries in an UNION must have the same return column names"},
        {"RETURN 1 AS a, 2 AS b UNION RETURN 2 AS b, 1 AS a",
         "All sub queries in an UNION must have the same return column names"},
        {"RETURN 1 AS a UNION RETURN 2 AS a", nullptr},
        {"MATCH (n) RETURN n UNION MATCH (n) RETURN n", nullptr},
        {"MATCH (n) RETURN n.name UNION MATCH (m) RETURN m.name",
         "All sub queries in an UNION must have the same return column names"},
        {"MATCH (n) RETURN n.name UNION MATCH (n) RETURN n.name AS `n.name`", nullptr},
        {"RETURN count(*) UNION RETURN count(*)", nullptr},
        {"RETURN size([]) UNION RETURN size([1])", nullptr},
        {"RETURN size([]) UNION RETURN count(*)", "All sub queries in an UNION must have the same return column names"},
        {"MATCH (n) RETURN * UNION RETURN 1 AS x", nullptr},
        {"RETURN 1 AS a UNION RETURN 1 AS a UNION ALL RETURN 1 AS a", "Invalid combination of UNION and UNION ALL"},
        {"RETURN 1 AS a UNION ALL RETURN 1 AS a UNION ALL RETURN 1 AS a", nullptr},
        // The column comparison of a branch runs before its flag check.
        {"RETURN 1 AS a UNION RETURN 1 AS a UNION ALL RETURN 1 AS b",
         "All sub queries in an UNION must have the same return column names"},
        // Every branch is validated before any comparison.
        {"RETURN 1 AS a UNION RETURN 1 AS b UNION UNWIND [1] AS x RETURN y", "Variable `y` not defined"},
        // Schema and SHOW statements are not analysed.
        {"CREATE INDEX FOR (n:A) ON (n.x)", nullptr},
        {"SHOW INDEXES", nullptr},
        {"SHOW INDEXES YIELD name WHERE nope = 1 RETURN name", nullptr},
        // declare_variable.
        {"MATCH (n) MATCH (a)-[n]->(b) RETURN a", "Variable `n` already declared as Node, cannot use as Relationship"},
        {"MATCH (a)-[r]->(b) MATCH (r) RETURN a", "Variable `r` already declared as Relationship, cannot use as Node"},
        {"MATCH p = (a)-->(b) MATCH (p) RETURN a", "Variable `p` already declared as Path, cannot use as Node"},
        {"MATCH (n) MATCH (n) RETURN n", nullptr},
        {"UNWIND [1] AS x MATCH (x) RETURN x", nullptr},
        {"WITH 1 AS x MATCH (x) RETURN x", "Variable `x` already declared as LiteralScalar, cannot use as Node"},
        {"WITH {a: 1} AS m MATCH ()-[m]->() RETURN m",
         "Variable `m` already declared as MapScalar, cannot use as Relationship"},
        {"MATCH (n) WITH [n] AS l MATCH (l) RETURN l", "Variable `l` already declared as List, cannot use as Node"},
        {"MATCH (n) WITH [n] AS l MATCH ()-[l]->() RETURN l", nullptr},
        {"MATCH (a)-[r*]->(b) RETURN r", nullptr},
    });
}

// Everyday queries pass every check.
TEST(SemanticChecks, CommonQueriesPass) {
    // All rows expect acceptance, so a failure here means that a check has become too strict for
    // ordinary Cypher. Some rows are close to rejected ones in other tables: `WITH n, count(*) AS
    // c WHERE n.x > 1` passes because `n` is itself projected, whereas `WITH n.x AS x, count(*) AS
    // c WHERE n.y > 1` in the projection table loses `n`. Likewise `n.age / 10 AS bucket,
    // avg(n.age)` passes because the grouping key and the aggregate are separate items.
    run_cases({
        {"MATCH (n:Person) RETURN n.name, count(*) AS c ORDER BY c DESC LIMIT 10", nullptr},
        {"MATCH (a)-[:KNOWS]->(b) RETURN a.name, collect(b.name) AS friends", nullptr},
        {"MATCH (n) RETURN labels(n)[0] AS l, count(*)", nullptr},
        {"MATCH (n) RETURN n.age / 10 AS bucket, avg(n.age)", nullptr},
        {"MATCH (n) WITH n.city AS city, count(*) AS cnt WHERE cnt > 2 RETURN city, cnt ORDER BY cnt DESC", nullptr},
        {"MATCH (n) WITH n, count(*) AS c WHERE n.x > 1 RETURN n", nullptr},
        {"MATCH (p:Person) RETURN p.name AS name, size([(p)-->(f) | f]) AS degree", nullptr},
        {"MATCH (n) WHERE exists(n.prop) AND n.name =~ 'A.*' AND NOT (n)-->() RETURN n", nullptr},
        {"MATCH p = shortestPath((a:A)-[*]-(b:B)) RETURN length(p), nodes(p)", nullptr},
        {"MATCH (a)-[r:KNOWS*1..3]->(b) RETURN size(r), [x IN r | type(x)]", nullptr},
        {"UNWIND range(1, 10) AS i CREATE (:N {i: i})", nullptr},
        {"MATCH (a:A), (b:B) CREATE (a)-[:R {w: a.w + b.w}]->(b)", nullptr},
        {"MATCH (a:A) MERGE (a)-[:R]->(b:B) ON CREATE SET b.created = timestamp()", nullptr},
        {"UNWIND $rows AS row MERGE (n:P {id: row.id}) SET n += row, n:Imported", nullptr},
        {"LOAD CSV WITH HEADERS FROM $url AS row CREATE (:P {name: row.name, line: linenumber()})", nullptr},
        {"MATCH (n) WITH n ORDER BY n.name SKIP 5 LIMIT 10 DETACH DELETE n", nullptr},
        {"MATCH (n) RETURN DISTINCT labels(n) AS l ORDER BY l", nullptr},
        {"MATCH (n:Person) OPTIONAL MATCH (n)-[:OWNS]->(c:Car) RETURN n, count(c) AS cars", nullptr},
        {"MATCH (n) RETURN CASE WHEN n.age > 18 THEN 'adult' ELSE 'minor' END AS kind, count(*)", nullptr},
        {"MATCH (n) RETURN n {.name, .age, friends: [(n)-[:F]->(f) | f.name]} AS doc", nullptr},
        {"WITH [1, 2, 3] AS xs RETURN reduce(s = 0, x IN xs | s + x) AS total, [x IN xs WHERE x > 1] AS big", nullptr},
        {"MATCH (n) WHERE any(t IN n.tags WHERE t STARTS WITH 'a') RETURN n.name AS name", nullptr},
        {"MATCH (n) CALL { WITH n MATCH (n)-->(m) RETURN count(m) AS degree } RETURN n, degree", nullptr},
        {"CALL db.labels() YIELD label RETURN label ORDER BY label", nullptr},
        {"CALL apoc.periodic.iterate('MATCH (n) RETURN n', 'SET n.x = 1', {batchSize: 100})", nullptr},
        {"MATCH (n) RETURN n.name AS name UNION ALL MATCH (m) RETURN m.title AS name", nullptr},
        {"MATCH (n) WHERE n.created > datetime() - duration('P1D') RETURN n", nullptr},
        {"MATCH (n) RETURN count(DISTINCT n.city) AS cities, percentileCont(n.age, 0.5) AS median", nullptr},
        {"FOREACH (i IN range(1, 3) | CREATE (:I {v: i}))", nullptr},
        {"EXPLAIN MATCH (n) RETURN n", nullptr},
    });
}

// Works on a VariableScope directly, without a query. A repeated declaration that is compatible
// succeeds but does not change the stored kind, so the first clause that binds a name decides how
// later clauses see it. The tables cover the other outcome, where an incompatible kind gives the
// "already declared as" message.
TEST(SemanticChecks, DeclareVariableKeepsTheFirstKind) {
    VariableScope scope;
    ASSERT_TRUE(declare_variable(scope, "x", VariableKind::Scalar));
    // Using a Scalar as a node is allowed, yet the lookup below must still answer Scalar and not
    // the newer Node.
    ASSERT_TRUE(declare_variable(scope, "x", VariableKind::Node));
    EXPECT_EQ(scope_lookup(scope, "x"), VariableKind::Scalar);
    ASSERT_TRUE(declare_variable(scope, "l", VariableKind::ListScalar));
    // The same rule for a list: the Path declaration is accepted and ListScalar stays.
    EXPECT_TRUE(declare_variable(scope, "l", VariableKind::Path));
    EXPECT_EQ(scope_lookup(scope, "l"), VariableKind::ListScalar);
    ASSERT_TRUE(declare_variable(scope, "n", VariableKind::Node));
    // The opposite direction of the `x` case: a Node declared again as Scalar is accepted and is
    // not weakened to Scalar.
    EXPECT_TRUE(declare_variable(scope, "n", VariableKind::Scalar));
    EXPECT_EQ(scope_lookup(scope, "n"), VariableKind::Node);
    // Set before the clone, so that the check on the copy shows the flag being carried over
    // together with the variables.
    scope.strict = true;
    VariableScope copy = clone_scope(scope);
    // Changes the copy alone. If clone_scope() shared its storage with the original, the lookup of
    // `n` in `scope` below would no longer be sure to give Node, and names from an inner scope
    // could leak outwards.
    scope_insert(copy, "n", VariableKind::Path);
    EXPECT_TRUE(copy.strict);
    EXPECT_EQ(scope_lookup(scope, "n"), VariableKind::Node);
    EXPECT_FALSE(scope_lookup(scope, "missing"));
}

// Rows on what WITH and RETURN produce. An unaliased property keeps its whole text as its name:
// after `WITH n.name` the column is read as `n.name` in backticks and `name` is undefined, while
// `n.age + 1` needs an alias. Repeating the same item is fine, as in `n, n`, but `n AS a, n.x AS
// a` clashes. The kind of an item follows it into the next clause: `[1, 2]` becomes LiteralScalar,
// `{a: 1}` MapScalar and `[n]` List, as the messages of the later MATCH show.
TEST(SemanticChecks, Projections) {
    // `count(*) + n.age` alone is ambiguous, but `n.name AS name, count(n) + n.name` passes since
    // `n.name` is also a grouping key. Sort keys follow suit: beside `n.x AS x`, `count(n) + n.x`
    // passes and `count(n) + n.q` does not. Names bound inside an expression do not count as
    // ungrouped: `reduce(s = 0, x IN collect(v) | s + x.k)` passes, whereas the start value `s =
    // v` reads `v` from outside and needs `v` projected too. When both SKIP and LIMIT are bad,
    // SKIP is reported.
    run_cases({
        {"MATCH (n) WITH n.name RETURN 1 AS one", nullptr},
        {"MATCH (n) WITH n.name RETURN name", "Variable `name` not defined"},
        {"MATCH (n) WITH n.name RETURN `n.name`", nullptr},
        {"MATCH (n) WITH n.age + 1 RETURN 1 AS one", "Expression in WITH must be aliased (use AS)"},
        {"WITH count(*) RETURN 1 AS one", "Expression in WITH must be aliased (use AS)"},
        {"MATCH (n) WITH n AS a, n.x AS a RETURN 1 AS one",
         "Multiple result columns with the same name are not supported: `a`"},
        {"MATCH (n) WITH n, n RETURN 1 AS one", nullptr},
        {"MATCH (n) RETURN n, n", nullptr},
        {"MATCH (n) RETURN n AS a, n.x AS a", "Multiple result columns with the same name are not supported: `a`"},
        // Kinds of projected items.
        {"MATCH (n) WITH [1, 2] AS l, {a: 1} AS m, [n] AS k MATCH (l) RETURN 1 AS one",
         "Variable `l` already declared as LiteralScalar, cannot use as Node"},
        {"MATCH (n) WITH [1, 2] AS l, {a: 1} AS m, [n] AS k MATCH (m) RETURN 1 AS one",
         "Variable `m` already declared as MapScalar, cannot use as Node"},
        {"MATCH (n) WITH [1, 2] AS l, {a: 1} AS m, [n] AS k MATCH (k) RETURN 1 AS one",
         "Variable `k` already declared as List, cannot use as Node"},
        {"WITH -1 AS x, [] AS e RETURN x.a", "Type mismatch: property access requires a node, relationship, or map"},
        {"WITH [] AS e RETURN e.a", "Type mismatch: property access requires a node, relationship, or map"},
        {"WITH null AS x RETURN x.a", nullptr},
        {"WITH {a: 1} AS m RETURN m.a", nullptr},
        {"MATCH (n) WITH n AS m MATCH (m)-[m]->() RETURN m",
         "Variable `m` already declared as Node, cannot use as Relationship"},
        // Mixed aggregation.
        {"MATCH (n) RETURN n.name, count(*)", nullptr},
        {"MATCH (n) RETURN n.name + n.age, count(n) + n.age",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        {"MATCH (n) RETURN n.name AS name, count(n) + n.name", nullptr},
        {"MATCH (n) RETURN n AS x, count(*) + size(x.tags) AS c", "Variable `x` not defined"},
        {"MATCH (n) RETURN count(*) + n.age",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        {"MATCH (n) RETURN n, CASE WHEN count(*) > 1 THEN n.age END",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        {"MATCH (n) RETURN n.age, [count(*), n.age]", nullptr},
        {"MATCH (n) WITH n.x AS x, collect(n.y) + n.z AS c RETURN x",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        // An aggregate hidden in an expression kind beyond operators still counts.
        {"MATCH (n) RETURN n.x, count(n) IS NOT NULL AS b", nullptr},
        {"MATCH (n) RETURN n.y, max(n.x) STARTS WITH 'a' OR n.z AS b",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        // WITH ORDER BY.
        {"MATCH (n) WITH n.x AS x, count(n) AS c ORDER BY sum(n.y) RETURN x", "Variable `sum(n.y)` not defined"},
        {"MATCH (n) WITH n.x AS x, count(n) AS c ORDER BY count(n) RETURN x", nullptr},
        {"MATCH (n) WITH n.x AS x, count(n) AS c ORDER BY c DESC, x RETURN x", nullptr},
        {"MATCH (n) WITH n.x AS x, count(n) AS c ORDER BY count(n) + n.q RETURN x",
         "Ambiguous aggregation expression in ORDER BY"},
        {"MATCH (n) WITH n.x AS x, count(n) AS c ORDER BY count(n) + n.x RETURN x", nullptr},
        {"MATCH (n) WITH n ORDER BY count(n) RETURN n",
         "In a WITH/RETURN with no aggregation, it is not possible to sort on an aggregation function"},
        {"MATCH (n) WITH n.x AS x ORDER BY m.y RETURN x", "Variable `m` not defined"},
        {"MATCH (n) WITH n.x AS x ORDER BY toUpper(m.y) RETURN x", "Variable `m` not defined"},
        {"MATCH (n) WITH n.x AS x ORDER BY n.y RETURN x", nullptr},
        {"MATCH (n) WITH n.x AS x ORDER BY x RETURN x", nullptr},
        // SKIP and LIMIT.
        {"MATCH (n) RETURN n SKIP -1", "SKIP must be a non-negative integer"},
        {"MATCH (n) RETURN n LIMIT 1.5", "LIMIT must be a non-negative integer"},
        {"MATCH (n) RETURN n LIMIT n.x", "LIMIT must be a non-negative integer constant"},
        {"MATCH (n) WITH n SKIP size(n.list) RETURN n", "SKIP must be a non-negative integer constant"},
        {"MATCH (n) RETURN n LIMIT $p", nullptr},
        {"MATCH (n) RETURN n SKIP 1 + 2 LIMIT 3", nullptr},
        {"MATCH (n) RETURN n SKIP -1 LIMIT 1.5", "SKIP must be a non-negative integer"},
        // WITH WHERE sees the earlier variables unless the WITH aggregates.
        {"MATCH (n) WITH n.x AS x WHERE n.y > 1 RETURN x", nullptr},
        {"MATCH (n) WITH n.x AS x, count(*) AS c WHERE n.y > 1 RETURN x", "Variable `n` not defined"},
        {"MATCH (n) WITH n.x AS x, count(*) AS c WHERE c > 1 RETURN x", nullptr},
        {"MATCH (n) WITH * WHERE n.y > 1 RETURN n", nullptr},
        // RETURN.
        {"RETURN *", "RETURN * is not allowed when there are no variables in scope"},
        {"MATCH (n) RETURN *", nullptr},
        {"MATCH (n) RETURN DISTINCT n.name ORDER BY n.age",
         "In a RETURN with DISTINCT, ORDER BY expression `n.age` is not part of the RETURN projection"},
        {"MATCH (n) RETURN DISTINCT n ORDER BY n.age", nullptr},
        {"MATCH (n) RETURN DISTINCT n AS m ORDER BY m.age", nullptr},
        {"MATCH (n) RETURN DISTINCT n.name ORDER BY n.name", nullptr},
        {"MATCH (n) RETURN DISTINCT n.name AS name ORDER BY name", nullptr},
        {"MATCH (n) RETURN DISTINCT * ORDER BY n.age", nullptr},
        {"MATCH (n) RETURN n ORDER BY count(n)",
         "In a WITH/RETURN with no aggregation, it is not possible to sort on an aggregation function"},
        {"MATCH (n) RETURN n.x, count(*) ORDER BY count(*) + n.y", "Ambiguous aggregation expression in ORDER BY"},
        {"MATCH (n) RETURN n.x, count(*) ORDER BY sum(n.y)", nullptr},
        // Variables read inside expressions that bind their own must group the aggregate too.
        {"UNWIND [1, 2] AS v RETURN reduce(s = v, x IN collect(v) | s + x) AS r",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        {"UNWIND [1, 2] AS v RETURN [x IN collect(v) | x + v] AS r",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        {"UNWIND [1, 2] AS v RETURN any(x IN collect(v) WHERE x > v) AS r",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        {"UNWIND [1, 2] AS v WITH {a: v} AS m, v RETURN m {.a, t: count(*)} AS r",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        {"UNWIND [1, 2] AS v RETURN v, reduce(s = v, x IN collect(v) | s + x) AS r", nullptr},
        {"UNWIND [1, 2] AS v RETURN reduce(s = 0, x IN collect(v) | s + x.k) AS r", nullptr},
        {"UNWIND [1, 2] AS v WITH {a: v} AS m, v RETURN m, m {.a, t: count(*)} AS r", nullptr},
        // A sort key names only variables in scope or aliases of the projection.
        {"MATCH (n) RETURN n ORDER BY m", "Variable `m` not defined"},
        {"MATCH (n) RETURN n.x AS a ORDER BY a + m.x", "Variable `m` not defined"},
        // Pattern expressions in value positions.
        {"MATCH (a), (b) WITH (a)-->(b) AS p RETURN p",
         "Pattern expressions are not allowed in a WITH clause (wrap in exists() or use a boolean context)"},
        {"MATCH (a), (b) RETURN (a)-->(b) AS p",
         "Pattern expressions are not allowed in a RETURN clause (wrap in exists() or use a boolean context)"},
        {"MATCH (a), (b) RETURN NOT (a)-->(b) AS p", nullptr},
        {"MATCH (a), (b) RETURN exists((a)-->(b)) AS p", nullptr},
        {"MATCH (a), (b) RETURN (a)-->(b) AND true AS p", nullptr},
        {"MATCH (a), (b) RETURN CASE WHEN (a)-->(b) THEN 1 END AS p", nullptr},
        {"MATCH (a), (b) RETURN CASE WHEN true THEN (a)-->(b) END AS p",
         "Pattern expressions are not allowed in a RETURN clause (wrap in exists() or use a boolean context)"},
        {"MATCH (a), (b) RETURN [x IN [1] WHERE (a)-->(b)] AS p", nullptr},
        {"MATCH (a), (b) RETURN [(a)-->(b)] AS p",
         "Pattern expressions are not allowed in a RETURN clause (wrap in exists() or use a boolean context)"},
    });
}

// Rows on the variables that reading and writing clauses may bind or reuse. A relationship
// variable may return in a second MATCH but not twice in one, even in separate comma parts. A
// property map cannot read a variable bound further on in the same MATCH, so `(a {x: b.y}), (b)`
// fails, yet an inline WHERE can, so `(a WHERE a.x = b.y), (b)` passes. Variables of a quantified
// group come out as lists, which is why `c` is then refused as a node.
TEST(SemanticChecks, ClausesAndPatterns) {
    // A bound node may be the end of a new relationship but may not stand alone or gain labels:
    // after `MATCH (n)`, `CREATE (n)-[:R]->(m)` passes while `CREATE (n)` and `CREATE
    // (n:X)-[:R]->(m)` fail, and MERGE agrees. The two differ elsewhere: MERGE takes an undirected
    // relationship and refuses the dynamic type `$($t)`, CREATE the reverse. `CALL (n) { ... }`
    // sees just the listed variables, so `k` is undefined inside it, whereas `CALL { ... }`
    // without a list can read the outer `n`.
    run_cases({
        // MATCH.
        {"MATCH (a)-[r]->(b)-[r]->(c) RETURN a", "Cannot use the same relationship variable `r` for multiple relationships"},
        {"MATCH (a)-[r]->(b), (c)-[r]->(d) RETURN a",
         "Cannot use the same relationship variable `r` for multiple relationships"},
        {"MATCH (a)-[r]->(b) MATCH (c)-[r]->(d) RETURN a", nullptr},
        {"MATCH (n)-[n]->(m) RETURN m", "Variable `n` already declared as Node, cannot use as Relationship"},
        {"MATCH p = (a)-->(p) RETURN a", "Variable `p` already declared as Path, cannot use as Node"},
        {"MATCH (a {x: b.y}), (b) RETURN a", "Variable `b` not defined"},
        {"MATCH (a WHERE a.x = b.y), (b) RETURN a", nullptr},
        {"MATCH (a)-[r:R WHERE r.w > c.w]->(b), (c) RETURN a", nullptr},
        {"MATCH (a WHERE a.x = z) RETURN a", "Variable `z` not defined"},
        {"MATCH (x)((c:C)-[s:S]->(d)){1,3}(y) MATCH (c) RETURN x",
         "Variable `c` already declared as List, cannot use as Node"},
        {"MATCH (x)((c:C)-[s:S]->(d)){1,3}(y) RETURN c, d, s", nullptr},
        {"MATCH (n:Person) USING INDEX n:Movie(name) RETURN n", "USING hint variable `n` is not labelled `Movie` in the pattern"},
        {"MATCH (n:Person) USING INDEX n:Person(name) RETURN n", nullptr},
        {"MATCH (a)-->(n:Person:Movie) USING SCAN n:Movie RETURN n", nullptr},
        {"MATCH (n:Person) MATCH (m) USING INDEX n:Person(name) RETURN n",
         "USING hint refers to unbound variable `n`"},
        {"MATCH (n:Person), (n) USING SCAN n:Person RETURN n",
         "USING hint variable `n` is not labelled `Person` in the pattern"},
        {"MATCH (n) WHERE count(n) > 1 RETURN n", "Aggregation functions are not allowed in WHERE"},
        {"MATCH (n) WHERE n RETURN n", "Type mismatch: expected Boolean but got Node"},
        {"MATCH ()-[r]->() WHERE r RETURN r", "Type mismatch: expected Boolean but got Relationship"},
        {"MATCH (n) WHERE n.flag RETURN n", nullptr},
        {"MATCH (n) WHERE m.x = 1 RETURN n", "Variable `m` not defined"},
        {"OPTIONAL MATCH (n) WHERE n RETURN n", "Type mismatch: expected Boolean but got Node"},
        {"MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR $v LIMIT 10) SCORE AS s RETURN n, s", nullptr},
        {"MATCH (n) SEARCH m IN (VECTOR INDEX idx FOR $v LIMIT 10) RETURN n", "Variable m not defined"},
        {"MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR q LIMIT 10) RETURN n", "Variable `q` not defined"},
        {"MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR $v LIMIT 10) RETURN s", "Variable `s` not defined"},
        // CREATE.
        {"CREATE (a)-[:R|S]->(b)", "Relationships must have exactly one type in CREATE, got multiple"},
        {"CREATE (a)-[]->(b)", "Relationships must have exactly one type in CREATE"},
        {"CREATE (a)-[:R]-(b)", "Only directed relationships are supported in CREATE"},
        {"CREATE (a)<-[:R]-(b)", nullptr},
        {"CREATE (a)-[:R*2]->(b)", "Variable length relationships cannot be used in CREATE"},
        {"CREATE (a)-[:$($t)]->(b)", nullptr},
        {"CREATE (a)-[:R|$($t)]->(b)", "Relationships must have exactly one type in CREATE, got multiple"},
        {"CREATE (a WHERE a.x = 1)", "WHERE and label expressions with |, !, % are not allowed inside CREATE patterns"},
        {"CREATE (a:A|B)", "WHERE and label expressions with |, !, % are not allowed inside CREATE patterns"},
        {"CREATE (a:A&B)", nullptr},
        {"MATCH (n) CREATE (n)", "Variable `n` already bound, cannot create a standalone node in CREATE"},
        {"MATCH (n) CREATE (n:X)-[:R]->(m)",
         "Variable `n` already bound, cannot rebind with new labels or properties in CREATE"},
        {"MATCH (n) CREATE (n)-[:R]->(m)", nullptr},
        {"MATCH (n) CREATE (m)-[:R]->(n {x: 1})",
         "Variable `n` already bound, cannot rebind with new labels or properties in CREATE"},
        {"MATCH ()-[r]->() CREATE (r)-[:R]->(m)", "Variable `r` already declared as Relationship, cannot use as Node in CREATE"},
        {"MATCH p = ()-->() CREATE (a)-[:R]->(p)", "Variable `p` already declared as Path, cannot use as Node in CREATE"},
        {"WITH 1 AS x CREATE (x)-[:R]->(m)", "Variable `x` already declared as Scalar, cannot use as Node in CREATE"},
        {"UNWIND [1] AS x CREATE (x)-[:R]->(m)", nullptr},
        {"MATCH ()-[r]->() CREATE (a)-[r:R]->(b)", "Variable `r` already bound, cannot rebind in CREATE"},
        {"CREATE (a)-[r:R]->(b) RETURN r", nullptr},
        {"CREATE (a {x: b.y})", "Variable `b` not defined"},
        {"CREATE (a:X), (a:X)", "Variable `a` already bound, cannot create a standalone node in CREATE"},
        {"CREATE (a:X), (a:X)-[:R]->()", "Variable `a` already bound, cannot rebind with new labels or properties in CREATE"},
        {"CREATE (a)-[:R]->(b), (a)-[:S]->(c)", nullptr},
        {"CREATE p = (a)-[:R]->(b) RETURN p", nullptr},
        // MERGE.
        {"MATCH (n) MERGE (n)", "Variable `n` already bound, cannot use standalone in MERGE"},
        {"MATCH (n) MERGE (n:X)-[:R]->(m)", "Variable `n` already bound; cannot add labels in MERGE"},
        {"MATCH (n) MERGE (n)-[:R]->(m)", nullptr},
        {"MERGE (a)-[:R]-(b)", nullptr},
        {"MERGE (a)-[]->(b)", "Relationships must have exactly one type in MERGE"},
        {"MERGE (a)-[:R|S]->(b)", "Relationships must have exactly one type in MERGE, got multiple"},
        {"MERGE (a)-[:$($t)]->(b)", "Relationships must have exactly one type in MERGE"},
        {"MERGE (a)-[:R*]->(b)", "Variable length relationships cannot be used in MERGE"},
        {"MERGE (a:A|B)", "WHERE and label expressions with |, !, % are not allowed inside MERGE patterns"},
        {"MERGE (a)-[:R WHERE true]->(b)", "WHERE and label expressions with |, !, % are not allowed inside MERGE patterns"},
        {"MATCH ()-[r]->() MERGE (a)-[r:R]->(b)", "Variable `r` already bound, cannot rebind in MERGE"},
        {"MATCH ()-[r]->() MERGE (r)", "Variable `r` already declared as Relationship, cannot use as Node"},
        {"MERGE p = (a)-[:R]->(b) RETURN p", nullptr},
        {"MERGE (a {k: 1}) ON CREATE SET a.x = 1 ON MATCH SET b.y = 2", "Variable `b` not defined"},
        {"MERGE (a {k: 1}) ON CREATE SET a.x = 1 ON MATCH SET a:Seen RETURN a", nullptr},
        // DELETE.
        {"MATCH (n) DELETE 1", "DELETE requires a node, relationship, or path expression"},
        {"MATCH (n) DELETE -(1.5 * 2)", "DELETE requires a node, relationship, or path expression"},
        {"MATCH (n) DELETE 1 + n", nullptr},
        {"MATCH (n) DELETE null", nullptr},
        {"MATCH (n) DELETE 'x'", nullptr},
        {"MATCH (n) DETACH DELETE n", nullptr},
        {"MATCH (n) DELETE m", "Variable `m` not defined"},
        {"MATCH (n) DELETE n:Label", "Invalid delete of label expression"},
        // SET and REMOVE.
        {"MATCH (n) SET m.x = 1", "Variable `m` not defined"},
        {"MATCH (n) SET m:L", "Variable `m` not defined"},
        {"MATCH (n) SET n.x = m", "Variable `m` not defined"},
        {"MATCH (n) SET n[k] = 1", "Variable `k` not defined"},
        {"MATCH (n) SET n += {a: 1}, n:A, n = {}", nullptr},
        {"MATCH (a), (b) SET a.x = (a)-->(b)", "Pattern expressions are not allowed in a SET clause (wrap in exists())"},
        {"MATCH (a), (b) SET a.x = exists((a)-->(b))", nullptr},
        {"MATCH (n) REMOVE m.x", nullptr},
        // UNWIND and LOAD CSV.
        {"UNWIND x AS y RETURN y", "Variable `x` not defined"},
        {"MATCH (n) UNWIND x AS y RETURN y", "Variable `x` not defined"},
        {"LOAD CSV FROM 'file:///a.csv' AS row RETURN row", nullptr},
        {"MATCH (n) LOAD CSV FROM n.url AS row RETURN row, n", nullptr},
        // FOREACH.
        {"FOREACH (x IN [1] | CREATE ({v: x}))", nullptr},
        {"FOREACH (x IN [1] | CREATE ({v: x})) RETURN x", "Variable `x` not defined"},
        {"MATCH (n) FOREACH (x IN n.list | SET n.y = x)", nullptr},
        {"MATCH (n) FOREACH (x IN n.list | FOREACH (y IN x | SET n.z = y))", nullptr},
        {"MATCH (n) FOREACH (x IN m.list | SET n.y = x)", "Variable `m` not defined"},
        // CALL subqueries.
        {"MATCH (n) CALL { MATCH (m) WHERE m.x = n.x RETURN m } RETURN n, m", nullptr},
        {"MATCH (n), (k) CALL (n) { MATCH (m) WHERE m.x = k.x RETURN m } RETURN n", "Variable `k` not defined"},
        {"MATCH (n), (k) CALL (n) { MATCH (m) WHERE m.x = n.x RETURN m } RETURN m", nullptr},
        {"MATCH (n) CALL (z) { RETURN 1 AS one } RETURN n", "Variable `z` not defined"},
        {"MATCH (n) CALL () { MATCH (m) RETURN m } RETURN m", nullptr},
        {"CALL { MATCH (n) WITH n.x AS x MATCH (m {v: x}) RETURN m } RETURN m", nullptr},
        {"CALL { MATCH (n) RETURN n.x AS x } MATCH (x) RETURN x", nullptr},
        {"CALL { MATCH (n) RETURN n } MATCH ()-[n]->() RETURN n",
         "Variable `n` already declared as Node, cannot use as Relationship"},
        {"CALL { MATCH (n) RETURN n } RETURN m", "Variable `m` not defined"},
        {"CALL { MATCH (n) RETURN n.x } RETURN n", "Variable `n` not defined"},
        {"CALL { RETURN 1 AS a UNION RETURN 2 AS b } RETURN a",
         "All sub queries in an UNION must have the same return column names"},
        {"CALL { MATCH (n) RETURN n UNION MATCH (m) RETURN m AS n } RETURN n", nullptr},
        {"CALL { MATCH (n) RETURN count(*) + n.x AS c } RETURN c",
         "Ambiguous aggregation expression: contains both aggregation and non-aggregated variables"},
        {"UNWIND [1] AS r CALL (r) { CREATE (:X {v: r}) } IN TRANSACTIONS OF 10 ROWS REPORT STATUS AS s RETURN s",
         nullptr},
        {"UNWIND [1] AS r CALL (r) { CREATE (:X {v: r}) } IN TRANSACTIONS OF q ROWS", "Variable `q` not defined"},
    });
}

// Rows on checks inside expressions. The `k2` rows place one undefined name in many positions,
// such as a map value, a CASE branch, a slice bound or a subquery pattern, so an expression kind
// that the walk fails to enter shows up as a query wrongly accepted. Map keys are not variables,
// so `{k1: 1, k2: 2}` passes. A name bound by a comprehension, a predicate or `reduce` ends with
// it: in `[x IN [1] | x] AS l, x` the second `x` is undefined.
TEST(SemanticChecks, Expressions) {
    // Type errors are raised only where the kinds are plain from the text. `1 + true` and `'a' -
    // 1` fail, `'a' + 1` and `[1] + 2` pass because `+` also joins, and null or a parameter on one
    // side lets the operation through. A list predicate takes the element type from a uniform
    // list: `none(x IN [[1], [2]] WHERE x * 2 = 2)` fails with LIST and INTEGER, whereas the mixed
    // `[1, 'a']` passes. Function names are reported in lower case, so `FOO(1)` gives `Unknown
    // function: foo`.
    run_cases({
        {"MATCH (n) RETURN m", "Variable `m` not defined"},
        {"RETURN m", "Variable `m` not defined"},
        // Every expression kind is looked into.
        {"RETURN {k1: k2}", "Variable `k2` not defined"},
        {"RETURN {k1: {k3: [k2]}}", "Variable `k2` not defined"},
        {"WITH {a: 1} AS m RETURN m {.a, b: k2}", "Variable `k2` not defined"},
        {"RETURN CASE k2 WHEN 1 THEN 2 END", "Variable `k2` not defined"},
        {"RETURN CASE WHEN true THEN 1 ELSE k2 END", "Variable `k2` not defined"},
        {"RETURN [1, 2][k2]", "Variable `k2` not defined"},
        {"RETURN [1, 2][0..k2]", "Variable `k2` not defined"},
        {"RETURN k2 IS :: INTEGER", "Variable `k2` not defined"},
        {"RETURN 'a' STARTS WITH k2", "Variable `k2` not defined"},
        {"RETURN 1 IN [k2]", "Variable `k2` not defined"},
        {"RETURN k2 IS NULL", "Variable `k2` not defined"},
        {"RETURN [x IN [1] WHERE x > k2]", "Variable `k2` not defined"},
        {"RETURN any(x IN [1] WHERE x > k2)", "Variable `k2` not defined"},
        {"RETURN reduce(s = 0, x IN [1] | s + k2)", "Variable `k2` not defined"},
        {"RETURN toUpper(k2)", "Variable `k2` not defined"},
        {"RETURN 1 < 2 < k2", "Variable `k2` not defined"},
        {"MATCH (a) RETURN COUNT { MATCH (a)-->(b) WHERE b.x = k2 } AS c", "Variable `k2` not defined"},
        {"MATCH (a) WHERE EXISTS { MATCH (a)-->(b) WHERE b.x = k2 } RETURN a", "Variable `k2` not defined"},
        {"MATCH (a) RETURN EXISTS { (a)-[{w: k2}]->() } AS c", "Variable `k2` not defined"},
        {"MATCH (a) RETURN COLLECT { MATCH (a)-->(b) RETURN k2 } AS c", "Variable `k2` not defined"},
        {"MATCH (a) RETURN EXISTS { MATCH (a)-->(b) WITH b WHERE b.x = k2 RETURN b } AS c", "Variable `k2` not defined"},
        {"MATCH (a) RETURN [(a)-->(b {x: k2}) | b] AS c", "Variable `k2` not defined"},
        {"MATCH (a) RETURN COUNT { MATCH (a)-->(b) WHERE b.x = a.x } AS c, [p = (a)-->() | length(p)] AS l",
         nullptr},
        {"MATCH (a) RETURN COLLECT { MATCH (a)-->(b) WITH a, b, count(*) AS k RETURN k + a.x } AS c", nullptr},
        {"MATCH (a) RETURN COLLECT { MATCH (a)-->(b) WITH b, count(*) AS k RETURN k + a.x } AS c",
         "Variable `a` not defined"},
        {"RETURN {k1: 1, k2: 2}", nullptr},
        {"RETURN [x IN [1] | {x: x}]", nullptr},
        {"MATCH p = (a)-->(b) RETURN p.name", "Type mismatch: property access on a path is not allowed"},
        {"WITH 1 AS x RETURN x.name", "Type mismatch: property access requires a node, relationship, or map"},
        {"RETURN [1, 2].x", "Type mismatch: property access requires a node, relationship, or map"},
        {"RETURN 'a'.x", "Type mismatch: property access requires a node, relationship, or map"},
        {"RETURN null.x", nullptr},
        {"RETURN {a: 1}.a", nullptr},
        {"RETURN 1 + true", "Type mismatch: expected numeric operands but got INTEGER and BOOLEAN"},
        {"RETURN 'a' + 1", nullptr},
        {"RETURN 1 + 'a'", nullptr},
        {"RETURN [1] + 2", nullptr},
        {"RETURN 'a' - 1", "Type mismatch: expected numeric operands but got STRING and INTEGER"},
        {"RETURN {a: 1} * 2", "Type mismatch: expected numeric operands but got MAP and INTEGER"},
        {"RETURN true * [1]", "Type mismatch: expected numeric operands but got BOOLEAN and LIST"},
        {"RETURN 2.5 / {a: 1}", "Type mismatch: expected numeric operands but got FLOAT and MAP"},
        {"RETURN true ^ null", nullptr},
        {"RETURN true + $p", nullptr},
        {"RETURN 1 % 2", nullptr},
        {"RETURN NOT 1", "Type mismatch: expected Boolean but was Integer"},
        {"RETURN NOT 1.5", "Type mismatch: expected Boolean but was Float"},
        {"RETURN true AND 'x'", "Type mismatch: expected Boolean but was String"},
        {"RETURN [1] OR true", "Type mismatch: expected Boolean but was List"},
        {"RETURN true XOR {a: 1}", "Type mismatch: expected Boolean but was Map"},
        {"RETURN true AND null", nullptr},
        {"MATCH (n) RETURN type(n)", "Type mismatch: expected Relationship but got Node"},
        {"MATCH ()-[r]->() RETURN type(r)", nullptr},
        {"MATCH p = (a)-->(b) RETURN labels(p)", "Type mismatch: expected Node but got Path"},
        {"MATCH p = (a)-->(b) RETURN size(p)", "Type mismatch: expected String or List but got Path"},
        {"MATCH (n) RETURN length(n)", "Type mismatch: expected String, Path, or List but got Node"},
        {"MATCH ()-[r]->() RETURN length(r)", "Type mismatch: expected String, Path, or List but got Relationship"},
        {"MATCH p = (a)-->(b) RETURN length(p)", nullptr},
        {"MATCH (a), (b) RETURN size((a)-->(b))", "Type mismatch: expected String or List but got pattern predicate"},
        {"RETURN properties(1)", "Type mismatch: expected Node, Relationship, or Map but got INTEGER"},
        {"RETURN properties([1])", "Type mismatch: expected Node, Relationship, or Map but got LIST"},
        {"RETURN properties({a: 1})", nullptr},
        {"RETURN properties(null)", nullptr},
        {"RETURN count(count(1))", "Can't use aggregate functions inside of aggregate functions."},
        {"RETURN sum(1 + max(2))", "Can't use aggregate functions inside of aggregate functions."},
        {"RETURN sum(rand())", "Can't use non-constant expression with an aggregation function"},
        {"RETURN collect(timestamp() + 1)", "Can't use non-constant expression with an aggregation function"},
        {"RETURN sum(abs(rand()))", "Can't use non-constant expression with an aggregation function"},
        {"RETURN foo(1)", "Unknown function: foo"},
        {"RETURN FOO(1)", "Unknown function: foo"},
        {"RETURN apoc.anything(1)", nullptr},
        {"RETURN gds.x()", nullptr},
        {"RETURN toUpper('a'), coalesce(null, 1), date.truncate('day', date()), vector.similarity.cosine([1], [1])",
         nullptr},
        {"RETURN stdev_samp(1), percentile_cont(1, 0.5)", nullptr},
        {"RETURN 1 IN 2", "IN requires a list on the right side"},
        {"RETURN 1 IN {a: 1}", "IN requires a list on the right side"},
        {"RETURN 1 IN null", nullptr},
        {"RETURN 1 IN [1]", nullptr},
        {"RETURN [x IN [1] | count(x)]", "Can't use aggregate functions inside of list comprehensions"},
        {"RETURN [x IN [1] WHERE x > 0 | x * 2]", nullptr},
        {"UNWIND [1] AS u RETURN [x IN [1] | x] AS l, x", "Variable `x` not defined"},
        {"UNWIND [1] AS u RETURN all(x IN [1] WHERE x > 0) AS b, x", "Variable `x` not defined"},
        {"UNWIND [1] AS u RETURN reduce(s = 0, x IN [1] | s + x) AS b, s", "Variable `s` not defined"},
        {"MATCH (a) RETURN [(a)-->(b) | b.name] AS l, b", "Variable `b` not defined"},
        {"MATCH (a) RETURN [p = (a)-->(b) WHERE b.x > 1 | length(p)] AS l", nullptr},
        {"MATCH (a) RETURN [p = (a)-->(b) | labels(p)] AS l", "Type mismatch: expected Node but got Path"},
        {"MATCH (a) RETURN [(a)-->(b) WHERE c.x > 1 | b] AS l", "Variable `c` not defined"},
        {"MATCH (a) WHERE (a)-->(b) RETURN a", "Variable `b` not defined"},
        {"MATCH (a), (b) WHERE (a)-[:R]->(b) RETURN a", nullptr},
        {"MATCH (a) WHERE (a)-->(:A|B) RETURN a", nullptr},
        {"MATCH (a) WHERE (a)-[r]->() RETURN a", "Variable `r` not defined"},
        {"RETURN all(x IN ['a'] WHERE x + 1 > 0)", "Type mismatch: expected numeric operands but got STRING and INTEGER"},
        {"RETURN any(x IN [true, false] WHERE -x > 0)", nullptr},
        {"RETURN none(x IN [[1], [2]] WHERE x * 2 = 2)",
         "Type mismatch: expected numeric operands but got LIST and INTEGER"},
        {"RETURN any(x IN [1, 'a'] WHERE x + 1 > 0)", nullptr},
        {"RETURN single(x IN [1, 2] WHERE x + 1 > 0)", nullptr},
        // The accumulator and element of reduce hold values of any kind.
        {"MATCH p = (a)-[*]->(b) RETURN reduce(s = '', r IN relationships(p) | s + type(r))", nullptr},
        {"WITH [1] AS xs RETURN reduce(acc = [], x IN xs | acc + [length(acc)])", nullptr},
        {"WITH [1] AS xs RETURN reduce(acc = 0, x IN xs | acc + y)", "Variable `y` not defined"},
        {"MATCH (n) RETURN n {.name, k: m.x}", "Variable `m` not defined"},
        {"MATCH (n) RETURN n {.name, .*, k: n.x}", nullptr},
        {"MATCH (n) RETURN CASE n.x WHEN 1 THEN m ELSE 0 END", "Variable `m` not defined"},
        {"MATCH (n) RETURN n.list[i]", "Variable `i` not defined"},
        {"MATCH (n) RETURN n.list[1..j]", "Variable `j` not defined"},
        {"MATCH (n) RETURN n.s STARTS WITH q", "Variable `q` not defined"},
        {"MATCH (n) RETURN m IS NULL", "Variable `m` not defined"},
        {"MATCH (n) RETURN m IS :: INTEGER", "Variable `m` not defined"},
        {"MATCH (n) RETURN 1 < n.x < m", "Variable `m` not defined"},
        // Subquery bodies see the variables around them and their own.
        {"MATCH (n) RETURN EXISTS { MATCH (n)-->(m) WHERE m.x = z RETURN m } AS e", "Variable `z` not defined"},
        {"MATCH (n) RETURN EXISTS { MATCH (n)-->(m) WHERE m.x = n.x RETURN m } AS e", nullptr},
        {"MATCH (n) RETURN COUNT { (n)-->(m) } AS c", nullptr},
        {"MATCH (n) RETURN COLLECT { MATCH (n)-->(m) RETURN m.x } AS c", nullptr},
    });
}

// Exactly the functions of the built-in library and the parser's label test pass the unknown-function check.
const char* const kKnownFunctionNames[] = {
    "__has_label", "abs", "acos", "asin", "atan", "atan2", "btrim", "ceil", "ceiling", "char_length",
    "character_length", "coalesce", "coll.distinct", "coll.flatten", "coll.indexof", "coll.insert",
    "coll.max", "coll.min", "coll.remove", "coll.sort", "cos", "cosh", "cot", "current_date", "current_time",
    "current_timestamp", "date", "date.realtime", "date.statement", "date.transaction", "date.truncate",
    "datetime", "datetime.fromepoch", "datetime.fromepochmillis", "datetime.realtime", "datetime.statement",
    "datetime.transaction", "datetime.truncate", "degrees", "duration", "duration.between", "duration.indays",
    "duration.inmonths", "duration.inseconds", "duration_between", "e", "elementid", "endnode", "exists",
    "exp", "file", "floor", "format", "gql_is_normalized", "gql_trim", "haversin", "head", "id", "isempty",
    "isnan", "keys", "labels", "last", "left", "length", "linenumber", "ln", "local_datetime", "local_time",
    "local_timestamp", "localdatetime", "localdatetime.realtime", "localdatetime.statement",
    "localdatetime.transaction", "localdatetime.truncate", "localtime", "localtime.realtime",
    "localtime.statement", "localtime.transaction", "localtime.truncate", "log", "log10", "lower", "ltrim",
    "mod", "nodes", "normalize", "nullif", "path_length", "pi", "point", "point.distance", "point.withinbbox",
    "power", "properties", "property_exists", "radians", "rand", "randomuuid", "range", "relationships",
    "rels", "replace", "reverse", "right", "round", "rtrim", "session_user", "sign", "sin", "sinh", "size",
    "split", "sqrt", "startnode", "string.indexof", "string.join", "string.regexreplace", "substring", "tail",
    "tan", "tanh", "time", "time.realtime", "time.statement", "time.transaction", "time.truncate",
    "timestamp", "toboolean", "tobooleanlist", "tobooleanornull", "tofloat", "tofloatlist", "tofloatornull",
    "toint", "tointeger", "tointegerlist", "tointegerornull", "tolower", "tolowercase", "tostring",
    "tostringlist", "tostringornull", "toupper", "touppercase", "trim", "type", "typename", "upper",
    "valuetype", "vector", "vector.similarity.cosine", "vector.similarity.euclidean",
    "vector_dimension_count", "vector_distance", "vector_norm", "zoned_datetime", "zoned_time",
};

// Compares the list above with the function table from both sides: the first loop finds a listed
// name that the check does not know, the last comparison a table entry that is not listed. A
// function added to the library therefore needs its lower-case name added to the list as well.
TEST(SemanticChecks, KnownFunctionsAreTheLibrarysNames) {
    for (const char* name : kKnownFunctionNames) EXPECT_TRUE(is_known_function(name)) << name;
    // The one extra name is `__has_label`, the parser's label test, which is known to the check
    // but is not an entry of the function table.
    EXPECT_EQ(builtin_function_table().size() + 1, std::size(kKnownFunctionNames));
    // Equal sizes would not reveal one name exchanged for another, so the table entries are also
    // looked up one by one.
    for (const BuiltinFunction& f : builtin_function_table())
        EXPECT_TRUE(std::find(std::begin(kKnownFunctionNames), std::end(kKnownFunctionNames), f.name) !=
                    std::end(kKnownFunctionNames))
            << f.name;
    // Names that must not pass this lookup. `count` and `sum` are aggregates and are handled apart
    // from it. `TOUPPER` fails because the lookup compares lower-case names exactly, although a
    // query may write `toUpper`; the caller has to lower the name first. `apoc.text.join` fails
    // here too, even though a query calling `apoc.anything(1)` is accepted, so that exemption lies
    // outside this function. `date.` shows that a bare prefix is not enough.
    for (const char* name : {"count", "sum", "foo", "TOUPPER", "apoc.text.join", "__composite_key", "", "date.", "to_upper"})
        EXPECT_FALSE(is_known_function(name)) << name;
}

// A procedure registered on the test's thread for the duration of one test.
class RegisteredProcedure {
  public:
    // Registers on construction and unregisters on destruction, so the procedure is there for
    // exactly the life of the object. `name_` is filled in the initializer list, before the body
    // uses it; the `name` parameter has been moved from by then and must not be read.
    RegisteredProcedure(std::string name, ProcedureEntry entry) : name_(std::move(name)) {
        register_procedure(name_, std::move(entry));
    }
    // Runs on every way out of the test's scope, including the early return of a failed ASSERT. An
    // entry left behind would be found by later tests on the same thread, and the test of the
    // empty registry expects `p` to be absent.
    ~RegisteredProcedure() { unregister_procedure(name_); }

  private:
    // Kept as an owned copy because the destructor needs the name again.
    std::string name_;
};

// None of these procedures is registered by the test, so the outcome depends on the name and on
// the built-in signatures. Names are case-sensitive: `db.labels` is found, `DB.LABELS` and
// `db.propertykeys` are not. A `gds.` name passes even if nothing is known about it, but `Gds.x`
// and a bare `pelmanor` without a dot give ProcedureNotFound. Arguments are still checked on such
// calls: `gds.x(1 + true)` fails on its operands and `gds.x(count(1))` on the aggregate.
TEST(SemanticChecks, ProcedureCallsRoutedPastTheRegistry) {
    // Where the columns are known, a YIELD item must match one exactly: `label` passes, `labels`
    // and `Label` do not. Where they are not known, as for `gds.nothing.here`, `YIELD x` is
    // accepted and binds `x`. Leaving out YIELD binds the columns as well, so `MATCH (n) CALL
    // db.labels() RETURN n, label` passes. Yielding `label` over an existing node variable of that
    // name is accepted here, unlike for the registered procedures of the next test.
    run_cases({
        {"CALL db.index.vector.queryNodes('i', 3, [1.0])", nullptr},
        {"CALL db.index.fulltext.queryNodes('i', 'q') YIELD node, score RETURN node, score", nullptr},
        {"CALL gds.pageRank.stream('g')", nullptr},
        {"CALL pelmanor.pageRank.stream('g') YIELD nodeId RETURN nodeId", nullptr},
        {"CALL gds.x(count(1))", "InvalidAggregation: aggregation functions not allowed in CALL arguments"},
        {"CALL gds.x(1 + true)", "Type mismatch: expected numeric operands but got INTEGER and BOOLEAN"},
        {"MATCH (n) CALL gds.x(m)", "Variable `m` not defined"},
        {"CALL db.labels() YIELD label RETURN label", nullptr},
        {"CALL db.labels() YIELD label AS l RETURN l", nullptr},
        {"CALL db.labels() YIELD label RETURN x", "Variable `x` not defined"},
        // A table procedure with YIELD *, or without YIELD, binds its columns like any other variables.
        {"MATCH (n) CALL db.labels() YIELD * RETURN label", nullptr},
        {"MATCH (n) CALL db.labels() RETURN n, label", nullptr},
        {"MATCH (n) CALL db.labels() RETURN n, labels", "Variable `labels` not defined"},
        {"MATCH (n) CALL db.labels() YIELD * RETURN n", nullptr},
        // Yielding a name that is bound already keeps its kind.
        {"MATCH (label) CALL db.labels() YIELD label RETURN label", nullptr},
        {"CALL db.labels", nullptr},
        // A YIELD item that is not one of the procedure's columns fails, wherever the columns are known.
        {"CALL db.labels() YIELD labels RETURN labels", "Unknown procedure output: `labels`"},
        {"CALL db.labels() YIELD Label RETURN Label", "Unknown procedure output: `Label`"},
        {"MATCH (n) CALL db.labels() YIELD label AS l, nope RETURN l", "Unknown procedure output: `nope`"},
        {"CALL gds.louvain.stats('g') YIELD componentCount RETURN componentCount",
         "Unknown procedure output: `componentCount`"},
        {"CALL gds.louvain.stats('g') YIELD communityCount RETURN communityCount", nullptr},
        {"CALL apoc.meta.stats() YIELD nodes RETURN nodes", "Unknown procedure output: `nodes`"},
        {"CALL db.index.fulltext.queryNodes('i', 'q') YIELD nodes RETURN nodes", "Unknown procedure output: `nodes`"},
        // Unknown columns of an unknown procedure: the procedure is what is missing.
        {"CALL gds.nothing.here('g') YIELD x RETURN x", nullptr},
        {"CALL apoc.create.setproperty(1, 'k', 2) YIELD node RETURN node", nullptr},
        {"CALL nothing.here()", "ProcedureNotFound: nothing.here"},
        {"CALL db.propertykeys()", "ProcedureNotFound: db.propertykeys"},
        {"CALL DB.LABELS()", "ProcedureNotFound: DB.LABELS"},
        {"CALL Gds.x()", "ProcedureNotFound: Gds.x"},
        {"CALL pelmanor()", "ProcedureNotFound: pelmanor"},
        {"MATCH (n) CALL nothing.here() YIELD x RETURN x", "ProcedureNotFound: nothing.here"},
    });
}

// Rows on procedures from the thread's registry, where the rules are stricter than for the
// built-in ones: inside a longer query `YIELD *` is refused, and yielding a name that is already
// bound gives VariableAlreadyBound, be it from an earlier MATCH, from an alias such as `x AS n`,
// or from the same YIELD as in `x, x`. The three guard objects must outlive the run_cases() calls,
// so they are locals of the test.
TEST(SemanticChecks, ProcedureCallsOfRegisteredProcedures) {
    using T = ProcedureTypeCode;
    // The fields are the description, the parameters in call order, the output columns and the
    // result rows. The rows stay empty because the tables only validate and never run the
    // procedure.
    RegisteredProcedure p("p", ProcedureEntry{"two parameters",
                                              {{"a", T::String}, {"b", T::Float}},
                                              {{"x", T::Integer}, {"y", T::String}},
                                              {}});
    // Declares one parameter of type INTEGER and one of type NUMBER, so that the same literal 1.5
    // can be refused in the first place and accepted in the second.
    RegisteredProcedure q("q", ProcedureEntry{"typed", {{"i", T::Integer}, {"n", T::Number}}, {{"out", T::Number}}, {}});
    // Without parameters nothing has to be passed implicitly, so `MATCH (v) CALL none` is accepted
    // where `MATCH (n) CALL p` is not.
    RegisteredProcedure none("none", ProcedureEntry{"no parameters", {}, {{"v", T::Integer}}, {}});
    // Literals are compared with the declared types: an integer is accepted for FLOAT, as in
    // `p('s', 5)`, but 1.5 is refused for INTEGER, NUMBER takes both, and null fits the STRING and
    // FLOAT parameters. The number of arguments must be exact, so one and three are both refused
    // for `p`. A YIELD alias does not become an output column: in `YIELD v AS value, value` the
    // second item is looked up as a column and fails.
    run_cases({
        {"MATCH (n) CALL p", "InvalidArgumentPassingMode: implicit argument passing not allowed in in-query CALL"},
        {"CALL p", "MissingParameter: missing query parameter `a`"},
        {"CALL p(1)", "InvalidNumberOfArguments: expected 2, got 1"},
        {"CALL p('s', 1, 2)", "InvalidNumberOfArguments: expected 2, got 3"},
        {"CALL p(5, 1.0)", "InvalidArgumentType: expected STRING for parameter `a`"},
        {"CALL p(true, 1.0)", "InvalidArgumentType: expected STRING for parameter `a`"},
        {"CALL p('s', 5)", nullptr},
        {"CALL p(null, null)", nullptr},
        {"CALL p('s', 'x')", "InvalidArgumentType: expected FLOAT for parameter `b`"},
        {"CALL q('x', 1)", "InvalidArgumentType: expected INTEGER for parameter `i`"},
        {"CALL q(1.5, 1)", "InvalidArgumentType: expected INTEGER for parameter `i`"},
        {"CALL q(1, 1.5)", nullptr},
        {"CALL q(1, 'x')", "InvalidArgumentType: expected NUMBER for parameter `n`"},
        {"CALL q(1, count(*))", "InvalidAggregation: aggregation functions not allowed in CALL arguments"},
        {"CALL q([1], 2)", nullptr},
        {"CALL q(z, 2)", "Variable `z` not defined"},
        {"CALL q(-1, 2)", nullptr},
        {"CALL p('s', 1) YIELD x, x", "VariableAlreadyBound: `x`"},
        {"MATCH (x) CALL p('s', 2) YIELD x RETURN x", "VariableAlreadyBound: `x`"},
        {"MATCH (n) CALL p('s', 2) YIELD x AS n RETURN n", "VariableAlreadyBound: `n`"},
        {"MATCH (n) CALL p('s', 2) YIELD x, y AS z RETURN n, x, z", nullptr},
        {"MATCH (n) CALL p('s', 2) YIELD * RETURN n", "YIELD * is not allowed in in-query CALL"},
        {"CALL p('s', 2) YIELD *", nullptr},
        {"MATCH (n) CALL none YIELD v RETURN v", nullptr},
        {"MATCH (v) CALL none", nullptr},
        {"MATCH (n) CALL none() YIELD * RETURN v", "YIELD * is not allowed in in-query CALL"},
        // Every YIELD item names a declared output column.
        {"CALL p('s', 2) YIELD z", "Unknown procedure output: `z`"},
        {"MATCH (n) CALL p('s', 2) YIELD y AS x, X RETURN x", "Unknown procedure output: `X`"},
        {"MATCH (n) CALL none() YIELD v AS value, value RETURN value", "Unknown procedure output: `value`"},
    });
    // Implicit arguments come from the thread's query parameters.
    QueryParameters parameters;
    // The keys match the parameter names of `p`, since a call without parentheses finds its
    // arguments by name. The integer 1 is meant for `b`, which is declared FLOAT.
    parameters.emplace("a", Value::string("x"));
    parameters.emplace("b", Value::integer(1));
    set_query_parameters(std::move(parameters));
    // The same parameters do not help `q`, whose first parameter is `i`; the message names the
    // first one missing.
    run_cases({{"CALL p", nullptr}, {"CALL q", "MissingParameter: missing query parameter `i`"}});
    // The parameters belong to the thread and not to this test, so they have to be cleared before
    // it ends. This line is reached even if a row above fails, because an ASSERT inside
    // run_cases() leaves only that helper.
    clear_query_parameters();
    // The call accepted a moment ago must fail again, which shows that the clearing took effect.
    run_cases({{"CALL p", "MissingParameter: missing query parameter `a`"}});
}

// Every procedure of the built-in table takes a YIELD of each of its declared columns, alone and all together.
TEST(SemanticChecks, EveryDeclaredColumnOfTheTableCanBeYielded) {
    // Counts the procedures that were really tried, for the floor at the end.
    std::size_t checked = 0;
    for (std::string_view name : procedure_signature_names()) {
        // The name comes from the signature table itself, so an absent result means that the two
        // lookups disagree. It ends the test, as the columns are read right after.
        auto columns = procedure_yield_columns(name);
        ASSERT_TRUE(columns) << name;
        // With no columns there is nothing to write after YIELD, so no query can be formed.
        if (columns->empty()) continue;
        std::vector<std::string> quoted;
        // Backticks make the parser take the column as a plain name, whatever word it is. The
        // quoted forms are kept as owned strings because they are used twice, one at a time and
        // then joined.
        for (std::string_view column : *columns) quoted.push_back(fmt::format("`{}`", column));
        for (const std::string& yield : quoted) {
            // The whole dotted name goes into a single pair of backticks, so the call reads like
            // CALL `db.labels` YIELD `label`. No parentheses are written, because the test is not
            // about arguments.
            const std::string query = fmt::format("CALL `{}` YIELD {}", name, yield);
            auto statement = parse_query(query);
            ASSERT_TRUE(statement) << query << ": " << statement.error().to_string();
            auto result = validate_statement(*statement);
            // Only the unknown-output message counts as a failure; a query refused for some other
            // reason still passes, since the call is built without regard to the arguments a
            // procedure needs. The order of the two conditions matters: a successful result ends
            // the test of the expression before error() is read, and the streamed text is
            // evaluated only on failure.
            EXPECT_TRUE(result || result.error().message().find("Unknown procedure output") == std::string::npos)
                << query << ": " << result.error().to_string();
        }
        // One query with all columns, such as YIELD `a`, `b`, covers lists of items, which the
        // single-column queries above do not reach.
        const std::string all = fmt::format("CALL `{}` YIELD {}", name, fmt::join(quoted, ", "));
        auto statement = parse_query(all);
        ASSERT_TRUE(statement) << all;
        auto result = validate_statement(*statement);
        EXPECT_TRUE(result || result.error().message().find("Unknown procedure output") == std::string::npos)
            << all << ": " << result.error().to_string();
        // Reached only by procedures that have columns and whose queries all parsed.
        ++checked;
    }
    // Without a floor the test would pass with nothing checked if the table of names were empty or
    // its column lists had been lost.
    EXPECT_GT(checked, 100u);
}

// Uses the registry functions directly, without the guard class, to check what the guard relies
// on. The first lookup needs the thread's registry to have no `p`, so an earlier test on this
// thread that registers one has to remove it again.
TEST(SemanticChecks, RegistryIsPerThreadAndStartsEmpty) {
    EXPECT_FALSE(lookup_procedure("p"));
    Bindings row;
    row.emplace("a", Value::string("v"));
    // An entry with one STRING parameter, no output columns and one result row. The row lets the
    // checks below confirm that data is stored along with the signature.
    register_procedure("p", ProcedureEntry{"t", {{"a", ProcedureTypeCode::String}}, {}, {row}});
    auto entry = lookup_procedure("p");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->parameters.front().first, "a");
    ASSERT_EQ(entry->rows.size(), 1u);
    EXPECT_EQ(entry->rows.front().at("a").as_string(), "v");
    // Lookups are case-sensitive, so registering `p` does not make `P` available.
    EXPECT_FALSE(lookup_procedure("P"));
    // Starts as true, the wrong answer, so the expectation can hold only if the thread has really
    // stored its own result.
    bool seen_elsewhere = true;
    // The new thread looks up a name that this thread has just registered and must not find it.
    // Joining in the same statement keeps the captured reference valid and makes the write happen
    // before the read on the next line.
    std::thread([&] { seen_elsewhere = lookup_procedure("p").has_value(); }).join();
    EXPECT_FALSE(seen_elsewhere);
    // The first call reports that an entry was removed, the second that none was left. Together
    // they also leave the registry without `p` for whichever test runs next on this thread.
    EXPECT_TRUE(unregister_procedure("p"));
    EXPECT_FALSE(unregister_procedure("p"));
}

}  // namespace
}  // namespace pelmanor
