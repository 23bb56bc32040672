#include "cypher/operators/call_in_transactions.h"

#include <algorithm>

#include "core/tx/transaction.h"
#include "core/util/registry_journal.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/result_set.h"
#include "cypher/exec/drain.h"
#include "cypher/operators/call_subquery.h"
#include "cypher/exec/deadline.h"
#include "cypher/subquery/subquery_body.h"
#include "cypher/writes/checked_writes.h"

namespace pelmanor {

namespace {

// OF n ROWS sees parameters and literals only: it is evaluated against an all-Null row.
CypherResult<std::uint64_t> batch_rows(const Plan::CallInTransactions& p, const GraphView& graph,
                                       const Frame& frame) {
    if (!p.batch_size) return kDefaultTransactionBatchRows;
    auto v = eval_expr(*p.batch_size, row_acquire(frame.width()), graph, frame);
    if (!v) return cypher_fail(std::move(v.error()));
    if (!v->is(ValueKind::Integer) || v->as_int() <= 0) return cypher_fail(CypherError::semantic(kBatchSizeError));
    return static_cast<std::uint64_t>(v->as_int());
}

// Writes the status into the status variable of the rows from `from` on (when the frame has it).
void with_status(std::vector<Row>& rows, std::size_t from, std::optional<std::size_t> slot, const Value& status) {
    if (!slot) return;
    for (std::size_t i = from; i < rows.size(); ++i) rows[i].set(*slot, value_to_slot(status));
}

}  // namespace

Value transaction_batch_status(bool committed, const std::optional<std::string>& error_message) {
    Value status = Value::map({});
    value_map_insert(status, "committed", Value::boolean(committed));
    value_map_insert(status, "errorMessage", error_message ? Value::string(*error_message) : Value());
    value_map_insert(status, "transactionId", Value::string(kTransactionId));
    return status;
}

CallInTransactionsOp::CallInTransactionsOp(const Plan& plan) : BufferedOperator(plan) {
    if (const auto* p = plan.as<Plan::CallInTransactions>()) {
        body_ = *p->body;
        seed_leaves(body_);
    }
}

CypherResult<std::vector<Row>> CallInTransactionsOp::compute(GraphView& graph, const Frame& frame) {
    const auto* p = plan().as<Plan::CallInTransactions>();
    if (p == nullptr) return cypher_fail(unreachable_error("CallInTransactions"));
    auto input = collect_plan_rows(*p->input, graph, frame);
    if (!input) return input;
    auto batch = batch_rows(*p, graph, frame);
    if (!batch) return cypher_fail(std::move(batch.error()));

    const std::optional<std::size_t> status_slot = frame_slot_of_given(frame, p->report_status);
    std::vector<Row> out;
    // Each batch is its own unit: a batch that fails leaves none of its changes, counts or rows behind.
    auto* tx = dynamic_cast<WriteTransaction*>(&graph);
    for (std::size_t start = 0; start < input->size(); start += *batch) {
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        const std::size_t end = std::min(input->size(), start + static_cast<std::size_t>(*batch));
        std::optional<std::string> failure;
        // The batch is a frame of the registry journal: a failed batch takes back its registry changes too.
        RegistryJournalFrame registries;
        const std::optional<WriteTransaction::StatementMark> mark =
            tx != nullptr ? std::optional(tx->mark_statement()) : std::nullopt;
        const QueryStatistics counters = statistics_read();
        const std::size_t rows_before = out.size();
        // A batch ends as a statement does: what it wrote must then have the properties its constraints
        // require.
        WriteCheckScope checks(WriteCheckScope::Ends::Statement);
        std::optional<CypherError> error;
        for (std::size_t i = start; i < end; ++i) {
            auto rows = run_body_rows(body_, frame, (*input)[i], graph);
            if (!rows) {
                error = std::move(rows.error());
                break;
            }
            if (!p->yields.empty())
                for (const Row& r : *rows) out.push_back(join_body_row((*input)[i], r, p->yields, frame));
        }
        if (!error) {
            if (auto ended = checks.finish(graph); !ended) error = std::move(ended.error());
        }
        if (error) {
            // A time-out or interruption ends the statement whatever the batches tolerate.
            if (p->on_error == OnError::Fail || is_statement_stop(*error)) return cypher_fail(std::move(*error));
            failure = error->to_string();
        }
        if (failure) {
            if (mark) tx->rollback_to(*mark);
            statistics_restore(counters);
            out.resize(rows_before);
        } else {
            registries.keep();
        }
        if (p->report_status) {
            // Every row the batch gives carries its status: the body's rows, or the outer rows themselves
            // when the body returns nothing or failed (then with the returned variables Null).
            if (failure || p->yields.empty()) out.insert(out.end(), input->begin() + start, input->begin() + end);
            with_status(out, rows_before, status_slot, transaction_batch_status(!failure, failure));
        }
        if (failure && p->on_error == OnError::Break) {
            // The outer rows of the batches never run are reported as not committed, without an error.
            if (p->report_status) {
                const std::size_t rows_before_rest = out.size();
                out.insert(out.end(), input->begin() + end, input->end());
                with_status(out, rows_before_rest, status_slot, transaction_batch_status(false, std::nullopt));
            }
            break;
        }
    }
    if (p->yields.empty() && !p->report_status) return std::move(*input);
    return out;
}

}  // namespace pelmanor
