/*
 * Copies one stored row out per pull, in order; a missing batch ends at once.
 */
#include "cypher/operators/seeded_rows.h"

namespace pelmanor {

NextRow SeededRowsOp::next(GraphView&, const Frame&) {
    if (rows_ == nullptr || position_ >= rows_->rows().size()) return std::optional<Row>{};
    return std::optional<Row>(rows_->rows()[position_++]);
}

}  // namespace pelmanor
