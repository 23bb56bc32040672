#pragma once
// CALL { } IN TRANSACTIONS: the body runs once per input row, the input rows cut into batches (1000 rows
// unless OF n ROWS says otherwise). A batch is the unit of error handling, of deadline checks and of status
// reporting. ON ERROR FAIL fails the statement with the body's error; CONTINUE and BREAK end the failed batch
// at its failing row (the error becomes the batch status text), and BREAK processes no further batch. A
// failed batch is undone and gives no body rows. With REPORT STATUS every row carries the status of its
// batch, {committed, errorMessage, transactionId}: the body's rows of a batch that ran, each outer row once
// (the returned variables Null) when the body returns nothing or its batch failed, and after a BREAK each
// outer row of the batches never run, not committed and without an error. Buffered: everything is
// computed on the first pull.

#include <string>

#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"
#include "cypher/subquery/plan_cache.h"

namespace pelmanor {

class CallInTransactionsOp final : public BufferedOperator {
  public:
    explicit CallInTransactionsOp(const Plan& plan);

  protected:
    CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) override;

  private:
    Plan body_;  // the body with every leaf starting from the outer row
    ScopedPlanRoot body_root_{&body_};
};

inline constexpr std::uint64_t kDefaultTransactionBatchRows = 1000;
inline constexpr const char* kBatchSizeError =
    "CALL { \xE2\x80\xA6 } IN TRANSACTIONS OF requires a positive integer batch size";
inline constexpr const char* kTransactionId = "pelmanor-transaction-1";

// The status value of one batch.
Value transaction_batch_status(bool committed, const std::optional<std::string>& error_message);

}  // namespace pelmanor
