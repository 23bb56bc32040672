// The Filter operator with compiled predicates on and off: random WHERE expressions over rows that bind
// nodes, relationships and values of every kind must keep the same rows or fail with the same error.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/query_state.h"
#include "cypher/operators/filter.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/pipeline_par.h"
#include "query_diff_match.h"
#include "random_expr_util.h"

namespace pelmanor {
namespace {

class CompiledScope {
  public:
    explicit CompiledScope(bool on) { set_compiled_predicates(on); }
    ~CompiledScope() { set_compiled_predicates(true); }
};

// The query run with the tree walk and compiled, each under its own pipeline settings; none when the text
// does not parse or plan (the random generator writes a few such texts).
struct TwoRuns {
    query_diff::RunOutcome walked;
    query_diff::RunOutcome compiled;
};
std::optional<TwoRuns> walked_and_compiled(const std::string& q, Graph& g, const PipelineTuning& walked_tuning = {},
                                           const PipelineTuning& compiled_tuning = {}) {
    TwoRuns out;
    {
        ScopedPipelineTuning tuning(walked_tuning);
        CompiledScope off(false);
        out.walked = query_diff::run_query(q, g);
    }
    {
        ScopedPipelineTuning tuning(compiled_tuning);
        out.compiled = query_diff::run_query(q, g);
    }
    if (out.walked.error.starts_with("parse: ") || out.walked.error.starts_with("plan: ")) return std::nullopt;
    return out;
}

// The WHERE of a MATCH that follows UNWINDs is planned as a Filter over a cartesian product, which nothing
// fuses: the predicate sees nodes, a relationship, scalars, NaN, lists and maps in x and y, and a map in mp.
std::string query_with(const std::string& where) {
    return "UNWIND [null, 1, -2, 2.5, 0.0 / 0.0, 'a', 'ab', true, [1, null], {k: 'a'}] AS x "
           "UNWIND [null, 0, 3, 'b', false, []] AS y UNWIND [{k: 'a', j: 1}] AS mp "
           "MATCH (n)-[r]->(m) WHERE " +
           where + " RETURN id(n), id(r), id(m), x, y";
}

// A variant where m is a value rather than a node, so property reads and comparisons meet other kinds.
std::string query_with_value_m(const std::string& where) {
    return "UNWIND [null, 1, 'a', [2], {k: 1}] AS m UNWIND [2.0, 'a'] AS x UNWIND [x, 'ab'] AS y "
           "UNWIND [{k: 'b'}, null] AS mp MATCH (n)-[r]->(z) WHERE " +
           where + " RETURN id(n), id(r), m, x, y";
}

TEST(FilterCompiledDiff, RandomPredicatesAgreeWithTheTreeWalk) {
    query_diff::RandomExprParams params;
    query_diff::RandomExpr gen(31);
    int failing = 0, compared = 0;
    const std::uint64_t compiled_before = filter_compiled_rows();
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 6 + static_cast<int>(seed % 5), 4 + static_cast<int>(seed % 4));
        for (int i = 0; i < 30; ++i) {
            const std::string where = gen.expr(1 + i % 4);
            auto parsed = parse_expression(where);
            if (!parsed) continue;  // e.g. `(n - [1])`, which reads as a pattern
            for (const std::string& q : {query_with(where), query_with_value_m(where)}) {
                const auto runs = walked_and_compiled(q, g);
                if (!runs) continue;
                ++compared;
                if (!runs->walked.ok) ++failing;
                EXPECT_TRUE(query_diff::compare_runs(runs->walked, runs->compiled)) << q;
            }
        }
    }
    // The comparison means something only when many rows were tested compiled, and some runs failed.
    EXPECT_GT(filter_compiled_rows() - compiled_before, 10000u);
    EXPECT_GT(compared, 400);
    EXPECT_GT(failing, 20);
}

