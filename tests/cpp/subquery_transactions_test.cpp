// CALL { } IN TRANSACTIONS: batches, status rows and the ON ERROR modes, through the planner and executor.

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

TEST_F(SubqueryTransactions, StatusRowsPerBatch) {
    // A unit body with REPORT STATUS: one status row per batch, every other variable Null.
    EXPECT_EQ(run_cypher("UNWIND range(1, 5) AS x CALL (x) { WITH x WHERE x > 0 } IN TRANSACTIONS OF 2 ROWS "
                         "REPORT STATUS AS s RETURN x, s",
                         graph_),
              (Strings{std::string("null ") + kOk, std::string("null ") + kOk, std::string("null ") + kOk}));
    // 2500 rows without OF: three batches.
    EXPECT_EQ(run_cypher("UNWIND range(1, 2500) AS x CALL (x) { RETURN x AS y } IN TRANSACTIONS "
                         "REPORT STATUS AS s RETURN count(y) AS ys, count(s) AS ss",
                         graph_),
              (Strings{"2500 3"}));
    EXPECT_EQ(run_cypher("UNWIND range(1, 2500) AS x CALL (x) { WITH x WHERE x > 0 } IN TRANSACTIONS "
                         "REPORT STATUS AS s RETURN s",
                         graph_),
              (Strings{kOk, kOk, kOk}));
}

// The second row of the first batch fails (integer division by zero).
TEST_F(SubqueryTransactions, FailingRowUnderEachOnErrorMode) {
    const std::string body =
        "UNWIND [1, 0, 2, 4] AS x CALL (x) { RETURN 8 / x AS y } IN TRANSACTIONS OF 2 ROWS ";
    const Strings error = run_cypher("RETURN 8 / 0 AS y", graph_);
    ASSERT_EQ(error.size(), 1U);
    ASSERT_TRUE(error.front().starts_with("error: ")) << error.front();
    const std::string message = error.front().substr(7);

    // A failed batch is undone as a whole: none of its rows come back, only its status.
    EXPECT_EQ(run_cypher(body + "ON ERROR CONTINUE REPORT STATUS AS s RETURN x, y, s", graph_),
              (Strings{"null null " + failed_status(message), "2 4 null", "4 2 null",
                       std::string("null null ") + kOk}));
    EXPECT_EQ(run_cypher(body + "ON ERROR BREAK REPORT STATUS AS s RETURN x, y, s", graph_),
              (Strings{"null null " + failed_status(message)}));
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
