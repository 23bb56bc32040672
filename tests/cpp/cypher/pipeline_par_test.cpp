// Parallel runs of read-only chains: the read-only worker view, which plans split where, and differential
// runs (serial against the pool with many small chunks) on random graphs and random read queries, errors
// raised inside workers, deadlines, LIMIT stopping early, and the statement state workers carry.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/aggregation/eager_aggregation.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/morsel_graph_view.h"
#include "cypher/exec/query_context.h"
#include "cypher/exec/query_state.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/execute.h"
#include "cypher/plan/pipeline_par.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/plan_dump.h"
#include "cypher/planner/statement.h"
#include "query_diff_match.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using query_diff::table_texts;

// The optimized plan of a query, as a statement runs it.
Plan plan_of(std::string_view text, GraphView& graph) {
    auto statement = parse_query(text);
    EXPECT_TRUE(statement) << text;
    if (!statement) return Plan();
    const IndexCatalog catalog = IndexCatalog::from_graph(graph);
    auto plan = plan_statement(*statement, catalog);
    EXPECT_TRUE(plan) << text << ": " << plan.error().to_string();
    if (!plan) return Plan();
    return optimize_plan(std::move(*plan), graph, catalog);
}

// The rows in the order the run gave them, or the error.
struct Ordered {
    bool ok = false;
    std::string error;
    std::vector<std::string> rows;
    bool operator==(const Ordered&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Ordered& o) {
    if (!o.ok) return os << "error: " << o.error;
    os << o.rows.size() << " rows:";
    for (std::size_t i = 0; i < o.rows.size() && i < 40; ++i) os << " [" << o.rows[i] << "]";
    return os;
}

Ordered run(const Plan& plan, GraphView& graph) {
    Ordered out;
    auto rs = execute_plan(plan, graph);
    if (!rs) {
        out.error = rs.error().to_string();
        return out;
    }
    out.ok = true;
    out.rows = table_texts(rs->rows);
    return out;
}

// Serial: no parallel runs at all.
PipelineTuning serial_tuning() {
    PipelineTuning t;
    t.enabled = false;
    return t;
}

// Every eligible plan runs on the pool, in chunks of `chunk` seeds as if the pool had eight threads (0:
// chunks sized by the rows of those before, as outside tests).
PipelineTuning parallel_tuning(std::uint64_t chunk = 7) {
    PipelineTuning t;
    t.min_seeds = 1;
    t.threads = 8;
    if (chunk != 0) t.chunk_seeds = chunk;
    return t;
}

struct Pair {
    Ordered serial;
    Ordered parallel;
    bool went_parallel = false;
};

Pair run_both(std::string_view text, GraphView& graph, std::uint64_t chunk = 7) {
    Plan plan = plan_of(text, graph);
    Pair p;
    {
        ScopedPipelineTuning tuning(serial_tuning());
        p.serial = run(plan, graph);
    }
    {
        ScopedPipelineTuning tuning(parallel_tuning(chunk));
        const std::uint64_t before = parallel_pipeline_runs();
        p.parallel = run(plan, graph);
        p.went_parallel = parallel_pipeline_runs() > before;
    }
    EXPECT_EQ(pipelines_in_flight(), 0u) << text;
    EXPECT_FALSE(small_pipeline_busy()) << text;
    return p;
}

// Nodes 0..n-1 with x = id, label L on every third node, and a ring of R relationships plus a chord.
void build_numbered_graph(Graph& g, int n) {
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        props.emplace("x", PropertyValue(static_cast<std::int64_t>(i)));
        std::vector<std::string> labels;
        if (i % 3 == 0) labels.push_back("L");
        ASSERT_TRUE(g.create_node(labels, props));
    }
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(g.create_edge(static_cast<NodeId>(i), static_cast<NodeId>((i + 1) % n), "R", {}));
        ASSERT_TRUE(g.create_edge(static_cast<NodeId>(i), static_cast<NodeId>((i * 7) % n), "S", {}));
    }
}

// ---- the worker view ----

TEST(MorselGraphViewTest, ReadsPassThroughAndChangesAreRefused) {
    Graph g;
    query_diff::build_random_graph(g, 5, 40, 90);
    MorselGraphView view(g);
    EXPECT_EQ(view.node_ids(), g.node_ids());
    EXPECT_EQ(view.nodes_with_label("A"), g.nodes_with_label("A"));
    EXPECT_EQ(view.edges_with_type("T"), g.edges_with_type("T"));
    EXPECT_TRUE(view.edges_with_type("Never").empty());
    EXPECT_EQ(*view.degree(3, Direction::Both), *g.degree(3, Direction::Both));
    // Whoever asks the worker view for its shareable view still gets one that only reads.
    EXPECT_EQ(&view.as_graph_view(), static_cast<GraphView*>(&view));

    const std::uint64_t before = g.node_count();
    auto created = view.create_node({}, {});
    ASSERT_FALSE(created);
    EXPECT_EQ(CypherError(created.error()).message(), "read-only transaction");
    EXPECT_FALSE(view.create_edge(0, 1, "T", {}));
    EXPECT_FALSE(view.delete_node(0));
    EXPECT_FALSE(view.set_node_properties(0, {}));
    std::vector<std::string> keys{"k", "j"};
    auto composite = view.create_composite_index("i", "A", keys, false);
    ASSERT_FALSE(composite);
    EXPECT_NE(CypherError(composite.error()).message().find(kMorselCompositeIndexMessage), std::string::npos);
    EXPECT_EQ(g.node_count(), before);
}

// ---- where plans split ----

