// Interrupting a running statement through the thread's interruption probe: long row loops, expression
// loops, searches, sorts and batched subqueries all ask it; the interrupted statement fails with the
// interruption error, leaves nothing behind, and the transaction goes on. The probe is only ever asked
// on the statement's own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "cypher/exec/deadline.h"
#include "cypher/operators/sort.h"
#include "cypher/plan/pipeline_par.h"
#include "cypher/value/value_order.h"
#include "interrupt_test_util.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using StatementInterrupt = session_test::SessionFixture;

using interrupt_test::counting_probe;
using interrupt_test::g_answer_from;
using interrupt_test::g_foreign_calls;
using interrupt_test::g_probe_calls;
using interrupt_test::g_statement_thread;

struct Outcome {
    std::string text;
    bool stopped = false;
    int calls = 0;
};

Outcome run_interrupted(session_test::SessionFixture& f, const std::string& query, int answer_from = 3) {
    g_probe_calls = 0;
    g_foreign_calls = 0;
    g_answer_from = answer_from;
    g_statement_thread = std::this_thread::get_id();
    const InterruptScope scope(&counting_probe);
    Outcome out;
    out.text = f.run(query);
    out.stopped = scope.stopped();
    out.calls = g_probe_calls.load();
    return out;
}

constexpr const char* kInterrupted = "error: runtime error: statement interrupted";

TEST_F(StatementInterrupt, LongStatementsStopAtTheirChecks) {
    run("UNWIND range(1, 8) AS i CREATE (:K {i: i})");
    run("MATCH (a:K), (b:K) WHERE a <> b CREATE (a)-[:E]->(b)");
    const std::vector<std::string> statements = {
        // row loops
        "UNWIND range(1, 10000000) AS a UNWIND range(1, 10000000) AS b RETURN count(*)",
        // expression loops
        "RETURN reduce(s = 0, i IN range(1, 10000000) | s + size([x IN range(1, 20) WHERE x % 3 = 0]))",
        "RETURN size([i IN range(1, 10000000) WHERE i % 7 = reduce(t = 0, j IN [1, 2] | t + j)])",
        "RETURN any(i IN range(1, 10000000) WHERE i < 0 AND size([j IN range(1, 5) | j]) > 9)",
        // searches
        "MATCH p = (:K)-[*1..12]->(:K) RETURN count(p)",
        "MATCH (a:K {i: 1}), (b:K {i: 2}) MATCH p = shortestPath((a)-[*..10]->(b)) "
        "UNWIND range(1, 10000000) AS x RETURN count(*)",
        // sorting and aggregation
        "UNWIND range(1, 3000000) AS a RETURN a ORDER BY a % 1000, -a LIMIT 1",
        "UNWIND range(1, 3000000) AS a RETURN a % 100 AS k, collect(a) AS c",
        // batches that tolerate errors still end on an interruption
        "UNWIND range(1, 100000) AS i CALL { WITH i UNWIND range(1, 1000) AS j RETURN count(*) AS c } "
        "IN TRANSACTIONS OF 10 ROWS ON ERROR CONTINUE RETURN count(*)",
    };
    for (const std::string& query : statements) {
        const Outcome out = run_interrupted(*this, query);
        EXPECT_EQ(out.text, kInterrupted) << query;
        EXPECT_TRUE(out.stopped) << query;
        // The flag stops the statement: the probe is not asked again once it said so.
        EXPECT_EQ(out.calls, 3) << query;
        EXPECT_EQ(g_foreign_calls.load(), 0) << query;
    }
    // The transaction goes on, and without a probe nothing is interrupted.
    EXPECT_EQ(run("MATCH (n:K) RETURN count(*)"), "[8]");
}

// Enough start nodes for a deep expansion to run on the worker pool: the workers see the stop through the
// statement's flag, never through the probe.
TEST_F(StatementInterrupt, WorkersOfAParallelRunStopWithTheStatement) {
    run("UNWIND range(0, 63) AS i CREATE (:P {i: i})");
    run("MATCH (a:P), (b:P) WHERE b.i IN [(a.i + 1) % 64, (a.i + 2) % 64, (a.i + 3) % 64] CREATE (a)-[:N]->(b)");
    const ScopedPipelineTuning tuning(PipelineTuning{.enabled = true, .min_seeds = 8, .threads = 4, .chunk_seeds = 4});
    const std::uint64_t runs = parallel_pipeline_runs();
    const Outcome out = run_interrupted(*this, "MATCH (a:P)-[*1..40]->(b:P) WHERE b.i < 0 RETURN count(*)");
    EXPECT_EQ(parallel_pipeline_runs(), runs + 1);
    EXPECT_EQ(out.text, kInterrupted);
    EXPECT_EQ(out.calls, 3);
    EXPECT_EQ(g_foreign_calls.load(), 0);
    EXPECT_EQ(run("MATCH (a:P)-[*1..2]->(b:P) WHERE b.i < 0 RETURN count(*)"), "[0]");
}

