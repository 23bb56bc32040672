/*
 * Streams, summarises and writes back results with several named values per node. A slot takes
 * part when at least one of its fields is not NaN; its stream row then shows the missing fields as
 * null, while write-back answers no value for them. Row building and storing are left to
 * build_slot_rows and write_node_fields_back. Slots are taken as node ids here too, so a result of
 * a materialized graph has to pass through two_scores_onto_store_ids first.
 */
#include "algorithms/runtime/two_score_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelmanor {

namespace {

// The cells come out as nodeCount, then fieldCount, the reverse of the parameters. Both are plain
// integers, so swapped arguments would compile unnoticed.
AlgoRow counts_cells(std::uint64_t field_count, std::uint64_t node_count) {
    return {{"nodeCount", Value::integer(static_cast<std::int64_t>(node_count))},
            {"fieldCount", Value::integer(static_cast<std::int64_t>(field_count))}};
}

}  // namespace

bool TwoNodeScores::has_values(std::uint64_t slot) const {
    for (std::size_t f = 0; f < fields.size(); ++f)
        if (!std::isnan(value(slot, f))) return true;
    return false;
}

// Uses the same test as the stream's row filter, so the count equals the number of streamed rows.
// It scans all slots on the calling thread.
std::uint64_t TwoNodeScores::valued_slot_count() const {
    std::uint64_t n = 0;
    for (std::uint64_t s = 0; s < slot_count(); ++s) n += has_values(s) ? 1 : 0;
    return n;
}

AlgoRows stream_two_score_rows(const TwoNodeScores& result, const RequestedColumns& requested) {
    const bool want_id = column_requested(requested, "nodeId");
    std::vector<std::size_t> wanted;
    // Collects field indexes in the result's order, not the request's: with fields a and b, a
    // request for b, a still yields a before b.
    for (std::size_t f = 0; f < result.fields.size(); ++f)
        if (column_requested(requested, result.fields[f])) wanted.push_back(f);
    AlgoRows out;
    out.columns.push_back("nodeId");
    for (const std::string& f : result.fields) out.columns.push_back(f);
    build_slot_rows(
        out, result.slot_count(), [&](std::uint64_t s) { return result.has_values(s); },
        [&](std::uint64_t s, AlgoRow& row) {
            row.reserve(1 + wanted.size());
            if (want_id) row.emplace_back("nodeId", Value::integer(static_cast<std::int64_t>(s)));
            for (std::size_t f : wanted) {
                const double v = result.value(s, f);
                // The cell is kept as null instead of being left out, because the column form
                // needs the same names in every row.
                row.emplace_back(result.fields[f], std::isnan(v) ? Value() : Value::floating(v));
            }
        });
    return out;
}

AlgoRows two_score_stats_row(std::uint64_t field_count, std::uint64_t node_count, double compute_millis) {
    AlgoRow row = counts_cells(field_count, node_count);
    row.emplace_back("computeMillis", Value::floating(compute_millis));
    AlgoRows out;
    out.rows.push_back(std::move(row));
    return out;
}

AlgoResult<WriteCounts> write_two_scores_back(const TwoNodeScores& result, GraphView& graph,
                                              std::string_view prefix) {
    std::vector<std::string> names;
    // names[f] must match fields[f], since the callback below reads by that index. Prefix "p" and
    // field "x" give the property "p_x".
    for (const std::string& f : result.fields) names.push_back(fmt::format("{}_{}", prefix, f));
    return write_node_fields_back(graph, names, result.slot_count(),
                                  [&](NodeId id, std::size_t f) -> std::optional<PropertyValue> {
                                      const double v = result.value(id, f);
                                      if (std::isnan(v)) return std::nullopt;
                                      return PropertyValue(v);
                                  });
}

AlgoRows two_score_write_stats_row(std::uint64_t field_count, std::uint64_t node_count, const WriteCounts& counts,
                                   double compute_millis, double write_millis) {
    AlgoRow row = counts_cells(field_count, node_count);
    row.emplace_back("computeMillis", Value::floating(compute_millis));
    row.emplace_back("writeMillis", Value::floating(write_millis));
    row.emplace_back("nodePropertiesWritten", Value::integer(static_cast<std::int64_t>(counts.node_properties_written)));
    row.emplace_back("propertiesWritten", Value::integer(static_cast<std::int64_t>(counts.properties_written)));
    AlgoRows out;
    out.rows.push_back(std::move(row));
    return out;
}

TwoNodeScores two_scores_onto_store_ids(const TwoNodeScores& result, std::span<const NodeId> ids,
                                        std::uint64_t slots) {
    TwoNodeScores out{result.fields, {}};
    for (const std::vector<double>& column : result.values) {
        std::vector<double> moved(slots, std::numeric_limits<double>::quiet_NaN());
        const std::size_t n = std::min(ids.size(), column.size());
        // Stops at the first id beyond the slots, relying on ascending ids. Slots that no id names
        // stay NaN, so they give no row and no write.
        for (std::size_t i = 0; i < n && ids[i] < slots; ++i) moved[ids[i]] = column[i];
        out.values.push_back(std::move(moved));
    }
    return out;
}

}  // namespace pelmanor