// A Filter right over a node scan tests the nodes itself. Random predicates on the scanned node must give
// the rows and errors of the tree walk, and of the filter of a WITH, which tests rows the scan built.
TEST(FilterCompiledDiff, ScanFilterAgreesWithRowFilters) {
    query_diff::RandomExprParams params;
    query_diff::RandomExpr gen(77, {"n"});
    int compared = 0, failing = 0;
    const std::uint64_t compiled_before = filter_compiled_rows();
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed * 13, 20 + static_cast<int>(seed * 7), 5);
        for (int i = 0; i < 40; ++i) {
            const std::string where = gen.expr(1 + i % 4);
            if (!parse_expression(where)) continue;
            const std::string scanned = "MATCH (n) WHERE " + where + " RETURN id(n), n.k";
            const auto runs = walked_and_compiled(scanned, g);
            if (!runs) continue;
            query_diff::RunOutcome via_with;
            {
                CompiledScope off(false);
                via_with = query_diff::run_query("MATCH (n) WITH n WHERE " + where + " RETURN id(n), n.k", g);
            }
            ++compared;
            if (!runs->walked.ok) ++failing;
            EXPECT_TRUE(query_diff::compare_runs(runs->walked, runs->compiled)) << scanned;
            EXPECT_TRUE(query_diff::compare_runs(via_with, runs->compiled)) << scanned;
        }
    }
    EXPECT_GT(filter_compiled_rows() - compiled_before, 2000u);
    EXPECT_GT(compared, 200);
    EXPECT_GT(failing, 10);
}

// The same Filters over a scan cut into small chunks on the pool, compiled, against one thread walking the
// tree: the same rows, or the same error (a failing chunk makes the run repeat serially).
TEST(FilterCompiledDiff, ParallelScanFiltersAgreeWithTheSerialTreeWalk) {
    query_diff::RandomExprParams params;
    query_diff::RandomExpr gen(91, {"n"});
    Graph g;
    query_diff::build_random_graph(g, 5, 300, 40);
    PipelineTuning serial;
    serial.enabled = false;
    PipelineTuning parallel;
    parallel.min_seeds = 1;
    parallel.threads = 8;
    parallel.chunk_seeds = 13;
    const std::uint64_t runs_before = parallel_pipeline_runs();
    int compared = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string where = gen.expr(1 + i % 4);
        if (!parse_expression(where)) continue;
        const std::string q = "MATCH (n) WHERE " + where + " RETURN id(n), n.k";
        const auto runs = walked_and_compiled(q, g, serial, parallel);
        if (!runs) continue;
        ++compared;
        EXPECT_TRUE(query_diff::compare_runs(runs->walked, runs->compiled)) << q;
    }
    EXPECT_GT(compared, 40);
    EXPECT_GT(parallel_pipeline_runs() - runs_before, 20u);
}

// Rows cut off by a LIMIT above the Filter never reach the predicate, compiled or not: a failure on a later
// row does not surface, and an earlier one does.
TEST(FilterCompiledDiff, ErrorsSurfaceAtTheSameRow) {
    Graph g;
    for (int i = 0; i < 6; ++i) {
        PropertyValue::Map props;
        props.emplace("k", i < 3 ? PropertyValue(std::int64_t{i}) : PropertyValue(std::string("s")));
        ASSERT_TRUE(g.create_node({}, props));
    }
    const std::vector<std::string> queries = {
        "MATCH (n) WHERE n.k - 1 >= 0 RETURN id(n) LIMIT 2",  // the two passing rows come first
        "MATCH (n) WHERE n.k - 1 >= 0 RETURN id(n)",          // 's' - 1 fails
        "MATCH (n) WHERE n.k - 1 >= 0 RETURN id(n) LIMIT 3",
        "MATCH (n) WHERE n.k / 0 = 0 RETURN id(n)",           // integer division by zero
        "MATCH (n) WHERE n.k = 1 OR n.k - 1 > 0 RETURN id(n) LIMIT 2",
    };
    for (const std::string& q : queries) {
        const auto runs = walked_and_compiled(q, g);
        ASSERT_TRUE(runs) << q;
        EXPECT_TRUE(query_diff::compare_runs(runs->walked, runs->compiled)) << q;
    }
    const auto first = query_diff::run_query(queries[0], g);
    EXPECT_TRUE(first.ok) << first.error;
    EXPECT_FALSE(query_diff::run_query(queries[1], g).ok);
}

// A scan whose filter drops every node hands no row out for the driver to check the deadline at: the
// filter checks it itself, every 4096 nodes tested.
TEST(FilterCompiledDiff, ScanFilterStopsAtTheDeadlineWithoutPassingRows) {
    Graph g;
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(g.create_node({}, {{"k", PropertyValue(std::int64_t{i})}}));
    const std::string q = "MATCH (n) WHERE n.k < 0 RETURN n";
    EXPECT_TRUE(query_diff::run_query(q, g).ok);
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    const auto late = query_diff::run_query(q, g);
    clear_query_deadline();
    EXPECT_EQ(late.error, "runtime error: query timed out (exceeded PELMANOR_QUERY_TIMEOUT)");
}

}  // namespace
}  // namespace pelmanor
