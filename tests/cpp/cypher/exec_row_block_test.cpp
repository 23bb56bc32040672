// Pulling rows in blocks (next_batch, and the drain that uses it) against pulling them one at a time with
// next, through expansions, filters, UNWIND and the leaf scans: the same rows in the same order, the same error after the same rows, the deadline read at the same
// row, limits that pull no further, and the same answers to random queries run serially and in parallel.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/operators/expand.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/plan/pipeline_par.h"
#include "cypher/planner/plan_dump.h"
#include "exec_test_util.h"
#include "interchange/export/arrow_ipc.h"
#include "query_diff_match.h"
#include "query_diff_util.h"
#include "writes_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

// Sets the rows per block of the drains for one scope (0: one row at a time through next).
class BlockRows {
  public:
    explicit BlockRows(std::size_t rows) : previous_(row_block_rows()) { set_row_block_rows(rows); }
    ~BlockRows() { set_row_block_rows(previous_); }
    BlockRows(const BlockRows&) = delete;
    BlockRows& operator=(const BlockRows&) = delete;

  private:
    std::size_t previous_;
};

void append_row_text(std::span<const Slot> cells, Strings& out) {
    std::string line;
    for (const Slot& s : cells) {
        line += line.empty() ? "" : " | ";
        display_value(slot_to_value(s), line);
    }
    out.push_back(std::move(line));
}

// Every row the plan's operator tree hands out, as text, pulled through the drain's entry with blocks of
// `block_rows` rows (0: one at a time through next); the block is emptied after each pull, as a consumer
// that streams the rows does. A failure ends the list with the error's text.
Strings pull_in_blocks(const Plan& plan, GraphView& graph, std::size_t block_rows) {
    BlockRows scope(block_rows);
    Frame frame;
    collect_plan_variables(plan, frame);
    OperatorPtr op = build_operator(plan);
    Strings out;
    RowBlock block;
    auto ok = pull_rows(*op, graph, frame, block, [&](RowBlock& b) {
        for (const Row& row : b.rows()) append_row_text(row.slots(), out);
        b.clear();
    });
    if (!ok) out.push_back("error: " + ok.error().to_string());
    return out;
}

// The same, but calling next and next_batch (with growing sizes) in turn on the one tree.
Strings pull_mixed(const Plan& plan, GraphView& graph) {
    Frame frame;
    collect_plan_variables(plan, frame);
    OperatorPtr op = build_operator(plan);
    Strings out;
    RowBlock block;
    for (std::size_t turn = 1;; ++turn) {
        if (turn % 2 == 1) {
            auto row = op->next(graph, frame);
            if (!row) {
                out.push_back("error: " + row.error().to_string());
                return out;
            }
            if (!*row) return out;
            append_row_text((*row)->slots(), out);
            continue;
        }
        block.clear();
        auto more = op->next_batch(graph, frame, block, turn);
        for (const Row& row : block.rows()) append_row_text(row.slots(), out);
        if (!more) {
            out.push_back("error: " + more.error().to_string());
            return out;
        }
        if (!*more) {
            // The end stays the end.
            auto after = op->next(graph, frame);
            EXPECT_TRUE(after && !*after);
            return out;
        }
    }
}

const std::vector<std::size_t> kBlockSizes = {1, 2, 7, 64, 256, 5000};

Plan unwind_plan(Plan input, std::string alias, std::string_view list, bool take_source = false) {
    return Plan(Plan::Unwind{std::move(alias), expr(list), take_source, PlanBox(std::move(input))});
}

