// A node filter decides the nodes of a compiled predicate on the worker pool ahead of its walk. Its answer
// must be the walk's: the same ids kept in the same order, and, where the predicate fails on some node,
// the same error as the first failing node in list order gives, whichever pieces the pool ran first.
// Compared three ways: tree walk on one thread, compiled on one thread, compiled on the pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/eval/expr_program.h"
#include "cypher/eval/property_column.h"
#include "cypher/operators/node_filter.h"
#include "cypher/parser/parser.h"
#include "cypher/plan/pipeline_par.h"
#include "query_diff_util.h"
#include "random_expr_util.h"

namespace pelmanor {
namespace {

class CompiledScope {
  public:
    explicit CompiledScope(bool on) { set_compiled_predicates(on); }
    ~CompiledScope() { set_compiled_predicates(true); }
};

// The kept ids as text, or the error.
std::string filtered(const Expr& predicate, const Graph& g, const Frame& frame, const std::vector<NodeId>& ids,
                     bool compiled, const PipelineTuning& tuning) {
    ScopedPipelineTuning scope(tuning);
    CompiledScope compiled_scope(compiled);
    CompiledPredicate p(predicate);
    std::vector<NodeId> kept = ids;
    auto ok = filter_node_ids(kept, 0, p, g, frame);
    if (!ok) return "error: " + ok.error().to_string();
    std::string out;
    for (NodeId id : kept) out += std::to_string(id) + " ";
    return out;
}

struct Ways {
    std::string walked, compiled, pooled;
};

Ways three_ways(const std::string& text, const Graph& g, const Frame& frame, const std::vector<NodeId>& ids) {
    auto e = parse_expression(text);
    EXPECT_TRUE(e) << text;
    if (!e) return {};
    PipelineTuning serial;
    serial.enabled = false;
    PipelineTuning eager;
    eager.min_seeds = 1;
    return Ways{filtered(*e, g, frame, ids, false, serial), filtered(*e, g, frame, ids, true, serial),
                filtered(*e, g, frame, ids, true, eager)};
}

Frame node_frame() {
    Frame f;
    frame_add_variable(f, "n", VarKind::Node);
    return f;
}

// Nodes 0..n-1 with k the index (an integer, every seventh a string) and name 'P<index>' (every fifth
// absent), walked in a shuffled order so that pieces of the list are not in id order.
TEST(NodeFilterPool, FunctionPredicatesAgreeWithTheWalk) {
    Graph g;
    const int n = 5000;
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        props.emplace("k", i % 7 == 3 ? PropertyValue(std::string("s") + std::to_string(i))
                                      : PropertyValue(std::int64_t{i}));
        if (i % 5 != 0) props.emplace("name", PropertyValue("P" + std::to_string(i)));
        ASSERT_TRUE(g.create_node({}, props));
    }
    std::vector<NodeId> ids = g.node_ids();
    std::mt19937_64 rng(3);
    std::shuffle(ids.begin(), ids.end(), rng);
    const Frame frame = node_frame();
    const std::vector<std::string> cases = {
        "lower(n.name) STARTS WITH 'p1'",
        "toUpper(n.name) ENDS WITH '7' OR n.k < 10",
        "size(n.name) = 3",
        "coalesce(n.name, 'none') = 'none'",
        "toInteger(substring(n.name, 1)) % 3 = 0",
        "sqrt(toFloat(n.k)) > 40.5",                 // strings give null, not an error
        "abs(n.k) > 4990",                          // fails on the first string k in list order
        "n.k > 4990 AND abs(n.k) > 0",              // fails only where the first conjunct is not false
        "lower(n.k) STARTS WITH 's1'",              // fails on the first integer k
        "isNaN(toFloat(n.k) / 0.0)",
        "n.name IS NULL OR left(n.name, 2) = 'P4'",
    };
    int failed = 0;
    for (const std::string& text : cases) {
        auto e = parse_expression(text);
        ASSERT_TRUE(e) << text;
        auto program = try_compile_expr(*e, frame);
        ASSERT_TRUE(program) << text;
        EXPECT_TRUE(expr_program_runs_on_workers(*program)) << text;
        const Ways w = three_ways(text, g, frame, ids);
        EXPECT_EQ(w.compiled, w.walked) << text;
        EXPECT_EQ(w.pooled, w.walked) << text;
        failed += w.walked.starts_with("error: ");
    }
    // The three failing predicates fail on every way, with the first failing node's error.
    EXPECT_EQ(failed, 3);
}

// Integer comparisons over enough nodes to be decided from the property columns a block at a time: the
// kept ids, in list order, are those the evaluator keeps one node at a time. Where every node holds
// integers the kept ones are gathered on the pool; where some hold other kinds (or nothing) those are
// left to the walk. Ids come shuffled, with gaps where nodes were deleted.
TEST(NodeFilterPool, IntegerComparisonsFromColumnsAgreeWithTheEvaluator) {
    struct IntegerPathScope {
        explicit IntegerPathScope(bool on) { set_filter_integer_path(on); }
        ~IntegerPathScope() { set_filter_integer_path(true); }
    };
    const int n = static_cast<int>(kColumnMinIds) + 3000;
    for (const bool mixed : {false, true}) {
        int used = 0;  // predicates the integer path decided nodes of
        Graph g;
        std::mt19937_64 rng(mixed ? 11 : 5);
        for (int i = 0; i < n; ++i) {
            PropertyValue::Map props;
            const std::int64_t k = static_cast<std::int64_t>(rng() % 7) - 3;
            if (!mixed || i % 13 != 4) props.emplace("k", PropertyValue(k));
            if (mixed && i % 29 == 6) props.emplace("k", PropertyValue(static_cast<double>(k) + 0.5));
            if (mixed && i % 31 == 7) props.emplace("k", PropertyValue(std::string("2")));
            props.emplace("j", PropertyValue(static_cast<std::int64_t>(rng() % 5) - 2));
            ASSERT_TRUE(g.create_node({}, props));
        }
        for (NodeId id = 100; id < static_cast<NodeId>(n); id += 997) ASSERT_TRUE(g.delete_node(id));
        std::vector<NodeId> ids = g.node_ids();
        std::shuffle(ids.begin(), ids.end(), rng);
        const Frame frame = node_frame();
        for (int q = 0; q < 12; ++q) {
            std::string text = query_diff::random_integer_comparison(rng);
            for (int extra = q % 3; extra > 0; --extra) text += " AND " + query_diff::random_integer_comparison(rng);
            auto e = parse_expression(text);
            ASSERT_TRUE(e) << text;
            const std::uint64_t before = filter_integer_path_rows();
            std::string from_columns;
            {
                IntegerPathScope on(true);
                from_columns = filtered(*e, g, frame, ids, true, PipelineTuning{});
            }
            used += filter_integer_path_rows() != before;
            std::string evaluated;
            {
                IntegerPathScope off(false);
                evaluated = filtered(*e, g, frame, ids, false, PipelineTuning{});
            }
            EXPECT_EQ(from_columns, evaluated) << mixed << " " << text;
        }
        EXPECT_GT(used, 3) << mixed;
    }
}

// Random predicates over n, with calls of the built-in library among them, on a random graph.
TEST(NodeFilterPool, RandomPredicatesAgreeWithTheWalk) {
    query_diff::RandomExprParams params;
    query_diff::RandomExpr gen(97, {"n"});
    Graph g;
    query_diff::build_random_graph(g, 13, 600, 20);
    const std::vector<NodeId> ids = g.node_ids();
    const Frame frame = node_frame();
    int compared = 0, on_workers = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string text = gen.expr(1 + i % 4);
        auto e = parse_expression(text);
        if (!e) continue;
        if (auto program = try_compile_expr(*e, frame); program && expr_program_runs_on_workers(*program))
            ++on_workers;
        const Ways w = three_ways(text, g, frame, ids);
        EXPECT_EQ(w.compiled, w.walked) << text;
        EXPECT_EQ(w.pooled, w.walked) << text;
        ++compared;
    }
    EXPECT_GT(compared, 250);
    EXPECT_GT(on_workers, 100);
}

}  // namespace
}  // namespace pelmanor