TEST(PipelineSplitTest, ChainsOverScansSplitBelowTheFirstNodeThatSeesManyRows) {
    Graph g;
    query_diff::build_random_graph(g, 1, 30, 60);
    struct Case {
        const char* query;
        bool eligible;
        std::size_t top_nodes;
    };
    const Case cases[] = {
        {"MATCH (n) WHERE n.k > 1 RETURN n", true, 0},
        {"MATCH (n:A)-[r:T]->(m) RETURN n, m", true, 0},
        {"MATCH (n) WHERE n.k > 1 RETURN n ORDER BY n.k", true, 2},
        {"MATCH (n) WHERE n.k > 1 RETURN DISTINCT n.k", true, 1},
        // Aggregations over a scan and one filter read property columns on their own.
        {"MATCH (n) WHERE n.k > 1 RETURN count(*)", false, 0},
        {"MATCH (n) WHERE n.k > 1 WITH n.k + 1 AS x RETURN sum(x)", true, 1},
        // The expand-aggregation kernel answers these without a row per relationship, on the pool; chains
        // it cannot take (a variable-length hop), and aggregates or filters that would keep its loop on
        // one thread (DISTINCT sums, averages and lists, pattern predicates), still go to the pool.
        {"MATCH (n)-->(m) RETURN n.k, count(m)", false, 0},
        {"MATCH (n)-->(m) RETURN n.k, count(DISTINCT m.k)", false, 0},
        {"MATCH (n)-->(m) RETURN n.k, collect(DISTINCT m.k)", true, 1},
        {"MATCH (n)-->(m)-->(o) RETURN n.k, sum(DISTINCT o.k)", true, 1},
        // Over rows a further hop makes, the kernel saves the rows of the last two hops.
        {"MATCH (n)-->(m)-->(o)-->(p) RETURN p.k, sum(DISTINCT m.k)", false, 0},
        {"MATCH (n)-->(m) WHERE NOT (m)-->(n) RETURN n.k, count(m)", true, 1},
        {"MATCH (n)-[*1..2]->(m) RETURN n.k, count(m)", true, 1},
        {"MATCH (n) WHERE n.k > 1 RETURN n LIMIT 3", true, 2},
        {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN m } RETURN n", true, 0},
        {"MATCH (n:A) OPTIONAL MATCH (n)-[r:T]->(m) RETURN n, m", true, 0},
        // A LIMIT right above the scan leaves no chain below it.
        {"MATCH (n) WITH n LIMIT 5 MATCH (n)-->(m) RETURN m", false, 0},
        {"MATCH (n) RETURN n", false, 0},
        {"UNWIND [1, 2] AS x RETURN x", false, 0},
        // Bodies that may call procedures stay on the statement's thread.
        {"MATCH (n) WHERE COLLECT { MATCH (n)-->(m) RETURN m.k } <> [] RETURN n", false, 0},
        {"MATCH (n) WHERE n.k > 1 CREATE (m) RETURN m", false, 0},
    };
    for (const Case& c : cases) {
        Plan plan = plan_of(c.query, g);
        auto split = find_pipeline_split(plan);
        EXPECT_EQ(split.has_value(), c.eligible) << c.query << "\n" << plan_dump(plan);
        if (split && c.eligible) {
            EXPECT_EQ(split->top_nodes, c.top_nodes) << c.query << "\n" << plan_dump(plan);
        }
    }
}

TEST(PipelineSplitTest, AggregationsTheExpandKernelTakesSplitOnlyWithFastPathsOff) {
    Graph g;
    query_diff::build_random_graph(g, 2, 30, 60);
    Plan plan = plan_of("MATCH (n:A)-[r:T]->(m) WHERE m.k > 0 RETURN n.j, count(*)", g);
    EXPECT_FALSE(find_pipeline_split(plan).has_value()) << plan_dump(plan);
    set_aggregation_fast_paths(false);
    const auto split = find_pipeline_split(plan);
    set_aggregation_fast_paths(true);
    ASSERT_TRUE(split.has_value()) << plan_dump(plan);
    EXPECT_EQ(split->top_nodes, 1u);
}

// ---- differential: serial against the pool ----

// Queries that put ordering, de-duplication, limits and aggregation above random chains.
std::vector<std::string> shaped_queries(std::uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    const char* chains[] = {
        "MATCH (n) WHERE n.k > 0",
        "MATCH (n:A)",
        "MATCH (n)-[r]->(m)",
        "MATCH (n:B)-[r:T]-(m) WHERE m.j IS NOT NULL",
        "MATCH (n)<-[r:U]-(m) WHERE n.k <> m.k OR m:A",
        "MATCH (n)-[r*1..2]->(m)",
        "MATCH (n) UNWIND [1, n.k, 2] AS m WITH n, m WHERE m IS NOT NULL",
        "MATCH p = (n)-[r:T]->(m)",
        "MATCH (n) WHERE n.k IN [1, 2, 'a'] OR n.j = true",
        "MATCH (n:A) OPTIONAL MATCH (n)-[r:T]->(m) WHERE m.k > n.k",
        "MATCH (n) WHERE n.j IS NOT NULL OPTIONAL MATCH (n)<-[r]-(m:B)",
    };
    const char* tails[] = {
        " RETURN n.k AS a, m.j AS b",
        " RETURN n.k AS a ORDER BY a DESC",
        " RETURN n.j AS a, n.k AS b ORDER BY a, b LIMIT 7",
        " RETURN DISTINCT n.k AS a",
        " RETURN DISTINCT n.j AS a ORDER BY a",
        " RETURN n LIMIT 4",
        " RETURN n SKIP 3 LIMIT 5",
        " RETURN count(*) AS c",
        " RETURN n.k AS a, count(*) AS c",
        " RETURN collect(n.k) AS c",
        " WITH n LIMIT 6 RETURN n.k AS a",
        " WITH DISTINCT n RETURN n.j AS a",
        " RETURN n.k + 1 AS a ORDER BY n.k",
        " RETURN n.k * 2 AS a, id(n) AS i ORDER BY a LIMIT 10",
        " RETURN min(n.k) AS lo, max(n.k) AS hi, sum(id(n)) AS s",
        // Correlated subqueries and comprehensions above the chain and inside it.
        " WITH DISTINCT n WHERE EXISTS { (n)-->() } RETURN n.k AS a",
        " WITH n ORDER BY n.k LIMIT 8 WHERE COUNT { (n)--() } > 1 RETURN n.k AS a",
        " RETURN DISTINCT [(n)-->(x) | x.k] AS a",
        " WITH n WHERE size([(n)<--(x) WHERE x.k > 0 | x]) > 0 RETURN n.k AS a, n.j AS b",
    };
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string chain = chains[rng() % std::size(chains)];
        std::string tail = tails[rng() % std::size(tails)];
        // Tails that read m need a chain that binds it.
        if (tail.find("m.") != std::string::npos && chain.find("(m)") == std::string::npos &&
            chain.find(" AS m") == std::string::npos)
            tail = " RETURN n.k AS a";
        out.push_back(chain + tail);
    }
    return out;
}

