/*
 * Runs nested statements in a loop and reports counts. Both procedures read their texts through
 * statement_argument, wrap the repeated one in a RepeatedStatement and call its run once per turn;
 * an error leaves the row callback at once, without a record. The iterate loop is driven by rows
 * fetched beforehand, the commit loop by what its own statement returns. The RepeatedStatement is
 * local to the callback, so a plan is not carried from one calling row to the next.
 */
#include "extended/procedures/periodic_loops.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/session/session.h"
#include "extended/procedures/nested_statements.h"

namespace pelmanor {

namespace {

constexpr std::int64_t kDefaultBatchSize = 10000;
constexpr std::int64_t kMostCommitRuns = 1'000'000;

// A statement text run many times in one call: planned at its first run and the plan kept while the property
// indexes stay as they were, unless the statement changes the schema itself.
class RepeatedStatement {
  public:
    RepeatedStatement(GraphView& graph, std::string text) : graph_(graph), text_(std::move(text)) {}

    CypherResult<ResultSet> run(Bindings parameters) {
        // A plan that is no longer current is dropped here, and the block below prepares the text
        // again within the same run.
        if (prepared_ && !prepared_->current(graph_)) prepared_.reset();
        if (!prepared_) {
            auto prepared = prepare_nested_statement(graph_, text_);
            if (!prepared) return cypher_fail(std::move(prepared.error()));
            // A plan that is not reusable is not stored, so prepared_ stays empty and the next run
            // prepares the text again.
            if (!prepared->reusable()) return run_nested_statement(graph_, text_, std::move(parameters));
            prepared_.emplace(std::move(*prepared));
        }
        return prepared_->run(graph_, std::move(parameters));
    }

  private:
    // Held by reference: the graph view must outlive this object.
    GraphView& graph_;
    std::string text_;
    std::optional<PreparedNestedStatement> prepared_;
};

// The text in what names the argument in the type error, as in "outer statement must be a STRING,
// got ...".
CypherResult<std::string> statement_argument(const ProcedureInvocation& call, std::size_t index, const Row& row,
                                             std::string_view what) {
    auto value = procedure_argument_value(call, index, row);
    if (!value) return cypher_fail(std::move(value.error()));
    if (!value->is(ValueKind::String))
        return cypher_fail(
            CypherError::type(fmt::format("{} must be a STRING, got {}", what, value_type_name(*value))));
    return std::string(value->as_string());
}

// The result is at least 1, which the division in apoc_periodic_iterate depends on. A size that is
// zero, negative or not an Integer falls back to the default instead of failing.
std::int64_t batch_size(const std::optional<Value>& config) {
    if (!config || !config->is(ValueKind::Map)) return kDefaultBatchSize;
    const Value* size = config->as_map().find("batchSize");
    if (size == nullptr || !size->is(ValueKind::Integer) || size->as_int() <= 0) return kDefaultBatchSize;
    return size->as_int();
}

}  // namespace

CypherResult<std::vector<Row>> apoc_periodic_iterate(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto outer = statement_argument(call, 0, row, "outer statement");
        if (!outer) return cypher_fail(std::move(outer.error()));
        auto inner = statement_argument(call, 1, row, "inner statement");
        if (!inner) return cypher_fail(std::move(inner.error()));
        std::optional<Value> config;
        // The config may be left out, but one that is given and fails to evaluate ends the call;
        // one of the wrong kind is passed over by batch_size.
        if (call.args->size() >= 3) {
            auto given = procedure_argument_value(call, 2, row);
            if (!given) return cypher_fail(std::move(given.error()));
            config = std::move(*given);
        }
        const std::int64_t size = batch_size(config);

        const auto started = std::chrono::steady_clock::now();
        // The outer result is complete before the first inner run, so the number of turns is fixed
        // whatever the inner statement writes.
        auto outer_rows = run_nested_statement(call.graph, *outer, Bindings{});
        if (!outer_rows) return cypher_fail(std::move(outer_rows.error()));
        RepeatedStatement statement(call.graph, std::move(*inner));
        for (std::size_t r = 0; r < outer_rows->rows.size(); ++r) {
            const std::vector<Value>& values = outer_rows->rows[r];
            Bindings parameters;
            parameters.reserve(outer_rows->columns.size());
            // A row shorter than the column list is filled up with default values, so each column
            // is bound. Of two columns with the same name the later one wins.
            for (std::size_t c = 0; c < outer_rows->columns.size(); ++c)
                parameters.insert_or_assign(outer_rows->columns[c], c < values.size() ? values[c] : Value());
            auto result = statement.run(std::move(parameters));
            if (!result) return cypher_fail(std::move(result.error()));
        }
        // Whole seconds with the rest cut off: 1.9 s reports 1. The time includes the outer
        // statement, and a steady clock does not jump when the system time is set.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();

        // A failed run has already returned, so here total is also the number of successful runs.
        // The batches figure rounds up: 10001 rows at size 10000 give 10000 / 10000 + 1 = 2, and
        // 10000 rows give 0 + 1 = 1. Subtracting before dividing avoids the overflow that total +
        // size - 1 could meet with a huge batchSize.
        const auto total = static_cast<std::int64_t>(outer_rows->rows.size());
        std::vector<ProcedureRecord> records;
        records.push_back(ProcedureRecord{
            {"batches", Value::integer(total == 0 ? 0 : (total - 1) / size + 1)},
            {"total", Value::integer(total)},
            {"timeTaken", Value::integer(static_cast<std::int64_t>(seconds))},
            {"committedOperations", Value::integer(total)},
            {"failedOperations", Value::integer(0)},
            {"failedBatches", Value::integer(0)},
            {"retries", Value::integer(0)},
            {"errorMessages", Value::map({})},
            {"wasTerminated", Value::boolean(false)},
        });
        return records;
    });
}

