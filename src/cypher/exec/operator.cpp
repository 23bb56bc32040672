#include "cypher/exec/operator.h"

#include <fmt/format.h>

#include <utility>

namespace pelmanor {

NextRow BufferedOperator::next(GraphView& graph, const Frame& frame) {
    if (!buffer_) {
        auto rows = compute(graph, frame);
        if (!rows) return cypher_fail(std::move(rows.error()));
        buffer_ = std::move(*rows);
    }
    if (position_ < buffer_->size()) return std::optional<Row>(std::move((*buffer_)[position_++]));
    return std::optional<Row>{};
}

CypherError unreachable_error(std::string_view what) {
    if (what.empty()) return CypherError::runtime("internal error: entered unreachable code");
    return CypherError::runtime(fmt::format("internal error: entered unreachable code: {}", what));
}

}  // namespace pelmanor