TEST_F(StatementInterrupt, InterruptedWritesLeaveNothing) {
    run("CREATE (:Before)");
    const Outcome out = run_interrupted(*this, "UNWIND range(1, 10000000) AS i CREATE (:W {i: i})", 5);
    EXPECT_EQ(out.text, kInterrupted);
    EXPECT_EQ(run("MATCH (w:W) RETURN count(w)"), "[0]");
    EXPECT_EQ(run("MATCH (b:Before) RETURN count(b)"), "[1]");
    run("CREATE (:After)");
    EXPECT_EQ(run("MATCH (n) RETURN count(n)"), "[2]");
    EXPECT_TRUE(tx->commit().has_value());
}

TEST_F(StatementInterrupt, AProbeThatNeverSaysStopChangesNothing) {
    const Outcome out = run_interrupted(*this, "UNWIND range(1, 20000) AS a RETURN sum(size([x IN range(1, 100) | x + a]))",
                                       std::numeric_limits<int>::max());
    EXPECT_EQ(out.text, "[2000000]");
    EXPECT_FALSE(out.stopped);
    EXPECT_GT(out.calls, 10);
}

// A sort on one integer property of many nodes: the probe is asked while the sort runs, so an interruption
// need not wait for the whole sort; left alone, it orders as before (ties in row order).
TEST_F(StatementInterrupt, IntegerPropertySortAsksTheProbeWhileItSorts) {
    constexpr int kNodes = 300000;
    run("UNWIND range(0, 299999) AS i CREATE (:S {v: (i * 7919) % 1000, i: i})");
    const std::string sorted = "MATCH (n:S) WITH n ORDER BY n.v DESC RETURN count(*)";
    const std::string unsorted = "MATCH (n:S) WITH n SKIP 0 RETURN count(*)";
    const Outcome with_sort = run_interrupted(*this, sorted, std::numeric_limits<int>::max());
    const Outcome without = run_interrupted(*this, unsorted, std::numeric_limits<int>::max());
    EXPECT_EQ(with_sort.text, "[300000]");
    EXPECT_EQ(without.text, "[300000]");
    // Gathering the sort's rows asks once per 4096 of them; the sort itself at least once per block of
    // 65536 it sorts.
    EXPECT_GE(with_sort.calls - without.calls, kNodes / 4096 + kNodes / 65536)
        << with_sort.calls << " vs " << without.calls;
    // Every check the sorted statement makes ends it.
    for (int at : {1, with_sort.calls / 2, with_sort.calls - 1, with_sort.calls}) {
        const Outcome out = run_interrupted(*this, sorted, at);
        EXPECT_EQ(out.text, kInterrupted) << at;
    }
    // The order: by v descending, equal v in the order the nodes were read (by i).
    const std::string head = run("MATCH (n:S) WITH n ORDER BY n.v DESC WITH collect(n.i) AS c RETURN c[0..4]");
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < kNodes; ++i) expected.emplace_back(static_cast<int>((static_cast<std::int64_t>(i) * 7919) % 1000), i);
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    EXPECT_EQ(head, "[[" + std::to_string(expected[0].second) + ", " + std::to_string(expected[1].second) + ", " +
                        std::to_string(expected[2].second) + ", " + std::to_string(expected[3].second) + "]]");
}

