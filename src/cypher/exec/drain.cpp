#include "cypher/exec/drain.h"

#include <algorithm>
#include <atomic>

#include "cypher/exec/builder.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

namespace {

std::atomic<std::size_t> g_batch_rows{kRowBlockRows};

}  // namespace

void set_row_batch_rows(std::size_t rows) noexcept {
    g_batch_rows.store(rows, std::memory_order_relaxed);
}

std::size_t row_batch_rows() noexcept {
    return g_batch_rows.load(std::memory_order_relaxed);
}

CypherResult<void> pull_rows(Operator& op, GraphView& graph, const Frame& frame, RowBlock& batch,
                             absl::FunctionRef<void(RowBlock&)> take, PullOptions options) {
    const std::size_t per_pull = row_batch_rows();
    std::uint64_t pulled = 0;
    for (;;) {
        std::uint64_t want = per_pull == 0 ? 1 : per_pull;
        if (options.check_deadline) want = std::min(want, kDeadlineCheckRows - pulled % kDeadlineCheckRows);
        if (options.cap) {
            if (pulled >= *options.cap) return {};
            want = std::min(want, *options.cap - pulled);
        }
        const std::size_t before = batch.size();
        CypherResult<bool> more = true;
        if (per_pull == 0) {
            auto row = op.next(graph, frame);
            if (!row) {
                more = cypher_fail(std::move(row.error()));
            } else if (!*row) {
                more = false;
            } else {
                batch.push(std::move(**row));
            }
        } else {
            more = op.next_batch(graph, frame, batch, static_cast<std::size_t>(want));
        }
        const std::size_t added = batch.size() - before;
        pulled += added;
        if (added > 0) take(batch);
        if (!more) return cypher_fail(std::move(more.error()));
        if (options.check_deadline && added > 0 && pulled % kDeadlineCheckRows == 0) {
            if (auto ok = check_query_deadline(); !ok) return ok;
        }
        if (!*more) return {};
    }
}

CypherResult<std::vector<Row>> drain_operator(Operator& op, GraphView& graph, const Frame& frame) {
    RowBlock rows;
    if (auto ok = pull_rows(op, graph, frame, rows, [](RowBlock&) {}); !ok) return cypher_fail(std::move(ok.error()));
    return rows.take_rows();
}

CypherResult<std::vector<Row>> collect_plan_rows(const Plan& plan, GraphView& graph, const Frame& frame) {
    OperatorPtr op = build_operator(plan);
    return drain_operator(*op, graph, frame);
}

}  // namespace pelmanor