// The run that ends the loop by its result is made but not counted: results of 100, 100, 40 and 0
// take four runs and report executions 3 and updates 240.
CypherResult<std::vector<Row>> apoc_periodic_commit(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto text = statement_argument(call, 0, row, "statement");
        if (!text) return cypher_fail(std::move(text.error()));
        auto parameters = params_argument(call, 1, row);
        if (!parameters) return cypher_fail(std::move(parameters.error()));
        RepeatedStatement statement(call.graph, std::move(*text));
        std::int64_t executions = 0;
        std::int64_t updates = 0;
        while (true) {
            // Tested before each run, so a deadline that has already passed gives zero counts and
            // no error from this loop.
            const QueryDeadline deadline = query_deadline();
            if (deadline && std::chrono::steady_clock::now() >= *deadline) break;
            // The bindings are copied into each run because the next turn needs them again.
            auto result = statement.run(*parameters);
            if (!result) return cypher_fail(std::move(result.error()));
            if (result->rows.empty() || result->rows.front().empty()) break;
            const Value& first = result->rows.front().front();
            // A negative number keeps the loop going and lowers updates.
            if (!first.is(ValueKind::Integer) || first.as_int() == 0) break;
            ++executions;
            // The builtin stores the wrapped sum even when it reports overflow, so that sum is
            // overwritten by a limit. Overflow needs two operands of the same sign, so the sign of
            // first tells which limit applies.
            if (__builtin_add_overflow(updates, first.as_int(), &updates))
                updates = first.as_int() > 0 ? std::numeric_limits<std::int64_t>::max()
                                             : std::numeric_limits<std::int64_t>::min();
            if (executions >= kMostCommitRuns) break;
        }
        std::vector<ProcedureRecord> records;
        records.push_back(
            ProcedureRecord{{"updates", Value::integer(updates)}, {"executions", Value::integer(executions)}});
        return records;
    });
}

}  // namespace pelmanor
