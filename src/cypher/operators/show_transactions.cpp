/*
 * Answers with a single row made of constants, without consulting the graph.
 */
#include "cypher/operators/show_transactions.h"

namespace pelmanor {

CypherResult<std::vector<Row>> ShowTransactionsOp::build(const GraphView&, const Frame& frame) {
    static constexpr std::array<std::string_view, 6> kColumns = {"transactionId", "currentQuery", "username",
                                                                 "database",      "status",       "elapsedTimeMillis"};
    // The order must match kColumns, since show_row pairs by position; elapsedTimeMillis is the
    // one integer among strings.
    std::vector<Value> values{Value::string("pelmanor-transaction-1"), Value::string("SHOW TRANSACTIONS"),
                              Value::string(""), Value::string(""), Value::string("Running"), Value::integer(0)};
    std::vector<Row> rows;
    rows.push_back(show_row(frame, kColumns, std::move(values)));
    return rows;
}

}  // namespace pelmanor
