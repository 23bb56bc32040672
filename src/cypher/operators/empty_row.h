#pragma once
// The leaf that yields exactly one row: every variable Null, or inside a subquery body the row the body
// starts from (see seed_row.h).

#include "cypher/exec/operator.h"
#include "cypher/exec/seed_row.h"

namespace pelmanor {

class EmptyRowOp final : public Operator {
  public:
    NextRow next(GraphView&, const Frame& frame) override {
        if (done_) return std::optional<Row>{};
        done_ = true;
        return std::optional<Row>(seeded_row(frame.width()));
    }
    CypherResult<bool> next_batch(GraphView&, const Frame& frame, RowBlock& batch, std::size_t) override {
        if (!done_) batch.push(seeded_row(frame.width()));
        done_ = true;
        return false;
    }

  private:
    bool done_ = false;
};

}  // namespace pelmanor
