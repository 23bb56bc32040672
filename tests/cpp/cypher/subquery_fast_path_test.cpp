// The fast paths of subquery expressions (the anchored existence walk, optimized bodies) switched on and
// off over random graphs and random subquery expressions give the same rows in the same order, or the same
// error; and the plans of optimized bodies take the seeks the bodies allow.

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "core/graph/graph.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/exec/pipeline_tuning.h"
#include "cypher/exec/query_state.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/parser/parser.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_dump.h"
#include "cypher/subquery/anchored_exists.h"
#include "cypher/subquery/subquery_body.h"
#include "query_diff_match.h"

namespace pelmanor {
namespace {

using query_diff::compare_runs;
using query_diff::run_query;

// Random subquery expressions anchored at the outer `a` (always bound), `b` and `r` (bound or Null after
// an OPTIONAL MATCH).
class SubqueryExprGenerator {
  public:
    explicit SubqueryExprGenerator(std::uint64_t seed) : rng_(seed) {}

    std::string next() {
        fresh_ = 0;
        switch (rng_() % 12) {
            case 0: return "EXISTS { " + pattern() + " }";
            case 1: return "CASE WHEN " + pattern() + " THEN 1 ELSE 0 END";
            case 2: return "COUNT { " + pattern() + " }";
            case 3: return "COLLECT { MATCH " + pattern() + " RETURN a.k }";
            case 4: return "[" + pattern() + " | a.j]";
            case 9: return "[p = " + pattern() + " WHERE a.k <> 0 | [length(p), [(a)-->(y) | y.k]]]";
            case 10: return "[" + pattern() + " | COUNT { (a)-[:T]-() }]";
            case 5: return "EXISTS { MATCH (m) WHERE id(m) = $x }";
            case 6: return "EXISTS { MATCH " + pattern() + " WHERE a.k = $v }";
            case 7: return "COUNT { (a)-->(m:A {k: $v}) }";
            case 11: return "[" + (rng_() % 4 ? std::string("(a)") : node()) + rel() + "(m" + (rng_() % 2 ? ":A" : "") +
                            (rng_() % 3 ? "" : " {k: $v}") + ") | m." + (rng_() % 2 ? "k" : "j") + "]";
            default: return "EXISTS { " + pattern() + " } AND COUNT { " + pattern() + " } > 1";
        }
    }

    // A WHERE predicate holding a subquery expression the walk may answer, alone or under NOT, OR, AND
    // and comparisons.
    std::string predicate() {
        fresh_ = 0;
        switch (rng_() % 9) {
            case 7: return "EXISTS { " + filtered_pattern() + " }";
            case 8: return "COUNT { " + filtered_pattern() + " } > 0";
            case 0: return "EXISTS { " + pattern() + " }";
            case 1: return "NOT EXISTS { " + pattern() + " }";
            case 2: return "COUNT { " + pattern() + " } > 1";
            case 3: return "EXISTS { " + pattern() + " } OR a.k = 1";
            case 4: return "a.j IS NULL AND EXISTS { " + pattern() + " }";
            case 5: return pattern();  // a pattern predicate
            default: return "EXISTS { (a)" + rel() + node() + " } XOR EXISTS { " + pattern() + " }";
        }
    }

  private:
    std::string node() {
        std::string name;
        switch (rng_() % 6) {
            case 0: name = "a"; break;
            case 1: name = "b"; break;
            case 2: name = ""; break;
            case 3: name = "x"; break;  // may repeat inside one pattern
            default: name = "f" + std::to_string(fresh_++); break;
        }
        if (rng_() % 3 == 0) name += rng_() % 2 ? ":A" : ":B";
        if (rng_() % 9 == 0) name += ":Rare";
        switch (rng_() % 8) {
            case 0: name += " {k: 1}"; break;
            case 1: name += " {k: $v}"; break;
            case 2: name += " {j: 0.5, k: 'a'}"; break;
            case 3: name += " {k: null}"; break;
            default: break;
        }
        return "(" + name + ")";
    }

    std::string rel() {
        std::string inner;
        if (rng_() % 6 == 0) inner = "r";
        if (rng_() % 2) inner += rng_() % 2 ? ":T" : ":U";
        switch (rng_() % 3) {
            case 0: return "-[" + inner + "]->";
            case 1: return "<-[" + inner + "]-";
            default: return "-[" + inner + "]-";
        }
    }

    // A pattern with fresh names e (a relationship) and g, h (nodes) and a WHERE over their properties,
    // compared with literals, parameters and the bound a.
    std::string filtered_pattern() {
        static const std::vector<std::string> conditions = {
            "g.k > 0", "e.w IS NULL", "g.j = $v", "e.w >= 1", "g.k <> a.k", "h.k IS NOT NULL", "0.5 < g.j",
            "e.w = 'x'", "h.k = g.k", "g.k > 0 OR e.w = 1", "a.k = 1", "g.k IN [1, 2]",
            // Numbers of one kind and of both kinds, and NaN, under every comparison.
            "g.k < 1.5", "g.j >= 1", "e.w <> 2", "e.w > 1.5", "g.k <= 0.0 / 0.0", "g.j <> 0.0 / 0.0",
            "g.k = 1.0", "e.w <= 2"};
        std::string text = "MATCH (a)" + rel_named("e") + "(g" + (rng_() % 3 == 0 ? ":A" : "") + ")";
        if (rng_() % 2) text += rel() + "(h)";
        text += " WHERE " + conditions[rng_() % conditions.size()];
        if (rng_() % 2) text += " AND " + conditions[rng_() % conditions.size()];
        // Only names the pattern holds may be named.
        if (text.find("(h)") == std::string::npos && text.find("h.") != std::string::npos)
            return "MATCH (a)" + rel_named("e") + "(g) WHERE g.k > 0";
        return text;
    }