// Plans of filters and UNWIND over the random graph: a filter that scans by itself (with its integer
// comparisons, with a general predicate, over a label), a filter over other operators that drops Nulls,
// lists with empty, Null and non-list values, unwound nodes expanded further, and both under SKIP and LIMIT.
std::vector<std::pair<std::string, Plan>> filter_unwind_plans(std::mt19937_64& rng) {
    const auto dir = [&] { return static_cast<Direction>(rng() % 3); };
    std::vector<std::pair<std::string, Plan>> plans;
    plans.emplace_back("scanning filter, integers", filter(scan("a"), "a.k >= 1 AND a.k < 4"));
    plans.emplace_back("scanning filter, general", filter(scan("a", "A"), "a.j OR id(a) % 3 = 0"));
    plans.emplace_back("filter over a projection",
                       filter(project(expand(scan("a"), dir(), "a", "r", "b"), {item("b", "b"), item("b.k", "x")}),
                              "x > 1"));
    plans.emplace_back("filter dropping nulls", filter(filter(expand(scan("a"), dir(), "a", "r", "b"), "true"),
                                                       "b.k > a.k"));
    plans.emplace_back("unwind of ranges", unwind_plan(scan("a"), "x", "range(1, id(a) % 4)"));
    plans.emplace_back("unwind of mixed values",
                       unwind_plan(scan("a"), "x", "CASE id(a) % 4 WHEN 0 THEN null WHEN 1 THEN id(a) "
                                                   "WHEN 2 THEN [] ELSE [a.k, [1, a], 'w'] END"));
    plans.emplace_back("unwind of one row", unwind_plan(Plan::empty_row(), "x", "range(1, 700)"));
    plans.emplace_back("unwind taking its list",
                       unwind_plan(project(scan("a"), {item("a", "a"), item("[a.k, id(a)]", "l")}), "x", "l", true));
    plans.emplace_back("expanded from unwound nodes",
                       expand(unwind_plan(expand(scan("a"), dir(), "a", "r", "b"), "x", "[a, b]"), dir(), "x", "s",
                              "c", {}, {"r"}));
    plans.emplace_back("filtered unwind", filter(unwind_plan(scan("a"), "x", "range(0, id(a) % 5)"), "x % 2 = 0"));
    const std::string n = std::to_string(rng() % 60);
    const std::string m = std::to_string(rng() % 25);
    plans.emplace_back("unwind limit " + n, limit(unwind_plan(scan("a"), "x", "range(1, id(a) % 4)"), n));
    plans.emplace_back("filter skip " + m + " limit " + n,
                       limit(skip(filter(scan("a"), "a.k >= 1 AND a.k < 4"), m), n));
    return plans;
}

// The rows of the plan pulled one at a time, after checking that blocks of every size, and next and
// next_batch in turn, give the same.
Strings expect_block_pulls_agree(const Plan& plan, GraphView& graph, const std::string& what) {
    const Strings one = pull_in_blocks(plan, graph, 0);
    for (std::size_t rows : kBlockSizes) EXPECT_EQ(pull_in_blocks(plan, graph, rows), one) << what << ", blocks of " << rows;
    EXPECT_EQ(pull_mixed(plan, graph), one) << what << ", next and next_batch in turn";
    return one;
}

TEST(ExecRowBlock, FiltersAndUnwindGiveTheRowsOfOneAtATime) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 40, 130);
        std::mt19937_64 rng(seed * 77);
        for (const auto& [name, plan] : filter_unwind_plans(rng)) {
            const std::string what = "seed " + std::to_string(seed) + ": " + name;
            const Strings one = expect_block_pulls_agree(plan, g, what);
            EXPECT_EQ(one.end(), std::find_if(one.begin(), one.end(), [](const std::string& r) {
                          return r.starts_with("error");
                      })) << what;
        }
    }
    // The lists themselves: three input rows with lists of two, zero and three elements (the projection keeps
    // only the element; the list's cell is Null).
    Graph g;
    const Plan three = project(
        unwind_plan(unwind_plan(Plan::empty_row(), "l", "[[1, 2], [], [3, 'x', null]]"), "x", "l"), {item("x", "x")});
    for (std::size_t rows : kBlockSizes)
        EXPECT_EQ(pull_in_blocks(three, g, rows), (Strings{"null | 1", "null | 2", "null | 3", "null | \"x\"", "null | null"})) << rows;
}

