#include "cypher/operators/context_seed.h"

#include <algorithm>

#include "cypher/exec/seed_row.h"

namespace pelmanor {

NextRow ContextSeedOp::next(GraphView&, const Frame& frame) {
    if (done_) return std::optional<Row>{};
    done_ = true;
    const Row* seed = context_seed_row();
    if (seed == nullptr) return std::optional<Row>{};
    // A row has one cell per variable of the frame it runs under; a shorter context row is widened.
    Row row = row_acquire(std::max(frame.width(), seed->size()));
    for (std::size_t i = 0; i < seed->size(); ++i) row[i] = (*seed)[i];
    return std::optional<Row>(std::move(row));
}

}  // namespace pelmanor