    std::string rel_named(const std::string& name) {
        const std::string inner = name + (rng_() % 2 ? ":T" : "");
        switch (rng_() % 3) {
            case 0: return "-[" + inner + "]->";
            case 1: return "<-[" + inner + "]-";
            default: return "-[" + inner + "]-";
        }
    }

    std::string pattern() {
        std::string text = rng_() % 3 ? "(a)" : node();
        const int hops = 1 + static_cast<int>(rng_() % 3);
        for (int h = 0; h < hops; ++h) text += rel() + (h + 1 == hops && rng_() % 3 == 0 ? "(a)" : node());
        return text;
    }

    std::mt19937_64 rng_;
    int fresh_ = 0;
};

struct Switches {
    bool walk;
    bool optimize;
    bool context_seeded;
};

void set_switches(Switches s) {
    set_anchored_exists(s.walk);
    set_subquery_body_optimization(s.optimize);
    set_context_seeded_comprehensions(s.context_seeded);
}

TEST(SubqueryFastPaths, RandomExpressionsAgreeWithEachPathOnAndOff) {
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& g, const IndexCatalog& c) {
        return optimize_plan(std::move(p), g, c);
    };
    const std::vector<Switches> variants = {
        {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
    int succeeded = 0;
    int total = 0;
    for (std::uint64_t seed = 1; seed <= 16; ++seed) {
        Graph g;
        const int nodes = 4 + static_cast<int>(seed % 7);
        query_diff::build_random_graph(g, seed, nodes, static_cast<int>(seed * 3 % 20));
        if (seed % 2 == 0) {
            ASSERT_TRUE(g.create_index("ak", "A", "k"));
        }
        QueryParameters params;
        params["x"] = seed % 3 == 0 ? Value() : Value::integer(static_cast<std::int64_t>(seed % 5));
        params["v"] = seed % 4 == 0 ? Value() : Value::integer(static_cast<std::int64_t>(seed % 3) - 1);
        set_query_parameters(params);
        SubqueryExprGenerator exprs(seed * 104729);
        for (int i = 0; i < 25; ++i) {
            const std::string e = exprs.next();
            // Every third query evaluates the expression inside a CALL body that imports a and b (b and r
            // may be Null there).
            const std::string q = i % 3 == 2 ? "MATCH (a) OPTIONAL MATCH (a)-[r]->(b:B) CALL (a, b, r) { RETURN " + e +
                                                   " AS v } RETURN id(a), id(b), v"
                                             : "MATCH (a) OPTIONAL MATCH (a)-[r]->(b:B) RETURN id(a), id(b), " + e + " AS v";
            set_switches({false, false, false});
            const auto general = run_query(q, g, optimize, true);
            for (const Switches s : variants) {
                set_switches(s);
                const auto fast = run_query(q, g, optimize, true);
                EXPECT_TRUE(compare_runs(general, fast))
                    << "seed " << seed << " walk " << s.walk << " optimize " << s.optimize << " context "
                    << s.context_seeded << ": " << q;
            }
            ++total;
            if (general.ok) ++succeeded;
        }
        clear_query_parameters();
    }
    set_switches({true, true, true});
    // The generated expressions are meant to run: a generator that only produced errors would prove nothing.
    EXPECT_GT(succeeded, total * 9 / 10);
}

// Predicates answered by the walk in a WHERE, over each way a Filter tests rows (the nodes of a label
// scan counted, the nodes of a scan listed, the rows of an expansion, rows where the anchor may be Null),
// agree with the planned bodies: while the walk is on, a Filter also asks for the walk's reads some rows
// ahead. Each graph is also queried inside a transaction that deleted, created and changed entities.
TEST(SubqueryFastPaths, WherePredicatesAgreeWithTheWalkOnAndOff) {
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& g, const IndexCatalog& c) {
        return optimize_plan(std::move(p), g, c);
    };
    const std::vector<std::string> shapes = {
        "MATCH (a:A) WHERE {} RETURN count(a)",
        "MATCH (a) WHERE {} RETURN id(a)",
        "MATCH (c)-[:T]->(a) WHERE {} RETURN id(c), id(a)",
        "MATCH (c) OPTIONAL MATCH (c)-[:U]->(a:B) WITH c, a WHERE {} RETURN id(c), id(a)",
    };
    const auto fill = [](std::string shape, const std::string& predicate) {
        return shape.replace(shape.find("{}"), 2, predicate);
    };
    int succeeded = 0;
    int total = 0;
    // Runs each query with the walk on and off and compares, in order.
    const auto agree = [&](GraphView& view, SubqueryExprGenerator& exprs, const std::string& where) {
        for (int i = 0; i < 12; ++i) {
            const std::string q = fill(shapes[static_cast<std::size_t>(i) % shapes.size()], exprs.predicate());
            set_anchored_exists(false);
            const auto planned = run_query(q, view, optimize, true);
            set_anchored_exists(true);
            const auto walked = run_query(q, view, optimize, true);
            EXPECT_TRUE(compare_runs(planned, walked)) << where << ": " << q;
            ++total;
            if (planned.ok) ++succeeded;
        }
    };
    const std::uint64_t touched = anchored_read_ahead_touches();
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        Graph g;
        const int nodes = 12 + static_cast<int>(seed * 5 % 30);
        query_diff::build_random_graph(g, seed, nodes, nodes * 3);
        QueryParameters params;
        params["x"] = Value::integer(static_cast<std::int64_t>(seed % 5));
        params["v"] = seed % 4 == 0 ? Value() : Value::integer(static_cast<std::int64_t>(seed % 3) - 1);
        set_query_parameters(params);
        SubqueryExprGenerator exprs(seed * 7919);
        agree(g, exprs, "seed " + std::to_string(seed));

        SharedGraphState state{std::move(g)};
        auto tx = WriteTransaction::begin(state);
        std::mt19937_64 rng(seed);
        for (NodeId id = 0; id < static_cast<NodeId>(nodes); ++id) {
            switch (rng() % 6) {
                case 0: ASSERT_TRUE(tx->detach_delete_node(id)); break;
                case 1: ASSERT_TRUE(tx->set_node_properties(id, {{"k", PropertyValue(std::int64_t{1})}})); break;
                case 2: ASSERT_TRUE(tx->set_node_properties(id, {})); break;
                default: break;
            }
        }
        for (int i = 0; i < 6; ++i) {
            const auto made = tx->create_node(std::vector<std::string>{i % 2 ? "A" : "B"},
                                              {{"k", PropertyValue(static_cast<std::int64_t>(i % 3) - 1)}});
            ASSERT_TRUE(made);
            for (NodeId other = 0; other < static_cast<NodeId>(nodes); other += 3) {
                if (!tx->node(other)) continue;
                ASSERT_TRUE(tx->create_edge(other, *made, i % 3 ? "T" : "U", {}));
                ASSERT_TRUE(tx->create_edge(*made, other, "T", {}));
            }
        }
        agree(*tx, exprs, "seed " + std::to_string(seed) + " in a transaction");
        tx->rollback();
        clear_query_parameters();
    }
    // The predicates are meant to run, and to run with the read-ahead.
    EXPECT_GT(succeeded, total * 9 / 10);
    EXPECT_GT(anchored_read_ahead_touches(), touched);
}

// Predicates of one hop from one bound end to constants, or between two bound ends, over rows that bind
// the same node again and again: with the rows' reuse on (the table of paths per node built on the first row
// or after the usual amount of walking, the neighbour lists of a returning end, the previous row's answer,
// on one thread and over the pool) the rows are those of the plain walk. The graphs have self-loops,
// parallel relationships, a label no node carries and constants nothing matches; rows bind Null after an
// OPTIONAL MATCH; and each graph is queried again inside a transaction that deleted and created entities.
class OneHopPredicates {
  public:
    explicit OneHopPredicates(std::uint64_t seed) : rng_(seed) {}