TEST(PipelineDifferentialTest, RandomReadQueriesGiveTheSerialRowsInTheSerialOrder) {
    int parallel_runs = 0;
    int total = 0;
    const auto compare = [&](const std::string& q, Graph& g, std::uint64_t chunk) {
        Pair p = run_both(q, g, chunk);
        ++total;
        if (p.went_parallel) ++parallel_runs;
        EXPECT_EQ(p.serial, p.parallel) << q << "\n" << plan_dump(plan_of(q, g));
    };
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        // Shaped queries over a mid-sized graph; the generator's multi-part patterns over a small one.
        Graph mid;
        query_diff::build_random_graph(mid, seed, 100, 260);
        for (const std::string& q : shaped_queries(seed * 7, 40)) {
            compare(q, mid, 7);
            compare(q, mid, 0);
        }
        Graph small;
        query_diff::build_random_graph(small, seed, 24, 50);
        query_diff::MatchQueryGenerator generator(seed * 31);
        for (int i = 0; i < 40; ++i) compare(generator.next(), small, 3);
    }
    // The corpus must exercise the pool, or the comparison says nothing.
    EXPECT_GT(parallel_runs, total / 3) << parallel_runs << " of " << total;
}

TEST(PipelineDifferentialTest, SubqueriesAboveAndInsideTheChainSeeTheirOuterNames) {
    Graph g;
    query_diff::build_random_graph(g, 9, 120, 300);
    const char* queries[] = {
        "MATCH (n)-[r]->(m) WITH DISTINCT n WHERE EXISTS { (n)-->(:A) } RETURN n.k AS a, id(n) AS i",
        "MATCH (n)-[r]->(m) WITH n, m ORDER BY id(m) LIMIT 30 WHERE COUNT { (m)--() } > 2 "
        "RETURN id(n), id(m)",
        "MATCH (n:A)-[r]-(m) RETURN DISTINCT id(n) AS i, [(n)-->(x) | id(x)] AS out ORDER BY i",
        "MATCH (n:A)-[r:T]->(m) WHERE EXISTS { (m)-[:U]->(n) } RETURN id(n), id(m)",
        "MATCH (n) WHERE n.k > 0 RETURN id(n) AS i, COUNT { (n)-->(x) WHERE x.k > n.k } AS c ORDER BY c, i",
    };
    for (const char* q : queries) {
        Pair p = run_both(q, g);
        EXPECT_TRUE(p.went_parallel) << q << "\n" << plan_dump(plan_of(q, g));
        ASSERT_TRUE(p.serial.ok) << q << ": " << p.serial;
        EXPECT_FALSE(p.serial.rows.empty()) << q;
        EXPECT_EQ(p.serial, p.parallel) << q;
    }
}

TEST(PipelineDifferentialTest, OneWorkerRunsSerially) {
    Graph g;
    build_numbered_graph(g, 500);
    Plan plan = plan_of("MATCH (n)-->(m) WHERE n.x < m.x RETURN n.x, m.x", g);
    Ordered serial;
    {
        ScopedPipelineTuning tuning(serial_tuning());
        serial = run(plan, g);
    }
    PipelineTuning one = parallel_tuning();
    one.threads = 1;
    ScopedPipelineTuning tuning(one);
    const std::uint64_t before = parallel_pipeline_runs();
    EXPECT_EQ(run(plan, g), serial);
    EXPECT_EQ(parallel_pipeline_runs(), before);
}

TEST(PipelineDifferentialTest, IndexRangeAndFusedScanSeedsAndOpenTransactions) {
    // An index range scan hands its seeds to the chunks.
    Graph g;
    build_numbered_graph(g, 3000);
    ASSERT_TRUE(g.create_index("lx", "L", "x"));
    for (const char* q : {"MATCH (n:L)-[:R]->(m) WHERE n.x > 1200 RETURN n.x AS a, m.x AS b",
                          "MATCH (n:L)-[:S]->(m) WHERE n.x <= $hi RETURN m.x AS b ORDER BY b DESC "
                          "LIMIT 20"}) {
        QueryParameters params;
        params.emplace("hi", Value::integer(900));
        set_query_parameters(params);
        Plan plan = plan_of(q, g);
        const bool range = plan_dump(plan).find("NodeIndexRangeScan") != std::string::npos;
        EXPECT_TRUE(range) << q << "\n" << plan_dump(plan);
        Pair p = run_both(q, g);
        clear_query_parameters();
        EXPECT_TRUE(p.went_parallel) << q;
        ASSERT_TRUE(p.serial.ok) << p.serial;
        EXPECT_FALSE(p.serial.rows.empty());
        EXPECT_EQ(p.serial, p.parallel) << q;
    }

    // A fused scan-filter-projection takes its morsel too; its DISTINCT and LIMIT hold over all chunks.
    for (const char* q : {"MATCH (n) WHERE n.x >= 0 RETURN DISTINCT n.x % 10 AS d",
                          "MATCH (n) WHERE n.x % 3 = 1 RETURN n.x AS x LIMIT 1500",
                          "MATCH (n) WHERE n.x > 2990 RETURN n.x * 2 AS x"}) {
        Plan plan = plan_of(q, g);
        EXPECT_NE(plan_dump(plan).find("ScanFilterProject"), std::string::npos)
            << q << "\n" << plan_dump(plan);
        Pair p = run_both(q, g);
        EXPECT_TRUE(p.went_parallel) << q;
        ASSERT_TRUE(p.serial.ok) << p.serial;
        EXPECT_FALSE(p.serial.rows.empty());
        EXPECT_EQ(p.serial, p.parallel) << q;
    }

    // Workers read through the open write transaction: its new and deleted nodes are seen as the
    // statement's thread sees them.
    SharedGraphState state;
    build_numbered_graph(state.graph, 2000);
    auto tx = WriteTransaction::begin(state);
    for (int i = 0; i < 300; ++i) {
        PropertyValue::Map props;
        props.emplace("x", PropertyValue(static_cast<std::int64_t>(5000 + i)));
        ASSERT_TRUE(tx->create_node(std::vector<std::string>{"L"}, props));
    }
    for (NodeId id = 0; id < 2000; id += 7) ASSERT_TRUE(tx->detach_delete_node(id));
    Pair p = run_both("MATCH (n) WHERE n.x % 3 = 0 OPTIONAL MATCH (n)-[:R]->(m) RETURN n.x AS a, m.x AS b",
                      *tx);
    EXPECT_TRUE(p.went_parallel);
    ASSERT_TRUE(p.serial.ok) << p.serial;
    EXPECT_EQ(p.serial, p.parallel);
    tx->abort();
}

