/*
 * Caps an input's rows at a count, either while streaming or after draining it. The streaming
 * methods pass the count down as a hint before the first pull and share `done_`, the rows already
 * handed out, so single and batch pulls draw on one budget. The buffered form drains its input,
 * then cuts the result.
 */
#include "cypher/operators/limit.h"

#include <algorithm>

#include "cypher/eval/integer_constant.h"
#include "cypher/exec/drain.h"

namespace pelmanor {

NextRow LimitOp::next(GraphView& graph, const Frame& frame) {
    auto first = evaluate_count(graph);
    if (!first) return cypher_fail(std::move(first.error()));
    if (*first) child_->set_limit_hint(count_);
    if (done_ >= count_) return std::optional<Row>{};
    auto row = child_->next(graph, frame);
    if (row && *row) ++done_;
    return row;
}

CypherResult<bool> LimitOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& block, std::size_t max) {
    auto first = evaluate_count(graph);
    if (!first) return cypher_fail(std::move(first.error()));
    if (*first) child_->set_limit_hint(count_);
    if (done_ >= count_) return false;
    // Never more rows from the input than the count leaves.
    const std::size_t before = block.size();
    // The block may already hold rows, so only its growth is counted. With a count of 10, 7 done
    // and a `max` of 1024, the input is asked for 3.
    auto more = child_->next_batch(graph, frame, block, static_cast<std::size_t>(std::min<std::uint64_t>(max, count_ - done_)));
    done_ += block.size() - before;
    if (!more) return more;
    return *more && done_ < count_;
}

CypherResult<std::vector<Row>> LimitBufferedOp::compute(GraphView& graph, const Frame& frame) {
    const auto* limit = plan().as<Plan::Limit>();
    if (limit == nullptr) return cypher_fail(unreachable_error("LimitBuffered over a plan that is not a Limit"));
    // The count first: an invalid count leaves the graph untouched.
    auto count = eval_row_count(limit->count, graph, "LIMIT");
    if (!count) return cypher_fail(std::move(count.error()));
    auto rows = collect_plan_rows(*limit->input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    // Without the test, a short result would be padded up to the count.
    if (rows->size() > *count) rows->resize(static_cast<std::size_t>(*count));
    return rows;
}

}  // namespace pelmanor