    std::string next() {
        switch (rng_() % 8) {
            case 0: return "EXISTS { (a)" + rel() + far() + " }";
            case 1: return "NOT EXISTS { " + far() + rel() + "(a) }";
            case 2: return "COUNT { (a)" + rel() + far() + " } > 1";
            case 3: return "(a)" + rel() + "(b)";
            case 4: return "NOT (b)" + rel() + "(a)";
            case 5: return "COUNT { (a)" + rel() + "(b" + (rng_() % 2 ? ":A" : "") + ") } = 1";
            case 6: return "EXISTS { MATCH (a)-[e" + type() + "]-(b) WHERE e.w >= 1 }";
            default: return "EXISTS { MATCH (a" + std::string(rng_() % 2 ? ":A" : "") + ")" + rel_named() +
                            "(m) WHERE " + condition() + " }";
        }
    }

  private:
    std::string type() { return rng_() % 4 ? (rng_() % 2 ? ":T" : ":U") : ""; }
    std::string rel() {
        switch (rng_() % 3) {
            case 0: return "-[" + type() + "]->";
            case 1: return "<-[" + type() + "]-";
            default: return "-[" + type() + "]-";
        }
    }
    std::string rel_named() {
        switch (rng_() % 3) {
            case 0: return "-[e" + type() + "]->";
            case 1: return "<-[e" + type() + "]-";
            default: return "-[e" + type() + "]-";
        }
    }
    std::string far() {
        static const std::vector<std::string> nodes = {"()", "(:A)", "(:B {k: 1})", "(:Rare)", "({k: 'zz'})",
                                                       "(:A {k: $v})", "({j: 0.5})", "(:A:B)"};
        return nodes[rng_() % nodes.size()];
    }
    std::string condition() {
        static const std::vector<std::string> conditions = {"m.k > 0", "e.w IS NULL", "m.j = $v", "e.w >= 1",
                                                             "m.k IS NOT NULL AND e.w <> 'x'", "m.k = 'zz'"};
        return conditions[rng_() % conditions.size()];
    }
    std::mt19937_64 rng_;
};

TEST(SubqueryFastPaths, RowsThatReuseAnswersAgreeWithTheWalk) {
    const std::vector<std::string> shapes = {
        // a comes back row after row, b changes
        "MATCH (a)-[:T|U]-(b) WHERE {} RETURN id(a), id(b)",
        "MATCH (b)-[:T]->(c)<-[:U]-(a) WHERE {} RETURN id(a), id(b), id(c)",
        "MATCH (a:A), (b) WHERE {} RETURN id(a), id(b)",
        // b Null on some rows
        "MATCH (a) OPTIONAL MATCH (a)-[:U]->(b:B) WITH a, b WHERE {} RETURN id(a), id(b)",
        "MATCH (a)-->(b) RETURN id(a), id(b), {} AS v",
    };
    const auto fill = [](std::string shape, const std::string& predicate) {
        return shape.replace(shape.find("{}"), 2, predicate);
    };
    PipelineTuning pool;
    pool.min_seeds = 1;
    pool.threads = 4;
    pool.chunk_seeds = 3;
    struct Variant {
        const char* name;
        std::optional<std::uint64_t> threshold;
        bool on_pool;
    };
    const std::vector<Variant> variants = {
        {"table at once", 0, false}, {"usual threshold", std::nullopt, false}, {"table at once, pool", 0, true}};
    const std::uint64_t tables = anchored_tables_built();
    const std::uint64_t lists = anchored_neighbour_lists_built();
    int succeeded = 0;
    int total = 0;
    const auto agree = [&](GraphView& view, OneHopPredicates& predicates, const std::string& where) {
        for (int i = 0; i < 20; ++i) {
            const std::string q = fill(shapes[static_cast<std::size_t>(i) % shapes.size()], predicates.next());
            set_anchored_reuse(false);
            const auto walked = run_query(q, view, {}, false);
            set_anchored_reuse(true);
            for (const Variant& v : variants) {
                set_anchored_table_threshold(v.threshold);
                ScopedPipelineTuning tuning(v.on_pool ? pool : PipelineTuning{});
                const auto reused = run_query(q, view, {}, false);
                EXPECT_TRUE(compare_runs(walked, reused)) << where << ", " << v.name << ": " << q;
            }
            set_anchored_table_threshold(std::nullopt);
            ++total;
            if (walked.ok) ++succeeded;
        }
    };
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        Graph g;
        const int nodes = 10 + static_cast<int>(seed * 7 % 40);
        query_diff::build_random_graph(g, seed, nodes, nodes * 4);
        QueryParameters params;
        params["v"] = seed % 4 == 0 ? Value() : Value::integer(static_cast<std::int64_t>(seed % 3) - 1);
        set_query_parameters(params);
        OneHopPredicates predicates(seed * 31337);
        agree(g, predicates, "seed " + std::to_string(seed));

        SharedGraphState state{std::move(g)};
        auto tx = WriteTransaction::begin(state);
        std::mt19937_64 rng(seed);
        for (NodeId id = 0; id < static_cast<NodeId>(nodes); ++id) {
            if (rng() % 5 == 0) ASSERT_TRUE(tx->detach_delete_node(id));
        }
        for (int i = 0; i < 4; ++i) {
            const auto made = tx->create_node(std::vector<std::string>{i % 2 ? "A" : "B"},
                                              {{"k", PropertyValue(std::int64_t{1})}});
            ASSERT_TRUE(made);
            for (NodeId other = 0; other < static_cast<NodeId>(nodes); other += 4) {
                if (!tx->node(other)) continue;
                ASSERT_TRUE(tx->create_edge(other, *made, i % 2 ? "T" : "U", {}));
                ASSERT_TRUE(tx->create_edge(*made, *made, "T", {}));
            }
        }
        agree(*tx, predicates, "seed " + std::to_string(seed) + " in a transaction");
        tx->rollback();
        clear_query_parameters();
    }
    EXPECT_GT(succeeded, total * 9 / 10);
    // The reuse ran: tables and neighbour lists were built.
    EXPECT_GT(anchored_tables_built(), tables);
    EXPECT_GT(anchored_neighbour_lists_built(), lists);
}

