#pragma once
// CALL: drains the input on the first pull, hands the call to the library that owns the procedure name
// (cypher/catalog/libraries.h), and hands out the rows the library produced. The procedure runs once per
// operator; a LIMIT above it does not shorten its work, except for a call the library builds as a stream
// (apoc.load.arrow, whose checks all run on the first pull and whose rows are then built as they are
// pulled: a consumer that drops each block of rows never holds more than one).
//
// A name no library owns goes to the table procedures an embedding registered on the calling thread; a name
// nothing knows is "ProcedureNotFound: procedure {} not found".

#include <memory>
#include <optional>
#include <vector>

#include "cypher/catalog/row_stream.h"
#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class CallProcedureOp final : public Operator {
  public:
    CallProcedureOp(const Plan&, const Plan::ProcedureCall& call) : call_(call) {}

    NextRow next(GraphView& graph, const Frame& frame) override;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override;

  private:
    // Runs the procedure on the first pull: its rows in the buffer, or its stream. A failure leaves the
    // call unstarted.
    CypherResult<void> ensure_started(GraphView& graph, const Frame& frame);
    CypherResult<std::vector<Row>> compute(std::vector<Row>& input, GraphView& graph, const Frame& frame);

    const Plan::ProcedureCall& call_;
    std::optional<std::vector<Row>> buffer_;
    std::size_t position_ = 0;
    std::unique_ptr<ProcedureRowStream> stream_;
    bool stream_more_ = true;
};

}  // namespace pelmanor
