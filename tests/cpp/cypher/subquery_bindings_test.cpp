// The subquery interpreter over bindings: bodies run as CALL { } answer what the same query answers at the
// top of a statement (random queries on random graphs), the refused kinds name themselves, and bodies the
// interpreter refuses still run through their operators.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cypher/operators/bindings_interpreter.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/names.h"
#include "cypher/planner/query.h"
#include "exec_test_util.h"
#include "query_diff_match.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using query_diff::compare_runs;
using query_diff::run_query;

// The RETURN list of a generated query.
std::string return_list(const std::string& q) {
    return q.substr(q.rfind(" RETURN ") + 8);
}

// Each generated query three ways against its top-level form: as a whole CALL body, with its first node
// imported from an outer MATCH, and counted inside the body.
TEST(SubqueryBindings, CallBodiesAnswerAsTopLevelQueries) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 14, 30);
        query_diff::MatchQueryGenerator gen(seed * 7919);
        for (int i = 0; i < 30; ++i) {
            const std::string q = gen.next();
            const std::string cols = return_list(q);
            const std::string body = q.substr(6);  // without the leading "MATCH "
            SCOPED_TRACE(q);
            const auto top = run_query(q, g);
            EXPECT_TRUE(compare_runs(run_query(fmt::format("CALL {{ {} }} RETURN {}", q, cols), g), top));

            const auto imported_top = run_query(fmt::format("MATCH (n0) MATCH {}", body), g);
            const auto imported = run_query(fmt::format("MATCH (n0) CALL {{ WITH n0 MATCH {} }} RETURN {}", body, cols), g);
            EXPECT_TRUE(compare_runs(imported, imported_top));

            const std::string counted = q.substr(0, q.rfind(" RETURN ")) + " RETURN count(*) AS c, collect(n0) AS l";
            EXPECT_TRUE(compare_runs(run_query(fmt::format("CALL {{ {} }} RETURN c, size(l) AS s", counted), g),
                                     run_query(counted.substr(0, counted.rfind(", collect")) +
                                                   ", size(collect(n0)) AS s",
                                               g)));
        }
    }
}

struct Pair {
    std::string call;
    std::string top;
};

