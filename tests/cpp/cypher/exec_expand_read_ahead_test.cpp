// Expand reading its input rows ahead against Expand taking one input row at a time: the same rows in the
// same order, the same errors after the same rows, and the same answers to random MATCH queries over graphs
// with self-loops and parallel relationships.

#include <gtest/gtest.h>

#include "cypher/exec/build_operator.h"
#include "cypher/operators/expand.h"
#include "cypher/optimizer/plan_inspection.h"
#include "exec_test_util.h"
#include "query_diff_match.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

// Switches the read-ahead mode for one scope.
class ReadAheadMode {
  public:
    explicit ReadAheadMode(ExpandReadAhead mode) { set_expand_read_ahead(mode); }
    ~ReadAheadMode() { set_expand_read_ahead(ExpandReadAhead::WhenScattered); }
    ReadAheadMode(const ReadAheadMode&) = delete;
    ReadAheadMode& operator=(const ReadAheadMode&) = delete;
};

// Every row the plan's operator tree hands out, pulled one by one, as text; a failure ends the list with
// the error's text, so the rows handed out before it are part of the answer.
Strings pull_rows(const Plan& plan, GraphView& graph) {
    Frame frame;
    collect_plan_variables(plan, frame);
    OperatorPtr op = build_operator(plan);
    Strings out;
    for (;;) {
        auto row = op->next(graph, frame);
        if (!row) {
            out.push_back("error: " + row.error().to_string());
            return out;
        }
        if (!*row) return out;
        std::string line;
        for (const Slot& s : (*row)->slots()) {
            line += line.empty() ? "" : " | ";
            display_value(slot_to_value(s), line);
        }
        out.push_back(std::move(line));
    }
}

// What the call answers with the read-ahead in the mode.
template <typename F>
auto in_mode(ExpandReadAhead mode, F&& f) {
    ReadAheadMode scope(mode);
    return f();
}

Strings pull_in_mode(ExpandReadAhead mode, const Plan& plan, GraphView& graph) {
    return in_mode(mode, [&] { return pull_rows(plan, graph); });
}

TEST(ExecExpandReadAhead, ChainsGiveTheSameRowsInTheSameOrder) {
    const std::vector<std::vector<std::string>> type_lists = {{}, {"T"}, {"U", "T"}, {"T", "T"}, {"Never"}};
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 40, 130);
        std::mt19937_64 rng(seed);
        for (int q = 0; q < 6; ++q) {
            const auto d1 = static_cast<Direction>(rng() % 3);
            const auto d2 = static_cast<Direction>(rng() % 3);
            const auto& types = type_lists[rng() % type_lists.size()];
            const std::string what = "seed " + std::to_string(seed) + " query " + std::to_string(q);
            // Two hops with the first relationship excluded from the second, and a third hop back into the
            // bound start node (the rows whose end is already bound).
            const Plan two = expand(expand(scan("a"), d1, "a", "r", "b"), d2, "b", "s", "c", types, {"r"});
            EXPECT_EQ(pull_in_mode(ExpandReadAhead::Always, two, g), pull_in_mode(ExpandReadAhead::Never, two, g))
                << what;
            const Plan into = expand(expand(expand(scan("a"), d1, "a", "r", "b"), d2, "b", "s", "c", {}, {"r"}),
                                     Direction::Both, "c", "t", "a", types, {"r", "s"});
            EXPECT_EQ(pull_in_mode(ExpandReadAhead::Always, into, g), pull_in_mode(ExpandReadAhead::Never, into, g))
                << what;
            // Under a limit the input is pulled one row at a time whatever the mode.
            const Plan limited = limit(two, std::to_string(rng() % 40));
            EXPECT_EQ(pull_in_mode(ExpandReadAhead::Always, limited, g),
                      pull_in_mode(ExpandReadAhead::Never, limited, g))
                << what;
        }
    }
}

TEST(ExecExpandReadAhead, AnInputErrorComesAfterTheRowsBeforeIt) {
    Graph g;
    query_diff::build_random_graph(g, 3, 40, 130);
    // The filter fails at node 20 (a division by zero), after the rows of the nodes before it; the error
    // read ahead by the outer expansion waits until those rows are handed out.
    const Plan failing = expand(expand(filter(scan("a"), "10 / (id(a) - 20) <> 0"), Direction::Both, "a", "r", "b"),
                                Direction::Outgoing, "b", "s", "c");
    const Strings ahead = pull_in_mode(ExpandReadAhead::Always, failing, g);
    ASSERT_FALSE(ahead.empty());
    EXPECT_NE(ahead.back().find("error"), std::string::npos) << ahead.back();
    EXPECT_GT(ahead.size(), 1u);
    EXPECT_EQ(ahead, pull_in_mode(ExpandReadAhead::Never, failing, g));

    // A start variable holding something other than a node fails in the expansion itself, also in order.
    const Plan not_node = expand(project(scan("a"), {item("CASE WHEN id(a) = 30 THEN 1 ELSE a END", "x")}),
                                 Direction::Outgoing, "x", "r", "y");
    const Strings wrong = pull_in_mode(ExpandReadAhead::Always, not_node, g);
    EXPECT_EQ(wrong.back(), "error: type error: expected node, got INTEGER");
    EXPECT_EQ(wrong, pull_in_mode(ExpandReadAhead::Never, not_node, g));
}

TEST(ExecExpandReadAhead, NullStartNodesYieldNoRows) {
    Graph g;
    query_diff::build_random_graph(g, 5, 40, 130);
    const std::string text =
        "MATCH (a) OPTIONAL MATCH (a)-[:T]->(b:A) WITH a, b MATCH (b)-[s]-(c) RETURN id(a), id(b), id(s), id(c)";
    const Strings ahead = in_mode(ExpandReadAhead::Always, [&] { return run_cypher(text, g); });
    ASSERT_FALSE(ahead.empty());
    EXPECT_EQ(ahead.front().find("error"), std::string::npos) << ahead.front();
    EXPECT_EQ(ahead, in_mode(ExpandReadAhead::Never, [&] { return run_cypher(text, g); }));
}

TEST(ExecExpandReadAhead, RandomMatchesAgree) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 30, 90);
        query_diff::MatchQueryGenerator queries(seed * 7919);
        for (int q = 0; q < 15; ++q) {
            const std::string text = queries.next();
            const auto run = [&] { return query_diff::run_query(text, g); };
            EXPECT_TRUE(query_diff::compare_runs(in_mode(ExpandReadAhead::Always, run),
                                                 in_mode(ExpandReadAhead::Never, run)))
                << text;
        }
    }
}

// Start nodes far apart in a larger graph switch the read-ahead on by themselves; the answers stay those of
// one row at a time.
TEST(ExecExpandReadAhead, ScatteredStartsAgreeWithOneRowAtATime) {
    Graph g;
    query_diff::build_random_graph(g, 11, 3000, 9000);
    const Plan two = expand(expand(scan("a", "A"), Direction::Outgoing, "a", "r", "b"), Direction::Both, "b", "s",
                            "c", {"T"}, {"r"});
    const Strings scattered = pull_in_mode(ExpandReadAhead::WhenScattered, two, g);
    EXPECT_GT(scattered.size(), 1000u);
    EXPECT_EQ(scattered, pull_in_mode(ExpandReadAhead::Never, two, g));
}

}  // namespace
}  // namespace pelmanor
