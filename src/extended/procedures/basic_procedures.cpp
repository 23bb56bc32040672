/*
 * Answers three small calls: counts taken over the whole graph, a check that can stop the
 * statement, and runs of new uuids. The counts form a single record combined with the input rows,
 * the check hands its rows on when no predicate holds, and the uuid call makes its records
 * separately for each row. The two that loop look at the statement's deadline as they go.
 */
#include "extended/procedures/basic_procedures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "cypher/exec/deadline.h"
#include "cypher/functions/builtin_dispatch.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

constexpr std::int64_t kMaxUuidsPerRow = 100'000'000;

Value count_value(std::size_t n) { return Value::integer(static_cast<std::int64_t>(n)); }

}  // namespace

CypherResult<std::vector<Row>> apoc_meta_stats(const ProcedureInvocation& call) {
    const GraphView& graph = call.graph;
    const std::vector<std::string> labels = graph.labels();
    const std::vector<std::string> types = graph.edge_types();
    Value::Map label_counts;
    for (const std::string& label : labels)
        label_counts.insert(label, Value::integer(static_cast<std::int64_t>(graph.node_count_with_label(label))));
    Value::Map type_counts;
    for (const std::string& type : types)
        type_counts.insert(fmt::format("()-[:{}]->()", type), count_value(graph.edges_with_type(type).size()));
    const ProcedureRecord record = {
        {"labelCount", count_value(labels.size())},
        {"relTypeCount", count_value(types.size())},
        {"propertyKeyCount", count_value(graph.property_keys().size())},
        {"nodeCount", Value::integer(static_cast<std::int64_t>(graph.node_count()))},
        {"relCount", Value::integer(static_cast<std::int64_t>(graph.edge_count()))},
        {"labels", Value::map(std::move(label_counts))},
        {"relTypes", Value::map(std::move(type_counts))},
    };
    // The span only views the local `record`, treating it as a list of one, so the rows have to be
    // built before this function returns.
    return records_to_rows(std::span(&record, 1), OutputBinding::of(call), call.input_rows);
}

CypherResult<std::vector<Row>> apoc_util_validate(const ProcedureInvocation& call) {
    for (const Row& row : call.input_rows) {
        if (auto limit = check_query_deadline(); !limit) return cypher_fail(std::move(limit.error()));
        auto predicate = procedure_argument_value(call, 0, row);
        if (!predicate) return cypher_fail(std::move(predicate.error()));
        // Only the Boolean true fails the call. Null, false, the Integer 1 and the String "true"
        // all let the row through.
        if (!predicate->is(ValueKind::Bool) || !predicate->as_bool()) continue;
        // Evaluated only once the predicate holds, so a message expression that would fail does no
        // harm on passing rows. The first such row in input order decides the error.
        auto message = procedure_argument_value(call, 1, row);
        if (!message) return cypher_fail(std::move(message.error()));
        return cypher_fail(CypherError::semantic(message->is(ValueKind::String) ? message->as_string()
                                                                                : display_value(*message)));
    }
    return pass_input_rows(call);
}

CypherResult<std::vector<Row>> apoc_create_uuids(const ProcedureInvocation& call) {
    // Kept outside the per-row function so that the count runs on across rows: many rows asking
    // for one uuid each still add up towards a deadline check.
    std::uint64_t steps = 0;
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto count = procedure_argument_value(call, 0, row);
        if (!count) return cypher_fail(std::move(count.error()));
        std::vector<ProcedureRecord> records;
        if (!count->is(ValueKind::Integer) || count->as_int() <= 0) return records;
        const std::int64_t n = count->as_int();
        // Refused before any record is made; a count of exactly the limit is still accepted.
        if (n > kMaxUuidsPerRow)
            return cypher_fail(CypherError::runtime(fmt::format(
                "{}: too many UUIDs requested ({}; at most {} per row)", call.name, n, kMaxUuidsPerRow)));
        // Grown by the records made, not by the count asked for.
        records.reserve(static_cast<std::size_t>(std::min<std::int64_t>(n, 4096)));
        for (std::int64_t i = 0; i < n; ++i) {
            if (auto in_time = check_query_deadline_every(steps); !in_time)
                return cypher_fail(std::move(in_time.error()));
            // Uses the builtin function under its lowercase name with no arguments, so uuids are
            // produced in one place; its failure ends the call and drops the records made so far.
            auto uuid = call_builtin_function("randomuuid", {});
            if (!uuid) return cypher_fail(std::move(uuid.error()));
            records.push_back(ProcedureRecord{{"row", Value::integer(i)}, {"uuid", std::move(*uuid)}});
        }
        return records;
    });
}

}  // namespace pelmanor