// Row operations, unions, unwinds, optional matches and imported values inside a body against their
// top-level forms on one random graph.
TEST(SubqueryBindings, RowOperationsAnswerAsTopLevelQueries) {
    Graph g;
    query_diff::build_random_graph(g, 42, 20, 45);
    const Pair cases[] = {
        {"CALL { MATCH (a:A)-[r]->(b) RETURN a.k AS x, count(r) AS c } RETURN x, c",
         "MATCH (a:A)-[r]->(b) RETURN a.k AS x, count(r) AS c"},
        {"CALL { MATCH (a) RETURN DISTINCT a.k AS x } RETURN x", "MATCH (a) RETURN DISTINCT a.k AS x"},
        {"CALL { MATCH (a) WITH a ORDER BY id(a) SKIP 3 LIMIT 5 RETURN a } RETURN a",
         "MATCH (a) WITH a ORDER BY id(a) SKIP 3 LIMIT 5 RETURN a"},
        {"CALL { UNWIND [1, 2, null, 2] AS x RETURN x } RETURN x", "UNWIND [1, 2, null, 2] AS x RETURN x"},
        {"CALL { MATCH (a:A) RETURN a UNION MATCH (a:B) RETURN a } RETURN a",
         "MATCH (a:A) RETURN a UNION MATCH (a:B) RETURN a"},
        {"CALL { MATCH (a:A) RETURN a UNION ALL MATCH (a:B) RETURN a } RETURN a",
         "MATCH (a:A) RETURN a UNION ALL MATCH (a:B) RETURN a"},
        {"MATCH (a) CALL { WITH a OPTIONAL MATCH (a)-[:T]->(b:B) RETURN b } RETURN a, b",
         "MATCH (a) OPTIONAL MATCH (a)-[:T]->(b:B) RETURN a, b"},
        {"MATCH (a)-[r]->(b) CALL { WITH a, r MATCH (a)-[s]->(c) RETURN s, c } RETURN a, r, b, s, c",
         "MATCH (a)-[r]->(b) MATCH (a)-[s]->(c) RETURN a, r, b, s, c"},
        {"MATCH (a:A) CALL { WITH a MATCH (a)-[*1..3]-(c) RETURN count(c) AS n } RETURN a, n",
         "MATCH (a:A) OPTIONAL MATCH (a)-[*1..3]-(c) RETURN a, count(c) AS n"},
        {"MATCH (a:A), (b:B) CALL { WITH a, b MATCH p = (a)-->(b) RETURN p } RETURN a, b, p",
         "MATCH (a:A), (b:B) MATCH p = (a)-->(b) RETURN a, b, p"},
        {"MATCH (a) CALL { WITH a MATCH (x:A) WHERE x.k = a.k RETURN x } RETURN a, x",
         "MATCH (a) MATCH (x:A) WHERE x.k = a.k RETURN a, x"},
        {"MATCH (a:B) CALL { WITH a RETURN a.k * 2 AS d, [(a)-->(m) | m.j] AS l } RETURN a, d, l",
         "MATCH (a:B) RETURN a, a.k * 2 AS d, [(a)-->(m) | m.j] AS l"},
        {"MATCH (a) CALL { WITH a MATCH (a)-->(b) WHERE EXISTS { (b)-->(a) } RETURN b } RETURN a, b",
         "MATCH (a)-->(b) WHERE EXISTS { (b)-->(a) } RETURN a, b"},
        {"CALL { MATCH (a) WHERE a.k > 1 RETURN a.k + 'x' AS e } RETURN e",
         "MATCH (a) WHERE a.k > 1 RETURN a.k + 'x' AS e"},
        {"CALL { MATCH (a) RETURN a LIMIT -1 } RETURN a", "MATCH (a) RETURN a LIMIT -1"},
        {"CALL { MATCH (a) RETURN a SKIP 'x' } RETURN a", "MATCH (a) RETURN a SKIP 'x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const auto top = run_query(c.top, g);
        const auto call = run_query(c.call, g);
        EXPECT_TRUE(compare_runs(call, top));
    }
}

// LOAD CSV inside bodies reads through the same reader as at the top level: the same records, file() and
// linenumber(), the file read again for every outer row, and the same error texts.
TEST(SubqueryBindings, LoadCsvInsideBodies) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("pelmanor_subq_csv_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "p.csv").string();
    std::ofstream(path, std::ios::binary) << "a,b\n1,2,3\n\"x\ny\",4\n";
    Graph g;
    const std::string src = "'file://" + path + "'";
    const Pair cases[] = {
        {"UNWIND [1, 2] AS i CALL { LOAD CSV WITH HEADERS FROM " + src +
             " AS r RETURN r, linenumber() AS n, file() AS f } RETURN i, r, n, f",
         "UNWIND [1, 2] AS i LOAD CSV WITH HEADERS FROM " + src + " AS r RETURN i, r, linenumber() AS n, file() AS f"},
        {"UNWIND [0, 1] AS i CALL { WITH i LOAD CSV FROM " + src + " AS r FIELDTERMINATOR ';' RETURN r[i] AS c } RETURN c",
         "UNWIND [0, 1] AS i LOAD CSV FROM " + src + " AS r FIELDTERMINATOR ';' RETURN r[i] AS c"},
        {"UNWIND [1] AS i CALL { LOAD CSV FROM 42 AS r RETURN r } RETURN r", "LOAD CSV FROM 42 AS r RETURN r"},
        {"UNWIND [1] AS i CALL { LOAD CSV FROM 'file://" + (dir / "none.csv").string() + "' AS r RETURN r } RETURN r",
         "LOAD CSV FROM 'file://" + (dir / "none.csv").string() + "' AS r RETURN r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const auto top = run_query(c.top, g);
        EXPECT_TRUE(top.ok || top.error.find("LOAD CSV") != std::string::npos) << top.error;
        EXPECT_TRUE(compare_runs(run_query(c.call, g), top));
    }
    fs::remove_all(dir);
}

// A body plan as the planner makes it for a body whose imports are `bound`.
Plan body_plan(std::string_view text, const NameSet& bound = {}) {
    auto statement = parse_query(text);
    EXPECT_TRUE(statement.has_value());
    const auto& query = std::get<Statement::Query>(statement->node).query;
    auto plan = plan_single_query(query.single, IndexCatalog(), bound);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().to_string());
    return std::move(*plan);
}

TEST(SubqueryBindings, RefusedKindsNameThemselvesAndRunNothing) {
    Graph g;
    exec_test::build_fixture(g);
    const std::uint64_t nodes_before = g.node_count();
    const std::string prefix = "subquery body contains an operation not yet supported inside CALL/EXISTS/COUNT subqueries: ";
    const std::pair<const char*, const char*> cases[] = {
        {"MATCH (a) CREATE (b) RETURN b", "operation"},
        {"MATCH (a) SET a.k = 1 RETURN a", "operation"},
        {"MATCH (a) FOREACH (x IN [1] | CREATE ()) RETURN a", "operation"},
        {"MATCH (a) CALL { MATCH (b) RETURN b } RETURN a, b", "nested CALL subquery"},
        {"MATCH (a:A), (b:B) MATCH p = shortestPath((a)-[*]-(b)) RETURN p", "shortest path"},
        {"CALL db.labels() YIELD label RETURN label", "procedure call (db.labels)"},
    };
    for (const auto& [text, what] : cases) {
        SCOPED_TRACE(text);
        const Plan plan = body_plan(text);
        auto rows = execute_subquery_plan(plan, Bindings{}, g);
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error().kind_number(), kCypherRuntimeKind);
        EXPECT_EQ(rows.error().message(), prefix + what);
    }
    EXPECT_EQ(g.node_count(), nodes_before);
    EXPECT_FALSE(subquery_refusal(body_plan("MATCH (a)-->(b) RETURN a.k AS x ORDER BY x")).has_value());
}

