/*
 * Supplies the pulling code that operators share: a default batch pull built on next, a base that
 * computes its whole output on the first pull, and a base that transforms its input block by
 * block. Both bases keep a vector of rows and a position, and move rows out as the position
 * advances, so what lies before it is spent. Single and batch pulls advance the same position,
 * which lets a consumer mix them.
 */
#include "cypher/exec/operator.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace pelmanor {

CypherResult<void> BufferedOperator::ensure_computed(GraphView& graph, const Frame& frame) {
    // An empty result still sets the buffer, so it is not computed twice; after a failure the
    // buffer stays unset and the next pull computes again.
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
    // Taking the minimum with the rows left keeps the sum within the buffer however large max is:
    // at position 8 of 10 with max 256, end is 10.
    const std::size_t end = position_ + std::min(max, buffer_->size() - position_);
    for (; position_ < end; ++position_) batch.push(std::move((*buffer_)[position_]));
    return position_ < buffer_->size();
}

CypherResult<std::optional<std::vector<Row>>> BufferedOperator::take_remaining(GraphView& graph, const Frame& frame) {
    if (auto ok = ensure_computed(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    // Leaves the buffer set but empty, so later pulls report the end instead of computing again.
    std::vector<Row> rest = std::exchange(*buffer_, std::vector<Row>());
    // Drops the rows already handed out, which are only moved-from shells: after 3 of 10 rows, the
    // first 3 go and 7 remain. The position returns to 0 to fit the emptied buffer.
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::exchange(position_, 0)));
    return std::optional<std::vector<Row>>(std::move(rest));
}

namespace {
// The rows a row-kernel operator pulls from its input at a time.
constexpr std::size_t kKernelBlockRows = 256;
}  // namespace

CypherResult<bool> RowKernelOperator::refill(GraphView& graph, const Frame& frame) {
    // Loops because an input may answer with no rows and still have more to come; on true, a row
    // is ready at the position.
    while (position_ >= held_.size()) {
        if (input_ended_) return false;
        RowBlock block;
        auto more = input_->next_batch(graph, frame, block, kKernelBlockRows);
        if (!more) return cypher_fail(std::move(more.error()));
        // Remembered rather than acted on at once, since the last rows may arrive together with
        // the end.
        input_ended_ = !*more;
        held_ = apply(block.take_rows(), frame);
        position_ = 0;
    }
    return true;
}

NextRow RowKernelOperator::next(GraphView& graph, const Frame& frame) {
    auto ready = refill(graph, frame);
    if (!ready) return cypher_fail(std::move(ready.error()));
    if (!*ready) return std::optional<Row>{};
    return std::optional<Row>(std::move(held_[position_++]));
}

CypherResult<bool> RowKernelOperator::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch,
                                                 std::size_t max) {
    for (std::size_t n = 0; n < max;) {
        auto ready = refill(graph, frame);
        if (!ready) return cypher_fail(std::move(ready.error()));
        if (!*ready) return false;
        // Takes what is held, up to what is still wanted: for max 300 and full blocks of 256, the
        // first round gives 256 rows and the second 44.
        const std::size_t end = position_ + std::min(max - n, held_.size() - position_);
        n += end - position_;
        for (; position_ < end; ++position_) batch.push(std::move(held_[position_]));
    }
    // Says only that max was reached; if the rows are in fact used up, the next call answers false
    // and adds nothing.
    return true;
}

CypherResult<bool> Operator::next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) {
    for (std::size_t n = 0; n < max; ++n) {
        auto row = next(graph, frame);
        if (!row) return cypher_fail(std::move(row.error()));
        if (!*row) return false;
        // Rows pushed before a failing or final call of next stay in the batch, as the interface
        // promises.
        batch.push(std::move(**row));
    }
    return true;
}

CypherError unreachable_error(std::string_view what) {
    if (what.empty()) return CypherError::runtime("internal error: entered unreachable code");
    return CypherError::runtime(fmt::format("internal error: entered unreachable code: {}", what));
}

}  // namespace pelmanor