// A table of paths per node built over many blocks of candidates at once on the pool counts what the walk
// counts (hubs, self-loops, parallel relationships, both directions, a relationship condition).
TEST(SubqueryFastPaths, TableBuiltOnThePoolCountsAsTheWalk) {
    Graph g;
    query_diff::build_random_graph(g, 77, 6000, 24000);
    for (NodeId hub = 0; hub < 3; ++hub)
        for (NodeId other = 10; other < 6000; other += 7) ASSERT_TRUE(g.create_edge(other, hub, "T", {}));
    PipelineTuning pool;
    pool.min_seeds = 1;
    pool.threads = 4;
    const std::vector<std::string> queries = {
        "MATCH (a) RETURN id(a), COUNT { (a)-[:T]->(:A {k: 1}) } AS c",
        "MATCH (a) RETURN id(a), COUNT { (a)-[:T]-(:B) } AS c",
        "MATCH (a) RETURN id(a), EXISTS { MATCH (a)<-[e:U]-(m) WHERE e.w >= 1 } AS c",
        "MATCH (a) RETURN id(a), COUNT { ()-[:T]->(a) } AS c",
    };
    const std::uint64_t tables = anchored_tables_built();
    for (const std::string& q : queries) {
        set_anchored_reuse(false);
        const auto walked = run_query(q, g);
        set_anchored_reuse(true);
        set_anchored_table_threshold(0);
        ScopedPipelineTuning tuning(pool);
        const auto reused = run_query(q, g);
        set_anchored_table_threshold(std::nullopt);
        ASSERT_TRUE(walked.ok) << walked.error << ": " << q;
        EXPECT_TRUE(compare_runs(walked, reused)) << q;
    }
    EXPECT_GE(anchored_tables_built(), tables + queries.size());
}