// Procedures are admitted by name: the read-only graph-algorithm and system namespaces, never a writing mode.
TEST(SubqueryBindings, ProcedureAdmissionByName) {
    const std::pair<const char*, bool> cases[] = {
        {"gds.pageRank.stream", true},
        {"pelmanor.graph.stats", true},
        {"gds.pageRank.write", false},
        {"gds.graph.nodeProperties.write.stream", false},
        {"db.labels", false},
        {"gds", false},
        {"apoc.cypher.run", false},
    };
    for (const auto& [name, admitted] : cases) {
        const Plan call(Plan::ProcedureCall{name, std::nullopt, {}, PlanBox(Plan::empty_row())});
        const auto refusal = subquery_refusal(call);
        EXPECT_EQ(!refusal.has_value(), admitted) << name;
        if (refusal) {
            EXPECT_EQ(*refusal, fmt::format("procedure call ({})", name));
        }
    }
}

// The outer bindings reach every row; a node scan over a bound name tests that node.
TEST(SubqueryBindings, RowsCarryTheOuterBindings) {
    Graph g;
    exec_test::build_fixture(g);
    const auto texts = [](const std::vector<Bindings>& rows, const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const Bindings& b : rows) {
            std::string line;
            for (const auto& n : names) {
                auto it = b.find(n);
                line += (line.empty() ? "" : " | ") + (it == b.end() ? std::string("-") : value_fmt_debug(it->second));
            }
            out.push_back(std::move(line));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    Bindings outer;
    outer.emplace("x", Value::integer(1));
    auto one = execute_subquery_plan(Plan::empty_row(), outer, g);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(texts(*one, {"x"}), std::vector<std::string>{"Integer(1)"});

    // (n:A) with n bound to node 1 (:A:B) keeps the row once; bound to node 2 (:B) gives none.
    for (const auto& [id, count] : {std::pair<NodeId, std::size_t>{1, 1}, {2, 0}}) {
        Bindings b = clone_bindings(outer);
        b.emplace("n", Value::node_ref(id));
        auto rows = execute_subquery_plan(Plan(Plan::AllNodesScan{"n", "A"}), b, g);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->size(), count);
    }

    auto expanded = execute_subquery_plan(body_plan("MATCH (n)-[:T]->(m) RETURN m.k AS k", [] {
        NameSet bound;
        bound.insert("n");
        return bound;
    }()), [&] {
        Bindings b = clone_bindings(outer);
        b.emplace("n", Value::node_ref(0));
        return b;
    }(), g);
    ASSERT_TRUE(expanded.has_value());
    EXPECT_EQ(texts(*expanded, {"k"}), (std::vector<std::string>{"Integer(2)", "Integer(2)"}));
}