// ---- errors, deadlines, limits ----

TEST(PipelineErrorTest, ErrorsInsideWorkersAreTheSerialErrors) {
    Graph g;
    build_numbered_graph(g, 3000);
    const char* queries[] = {
        // Division by zero at one node deep inside the seeds.
        "MATCH (n)-->(m) WHERE n.x >= 0 RETURN n.x / (n.x - 2200) AS q",
        // Type errors on every row, and on rows of a later chunk only.
        "MATCH (n) WHERE n.x + true > 0 RETURN n",
        "MATCH (n) WHERE n.x > 10 AND (CASE WHEN n.x > 2500 THEN 'a' ELSE 1 END) + 1 > 0 RETURN n.x",
        // Two different failures: the serial run meets the one of the earlier node first.
        "MATCH (n) WHERE n.x > 0 RETURN CASE WHEN n.x = 2900 THEN 1 / 0 WHEN n.x = 100 THEN n.x + true "
        "ELSE 0 END AS v",
        // The failing row lies beyond what LIMIT needs: the serial run succeeds.
        "MATCH (n) WHERE n.x >= 0 WITH n LIMIT 3 RETURN 10 / (n.x - 2000) AS q",
        "MATCH (n) WHERE n.x >= 0 RETURN 10 / (n.x - 2000) AS q LIMIT 3",
        // Aggregation over a failing chain (the projection keeps it from the expand-aggregation kernel).
        "MATCH (n)-[:R]->(m) WHERE m.x > -1 WITH m.x AS x RETURN sum(1 / (x - 1500)) AS s",
    };
    for (const char* q : queries) {
        Pair p = run_both(q, g);
        EXPECT_TRUE(p.went_parallel) << q << "\n" << plan_dump(plan_of(q, g));
        EXPECT_EQ(p.serial, p.parallel) << q;
    }
    // A failed run leaves nothing behind: the next statement goes parallel again.
    Pair next = run_both("MATCH (n)-[:R]->(m) WHERE n.x % 2 = 0 WITH m RETURN count(*) AS c", g);
    EXPECT_TRUE(next.went_parallel);
    ASSERT_TRUE(next.parallel.ok);
    EXPECT_EQ(next.parallel.rows, std::vector<std::string>{"1500"});
}

// A deadline that passes while the chunks run ends the statement with the time-out, not a rerun: chunks that
// hand on rows and chunks that aggregate their own rows alike.
TEST(PipelineErrorTest, AnExpiredDeadlineStopsTheWorkers) {
    struct Case {
        const char* query;
        std::size_t rows_after;
        bool chunks_aggregate;
    };
    const Case cases[] = {
        {"MATCH (n)-->(m) WHERE n.x >= 0 RETURN n.x, m.x", 4000, false},
        {"MATCH (n)-[*1..3]->(m) WHERE n.x >= 0 RETURN m.x % 7 AS k, count(*) AS c", 7, true},
    };
    Graph g;
    build_numbered_graph(g, 2000);
    for (const Case& c : cases) {
        Plan plan = plan_of(c.query, g);
        ScopedPipelineTuning tuning(parallel_tuning(50));
        install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
        const std::uint64_t before = parallel_pipeline_runs();
        Ordered timed_out = run(plan, g);
        clear_query_deadline();
        EXPECT_GT(parallel_pipeline_runs(), before) << c.query;
        EXPECT_FALSE(timed_out.ok) << c.query;
        EXPECT_NE(timed_out.error.find(kQueryTimeoutMessage), std::string::npos) << timed_out;
        EXPECT_EQ(pipelines_in_flight(), 0u);
        EXPECT_FALSE(small_pipeline_busy());
        // Workers put their own deadline back: the same plan now runs to its end.
        const std::uint64_t aggregated = parallel_pipeline_aggregated_chunks();
        Ordered after = run(plan, g);
        ASSERT_TRUE(after.ok) << after;
        EXPECT_EQ(after.rows.size(), c.rows_after) << c.query;
        EXPECT_EQ(parallel_pipeline_aggregated_chunks() > aggregated, c.chunks_aggregate) << c.query;
    }
}