// A statement that writes before it tests the predicate sees its own writes: nothing read for one row is
// kept for the next while the statement writes.
TEST(SubqueryFastPaths, PredicateAfterAWriteInTheSameStatementSeesTheWrite) {
    const std::vector<std::string> queries = {
        "MATCH (a:A), (b:B) CREATE (a)-[:N]->(b) WITH a, b WHERE EXISTS { (a)-[:N]->(:B) } RETURN count(*) AS c",
        "MATCH (a:A), (b:B) CREATE (a)-[:N]->(b) WITH a, b WHERE (a)-[:N]->(b) RETURN count(*) AS c",
        "MATCH (a:A), (b:B) CREATE (a)-[:N]->(b) WITH a, b RETURN sum(COUNT { (a)-[:N]->(:B) }) AS c",
        "MATCH (a:A), (b:B) WHERE NOT EXISTS { (a)-[:N]->(:B) } CREATE (a)-[:N]->(b) RETURN count(*) AS c",
        // Each run of the body sees what the runs before it created.
        "UNWIND [1, 2, 3] AS i CALL { MATCH (a:A) WHERE NOT EXISTS { (a)-[:N]->(:B) } CREATE (a)-[:N]->(:B) "
        "RETURN count(*) AS n } RETURN sum(n) AS c",
    };
    const auto fresh = [](Graph& g) {
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{i % 3 ? "A" : "B"}, {}));
    };
    set_anchored_table_threshold(0);
    for (const std::string& q : queries) {
        Graph off_graph;
        fresh(off_graph);
        set_anchored_reuse(false);
        const auto walked = run_query(q, off_graph);
        Graph on_graph;
        fresh(on_graph);
        set_anchored_reuse(true);
        const auto reused = run_query(q, on_graph);
        ASSERT_TRUE(walked.ok) << walked.error << ": " << q;
        EXPECT_TRUE(compare_runs(walked, reused)) << q;
    }
    set_anchored_table_threshold(std::nullopt);
    // Eight A nodes and four B nodes: every pair's new relationship is seen by its own row; the first run
    // of the body links every A node, the later ones none.
    Graph g;
    fresh(g);
    EXPECT_EQ(run_query(queries[0], g).rows, std::vector<std::string>{"32"});
    Graph h;
    fresh(h);
    EXPECT_EQ(run_query(queries.back(), h).rows, std::vector<std::string>{"8"});
}

