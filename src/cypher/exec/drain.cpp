/*
 * Runs an operator tree to the end of its rows and gathers or streams what it yields.
 * collect_plan_rows builds the tree and passes it to drain_operator, which first asks for rows
 * made already and otherwise falls back on pull_rows, the loop that pulls blocks and shows them to
 * a callback. The block size is one process-wide atomic, read once as each loop starts, so a
 * change takes effect from the next loop on.
 */
#include "cypher/exec/drain.h"

#include <algorithm>
#include <atomic>

#include "cypher/exec/build_operator.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

namespace {

std::atomic<std::size_t> g_block_rows{kRowBlockRows};

}  // namespace

void set_row_block_rows(std::size_t rows) noexcept {
    g_block_rows.store(rows, std::memory_order_relaxed);
}

std::size_t row_block_rows() noexcept {
    return g_block_rows.load(std::memory_order_relaxed);
}

CypherResult<void> pull_rows(Operator& op, GraphView& graph, const Frame& frame, RowBlock& block,
                             absl::FunctionRef<void(RowBlock&)> take, PullOptions options) {
    const std::size_t per_pull = row_block_rows();
    std::uint64_t pulled = 0;
    for (;;) {
        std::uint64_t want = per_pull == 0 ? 1 : per_pull;
        // Shortens the pull so that the count lands exactly on a multiple of 4096: with 1000 rows
        // a pull, 4000 pulled rows leave 96 to ask for.
        if (options.check_deadline) want = std::min(want, kDeadlineCheckRows - pulled % kDeadlineCheckRows);
        if (options.cap) {
            // Tested before the subtraction, which therefore cannot wrap; a cap of 0 returns
            // without pulling.
            if (pulled >= *options.cap) return {};
            want = std::min(want, *options.cap - pulled);
        }
        // Read afresh each round, since the callback may have cleared the block.
        const std::size_t before = block.size();
        CypherResult<bool> more = true;
        if (per_pull == 0) {
            auto row = op.next(graph, frame);
            if (!row) {
                more = cypher_fail(std::move(row.error()));
            } else if (!*row) {
                more = false;
            } else {
                block.push(std::move(**row));
            }
        } else {
            more = op.next_batch(graph, frame, block, static_cast<std::size_t>(want));
        }
        const std::size_t added = block.size() - before;
        pulled += added;
        // Comes before the error test so that the callback sees the rows that preceded a failure.
        if (added > 0) take(block);
        if (!more) return cypher_fail(std::move(more.error()));
        if (options.check_deadline && added > 0 && pulled % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return ok;
        }
        if (!*more) return {};
    }
}

CypherResult<std::vector<Row>> drain_operator(Operator& op, GraphView& graph, const Frame& frame) {
    // Rows made already are taken whole; the deadline is read once, where a pull of them would have read it.
    auto made = op.take_remaining(graph, frame);
    if (!made) return cypher_fail(std::move(made.error()));
    if (*made) {
        if ((*made)->size() >= kDeadlineCheckRows) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        return std::move(**made);
    }
    RowBlock rows;
    if (auto ok = pull_rows(op, graph, frame, rows, [](RowBlock&) {}); !ok) return cypher_fail(std::move(ok.error()));
    return rows.take_rows();
}

CypherResult<std::vector<Row>> collect_plan_rows(const Plan& plan, GraphView& graph, const Frame& frame) {
    OperatorPtr op = build_operator(plan);
    return drain_operator(*op, graph, frame);
}

}  // namespace pelmanor
