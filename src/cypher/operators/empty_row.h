#pragma once
// The leaf that yields exactly one row in which every variable is Null.

#include "cypher/exec/operator.h"

namespace pelmanor {

class EmptyRowOp final : public Operator {
  public:
    NextRow next(GraphView&, const Frame& frame) override {
        if (done_) return std::optional<Row>{};
        done_ = true;
        return std::optional<Row>(row_acquire(frame.width()));
    }

  private:
    bool done_ = false;
};

}  // namespace pelmanor
