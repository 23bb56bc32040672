#pragma once
// The leaf that yields exactly one row: every variable Null, or inside a subquery body the row the body
// starts from (see seed_row.h). Built while a seed batch is set (see ScopedSeedBatch), it yields a copy of
// each row of the batch instead, checking the query deadline as it goes.

#include <optional>
#include <span>

#include "cypher/exec/deadline.h"
#include "cypher/exec/operator.h"
#include "cypher/exec/row_block.h"
#include "cypher/exec/seed_row.h"

namespace pelmanor {

class EmptyRowOp final : public Operator {
  public:
    EmptyRowOp() : batch_(current_seed_batch()) {}

    NextRow next(GraphView&, const Frame& frame) override {
        if (batch_) {
            if (position_ >= batch_->size()) return std::optional<Row>{};
            if (auto ok = check_deadline(); !ok) return cypher_fail(std::move(ok.error()));
            return std::optional<Row>(Row(Row::copy_of, (*batch_)[position_++].slots()));
        }
        if (done_) return std::optional<Row>{};
        done_ = true;
        return std::optional<Row>(seeded_row(frame.width()));
    }
    CypherResult<bool> next_batch(GraphView&, const Frame& frame, RowBlock& batch, std::size_t max) override {
        if (batch_) {
            for (std::size_t n = 0; n < max && position_ < batch_->size(); ++n) {
                if (auto ok = check_deadline(); !ok) return cypher_fail(std::move(ok.error()));
                batch.push_copy((*batch_)[position_++].slots());
            }
            return position_ < batch_->size();
        }
        if (!done_) batch.push(seeded_row(frame.width()));
        done_ = true;
        return false;
    }

  private:
    // Checked before every kDeadlineCheckRows-th row of the batch.
    CypherResult<void> check_deadline() const {
        if (position_ == 0 || position_ % kDeadlineCheckRows != 0) return {};
        return check_query_deadline();
    }

    std::optional<std::span<const Row>> batch_;
    std::size_t position_ = 0;
    bool done_ = false;
};

}  // namespace pelmanor
