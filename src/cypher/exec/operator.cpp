#include "cypher/exec/operator.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace pelmanor {

CypherResult<void> BufferedOperator::ensure_computed(GraphView& graph, const Frame& frame) {
    if (buffer_) return {};
    auto rows = compute(graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    buffer_ = std::move(*rows);
    return {};
}

NextRow BufferedOperator::next(GraphView& graph, const Frame& frame) {
    if (auto ok = ensure_computed(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    if (position_ < buffer_->size()) return std::optional<Row>(std::move((*buffer_)[position_++]));
    return std::optional<Row>{};
}

CypherResult<bool> BufferedOperator::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch,
                                                std::size_t max) {
    if (auto ok = ensure_computed(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    const std::size_t end = position_ + std::min(max, buffer_->size() - position_);
    for (; position_ < end; ++position_) batch.push(std::move((*buffer_)[position_]));
    return position_ < buffer_->size();
}

CypherResult<bool> Operator::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) {
    for (std::size_t n = 0; n < max; ++n) {
        auto row = next(graph, frame);
        if (!row) return cypher_fail(std::move(row.error()));
        if (!*row) return false;
        batch.push(std::move(**row));
    }
    return true;
}

CypherError unreachable_error(std::string_view what) {
    if (what.empty()) return CypherError::runtime("internal error: entered unreachable code");
    return CypherError::runtime(fmt::format("internal error: entered unreachable code: {}", what));
}

}  // namespace pelmanor