TEST(SubqueryFastPaths, AnchoredWalkAnswersAndDeclines) {
    Graph g;
    // 0 -T-> 1 -T-> 2, 1 -U-> 0, 3 isolated, 4 with a self-loop of type T.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{i == 2 ? "A" : "B"}, {}));
    ASSERT_TRUE(g.create_edge(0, 1, "T", {}));
    ASSERT_TRUE(g.create_edge(1, 2, "T", {}));
    ASSERT_TRUE(g.create_edge(1, 0, "U", {}));
    ASSERT_TRUE(g.create_edge(4, 4, "T", {}));
    Frame frame;
    frame_add_variable(frame, "a", VarKind::Node);
    frame_add_variable(frame, "b", VarKind::Node);
    frame_add_variable(frame, "r", VarKind::Relationship);
    const auto row_of = [](std::optional<NodeId> a, std::optional<NodeId> b) {
        Row row = row_acquire(3);
        if (a) row.set(0, Slot::node_ref(*a));
        if (b) row.set(1, Slot::node_ref(*b));
        return row;
    };
    struct Case {
        const char* pattern;
        std::optional<NodeId> a;
        std::optional<NodeId> b;
        std::optional<bool> expected;  // none: the walk declines
    };
    const std::vector<Case> cases = {
        {"(a)-->()", 0, 0, true},
        {"(a)-->()", 3, 0, false},
        {"(a)-[:T]->()-[:T]->(:A)", 0, 0, true},
        {"(a)-[:T]->()-[:T]->(:B)", 0, 0, false},
        {"(a)-[:T]->(x)-[:U]->(x)", 0, 0, false},  // x must be one node at both places
        {"(a)-[:T]->(x)-[:U]->(a)", 0, 0, true},
        {"()-[:T]->(a)", std::nullopt, std::nullopt, std::nullopt},  // nothing bound: declined
        {"()-[:T]->(b)", 7, 2, true},                                  // only the far end bound: reversed
        {"(a)-[:T]-(b)", 1, 0, true},
        {"(a)-[:T]->(b)", 1, 0, false},
        {"(a)-[:T]-()-[:T]-(a)", 4, 0, false},  // the self-loop cannot be used twice
        {"(a)-[:T]->()-[:T]->()", 4, 0, false},
        {"(a)-[:Nowhere]->()", 0, 0, false},
        {"(a)-->(:NoSuchLabel)", 0, 0, false},
        {"(a)-->(b)", 0, std::nullopt, std::nullopt},  // b is Null: declined
        {"(a)-[r]->()", 0, 0, std::nullopt},            // r is held by the frame: declined
        {"(a)-[*1..2]->()", 0, 0, std::nullopt},
        {"(a)-->({k: a.k})", 0, 0, std::nullopt},  // a property value read from the row
        {"(a)-->({k: 1})", 0, 0, false},            // no node has k
        {"(a)-->({k: null})", 0, 0, false},         // null equals nothing
        {"(a)-->({k: $missing})", 0, 0, std::nullopt},
        {"(a)-[:T|U]->()", 0, 0, std::nullopt},
        {"p = (a)-->()", 0, 0, std::nullopt},
        {"(a)-->(), (a)-->()", 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_query(std::string("MATCH ") + c.pattern + " RETURN 1");
        ASSERT_TRUE(parsed) << c.pattern;
        const auto& clause = std::get<Statement::Query>(parsed->node).query.single.final_part.clauses.front();
        const auto& match = std::get<0>(clause.node);
        Row row = row_of(c.a, c.b);
        EXPECT_EQ(anchored_pattern_exists(match, row, frame, g), c.expected) << c.pattern;
    }
}

// The walk counts the paths COUNT { } counts and compares stored properties as the planned filter does
// (integers read in place, other kinds through the general comparison); each count is also checked against
// the planned body with the walk off.
// With both ends bound the walk starts from the end whose list is shorter: against a hub the work of a row
// is the small node's degree, whichever end the pattern names first; the answers are those of the planned
// body.
TEST(SubqueryFastPaths, WalkBetweenTwoBoundNodesScansTheShorterList) {
    Graph g;
    constexpr int kSpokes = 3000;
    const auto hub = g.create_node(std::vector<std::string>{"H"}, {});
    ASSERT_TRUE(hub);
    std::vector<NodeId> leaves;
    for (int i = 0; i < kSpokes; ++i) {
        const auto leaf = g.create_node(std::vector<std::string>{i < 4 ? "Z" : "L"}, {});
        ASSERT_TRUE(leaf);
        leaves.push_back(*leaf);
        // The hub reaches every other leaf, so some Z leaves are reached and some are not.
        if (i % 2 == 0) ASSERT_TRUE(g.create_edge(*hub, *leaf, "R", {}));
        else ASSERT_TRUE(g.create_edge(*leaf, *hub, "R", {}));
    }
    const std::vector<std::string> queries = {
        "MATCH (x:H), (z:Z) WHERE NOT (x)-[:R]->(z) RETURN count(*) AS c",
        "MATCH (x:H), (z:Z) WHERE (z)<-[:R]-(x) RETURN count(*) AS c",
        "MATCH (x:H), (z:Z) WHERE NOT EXISTS { (x)-[:R]-(z) } RETURN count(*) AS c",
        "MATCH (x:H), (z:Z) RETURN COUNT { (x)-[:R]->(z) } AS c ORDER BY c",
    };
    for (const std::string& q : queries) {
        set_anchored_exists(false);
        const auto planned = run_query(q, g);
        set_anchored_exists(true);
        const std::uint64_t before = anchored_walk_entries_scanned();
        const auto walked = run_query(q, g);
        const std::uint64_t scanned = anchored_walk_entries_scanned() - before;
        EXPECT_TRUE(planned.ok) << q;
        EXPECT_TRUE(compare_runs(planned, walked)) << q;
        // Four rows, each starting from its leaf's one-entry list, never from the hub's.
        EXPECT_GT(scanned, 0u) << q;
        EXPECT_LE(scanned, 8u) << q;
    }
}

TEST(SubqueryFastPaths, AnchoredWalkCountsPathsAndComparesStoredValues) {
    Graph g;
    // 0 {k: 1}, 1 {k: 1.0}, 2 {k: '1'}, 3 {k: [1]}, 4 {}, then 5 and 6 without properties; 5 -T-> 0..4,
    // 5 -T-> 5 and 6 -T-> 5; 4 -U-> 5.
    const std::vector<PropertyValue::Map> props = {
        {{"k", PropertyValue(std::int64_t{1})}},
        {{"k", PropertyValue(1.0)}},
        {{"k", PropertyValue(std::string("1"))}},
        {{"k", PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1})})}},
        {}, {}, {}};
    for (const auto& p : props) ASSERT_TRUE(g.create_node(std::vector<std::string>{"A"}, p));
    for (NodeId t = 0; t < 5; ++t) ASSERT_TRUE(g.create_edge(5, t, "T", {}));
    ASSERT_TRUE(g.create_edge(5, 5, "T", {}));
    ASSERT_TRUE(g.create_edge(6, 5, "T", {}));
    ASSERT_TRUE(g.create_edge(4, 5, "U", {}));
    Frame frame;
    frame_add_variable(frame, "a", VarKind::Node);
    struct Case {
        const char* pattern;
        NodeId a;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"(a)-->({k: 1})", 5, 2},         // the integer and the equal float
        {"(a)-->({k: 1.0})", 5, 2},
        {"(a)-->({k: '1'})", 5, 1},
        {"(a)-->({k: 2})", 5, 0},
        {"(a)-->(:A {k: 1, j: 1})", 5, 0},  // a key no node holds
        {"(a)-[:T]->()", 5, 6},
        {"(a)<-[:T]-()", 5, 2},
        {"(a)-[:T]-()", 5, 7},  // the self-loop is one step, though both lists hold it
        {"(a)--()", 5, 8},
        {"(a)-[:T]-()-[:T]-()", 6, 6},
        {"(a)-[:T]->(x)<-[:U]-()", 5, 1},
        {"(a)-[:T]->()-[:T]->(a)", 5, 0},  // only over the self-loop twice
        {"(a)-->()", 3, 0},
    };
    for (const Case& c : cases) {
        auto parsed = parse_query(std::string("MATCH ") + c.pattern + " RETURN 1");
        ASSERT_TRUE(parsed) << c.pattern;
        const auto& clause = std::get<Statement::Query>(parsed->node).query.single.final_part.clauses.front();
        const auto& match = std::get<0>(clause.node);
        Row row = row_acquire(1);
        row.set(0, Slot::node_ref(c.a));
        EXPECT_EQ(anchored_pattern_count(match, row, frame, g), std::optional<std::uint64_t>(c.expected))
            << c.pattern;
        EXPECT_EQ(anchored_pattern_exists(match, row, frame, g), std::optional<bool>(c.expected > 0)) << c.pattern;
        const std::string q = "MATCH (a) WHERE id(a) = " + std::to_string(c.a) + " RETURN COUNT { " + c.pattern +
                              " } AS c, EXISTS { " + c.pattern + " } AS e";
        set_anchored_exists(false);
        const auto planned = run_query(q, g);
        set_anchored_exists(true);
        const auto walked = run_query(q, g);
        ASSERT_TRUE(planned.ok) << q << ": " << planned.error;
        EXPECT_TRUE(compare_runs(planned, walked)) << q;
        EXPECT_NE(planned.rows.front().find(std::to_string(c.expected)), std::string::npos)
            << q << ": " << planned.rows.front();
    }
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// The expression of `RETURN <text> AS e`, kept with its statement.
struct ParsedExpr {
    Statement statement;
    const Expr& expr() const {
        return std::get<Statement::Query>(statement.node).query.single.final_part.return_clause->items.items[0].expr;
    }
};

