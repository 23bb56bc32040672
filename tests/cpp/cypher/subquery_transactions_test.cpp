// CALL { } IN TRANSACTIONS: batches, the status of each row and the ON ERROR modes, through the planner and executor.

#include <gtest/gtest.h>

#include "exec_test_util.h"

namespace pelmanor {
namespace {

using exec_test::run_cypher;
using exec_test::Strings;

class SubqueryTransactions : public ::testing::Test {
  protected:
    void SetUp() override { exec_test::build_fixture(graph_); }
    Graph graph_;
};

constexpr const char* kOk = "{committed: true, errorMessage: null, transactionId: \"pelmanor-transaction-1\"}";

std::string failed_status(const std::string& message) {
    return "{committed: false, errorMessage: \"" + message + "\", transactionId: \"pelmanor-transaction-1\"}";
}

TEST_F(SubqueryTransactions, BodyRowsFollowTheInputOrder) {
    EXPECT_EQ(run_cypher("UNWIND [3, 1, 2] AS x CALL (x) { RETURN x * 2 AS y } IN TRANSACTIONS OF 2 ROWS "
                         "RETURN x, y",
                         graph_),
              (Strings{"3 6", "1 2", "2 4"}));
    // A unit body without REPORT STATUS passes the input rows through.
    EXPECT_EQ(run_cypher("UNWIND [1, 2, 3] AS x CALL (x) { WITH x WHERE x > 1 } IN TRANSACTIONS RETURN x", graph_),
              (Strings{"1", "2", "3"}));
}

TEST_F(SubqueryTransactions, EveryRowCarriesTheStatusOfItsBatch) {
    // A unit body with REPORT STATUS: each input row, with its batch's status.
    const std::string ok = std::string(" ") + kOk;
    EXPECT_EQ(run_cypher("UNWIND range(1, 5) AS x CALL (x) { WITH x WHERE x > 0 } IN TRANSACTIONS OF 2 ROWS "
                         "REPORT STATUS AS s RETURN x, s",
                         graph_),
              (Strings{"1" + ok, "2" + ok, "3" + ok, "4" + ok, "5" + ok}));
    // 2500 rows without OF: three batches, every body row with a status.
    EXPECT_EQ(run_cypher("UNWIND range(1, 2500) AS x CALL (x) { RETURN x AS y } IN TRANSACTIONS "
                         "REPORT STATUS AS s RETURN count(y) AS ys, count(s) AS ss, sum(y) AS total",
                         graph_),
              (Strings{"2500 2500 3126250"}));
    // A body that returns two rows per outer row: both carry the status.
    EXPECT_EQ(run_cypher("UNWIND [1, 2] AS x CALL (x) { UNWIND [x, -x] AS y RETURN y } IN TRANSACTIONS OF 1 ROW "
                         "REPORT STATUS AS s RETURN x, y, s.committed AS c",
                         graph_),
              (Strings{"1 1 true", "1 -1 true", "2 2 true", "2 -2 true"}));
}

// The second row of the first batch fails (integer division by zero).
TEST_F(SubqueryTransactions, FailingRowUnderEachOnErrorMode) {
    const std::string body =
        "UNWIND [1, 0, 2, 4] AS x CALL (x) { RETURN 8 / x AS y } IN TRANSACTIONS OF 2 ROWS ";
    const Strings error = run_cypher("RETURN 8 / 0 AS y", graph_);
    ASSERT_EQ(error.size(), 1U);
    ASSERT_TRUE(error.front().starts_with("error: ")) << error.front();
    const std::string message = error.front().substr(7);

    // A failed batch is undone as a whole: none of its body rows come back, and each of its outer rows
    // comes once with the batch's status.
    const std::string failed = failed_status(message);
    EXPECT_EQ(run_cypher(body + "ON ERROR CONTINUE REPORT STATUS AS s RETURN x, y, s", graph_),
              (Strings{"1 null " + failed, "0 null " + failed, std::string("2 4 ") + kOk, std::string("4 2 ") + kOk}));
    // After a BREAK the batches never run are reported as not committed, without an error.
    const std::string not_run = "{committed: false, errorMessage: null, transactionId: \"pelmanor-transaction-1\"}";
    EXPECT_EQ(run_cypher(body + "ON ERROR BREAK REPORT STATUS AS s RETURN x, y, s", graph_),
              (Strings{"1 null " + failed, "0 null " + failed, "2 null " + not_run, "4 null " + not_run}));
    // Without REPORT STATUS, CONTINUE just drops the failed batch's answers.
    EXPECT_EQ(run_cypher(body + "ON ERROR CONTINUE RETURN x, y", graph_), (Strings{"2 4", "4 2"}));
    EXPECT_EQ(run_cypher(body + "ON ERROR FAIL RETURN x, y", graph_), error);
    EXPECT_EQ(run_cypher(body + "RETURN x, y", graph_), error);
}

TEST_F(SubqueryTransactions, BatchSizeMustBeAPositiveInteger) {
    const std::string expected =
        "error: " + CypherError::semantic("CALL { \xE2\x80\xA6 } IN TRANSACTIONS OF requires a positive integer batch size")
                        .to_string();
    for (const char* n : {"0", "-5", "2.5", "null"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(run_cypher(std::string("UNWIND [1] AS x CALL (x) { RETURN x AS y } IN TRANSACTIONS OF ") + n +
                                 " ROWS RETURN y",
                             graph_),
                  (Strings{expected}));
    }
}

}  // namespace
}  // namespace pelmanor