TEST(ExecRowBlock, FilterAndUnwindErrorsComeAfterTheRowsBeforeThem) {
    Graph g;
    query_diff::build_random_graph(g, 5, 40, 130);
    const std::vector<std::pair<std::string, Plan>> plans = {
        {"scanning filter", filter(scan("a"), "30 / (id(a) - 20) <> 0")},
        {"filter over an expansion's rows",
         filter(project(expand(scan("a"), Direction::Both, "a", "r", "b"), {item("a", "a"), item("b", "b")}),
                "30 / (id(a) - 20) <> 0")},
        {"unwind list", unwind_plan(scan("a"), "x", "range(1, 30 / (id(a) - 20) + 3)")},
        {"unwind input", unwind_plan(filter(scan("a"), "30 / (id(a) - 20) <> 0"), "x", "[1, 2]")},
        {"filter over unwind", filter(unwind_plan(scan("a"), "x", "[1, 0, 2]"), "id(a) / x >= 0")},
    };
    for (const auto& [name, plan] : plans) {
        const Strings one = expect_block_pulls_agree(plan, g, name);
        ASSERT_GT(one.size(), 1u) << name;
        EXPECT_EQ(one.back(), "error: type error: division by zero") << name;
        // Under a limit the rows before the failing one satisfy, nothing fails.
        const Plan limited = limit(plan, "1");
        for (std::size_t rows : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
            const Strings out = pull_in_blocks(limited, g, rows);
            ASSERT_EQ(out.size(), 1u) << name << ", " << rows;
            EXPECT_EQ(out.back().find("error"), std::string::npos) << name << ": " << out.back();
        }
    }
}

// Plans over the random graph: chains of expansions in every direction with types (one never interned, one
// given twice), relationship uniqueness, rows whose end is already bound, projections, filters, SKIP and
// LIMIT (which hands its count down as a limit hint).
std::vector<std::pair<std::string, Plan>> chain_plans(std::mt19937_64& rng) {
    const std::vector<std::vector<std::string>> type_lists = {{}, {"T"}, {"U", "T"}, {"T", "T"}, {"Never"}};
    const auto dir = [&] { return static_cast<Direction>(rng() % 3); };
    const auto types = [&] { return type_lists[rng() % type_lists.size()]; };
    std::vector<std::pair<std::string, Plan>> plans;
    plans.emplace_back("scan", scan("a"));
    plans.emplace_back("label scan", scan("a", "A"));
    plans.emplace_back("one hop", expand(scan("a"), dir(), "a", "r", "b", types()));
    plans.emplace_back("two hops", expand(expand(scan("a"), dir(), "a", "r", "b"), dir(), "b", "s", "c", types(), {"r"}));
    plans.emplace_back("into", expand(expand(expand(scan("a"), dir(), "a", "r", "b"), dir(), "b", "s", "c", {}, {"r"}),
                                      Direction::Both, "c", "t", "a", types(), {"r", "s"}));
    plans.emplace_back("projected", project(expand(scan("a", "B"), dir(), "a", "r", "b", types()),
                                            {item("b", "x"), item("r", "y"), item("a", "z")}));
    plans.emplace_back("computed projection",
                       project(expand(scan("a"), dir(), "a", "r", "b"), {item("id(b) + 1", "x"), item("b.k", "y")}));
    plans.emplace_back("filtered", filter(expand(filter(scan("a"), "a.k IS NOT NULL"), dir(), "a", "r", "b"),
                                          "id(b) % 3 <> 1"));
    const std::string n = std::to_string(rng() % 60);
    const std::string m = std::to_string(rng() % 25);
    plans.emplace_back("limit " + n, limit(expand(expand(scan("a"), dir(), "a", "r", "b"), dir(), "b", "s", "c"), n));
    plans.emplace_back("skip " + n, skip(expand(scan("a"), dir(), "a", "r", "b", types()), n));
    plans.emplace_back("skip " + m + " limit " + n,
                       limit(skip(project(expand(scan("a"), dir(), "a", "r", "b"), {item("b", "x")}), m), n));
    plans.emplace_back("limit 0", limit(expand(scan("a"), dir(), "a", "r", "b"), "0"));
    return plans;
}

TEST(ExecRowBlock, BlocksGiveTheRowsOfOneAtATimeInOrder) {
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 40, 130);
        std::mt19937_64 rng(seed * 31);
        for (const auto& [name, plan] : chain_plans(rng)) {
            const std::string what = "seed " + std::to_string(seed) + ": " + name;
            const Strings one = expect_block_pulls_agree(plan, g, what);
            if (name == "scan") {
                EXPECT_EQ(one.size(), 40u) << what;
            }
            // Expand taking its input one row at a time changes nothing either.
            set_expand_read_ahead(ExpandReadAhead::Never);
            EXPECT_EQ(pull_in_blocks(plan, g, 256), one) << what << ", input one row at a time";
            set_expand_read_ahead(ExpandReadAhead::Always);
            EXPECT_EQ(pull_in_blocks(plan, g, 256), one) << what << ", adjacency requested ahead";
            set_expand_read_ahead(ExpandReadAhead::WhenScattered);
        }
    }
}

