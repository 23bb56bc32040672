#pragma once
// SHOW TRANSACTIONS: the one running statement, as one row with the columns transactionId, currentQuery,
// username, database, status, elapsedTimeMillis.

#include "cypher/operators/show_rows.h"

namespace pelmanor {

class ShowTransactionsOp final : public ShowRowsOp {
  protected:
    CypherResult<std::vector<Row>> build(const GraphView& graph, const Frame& frame) override;
};

}  // namespace pelmanor