ParsedExpr parse_expr(const std::string& text) {
    auto parsed = parse_query("RETURN " + text + " AS e");
    EXPECT_TRUE(parsed) << text;
    return ParsedExpr{std::move(*parsed)};
}

// The read-ahead finds the walk's anchor and first hop in the predicate's logical and comparison tree, and
// stays inactive for a pattern the walk does not answer, one whose first neighbour needs no record read, or
// while the walk is off.
TEST(SubqueryFastPaths, ReadAheadFindsTheWalksAnchor) {
    Frame frame;
    frame_add_variable(frame, "a", VarKind::Node);
    frame_add_variable(frame, "b", VarKind::Node);
    struct Case {
        const char* predicate;
        std::optional<std::size_t> anchor;  // the frame cell, none: inactive
    };
    const std::vector<Case> cases = {
        {"EXISTS { (a)-[:T]->({k: 1}) }", 0},
        {"EXISTS { ({k: 1})-[:T]->(b) }", 1},  // only the far end bound: the walk starts there
        {"EXISTS { (a)-->()-->({k: 1}) }", std::nullopt},  // the first neighbour reads no record
        {"EXISTS { (a)-->(:A) }", std::nullopt},
        {"NOT (a)<--({k: $v})", 0},
        {"b.k = 1 AND COUNT { (b)--({k: 2}) } > 1", 1},
        {"EXISTS { (a)-[*1..2]->({k: 1}) } OR EXISTS { (b)-->({k: 1}) }", 1},
        {"EXISTS { ()-->({k: 1}) }", std::nullopt},  // nothing bound
        {"size([(a)-->(m {k: 1}) | m]) > 0", std::nullopt},
        {"EXISTS { MATCH (a)-->(m) WHERE m.k = 1 }", 0},  // the WHERE reads the neighbour's record
        {"EXISTS { MATCH (a)-->(m) WHERE m.k = 1 OR m.j = 2 }", std::nullopt},  // a WHERE the walk leaves
    };
    for (const bool on : {true, false}) {
        set_anchored_exists(on);
        for (const Case& c : cases) {
            const ParsedExpr parsed = parse_expr(c.predicate);
            AnchoredReadAhead ahead;
            ahead.prepare(parsed.expr(), frame);
            EXPECT_EQ(ahead.anchor_slot(), on ? c.anchor : std::nullopt) << c.predicate << " walk " << on;
        }
    }
    set_anchored_exists(true);
}

// The comprehension walk lists the far node's property in the order of the planned expansion (out list,
// then in list; a self-loop once) and leaves every other shape to the planned body.
TEST(SubqueryFastPaths, AnchoredComprehensionKeepsExpansionOrder) {
    Graph g;
    // 0 {k: 0} .. 4 {k: 4}, 5 {k: 'five'}, 6 {k: 6.5}; 2 -T-> 0, 2 -U-> 5, 2 -T-> 2, 1 -T-> 2, 6 -T-> 2,
    // 2 -T-> 4.
    for (int i = 0; i < 7; ++i) {
        const PropertyValue k = i == 5 ? PropertyValue(std::string("five")) : i == 6 ? PropertyValue(6.5)
                                                                                    : PropertyValue(std::int64_t{i});
        ASSERT_TRUE(g.create_node(std::vector<std::string>{i % 2 ? "A" : "B"}, {{"k", k}}));
    }
    for (const auto& [from, to, type] : std::vector<std::tuple<NodeId, NodeId, const char*>>{
             {2, 0, "T"}, {2, 5, "U"}, {2, 2, "T"}, {1, 2, "T"}, {6, 2, "T"}, {2, 4, "T"}})
        ASSERT_TRUE(g.create_edge(from, to, type, {}));
    Frame frame;
    frame_add_variable(frame, "a", VarKind::Node);
    Row row = row_acquire(1);
    row.set(0, Slot::node_ref(2));
    struct Case {
        const char* expr;
        bool walked;  // whether the walk answers (else the planned body)
    };
    const std::vector<Case> cases = {
        {"[(a)-[:T]-(m) | m.k]", true},       {"[(a)--(m) | m.k]", true},
        {"[(a)<--(m:A) | m.k]", true},        {"[(a)-[e]->(m {k: 4}) | m.k]", true},
        {"[(a)-->(m) | m.missing]", true},    {"[(a)-->(m) | m.k + 1]", false},
        {"[p = (a)-->(m) | m.k]", false},     {"[(a)-->()-->(m) | m.k]", false},
        {"[(m)-->(a) | m.k]", false},         {"[(a)-->(m) WHERE m.k > 0 | m.k]", true},
        {"[(a)-[e]-(m) WHERE e.w IS NULL AND 3 > m.k | m.k]", true},
        {"[(a)-->(m) WHERE m.k > 0 OR m.k IS NULL | m.k]", false},
        {"[(a)-->(m)-->(x) WHERE m.k > x.k | m.k]", false},
        {"[(a)-->(m) | a.k]", false},
    };
    for (const Case& c : cases) {
        const ParsedExpr parsed = parse_expr(c.expr);
        EXPECT_EQ(anchored_comprehension(parsed.expr(), row, frame, g).has_value(), c.walked) << c.expr;
        const std::string q = std::string("MATCH (a) WHERE id(a) = 2 RETURN ") + c.expr + " AS v";
        set_anchored_exists(false);
        const auto planned = run_query(q, g, {}, true);
        set_anchored_exists(true);
        const auto walked = run_query(q, g, {}, true);
        ASSERT_TRUE(planned.ok) << q << ": " << planned.error;
        EXPECT_TRUE(compare_runs(planned, walked)) << q;
    }
    // The order itself: out list, then in list without the self-loop again.
    const ParsedExpr both = parse_expr("[(a)-[:T]-(m) | m.k]");
    const auto list = anchored_comprehension(both.expr(), row, frame, g);
    ASSERT_TRUE(list);
    std::vector<std::string> texts;
    for (const Value& v : list->as_list()) texts.push_back(v.kind() == ValueKind::Integer ? std::to_string(v.as_int())
                                                                                          : "other");
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "2", "4", "1", "other"}));
}

TEST(SubqueryFastPaths, BodyPlanShapes) {
    Graph g;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(g.create_node(std::vector<std::string>{"Person"}, {{"id", PropertyValue(std::int64_t{i})}}));
    ASSERT_TRUE(g.create_index("person_id", "Person", "id"));
    NameSet imported;
    imported.insert("n");
    const IndexCatalog catalog = IndexCatalog::from_graph(g);
    struct Case {
        const char* expr;
        bool optimize;
        bool context;
        const char* shape;
    };
    const std::vector<Case> cases = {
        {"EXISTS { MATCH (m) WHERE id(m) = $x }", true, false, "NodeByIdSeek var=m id=$x\n"},
        {"EXISTS { MATCH (m) WHERE id(m) = $x }", false, false,
         "Filter pred=id(m) = $x\n  AllNodesScan var=m\n"},
        {"EXISTS { (n)-->(m:Person {id: $v}) }", true, false,
         "Filter pred=(__has_label(m, 'Person') AND m.id = $v)\n  Expand(All) from=n rel=__anon_rel_# to=m\n"
         "    NodeIndexScan var=m label=Person prop=id value=$v\n"},
        {"COUNT { (n)<-[:T]-(m:Person) WHERE m.id = 3 }", true, false,
         "Filter pred=(__has_label(m, 'Person') AND m.id = 3)\n  Expand(Into) from=n rel=__anon_rel_# to=m types=[T]\n"
         "    NodeIndexScan var=m label=Person prop=id value=3\n"},
        // The order of a COLLECT's rows is its answer: the expansion keeps its order.
        {"COLLECT { MATCH (n)-->(m:Person {id: $v}) RETURN m }", true, false,
         "Projection cols=[m]\n  Filter pred=(__has_label(m, 'Person') AND m.id = $v)\n"
         "    Expand(All) from=n rel=__anon_rel_# to=m\n      EmptyRow\n"},
        {"EXISTS { (n)-->(m:Person {id: $v}) }", false, false,
         "Filter pred=m.id = $v\n  Filter pred=__has_label(m, 'Person')\n    Expand(All) from=n rel=__anon_rel_# to=m\n"
         "      EmptyRow\n"},
        {"[(n)-->(m:Person) | m.id]", true, true,
         "Projection cols=[m.id AS __comprehension]\n  Filter pred=__has_label(m, 'Person')\n"
         "    Expand(All) from=n rel=__anon_rel_# to=m\n      ContextSeed\n"},
        {"[(m:Person)-->() | m.id]", true, true,
         "Projection cols=[m.id AS __comprehension]\n  Expand(All) from=m rel=__anon_rel_# to=__anon_#\n"
         "    CartesianProduct\n      ContextSeed\n      AllNodesScan var=m label=Person\n"},
    };
    for (const Case& c : cases) {
        set_subquery_body_optimization(c.optimize);
        const ParsedExpr e = parse_expr(c.expr);
        auto planned = plan_subquery_body(e.expr(), imported, g, catalog);
        ASSERT_TRUE(planned) << c.expr << ": " << planned.error().to_string();
        if (c.context) rewrite_plan_tree(planned->plan);
        std::string shape = plan_dump(planned->plan);
        shape = std::regex_replace(shape, std::regex("__anon_(rel_)?[0-9]+"), "__anon_$1#");
        EXPECT_EQ(shape, c.shape) << c.expr;
    }
    set_subquery_body_optimization(true);
}

TEST(SubqueryFastPaths, CollectBodyColumnCount) {
    Graph g;
    ASSERT_TRUE(g.create_node(std::vector<std::string>{"A"}, {{"k", PropertyValue(std::int64_t{1})}}));
    struct Case {
        const char* query;
        const char* outcome;  // the error text, or the rows
    };
    const std::vector<Case> cases = {
        {"RETURN COLLECT { MATCH (m) RETURN m.k } AS c", "[1]"},
        {"RETURN COLLECT { MATCH (m) RETURN m.k, m.j } AS c",
         "type error: COLLECT subquery body must project exactly one column, got 2"},
        {"RETURN COLLECT { MATCH (m) RETURN m.k AS a, 1 AS b, 2 AS c } AS c",
         "type error: COLLECT subquery body must project exactly one column, got 3"},
        {"MATCH (x) RETURN COLLECT { MATCH (m) RETURN m, x } AS c",
         "type error: COLLECT subquery body must project exactly one column, got 2"},
        // No outer row evaluates the body, so nothing fails.
        {"MATCH (x:Missing) RETURN COLLECT { MATCH (m) RETURN m.k, m.j } AS c", ""},
    };
    for (const Case& c : cases) {
        const auto run = run_query(c.query, g);
        std::string outcome = run.ok ? "" : run.error;
        for (const std::string& row : run.rows) outcome += row;
        EXPECT_EQ(outcome, c.outcome) << c.query;
    }
}

}  // namespace
}  // namespace pelmanor