TEST(ExecRowBlock, AnErrorComesAfterTheRowsBeforeIt) {
    Graph g;
    query_diff::build_random_graph(g, 3, 40, 130);
    // The filter fails at node 20 (a division by zero), below two expansions; a start variable holding an
    // integer at node 30 fails in the expansion itself.
    const std::vector<std::pair<std::string, Plan>> plans = {
        {"input error", expand(expand(filter(scan("a"), "10 / (id(a) - 20) <> 0"), Direction::Both, "a", "r", "b"),
                               Direction::Outgoing, "b", "s", "c")},
        {"not a node", expand(project(scan("a"), {item("CASE WHEN id(a) = 30 THEN 1 ELSE a END", "x")}),
                              Direction::Outgoing, "x", "r", "y")},
        {"below a projection", project(expand(filter(scan("a"), "10 / (id(a) - 20) <> 0"), Direction::Both, "a", "r",
                                              "b"),
                                       {item("b", "x"), item("r", "y")})},
    };
    for (const auto& [name, plan] : plans) {
        const Strings one = pull_in_blocks(plan, g, 0);
        ASSERT_GT(one.size(), 1u) << name;
        EXPECT_NE(one.back().find("error"), std::string::npos) << name << ": " << one.back();
        for (std::size_t rows : kBlockSizes) EXPECT_EQ(pull_in_blocks(plan, g, rows), one) << name << ", blocks of " << rows;
        EXPECT_EQ(pull_mixed(plan, g), one) << name;
    }
    EXPECT_EQ(pull_in_blocks(plans[1].second, g, 256).back(), "error: type error: expected node, got INTEGER");

    // Under a limit that the rows before the failing node satisfy, nothing fails, however large the blocks:
    // the failing input row is never reached.
    const Plan limited = limit(plans[0].second, "5");
    for (std::size_t rows : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
        const Strings out = pull_in_blocks(limited, g, rows);
        ASSERT_EQ(out.size(), 5u) << rows;
        EXPECT_EQ(out.back().find("error"), std::string::npos) << out.back();
    }
}

// Clears the thread's deadline when the scope ends.
struct DeadlineScope {
    DeadlineScope() { set_query_deadline(0, 0); }
    ~DeadlineScope() { clear_query_deadline(); }
};

TEST(ExecRowBlock, APassedDeadlineFailsAtThe4096thRowWhateverTheBlocks) {
    for (const int nodes : {4095, 4096, 4097}) {
        Graph g;
        for (int i = 0; i < nodes; ++i) ASSERT_TRUE(g.create_node({}, {}));
        // A scan, filters that keep every node or none (the filter reads the clock itself while it drops
        // rows), and an UNWIND of one row per node.
        const std::vector<std::pair<Plan, std::size_t>> plans = {
            {scan("a"), 4095},
            {filter(scan("a"), "id(a) >= 0"), 4095},
            {filter(scan("a"), "id(a) < 0"), 0},
            {unwind_plan(Plan::empty_row(), "x", "range(1, " + std::to_string(nodes) + ")"), 4095},
        };
        for (const auto& [plan, rows_before] : plans) {
            Frame frame;
            collect_plan_variables(plan, frame);
            const bool times_out = nodes > 4095 && (rows_before > 0 || nodes > 4096);
            for (std::size_t rows : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{5000}}) {
                BlockRows scope(rows);
                DeadlineScope deadline;
                OperatorPtr op = build_operator(plan);
                auto drained = drain_operator(*op, g, frame);
                const std::string what = plan_dump(plan) + ", " + std::to_string(nodes) + " nodes, blocks of " +
                                         std::to_string(rows);
                if (!times_out) {
                    ASSERT_TRUE(drained) << what << ": " << drained.error().to_string();
                    EXPECT_EQ(drained->size(), rows_before) << what;
                } else {
                    ASSERT_FALSE(drained) << what;
                    EXPECT_EQ(drained.error().message(), kQueryTimeoutMessage) << what;
                }
            }
        }
    }
}

