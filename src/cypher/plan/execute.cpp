/*
 * Runs a whole plan and packs the outcome into a ResultSet with statistics, query type, column
 * names and cells. execute_plan sets up the frame of variables, tries the column form if the
 * caller welcomed it, and otherwise runs the plan to rows and converts them cell by cell.
 * Statistics are read only after the run, and classify_plan depends on them.
 */
#include "cypher/plan/execute.h"

#include <string_view>

#include "cypher/exec/drain.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/plan/column_form.h"
#include "cypher/plan/pipeline_par.h"
#include "cypher/plan/profile.h"
#include "cypher/subquery/plan_cache.h"
#include "cypher/value/materialize.h"

namespace pelmanor {

namespace {

// The variables bound in at least one row, in Frame order, without internal names.
std::vector<std::string> columns_from_rows(const std::vector<Row>& rows, const Frame& frame) {
    // A variable that is null in every row gets no column, and without rows there are no columns
    // at all. With names a, b, __x and only b and __x ever bound, the result is just b.
    if (rows.empty()) return {};
    std::vector<bool> bound(frame.width(), false);
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.size() && i < bound.size(); ++i)
            if (!row[i].is_null()) bound[i] = true;
    std::vector<std::string> columns;
    for (std::size_t i = 0; i < bound.size(); ++i)
        if (bound[i] && !std::string_view(frame.names[i]).starts_with("__")) columns.push_back(frame.names[i]);
    return columns;
}

// A boxed value is moved out of the cell instead of copied; other tags are converted to a Value.
Value take_value(Slot cell) {
    if (cell.tag() == SlotTag::Boxed) return std::move(cell.boxed_value());
    return slot_to_value(cell);
}

}  // namespace

// Schema commands take precedence over writes. The statistics also count, so a plan without a
// visible write node is still classed as writing if the run changed something.
QueryType classify_plan(const Plan& plan, const QueryStatistics& statistics) {
    if (plan_contains_schema_command(plan)) return QueryType::Schema;
    if (plan_contains_writes(plan) || statistics.any())
        return plan_returns_rows(plan) ? QueryType::ReadWrite : QueryType::Write;
    return QueryType::ReadOnly;
}

CypherResult<ResultSet> execute_plan(const Plan& plan, GraphView& graph) {
    // Subquery expression plans are kept for this run only.
    SubqueryPlanScope subquery_plans;
    ScopedPlanRoot root(&plan);
    Frame frame;
    collect_plan_variables(plan, frame);
    // A profiled run takes the row path, where every operator's figures are counted.
    if (take_column_form_welcome() && !profiling_active()) {
        // The welcome is asked for before profiling is tested, so a profiled run uses it up as
        // well and no nested statement can pick it up.
        std::vector<std::string> columns = plan_output_columns(plan);
        auto column_form = plan_column_form(plan, graph, frame, columns);
        // A real error ends the run, whereas an empty optional falls through to the row path
        // below.
        if (!column_form) return cypher_fail(std::move(column_form.error()));
        if (*column_form) {
            ResultSet result;
            result.statistics = statistics_read();
            result.query_type = classify_plan(plan, result.statistics);
            result.columns = std::move(columns);
            result.column_form = std::move(*column_form);
            return result;
        }
    }
    // Long read-only chains run on the worker pool; everything else on the calling thread.
    auto rows = run_plan_rows(plan, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));

    ResultSet result;
    result.statistics = statistics_read();
    result.query_type = classify_plan(plan, result.statistics);
    // A plan that returns no rows still reports its statistics and type, with columns and rows
    // left empty.
    if (!plan_returns_rows(plan)) return result;

    result.columns = plan_output_columns(plan);
    // Column names fall back in steps: the plan's own output, then what is visible below a top
    // projection, then whatever the rows actually bind.
    if (result.columns.empty()) {
        if (const auto* projection = plan.as<Plan::Projection>())
            result.columns = visible_columns_below(*projection->input);
    }
    if (result.columns.empty()) result.columns = columns_from_rows(*rows, frame);

    // Slots are looked up once per column and not per row. A column without a slot in the frame
    // yields a null in every row.
    std::vector<std::optional<std::size_t>> slots;
    slots.reserve(result.columns.size());
    for (const std::string& c : result.columns) slots.push_back(frame_slot_of(frame, c));
    result.rows.reserve(rows->size());
    for (Row& row : *rows) {
        std::vector<Value> values;
        values.reserve(slots.size());
        for (const auto& slot : slots) {
            Value v = slot ? take_value(row.take(*slot)) : Value();
            values.push_back(materialize_value(std::move(v), graph));
        }
        result.rows.push_back(std::move(values));
        // Frees each source row as soon as it is converted, so that the full input and the full
        // result are not held at once.
        row = Row();
    }
    return result;
}

}  // namespace pelmanor