// A hash join inside a body: both sides see the outer bindings and the join pairs equal keys. An OPTIONAL
// MATCH that names a node twice plans such a join for its optional part.
TEST(SubqueryBindings, HashJoinsRunInsideBodies) {
    Graph g;
    exec_test::build_fixture(g);
    const Plan join(Plan::HashJoin{{Expr::variable("n")}, {Expr::variable("m")},
                                   PlanBox(Plan(Plan::AllNodesScan{"n", "A"})),
                                   PlanBox(Plan(Plan::AllNodesScan{"m", std::nullopt}))});
    EXPECT_FALSE(subquery_refusal(join).has_value());
    auto all = execute_subquery_plan(join, Bindings{}, g);
    ASSERT_TRUE(all.has_value()) << all.error().to_string();
    EXPECT_EQ(all->size(), 2u);
    for (const auto& [id, count] : {std::pair<NodeId, std::size_t>{1, 1}, {2, 0}}) {
        Bindings outer;
        outer.emplace("n", Value::node_ref(id));
        auto rows = execute_subquery_plan(join, outer, g);
        ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
        ASSERT_EQ(rows->size(), count);
        if (count) {
            EXPECT_EQ(value_fmt_debug(rows->front().at("m")), value_fmt_debug(Value::node_ref(id)));
        }
    }
    const std::pair<const char*, exec_test::Strings> cases[] = {
        {"OPTIONAL MATCH (a:A), (a) RETURN a.k", {"1", "2"}},
        {"OPTIONAL MATCH (a:A {k: 2}), (a)-->(b) RETURN b.k", {"\"x\""}},
        {"OPTIONAL MATCH (a:Nope), (a) RETURN a", {"null"}},
        // the optional part runs for a row whose n is null: its expansion from n still finds its slot
        {"OPTIONAL MATCH (n:Nope) OPTIONAL MATCH (a:A)-->(n), (n) RETURN a", {"null"}},
        {"MATCH (x:B) OPTIONAL MATCH (a:A), (a)-->(x) RETURN a.k", {"1", "1", "1", "2"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(exec_test::run_cypher(text, g), expected) << text;
}

// Bodies the interpreter refuses run through their operators: the same answers as at the top level.
TEST(SubqueryBindings, RefusedBodiesStillRunAsCallSubqueries) {
    Graph g;
    exec_test::build_fixture(g);
    const auto created = exec_test::run_cypher("UNWIND [1, 2] AS i CALL { WITH i CREATE (c:C {i: i}) RETURN c.i AS v } RETURN v", g);
    EXPECT_EQ(created, (exec_test::Strings{"1", "2"}));
    EXPECT_EQ(exec_test::run_cypher("MATCH (c:C) RETURN count(c)", g), exec_test::Strings{"2"});
    EXPECT_EQ(exec_test::run_cypher("CALL { CALL { RETURN 1 AS x } RETURN x + 1 AS y } RETURN y", g),
              exec_test::Strings{"2"});
}

}  // namespace
}  // namespace pelmanor