TEST(ExecRowBlock, DrainedRowsOwnTheirCells) {
    // The drain keeps every row; boxed values (strings, lists) in them stay intact after the block that
    // carried them has been reused by the next pull.
    Graph g;
    query_diff::build_random_graph(g, 9, 60, 200);
    const Plan plan = project(expand(scan("a"), Direction::Both, "a", "r", "b"),
                              {item("b.k", "x"), item("[id(a), b.j]", "y"), item("r", "z")});
    Strings by_rows;
    Strings by_blocks;
    for (auto [rows, out] : {std::pair{std::size_t{0}, &by_rows}, std::pair{std::size_t{3}, &by_blocks}}) {
        BlockRows scope(rows);
        Frame frame;
        collect_plan_variables(plan, frame);
        OperatorPtr op = build_operator(plan);
        auto drained = drain_operator(*op, g, frame);
        ASSERT_TRUE(drained);
        for (const Row& row : *drained) append_row_text(row.slots(), *out);
    }
    EXPECT_GT(by_rows.size(), 100u);
    EXPECT_EQ(by_blocks, by_rows);
}

// Runs the query one row at a time, then in blocks of a few sizes, then in blocks on parallel chunks of
// `chunk_seeds` start nodes; each run must give the first run's answer, rows in the same order. The number of
// parallel runs the last one made, and the first run's outcome.
std::pair<std::uint64_t, query_diff::RunOutcome> expect_blocks_agree(const std::string& text, GraphView& graph,
                                                                     const query_diff::PlanTransform& transform,
                                                                     std::uint64_t chunk_seeds) {
    const auto run = [&](std::size_t rows) {
        BlockRows scope(rows);
        return query_diff::run_query(text, graph, transform, true);
    };
    query_diff::RunOutcome one = run(0);
    for (std::size_t rows : {std::size_t{1}, std::size_t{5}, kRowBlockRows})
        EXPECT_TRUE(query_diff::compare_runs(run(rows), one)) << text << ", blocks of " << rows;
    PipelineTuning tuning;
    tuning.min_seeds = 1;
    tuning.threads = 3;
    tuning.chunk_seeds = chunk_seeds;
    ScopedPipelineTuning parallel(tuning);
    const std::uint64_t runs = parallel_pipeline_runs();
    EXPECT_TRUE(query_diff::compare_runs(run(kRowBlockRows), one)) << text << ", in parallel";
    return {parallel_pipeline_runs() - runs, std::move(one)};
}

TEST(ExecRowBlock, RandomQueriesAgreeInOrderSeriallyAndInParallel) {
    const std::vector<std::string> tails = {"", " SKIP 3", " LIMIT 7", " SKIP 2 LIMIT 4", " LIMIT 0"};
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 24, 70);
        query_diff::MatchQueryGenerator queries(seed * 104729);
        std::mt19937_64 rng(seed);
        for (int q = 0; q < 10; ++q) {
            std::string text = queries.next();
            // Some queries fail at some rows (a Boolean property plus one), after the rows before them.
            if (rng() % 4 == 0) text += ", n0.j + 1 AS failing";
            text += tails[rng() % tails.size()];
            expect_blocks_agree(text, g, {}, 4);
        }
    }
}

TEST(ExecRowBlock, IndexRangeScansGiveTheirRowsInBlocks) {
    Graph g;
    query_diff::build_random_graph(g, 17, 300, 900);
    ASSERT_TRUE(g.create_index("ak", "A", "k"));
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& graph, const IndexCatalog& c) {
        Plan optimized = optimize_plan(std::move(p), graph, c);
        EXPECT_NE(plan_dump(optimized).find("NodeIndexRangeScan"), std::string::npos) << plan_dump(optimized);
        return optimized;
    };
    for (const char* text : {"MATCH (a:A) WHERE a.k > 0 RETURN a",
                             "MATCH (a:A)-[r]-(b) WHERE a.k >= 1 RETURN a, r, b",
                             "MATCH (a:A)-[r:T]->(b)-[s]->(c) WHERE a.k < 2 RETURN a, b, c SKIP 5 LIMIT 40"}) {
        const auto [parallel_runs, one] = expect_blocks_agree(text, g, optimize, 9);
        EXPECT_TRUE(one.ok) << text << ": " << one.error;
        EXPECT_FALSE(one.rows.empty()) << text;
        // The chains with an expansion go to the pool.
        if (std::string_view(text).find("-[") != std::string_view::npos) {
            EXPECT_GT(parallel_runs, 0u) << text;
        }
    }
}