TEST(PipelineLimitTest, LimitStopsTheRunEarly) {
    Graph g;
    build_numbered_graph(g, 20000);
    PipelineTuning t = parallel_tuning(100);
    t.threads = 4;
    ScopedPipelineTuning tuning(t);
    struct Case {
        const char* query;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"MATCH (n) WHERE n.x >= 0 RETURN n.x AS x LIMIT 3", {"0", "1", "2"}},
        {"MATCH (n)-[:R]->(m) WHERE n.x % 2 = 1 RETURN m.x AS x LIMIT 2", {"2", "4"}},
        {"MATCH (n) WHERE n.x >= 0 RETURN n.x AS x LIMIT 0", {}},
    };
    for (const Case& c : cases) {
        Plan plan = plan_of(c.query, g);
        const std::uint64_t chunks = parallel_pipeline_chunks();
        const std::uint64_t runs = parallel_pipeline_runs();
        Ordered out = run(plan, g);
        ASSERT_TRUE(out.ok) << c.query << ": " << out;
        EXPECT_EQ(out.rows, c.rows) << c.query;
        EXPECT_EQ(parallel_pipeline_runs(), runs + 1) << c.query << "\n" << plan_dump(plan);
        // At most the 4 x 4 chunks the pool may run ahead of the reader, out of 200.
        EXPECT_LE(parallel_pipeline_chunks() - chunks, 16u) << c.query;
    }
}

// Under an ORDER BY that only a LIMIT reads, each chunk hands on only its first rows in that order. Keys of
// mixed kinds with many ties (whose order among equals must stay the serial one), a list key (no bounded
// order: the chunk sorts all its rows), SKIP, LIMIT 0, keys that fail to evaluate, and an ORDER BY the
// chunks must not take (a random key, rows reaching it through DISTINCT) answer as the serial run.
TEST(PipelineLimitTest, OrderedLimitsKeepEachChunksFirstRows) {
    struct Case {
        const char* query;
        bool chunks_order;
    };
    const Case cases[] = {
        {"MATCH (n) WHERE n.k IS NOT NULL RETURN id(n) AS i, n.k AS k ORDER BY n.k LIMIT 9", true},
        {"MATCH (n:A) WHERE n.j <> 1 RETURN n.k, id(n) ORDER BY n.k DESC, n.j SKIP 3 LIMIT 7", true},
        {"MATCH (n)-[r]->(m) WHERE m.k <> 2 RETURN id(n), id(m) ORDER BY m.j, n.k LIMIT 12", true},
        {"MATCH (n)-[r]-(m:B) WHERE n.k > -5 RETURN id(r) ORDER BY r.w, m.k + 1 DESC LIMIT 15", true},
        {"MATCH (n) WHERE n.k < 3 RETURN id(n) ORDER BY n.j / 0 LIMIT 4", true},
        // LIMIT 0 pulls no row, so no chunk runs at all.
        {"MATCH (n) WHERE n.j IS NOT NULL RETURN id(n) AS i ORDER BY n.j LIMIT 0", false},
        {"MATCH (n) WHERE n.j IS NOT NULL RETURN id(n) AS i ORDER BY rand() < 2, n.j LIMIT 5", false},
        {"MATCH (n)-[r]->(m) WHERE n.k <> 0 WITH DISTINCT m ORDER BY m.k LIMIT 5 RETURN id(m)", false},
    };
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 400, 900);
        for (const Case& c : cases) {
            const std::uint64_t chunk = seed == 1 ? 5 : 60;  // chunks with fewer rows than the limit, and more
            const std::uint64_t before = parallel_pipeline_ordered_chunks();
            Pair p = run_both(c.query, g, chunk);
            EXPECT_TRUE(p.went_parallel) << c.query << "\n" << plan_dump(plan_of(c.query, g));
            EXPECT_EQ(parallel_pipeline_ordered_chunks() > before, c.chunks_order)
                << c.query << "\n" << plan_dump(plan_of(c.query, g));
            EXPECT_EQ(p.serial, p.parallel) << c.query << " (seed " << seed << ")";
            if (std::string_view(c.query).find("LIMIT 0") == std::string_view::npos) {
                EXPECT_FALSE(p.serial.rows.empty()) << c.query;
            }
        }
    }
}

// An aggregation right above the chain aggregates in the chunks, and the statement's thread merges the
// chunks' tables in chunk order. Keys and arguments of mixed kinds (null, lists, strings, booleans, 1 vs 1.0
// and 0 vs 0.0, which compare equal and display apart), extremes with ties, count(DISTINCT x), integer
// sums whose partial totals overflow while the whole does or does not, arguments that fail on some rows,
// float sums (which cannot merge exactly and run serially), stDev, the percentiles, collect and the
// DISTINCT forms, and ORDER BY / LIMIT / WITH above the aggregation give the serial rows in the serial order, in chunks of one start node, of a few and of many.
TEST(PipelineAggregationTest, ChunkTablesMergeIntoTheSerialGroups) {
    struct Case {
        const char* query;
        bool chunks_aggregate;
        bool serial_streams = true;  // false: a kernel answers the serial run
    };
    const Case cases[] = {
        {"MATCH (a)-[:T*1..2]->(b) RETURN b.k AS k, count(*) AS c, count(a.j) AS cj, min(a.k) AS lo, "
         "max(a.k) AS hi, min(a.j) AS jl",
         true},
        {"MATCH (a:A)-[*1..3]-(b) WHERE a.j <> 1 RETURN count(*) AS c, min(b.k) AS lo, max(b.j) AS hi, "
         "avg(id(a)) AS m, sum(id(b)) AS s",
         true},
        {"MATCH (a)-[r]->(b)-[:U*1..2]-(c) RETURN [a.k, c.j] AS k, count(DISTINCT b.k) AS d, count(DISTINCT c) AS dc, "
         "sum(id(c) % 5) AS s",
         true},
        {"MATCH (a)-[:T|U*2..2]->(b) RETURN b.j AS j, a.k AS k, toString(count(*)) + '/' + toString(max(id(b))) AS t",
         true},
        // Partial totals past the 64-bit bounds that come back within them, and a total that stays past them.
        {"MATCH (a)-[*1..2]->(b) RETURN b.k AS k, sum(CASE WHEN id(a) % 2 = 0 THEN 9223372036854775807 "
         "ELSE -9223372036854775807 END) AS s",
         true},
        {"MATCH (a)-[*1..2]->(b) RETURN a.j AS j, sum(9223372036854775807) AS s", true},
        // Arguments that fail on some rows: the serial error, whichever chunk meets it.
        {"MATCH (a)-[*1..2]->(b) RETURN b.j AS j, max(a.k * 2) AS m", true},
        {"MATCH (a)-[*1..2]->(b) RETURN b.j AS j, sum(a.k) AS s", true},
        {"MATCH (a)-[*1..2]->(b) RETURN count(*) AS c, sum(1 / (id(b) - 300)) AS s", true},
        // Float totals: the chunks start, then the run goes serial.
        {"MATCH (a)-[*1..2]->(b) RETURN a.j AS j, sum(id(b) / 3.0) AS s, avg(b.k) AS v", true},
        // 1e16 + 1 + 1 is 1e16 added in row order, not 1e16 + 2; integers before floats in one group.
        {"MATCH (a)-[*1..2]->(b) RETURN b.j AS j, sum(CASE WHEN id(a) % 50 = 0 THEN 1e16 ELSE 1.0 END) AS s, "
         "avg(CASE WHEN id(a) < 200 THEN 1 ELSE 0.5 END) AS v",
         true},
        {"MATCH (a)-[*1..2]-(b) RETURN b.k AS k, count(*) AS c ORDER BY c DESC, k LIMIT 4", true},
        {"MATCH (a)-[:T*1..3]->(b) WITH b.j AS j, count(*) AS c WHERE c > 3 RETURN j, c SKIP 1", true},
        // Aggregates that keep their values (in row order, DISTINCT ones once) merge in chunk order too.
        {"MATCH (a)-[*1..2]->(b) RETURN b.k AS k, collect(id(a)) AS ids, collect(DISTINCT a.j) AS js", true},
        {"MATCH (a)-[*1..2]->(b) RETURN b.k AS k, sum(DISTINCT id(a)) AS s, avg(DISTINCT id(b) % 7) AS v, "
         "min(DISTINCT a.k) AS lo, stDev(DISTINCT id(a) % 11) AS d",
         true},
        // stDev and the percentiles keep the floats of their values; values of other kinds fail alike.
        {"MATCH (a)-[*1..2]->(b) RETURN b.j AS j, stDev(id(a)) AS d, stDevP(id(a) / 7.0) AS p, "
         "percentileCont(id(a), 0.4) AS pc, percentileDisc(id(a) % 13, 0.5) AS pd",
         true},
        {"MATCH (a)-[*1..2]->(b) RETURN b.k AS k, stDev(a.k) AS d, percentileDisc(a.k, 0.9) AS pd", true},
        // The percentile is read from the group's first row; out of range it fails.
        {"MATCH (a)-[*1..2]->(b) RETURN b.j AS j, percentileCont(id(a), (id(b) % 10) / 10.0) AS pc", true},
        {"MATCH (a)-[*1..2]->(b) RETURN count(*) AS c, percentileCont(id(a), 1.5) AS pc", true},
        {"MATCH (a)-[*1..2]->(b) RETURN b.k AS k, apoc.agg.median(id(a)) AS m, apoc.agg.nth(id(a), 2) AS n, "
         "apoc.agg.statistics(id(b) % 9) AS st, 2 * stDev(id(a)) + count(*) AS e",
         true},
        {"MATCH (a)-[*1..2]->(b) RETURN a.j AS j, sum(CASE WHEN b.k > 0 THEN 1 ELSE 0 END) AS pos, "
         "max(CASE b.j WHEN 'a' THEN id(b) END) AS m",
         true},
        // One hop with a computed key or argument: evaluated in the chunks rather than by the kernel of one
        // hop, which reads keys and arguments straight from the graph; the kernel leaves the serial run, whose
        // loop could not go to the pool, to the rows too.
        {"MATCH (a:A)-[:T]->(b) RETURN toUpper(toStringOrNull(b.k)) AS k, sum(CASE WHEN a.k > 0 THEN 1 ELSE 0 END) AS s",
         true},
        {"MATCH (a)<-[r]-(b) RETURN b.j AS j, max(id(r) % 17) AS m, avg(CASE a.k WHEN 1 THEN 3 END) AS v", true},
        // DISTINCT sums, averages and lists, and a pattern predicate, over hops the kernel would run on one
        // thread: the chunks aggregate them.
        {"MATCH (a)<-[r]-(b) RETURN b.j AS j, sum(DISTINCT a.k) AS s, avg(DISTINCT b.k) AS v, collect(DISTINCT a.j) AS l",
         true},
        {"MATCH (a:A)-[:T]->(b)-->(c) WHERE NOT (c)-->(a) RETURN a.j AS j, count(DISTINCT c.k) AS d, count(*) AS c",
         true},
        // An aggregate that reads two values per row stays on the statement's thread.
        {"MATCH (a)-[*1..2]->(b) RETURN b.k AS k, apoc.agg.maxItems(id(a), a.k) AS mi", false},
    };
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 400, 700);
        for (const Case& c : cases) {
            for (const std::uint64_t chunk : {1, 5, 60}) {
                const std::uint64_t before = parallel_pipeline_aggregated_chunks();
                const std::uint64_t streamed = aggregation_streamed_answers();
                Pair p = run_both(c.query, g, chunk);
                EXPECT_TRUE(p.went_parallel) << c.query << "\n" << plan_dump(plan_of(c.query, g));
                EXPECT_EQ(parallel_pipeline_aggregated_chunks() > before, c.chunks_aggregate)
                    << c.query << "\n" << plan_dump(plan_of(c.query, g));
                EXPECT_EQ(p.serial, p.parallel) << c.query << " (seed " << seed << ", chunk " << chunk << ")";
                // The serial run streams too when the chunks can aggregate: one answer counted per run.
                if (c.chunks_aggregate) {
                    EXPECT_EQ(aggregation_streamed_answers() - streamed, c.serial_streams ? 2u : 1u) << c.query;
                }
            }
        }
    }
}