// Under a limit, the sorts that keep only the head ask the probe while they select it, at least once per
// block of 65536 rows (or of the limit, when larger), so an interruption need not wait for the selection;
// a stop at any check ends the statement, and left alone they give the head of the full sort, ties in
// row order. The cases: one integer property of the rows' nodes (selected as (key, row) pairs), and
// integer variables (selected as row indices).
TEST_F(StatementInterrupt, SortsUnderALimitAskTheProbeWhileTheySelect) {
    constexpr int kNodes = 300000;
    run("UNWIND range(0, 299999) AS i CREATE (:S {v: (i * 7919) % 1000, i: i})");
    // One sort over all the rows, not one per morsel of a parallel run.
    const ScopedPipelineTuning serial(PipelineTuning{.enabled = false});
    struct Case {
        std::string rows;   // a part that yields node n and integers v and i for each node
        std::string order;  // sort keys over them
    };
    const std::vector<Case> cases = {
        {"MATCH (n:S) WHERE n.i >= 0 WITH n, n.i AS i", "n.v DESC"},
        {"MATCH (n:S) WHERE n.i >= 0 WITH n.v AS v, n.i AS i", "v DESC, i"},
        {"MATCH (n:S) WHERE n.i >= 0 WITH n.v AS v, n.i AS i", "v"},
    };
    for (const Case& c : cases) {
        const Outcome without = run_interrupted(*this, c.rows + " SKIP 0 RETURN count(*)", std::numeric_limits<int>::max());
        const std::string full = run(c.rows + " ORDER BY " + c.order + " RETURN collect(i)[0..7]");
        for (int limit : {7, 70000}) {
            SCOPED_TRACE(testing::Message() << c.order << " LIMIT " << limit);
            const std::string limited =
                c.rows + " ORDER BY " + c.order + " LIMIT " + std::to_string(limit) + " RETURN collect(i)[0..7]";
            const Outcome whole = run_interrupted(*this, limited, std::numeric_limits<int>::max());
            EXPECT_EQ(whole.text, full);
            const int blocks = (kNodes + std::max(65536, limit) - 1) / std::max(65536, limit);
            EXPECT_GE(whole.calls - without.calls, blocks) << whole.calls << " vs " << without.calls;
            for (int at : {1, whole.calls - 1, whole.calls}) {
                const Outcome out = run_interrupted(*this, limited, at);
                EXPECT_EQ(out.text, kInterrupted) << at;
            }
        }
    }
}

// A full sort on a text property reads and orders its keys in parts on the worker pool: the probe is asked
// on the statement's thread only, between the steps, and a stop at its early and middle checks ends it
// (how many checks the scan before it makes varies with the worker pool's schedule).
TEST_F(StatementInterrupt, TextPropertySortStopsAtItsChecks) {
    run("UNWIND range(0, 59999) AS i CREATE (:T {t: 'k' + toString((i * 7919) % 5003), i: i})");
    const std::string sorted = "MATCH (n:T) WITH n ORDER BY n.t, n.i RETURN count(*)";
    const auto sorts = sort_key_array_sorts();
    const Outcome whole = run_interrupted(*this, sorted, std::numeric_limits<int>::max());
    EXPECT_EQ(whole.text, "[60000]");
    EXPECT_EQ(sort_key_array_sorts(), sorts + 1);
    EXPECT_EQ(g_foreign_calls.load(), 0);
    for (int at : {1, whole.calls / 4, whole.calls / 2}) {
        const Outcome out = run_interrupted(*this, sorted, at);
        EXPECT_EQ(out.text, kInterrupted) << at;
        EXPECT_EQ(g_foreign_calls.load(), 0);
    }
}

// Blocks sorted by std::stable_sort and merged give std::stable_sort's own order, ties included, on inputs
// around the block size; a stop gives up keeping every element.
TEST(StableSortStoppable, SameOrderAsStdStableSortAndStops) {
    using Pair = std::pair<int, int>;
    std::mt19937 rng(7);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{65536}, std::size_t{65537},
                          std::size_t{200003}}) {
        for (int distinct : {3, 1000, 1 << 30}) {
            for (bool ascending : {true, false}) {
                SCOPED_TRACE(testing::Message() << n << " " << distinct << " " << ascending);
                std::vector<Pair> items(n);
                for (std::size_t i = 0; i < n; ++i) items[i] = {static_cast<int>(rng() % distinct), static_cast<int>(i)};
                auto less = [ascending](const Pair& a, const Pair& b) {
                    return ascending ? a.first < b.first : a.first > b.first;
                };
                std::vector<Pair> expected = items;
                std::stable_sort(expected.begin(), expected.end(), less);
                int asked = 0;
                stable_sort_stoppable(items, less, [&] { return ++asked < 0; });
                EXPECT_EQ(items, expected);
            }
        }
    }
    std::vector<Pair> items(300000);
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = {static_cast<int>(items.size() - i), static_cast<int>(i)};
    for (int stop_at : {1, 3, 7}) {
        std::vector<Pair> copy = items;
        int asked = 0;
        stable_sort_stoppable(copy, [](const Pair& a, const Pair& b) { return a.first < b.first; },
                              [&] { return ++asked >= stop_at; });
        EXPECT_EQ(asked, stop_at);
        EXPECT_FALSE(std::is_sorted(copy.begin(), copy.end()));
        std::sort(copy.begin(), copy.end());
        std::vector<Pair> all = items;
        std::sort(all.begin(), all.end());
        EXPECT_EQ(copy, all);
    }
}

