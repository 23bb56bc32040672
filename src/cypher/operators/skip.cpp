/*
 * Discards the first count_ rows of the child, singly or in blocks, then forwards the rest
 * untouched. Both paths advance the same done_, so skipping resumes where an earlier pull stopped.
 */
#include "cypher/operators/skip.h"

#include <algorithm>

#include "cypher/exec/deadline.h"

namespace pelmanor {

NextRow SkipOp::next(GraphView& graph, const Frame& frame) {
    if (auto first = evaluate_count(graph); !first) return cypher_fail(std::move(first.error()));
    while (done_ < count_) {
        // The dropped rows never come out: they are charged as work.
        if (auto ok = charge_work(1); !ok) return cypher_fail(std::move(ok.error()));
        auto row = child_->next(graph, frame);
        // An error or an early end of the input is passed on as it is, so skipping more rows than
        // exist yields no rows.
        if (!row || !*row) return row;
        ++done_;
    }
    return child_->next(graph, frame);
}

CypherResult<bool> SkipOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& block, std::size_t max) {
    if (auto first = evaluate_count(graph); !first) return cypher_fail(std::move(first.error()));
    // The dropped rows are pulled in blocks too, never past the count.
    constexpr std::uint64_t kSkipBlockRows = 1024;
    while (done_ < count_) {
        skipped_.clear();
        // With a count of 2500 and full blocks, the requests are 1024, 1024 and 452 rows.
        auto more = child_->next_batch(graph, frame, skipped_,
                                       static_cast<std::size_t>(std::min(count_ - done_, kSkipBlockRows)));
        // Counted before the result is checked, because the last block may carry rows too. The
        // extra unit charged below makes even an empty pull cost work.
        done_ += skipped_.size();
        if (auto ok = charge_work(skipped_.size() + 1); !ok) return cypher_fail(std::move(ok.error()));
        skipped_.clear();
        if (!more || !*more) return more;
    }
    return child_->next_batch(graph, frame, block, max);
}

}  // namespace pelmanor