// A second aggregation over groups whose keys are functions of the start node alone: the chunks finish the
// groups as their start nodes go by and aggregate them further at once. Keys that two start nodes share
// (their hashes meet) send the run back to whole groups; failures back to the serial run. The
// expand-aggregation kernel, which would take the first stage of some of these (arguments it runs
// compiled), is off: the rows here are the pool's.
TEST(PipelineAggregationTest, GroupsOfStartNodesFinishAsTheStartNodesGoBy) {
    struct KernelOff {
        KernelOff() { set_expand_aggregation(false); }
        ~KernelOff() { set_expand_aggregation(true); }
    } kernel_off;
    struct Case {
        const char* query;
        bool anchored;
    };
    const Case cases[] = {
        {"MATCH (a)-[r]->(b) WITH a, count(*) AS n, sum(id(b)) AS s WHERE n > 1 "
         "RETURN a.k AS k, sum(s) AS x, count(*) AS c, collect(n) AS ns",
         true},
        {"MATCH (a:A)<-[r:T]-(b) WITH id(a) AS i, stDev(CASE WHEN r.w IS NULL THEN id(r) ELSE id(b) END) AS d, percentileDisc(id(b) % 13, 0.5) AS p, "
         "max(id(b)) - min(id(b)) AS w RETURN count(*) AS g, sum(d) AS sd, sum(p) AS sp, sum(w) AS sw",
         true},
        {"MATCH (a)-[r]-(b) WITH a, a.k AS k, collect(id(b)) AS l, avg(id(r) % 7) AS v "
         "RETURN k, count(*) AS c, sum(size(l)) AS s, min(v) AS lo",
         true},
        {"MATCH (a:A)-[:T|U]->(b) WITH id(a) * 2 + 1 AS k, avg(id(b)) AS v, count(DISTINCT b.k) AS d WHERE d > 0 "
         "RETURN k % 3 AS m, sum(v) AS s, max(d) AS top ORDER BY m",
         true},
        {"MATCH (a:B)-[:T]->(b)-[:U]->(c) WITH a, count(DISTINCT c) AS n, sum(CASE WHEN c.k > 0 THEN 1 END) AS p "
         "RETURN n, count(*) AS c, sum(p) AS s ORDER BY n",
         true},
        // Rows counted at the last hop, not made.
        {"MATCH (a:B)<-[:U]-(b)<--(c) WHERE b.k <> 1 WITH a, count(*) AS n, sum(CASE WHEN b.j THEN 1 END) AS m "
         "RETURN n, count(*) AS c, sum(m) AS s ORDER BY n",
         true},
        // Start nodes that share their key: one group each key, as the serial run makes them.
        {"MATCH (a)-[r]-(b) WITH a.k AS k, min(b.j) AS lo, max(b.j) AS hi RETURN count(*) AS g, collect(lo) AS l, "
         "collect(hi) AS h",
         false},
        {"MATCH (a)-->(b) WITH a.j AS j, count(*) AS n RETURN sum(n) AS s, collect(j) AS js", false},
        // Values some groups cannot sum: the serial error.
        {"MATCH (a)-->(b) WITH a, sum(CASE WHEN b.j = true THEN b.k ELSE 0 END) AS s RETURN count(*) AS c, sum(s) AS t",
         false},
        {"MATCH (a)-->(b) WITH a, count(*) AS n RETURN sum(1 / (n - 1)) AS t", false},
        // Keys of the far node, and a third stage above the second.
        {"MATCH (a)-->(b) WITH b, count(*) AS n RETURN sum(n) AS s, count(*) AS c", false},
        {"MATCH (a)<--(b) WITH a, count(*) AS n WITH n, count(*) AS c RETURN sum(n * c) AS x, count(*) AS g", false},
    };
    auto check = [&](Graph& g, std::uint64_t chunk, const std::string& where) {
        for (const Case& c : cases) {
            const std::uint64_t before = parallel_pipeline_anchored_runs();
            Pair p = run_both(c.query, g, chunk);
            EXPECT_TRUE(p.went_parallel) << c.query << "\n" << plan_dump(plan_of(c.query, g));
            EXPECT_EQ(parallel_pipeline_anchored_runs() > before, c.anchored) << c.query << where;
            EXPECT_EQ(p.serial, p.parallel) << c.query << where;
        }
    };
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 400, 700);
        for (const std::uint64_t chunk : {1, 5, 60})
            check(g, chunk, " (seed " + std::to_string(seed) + ", chunk " + std::to_string(chunk) + ")");
    }
    // Chunks of more start nodes than the groups finished at a time.
    Graph g;
    query_diff::build_random_graph(g, 4, 3000, 6000);
    for (const std::uint64_t chunk : {700, 3000}) check(g, chunk, " (large, chunk " + std::to_string(chunk) + ")");
    // Keys that start nodes share only across batches of finished groups or across chunks: their hashes
    // tell, and the run is answered over whole groups.
    const char* far_repeats =
        "MATCH (a)-[r]->(b) WITH id(a) % 2000 AS k, count(*) AS n RETURN count(*) AS g, sum(n) AS s, max(n) AS m";
    for (const std::uint64_t chunk : {700, 3000}) {
        const std::uint64_t before = parallel_pipeline_anchored_runs();
        Pair p = run_both(far_repeats, g, chunk);
        EXPECT_TRUE(p.went_parallel);
        EXPECT_EQ(parallel_pipeline_anchored_runs(), before) << chunk;
        EXPECT_EQ(p.serial, p.parallel) << chunk;
    }
}