// The head of a sort under a limit, taken in blocks: the same head as std::partial_sort (the order is a
// total one, ties broken by the second member), for heads smaller than, equal to and larger than a block,
// and inputs around the block size; `stop` is asked after every block and a stop ends it there.
TEST(FirstSortedStoppable, SameHeadAsPartialSortAndStops) {
    using Pair = std::pair<int, int>;
    std::mt19937 rng(9);
    const auto less = [](const Pair& a, const Pair& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); };
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    for (std::size_t n : {std::size_t{0}, std::size_t{5}, kBlock, kBlock + 1, 3 * kBlock + 17}) {
        for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{10}, kBlock - 1, kBlock + 3, n, n + 1}) {
            for (int distinct : {4, 1 << 30}) {
                SCOPED_TRACE(testing::Message() << n << " " << keep << " " << distinct);
                std::vector<Pair> items(n);
                for (std::size_t i = 0; i < n; ++i) items[i] = {static_cast<int>(rng() % distinct), static_cast<int>(i)};
                std::vector<Pair> expected = items;
                const std::size_t head = std::min(keep, n);
                std::partial_sort(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(head), expected.end(), less);
                expected.resize(head);
                std::size_t asked = 0;
                first_sorted_stoppable(items, keep, less, [&] { return ++asked == 0; });
                EXPECT_EQ(items, expected);
                // After every block, and while the head is sorted.
                if (keep > 0 && keep < n) {
                    EXPECT_GT(asked, (n - 1) / std::max(kBlock, keep));
                }
            }
        }
    }
    std::vector<Pair> items(4 * kBlock);
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = {static_cast<int>(i), static_cast<int>(i)};
    for (int stop_at : {1, 2, 3}) {
        std::vector<Pair> copy = items;
        int asked = 0;
        first_sorted_stoppable(copy, 5, less, [&] { return ++asked >= stop_at; });
        EXPECT_EQ(asked, stop_at);
    }
}

// The head of the stable order of row indices under a strict weak order (many ties): the same as the head
// of std::stable_sort, for heads around the block size; `stop` is asked after every block and ends it.
TEST(FirstInStableOrder, SameHeadAsStableSortAndStops) {
    std::mt19937 rng(5);
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    for (std::size_t n : {std::size_t{1}, std::size_t{9}, kBlock + 1, 2 * kBlock + 5}) {
        for (std::size_t keep : {std::size_t{1}, std::size_t{4}, kBlock, kBlock + 2, n - 1}) {
            if (keep == 0) continue;
            for (int distinct : {3, 5000}) {
                SCOPED_TRACE(testing::Message() << n << " " << keep << " " << distinct);
                std::vector<int> keys(n);
                for (int& k : keys) k = static_cast<int>(rng() % distinct);
                const auto less = [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; };
                std::vector<std::size_t> expected(n);
                std::iota(expected.begin(), expected.end(), std::size_t{0});
                std::stable_sort(expected.begin(), expected.end(), less);
                expected.resize(std::min(keep, n));
                std::size_t asked = 0;
                EXPECT_EQ(first_in_stable_order(n, keep, less, [&] { return ++asked == 0; }), expected);
                if (keep > 0 && keep < n) {
                    EXPECT_GT(asked, (n - 1) / std::max(kBlock, keep));
                }
            }
        }
    }
    std::size_t asked = 0;
    const auto head = first_in_stable_order(5 * kBlock, 3, [](std::size_t a, std::size_t b) { return a > b; },
                                            [&] { return ++asked == 2; });
    EXPECT_EQ(asked, 2u);
    EXPECT_LE(head.size(), 3u);
}

TEST(StableMergeSortStop, GivesUpKeepingEveryElement) {
    std::vector<int> items(300000);
    std::iota(items.begin(), items.end(), 0);
    std::reverse(items.begin(), items.end());
    int asked = 0;
    stable_merge_sort(items, [](int a, int b) { return a < b; }, [&] { return ++asked >= 2; });
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(std::is_sorted(items.begin(), items.end()));
    std::vector<int> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < static_cast<int>(sorted.size()); ++i) ASSERT_EQ(sorted[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace pelmanor
