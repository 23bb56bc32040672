/*
 * Works out how the degrees of the graph's nodes are spread, as one record per relationship type
 * and direction. The type list is settled once, before any per-row work; each input row then
 * fetches the node list again, collects one sorted degree list per type and direction, and turns
 * it into a record. Sorting carries the rest: percentiles, maximum and minimum are all read by
 * position from the same list.
 */
#include "extended/procedures/degree_statistics.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"
#include "extended/procedures/relationship_filter.h"

namespace pelmanor {

namespace {

constexpr std::pair<const char*, double> kQuantiles[] = {{"p50", 0.5},   {"p75", 0.75}, {"p90", 0.9},
                                                         {"p95", 0.95},  {"p99", 0.99}, {"p999", 0.999}};

// A type of the list: its name, or every type (nothing).
using TypeEntry = std::optional<std::string>;

// Needs at least one input row, which the caller checks first. An argument that is not a string
// leaves the text empty and so selects every type, as a missing argument does; an evaluation error
// is passed on.
CypherResult<std::vector<TypeEntry>> type_list(const ProcedureInvocation& call) {
    std::string text;
    if (call.args && !call.args->empty()) {
        const Row first = call.input_rows.front();
        auto given = eval_expr(call.args->front(), first, call.graph, call.frame);
        if (!given) return cypher_fail(std::move(given.error()));
        if (given->is(ValueKind::String)) text = given->as_string();
    }
    std::vector<TypeEntry> out;
    if (trim_text(text, true, true, false).empty()) {
        // Every type in use, in byte order (the graph lists them in an order of its own).
        std::vector<std::string> types = call.graph.edge_types();
        std::sort(types.begin(), types.end());
        for (std::string& type : types) out.emplace_back(std::move(type));
        return out;
    }
    for (RelationshipFilterEntry& entry : parse_relationship_filter(text)) out.push_back(std::move(entry.type_name));
    return out;
}

// The degree of every node for the type (every type when absent) in the direction, sorted.
std::vector<std::uint64_t> sorted_degrees(const GraphView& graph, const std::vector<NodeId>& nodes,
                                          const TypeEntry& type, Direction direction) {
    // A type name the interner does not know leaves the id empty. Each node then counts 0, so the
    // type still gets its rows instead of an error.
    std::optional<InternId> type_id;
    if (type) type_id = graph.interner().lookup(*type);
    std::vector<std::uint64_t> degrees;
    degrees.reserve(nodes.size());
    for (NodeId node : nodes) {
        const auto adjacency = direction == Direction::Outgoing ? graph.out_adjacency(node) : graph.in_adjacency(node);
        if (!type) {
            degrees.push_back(adjacency.size());
        } else if (!type_id) {
            degrees.push_back(0);
        } else {
            degrees.push_back(static_cast<std::uint64_t>(std::count_if(
                adjacency.begin(), adjacency.end(), [&](const AdjacencyEntry& e) { return e.edge_type == *type_id; })));
        }
    }
    // The record's percentiles, front() and back() depend on this ascending order.
    std::sort(degrees.begin(), degrees.end());
    return degrees;
}

Value count_cell(std::uint64_t n) {
    return Value::integer(static_cast<std::int64_t>(n));
}

// Without nodes every figure is 0, which also keeps nearest_rank away from an empty list and the
// mean from dividing by zero. Degrees 0, 1, 1, 4 give total 6, p50 1 (index ceil(2) - 1 = 1), p90
// 4 and mean 1.5.
ProcedureRecord degree_record(const TypeEntry& type, const char* direction, const std::vector<std::uint64_t>& sorted) {
    std::uint64_t total = 0;
    for (std::uint64_t d : sorted) total += d;
    ProcedureRecord record = {{"type", Value::string(type ? *type : std::string())},
                              {"direction", Value::string(direction)},
                              {"total", count_cell(total)}};
    for (const auto& [column, q] : kQuantiles)
        record.emplace_back(column, count_cell(sorted.empty() ? 0 : nearest_rank(sorted, q)));
    record.emplace_back("max", count_cell(sorted.empty() ? 0 : sorted.back()));
    record.emplace_back("min", count_cell(sorted.empty() ? 0 : sorted.front()));
    record.emplace_back("mean", Value::floating(sorted.empty() ? 0.0
                                                               : static_cast<double>(total) /
                                                                     static_cast<double>(sorted.size())));
    return record;
}

}  // namespace

std::uint64_t nearest_rank(const std::vector<std::uint64_t>& sorted, double q) {
    const double rank = std::ceil(static_cast<double>(sorted.size()) * q);
    std::uint64_t k = 0;
    // Converting a double of 2^64 or more to uint64_t is undefined, so such a rank is pinned to
    // the largest value; a zero or negative rank stays 0.
    if (rank >= 18446744073709551615.0) {
        k = ~std::uint64_t{0};
    } else if (rank > 0) {
        k = static_cast<std::uint64_t>(rank);
    }
    // Turns the 1-based rank into an index without wrapping below 0: 10 values at 0.95 give rank
    // 10 and index 9, and a q of 0 gives index 0.
    const std::uint64_t index = std::min<std::uint64_t>(k == 0 ? 0 : k - 1, sorted.size() - 1);
    return sorted[index];
}

CypherResult<std::vector<Row>> apoc_stats_degrees(const ProcedureInvocation& call) {
    // The type list is read from the first input row, so empty input has to end here.
    if (call.input_rows.empty()) return std::vector<Row>{};
    auto types = type_list(call);
    if (!types) return cypher_fail(std::move(types.error()));
    return run_procedure_per_row(call, [&](const Row&) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        const std::vector<NodeId> nodes = call.graph.node_ids();
        for (const TypeEntry& type : *types) {
            records.push_back(degree_record(type, "OUTGOING", sorted_degrees(call.graph, nodes, type, Direction::Outgoing)));
            records.push_back(degree_record(type, "INCOMING", sorted_degrees(call.graph, nodes, type, Direction::Incoming)));
        }
        return records;
    });
}

}  // namespace pelmanor