// A further aggregation over the groups of a lower one that the expand-aggregation kernel answers: the kernel
// keeps its groups, and each chunk makes the rows of its own range of them as it reads them. The answer is
// the serial run's, order, errors of the groups' items and of the further aggregation included.
TEST(PipelineAggregationTest, ChunksMakeTheRowsOfKeptGroups) {
    struct Case {
        const char* query;
        // Whether the chunks make the rows of kept groups; none where that depends on the graph (an
        // aggregate that fails while the kernel reads the rows leaves the aggregation to the row path).
        std::optional<bool> from_groups;
    };
    const Case cases[] = {
        {"MATCH (a)<-[r]-(b) WITH a, count(*) AS n WHERE n > 1 RETURN a.k AS k, avg(n) AS x ORDER BY k", true},
        {"MATCH (a)-[r]->(b) WITH a.j AS k, max(b.j) AS hi, min(b.j) AS lo RETURN count(*) AS g, collect(hi) AS h, "
         "collect(lo) AS l",
         true},
        {"MATCH (a)-[r]-(b) WITH a, collect(b.k) AS l, count(*) AS n RETURN size(l) AS s, count(*) AS c, sum(n) AS t "
         "ORDER BY c DESC, s LIMIT 3",
         true},
        {"MATCH (a:A)-[:T]->(b) WITH a, sum(b.k) AS s RETURN count(*) AS c, sum(s) AS t", std::nullopt},
        // Items some groups cannot finish (texts and lists less texts), and a further sum some cannot take.
        {"MATCH (a)-[r]->(b) WITH a, max(b.k) - min(b.k) AS x RETURN count(*) AS g, sum(x) AS t", std::nullopt},
        {"MATCH (a)-[r]->(b) WITH a, min(b.k) AS m RETURN sum(m) AS s", true},
        // Three stages: the middle one takes the lowest one's groups.
        {"MATCH (a)<-[r]-(b) WITH a, count(*) AS n WITH n, count(*) AS c RETURN sum(n * c) AS x, count(*) AS g", true},
        // A lower aggregation the chunks of a parallel run answer hands on rows.
        {"MATCH (a)-[r]->(b) WITH a, sum(DISTINCT b.k) AS s RETURN count(*) AS c, collect(s) AS l", false},
    };
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 400, 700);
        for (const Case& c : cases) {
            for (const std::uint64_t chunk : {1, 5, 60}) {
                const std::uint64_t before = parallel_pipeline_group_slice_chunks();
                Pair p = run_both(c.query, g, chunk);
                if (c.from_groups) {
                    EXPECT_EQ(parallel_pipeline_group_slice_chunks() > before, *c.from_groups)
                        << c.query << "\n" << plan_dump(plan_of(c.query, g));
                }
                EXPECT_EQ(p.serial, p.parallel) << c.query << " (seed " << seed << ", chunk " << chunk << ")";
            }
        }
    }
}

// ---- statement state on the workers ----

TEST(PipelineStateTest, WorkersSeeTheStatementParametersClockAndPathMode) {
    Graph g;
    build_numbered_graph(g, 4000);
    ScopedPipelineTuning tuning(parallel_tuning(64));

    QueryParameters params;
    params.emplace("lo", Value::integer(3990));
    set_query_parameters(params);
    Pair with_params = run_both("MATCH (n) WHERE n.x >= $lo RETURN n.x AS x", g);
    EXPECT_TRUE(with_params.went_parallel);
    ASSERT_TRUE(with_params.parallel.ok) << with_params.parallel;
    EXPECT_EQ(with_params.parallel.rows.size(), 10u);
    EXPECT_EQ(with_params.serial, with_params.parallel);
    clear_query_parameters();

    // Every worker reads the one statement instant.
    statement_clock_reset();
    Pair clock = run_both("MATCH (n) WHERE n.x >= 0 WITH datetime() AS t RETURN count(DISTINCT t) AS c", g);
    EXPECT_TRUE(clock.went_parallel);
    EXPECT_EQ(clock.parallel.rows, std::vector<std::string>{"1"});
    statement_clock_reset();

    // Path modes reach the variable-length expansions run on workers.
    for (std::uint8_t mode : {0, 1, 2}) {
        set_query_path_mode(mode);
        Pair paths = run_both(std::string("MATCH ") + (mode == 1 ? "WALK " : mode == 2 ? "ACYCLIC " : "") +
                                  "(n:L)-[*1..3]-(m) WHERE n.x < 400 RETURN n.x AS a, m.x AS b",
                              g);
        EXPECT_TRUE(paths.went_parallel);
        EXPECT_EQ(paths.serial, paths.parallel) << int(mode);
    }
    set_query_path_mode(0);
    // Workers leave no parameters behind on their threads; this thread got its own back.
    EXPECT_TRUE(current_query_parameters().empty());
}

TEST(PipelineStateTest, ConcurrentStatementsEachGetTheirOwnRows) {
    Graph g;
    build_numbered_graph(g, 3000);
    ScopedPipelineTuning tuning(parallel_tuning(64));
    Plan plan = plan_of("MATCH (n)-[:S]->(m) WHERE n.x % 5 = $r RETURN n.x AS a, m.x AS b", g);
    std::vector<Ordered> expected(4);
    for (int r = 0; r < 4; ++r) {
        QueryParameters params;
        params.emplace("r", Value::integer(r));
        set_query_parameters(params);
        expected[static_cast<std::size_t>(r)] = run(plan, g);
    }
    clear_query_parameters();
    std::vector<Ordered> got(4);
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&, r] {
            QueryParameters params;
            params.emplace("r", Value::integer(r));
            set_query_parameters(params);
            for (int i = 0; i < 3; ++i) got[static_cast<std::size_t>(r)] = run(plan, g);
            clear_query_parameters();
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(got[r], expected[r]);
    EXPECT_EQ(pipelines_in_flight(), 0u);
    EXPECT_FALSE(small_pipeline_busy());
}

}  // namespace
}  // namespace pelmanor
