#pragma once
// CALL { } IN TRANSACTIONS: the body runs once per input row, the input rows cut into batches (1000 rows
// unless OF n ROWS says otherwise). A batch is the unit of error handling, of deadline checks and of status
// reporting. ON ERROR FAIL fails the statement with the body's error; CONTINUE and BREAK end the failed batch
// at its failing row (the error becomes the batch status text), and BREAK processes no further batch. With
// REPORT STATUS each batch adds one row whose status variable holds {committed, errorMessage,
// transactionId}. Buffered: everything is computed on the first pull.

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