TEST(ExecRowBlock, IndexSeeksAndIdRangesGiveTheirRowsInBlocks) {
    Graph g;
    query_diff::build_random_graph(g, 23, 300, 900);
    ASSERT_TRUE(g.create_index("ak", "A", "k"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MATCH (a:A) WHERE a.k = 1 RETURN a", "NodeIndexScan"},
        {"MATCH (a:A)-[r]->(b) WHERE a.k = 2 RETURN a, r, b SKIP 3 LIMIT 50", "NodeIndexScan"},
        {"MATCH (a)-[r]-(b) WHERE id(a) > 270 RETURN a, r, b", "NodeByIdRangeScan"},
        {"MATCH (a:B) WHERE id(a) > 100 RETURN a LIMIT 30", "NodeByIdRangeScan"},
        {"MATCH (a) WHERE id(a) = 42 RETURN a", "NodeByIdSeek"},
        {"RETURN 1 AS one", "EmptyRow"},
    };
    for (const auto& [text, kind] : cases) {
        const query_diff::PlanTransform optimize = [&](Plan p, GraphView& graph, const IndexCatalog& c) {
            Plan optimized = optimize_plan(std::move(p), graph, c);
            EXPECT_NE(plan_dump(optimized).find(kind), std::string::npos) << text << ": " << plan_dump(optimized);
            return optimized;
        };
        const auto one = expect_blocks_agree(text, g, optimize, 9).second;
        EXPECT_TRUE(one.ok) << text << ": " << one.error;
        EXPECT_FALSE(one.rows.empty()) << text;
    }
}

TEST(ExecRowBlock, ReadsSeeTheTransactionsOwnChanges) {
    // Inside a write transaction that added self-loops and parallel relationships, deleted some and
    // created nodes, blocks and one row at a time (and parallel chunks) read the same changed graph.
    SharedGraphState state;
    query_diff::build_random_graph(state.graph, 21, 40, 120);
    auto tx = WriteTransaction::begin(state);
    for (const char* change : {"MATCH (a) WHERE id(a) % 4 = 0 CREATE (a)-[:T {w: 9}]->(a)",
                               "MATCH (a)-[r:T]->(b) WHERE id(r) % 3 = 0 CREATE (a)-[:T]->(b)",
                               "MATCH ()-[r:U]->() WHERE id(r) % 2 = 0 DELETE r",
                               "MATCH (a) WHERE id(a) < 5 CREATE (a)-[:U]->(:A {k: 7})"}) {
        const writes_test::Outcome done = writes_test::run(change, *tx);
        ASSERT_TRUE(done.error.empty()) << change << ": " << done.error;
    }
    const std::vector<std::string> texts = {
        "MATCH (a)-[r]-(b) RETURN a, r, b",
        "MATCH (a:A)-[r:T]->(b)-[s]-(c) RETURN a, r, b, s, c",
        "MATCH (a)-[r]->(a) RETURN a, r, r.w",
        "MATCH (a)-[r:U]->(b) RETURN b SKIP 3 LIMIT 9",
        "MATCH (a)-[r]->(b) WHERE b.k = 7 RETURN a, b",
    };
    for (const std::string& text : texts) {
        const auto [parallel_runs, one] = expect_blocks_agree(text, *tx, {}, 5);
        EXPECT_TRUE(one.ok) << text << ": " << one.error;
        EXPECT_FALSE(one.rows.empty()) << text;
        EXPECT_GT(parallel_runs, 0u) << text;
    }
    // Filters and UNWIND over the changed graph, serially.
    const std::vector<std::string> serial = {
        "MATCH (a) WHERE a.k = 7 RETURN a",
        "MATCH (a)-[r:T]->(b) WHERE r.w = 9 RETURN a, r, b",
        "MATCH (a)-[r]->(b) UNWIND [a, b, r.w] AS x RETURN x, r",
        "MATCH (a) WHERE id(a) % 2 = 0 UNWIND [a] AS x MATCH (x)-[r]-(y) RETURN x, r, y LIMIT 25",
        "UNWIND range(0, 60) AS i MATCH (a) WHERE id(a) = i RETURN a",
    };
    for (const std::string& text : serial) {
        const auto run = [&](std::size_t rows) {
            BlockRows scope(rows);
            return query_diff::run_query(text, *tx, {}, true);
        };
        const query_diff::RunOutcome one = run(0);
        EXPECT_TRUE(one.ok) << text << ": " << one.error;
        EXPECT_FALSE(one.rows.empty()) << text;
        for (std::size_t rows : {std::size_t{1}, std::size_t{5}, kRowBlockRows})
            EXPECT_TRUE(query_diff::compare_runs(run(rows), one)) << text << ", blocks of " << rows;
    }
}

// A file of 700 rows, `i` (the row times 3, null at every fifth row) and `s` ("t" and the row, null at every
// seventh); the rows' maps as the reader must give them.
std::vector<Value> write_numbered_arrow_file(const std::string& path, std::size_t rows) {
    std::vector<ArrowColumn> columns{ArrowColumn("i", ArrowType::Int64), ArrowColumn("s", ArrowType::Utf8)};
    std::vector<Value> maps;
    for (std::size_t r = 0; r < rows; ++r) {
        ValueMap map;
        if (r % 5 == 0) {
            columns[0].append_null();
        } else {
            columns[0].append_int(static_cast<std::int64_t>(r * 3));
            map.insert("i", Value::integer(static_cast<std::int64_t>(r * 3)));
        }
        if (r % 7 == 0) {
            columns[1].append_null();
        } else {
            columns[1].append_text("t" + std::to_string(r));
            map.insert("s", Value::string("t" + std::to_string(r)));
        }
        maps.push_back(Value::map(std::move(map)));
    }
    auto bytes = write_arrow_file(columns, rows);
    EXPECT_TRUE(bytes.has_value());
    std::ofstream(path, std::ios::binary) << bytes.value_or("");
    return maps;
}

Plan plan_of(std::string_view text) {
    auto statement = parse_query(text);
    EXPECT_TRUE(statement.has_value()) << text;
    Graph empty;
    auto plan = plan_statement(*statement, IndexCatalog::from_graph(empty));
    EXPECT_TRUE(plan.has_value()) << text;
    return std::move(*plan);
}

// apoc.load.arrow builds its rows as they are pulled: file after file in input row order (an empty file
// giving none), the same rows whatever the blocks, and a damaged file among the inputs failing before any
// row, as when the rows were built at once.
TEST(ExecRowBlock, ArrowLoadRowsAreBuiltAsTheyArePulled) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "exec_row_block_arrow";
    std::filesystem::create_directories(dir);
    const std::string full = (dir / "full.arrow").string();
    const std::string empty = (dir / "empty.arrow").string();
    const std::string damaged = (dir / "damaged.arrow").string();
    const std::vector<Value> maps = write_numbered_arrow_file(full, 700);
    write_numbered_arrow_file(empty, 0);
    {
        std::ifstream in(full, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(damaged, std::ios::binary) << bytes.substr(0, bytes.size() - 40);
    }
    Graph g;
    const std::string sources = "UNWIND ['" + full + "', '" + empty + "', '" + full + "'] AS f ";
    const Plan all = plan_of(sources + "CALL apoc.load.arrow(f) YIELD value RETURN f, value");
    Strings expected;
    for (int pass = 0; pass < 2; ++pass)
        for (const Value& map : maps) expected.push_back(display_value(Value::string(full)) + " | " + display_value(map));
    const Strings one = expect_block_pulls_agree(all, g, "two files");
    ASSERT_EQ(one.size(), expected.size());
    for (std::size_t r = 0; r < one.size(); ++r) EXPECT_TRUE(one[r].ends_with(expected[r])) << r << ": " << one[r];

    // Under a limit and a skip: the rows of one at a time, cut.
    const Plan cut = plan_of(sources + "CALL apoc.load.arrow(f) YIELD value RETURN value.i AS i SKIP 695 LIMIT 10");
    const Strings last = expect_block_pulls_agree(cut, g, "skip and limit");
    const std::vector<std::string> cells = {"null", "2088", "2091", "2094", "2097", "null", "3", "6", "9", "12"};
    ASSERT_EQ(last.size(), cells.size());
    for (std::size_t r = 0; r < cells.size(); ++r) EXPECT_TRUE(last[r].ends_with("| " + cells[r])) << last[r];

    const Plan failing = plan_of("UNWIND ['" + full + "', '" + damaged +
                                 "'] AS f CALL apoc.load.arrow(f) YIELD value RETURN value");
    const Strings error = expect_block_pulls_agree(failing, g, "a damaged second file");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_TRUE(error[0].starts_with("error: runtime error: arrow: ")) << error[0];
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelmanor
