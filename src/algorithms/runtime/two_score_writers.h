#pragma once
// Results with several named values per node (HITS's authority and hub, triangle counts with their
// clustering coefficient) and their writers: stream rows with a column per field, a stats row, and
// write-back of one property per field, named by the prefix, an underscore and the field name.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct TwoNodeScores {
    std::vector<std::string> fields;
    // One column per field, in field order, each with one value per node id slot; NaN is no value.
    std::vector<std::vector<double>> values;

    std::uint64_t slot_count() const { return values.empty() ? 0 : values.front().size(); }
    double value(std::uint64_t slot, std::size_t field) const { return values[field][slot]; }
    // Whether the slot holds at least one value.
    bool has_values(std::uint64_t slot) const;
    // The slots that hold at least one value.
    std::uint64_t valued_slot_count() const;
};

// One row per slot with a value: nodeId, then each requested field as a Float (Null for NaN).
AlgoRows stream_two_score_rows(const TwoNodeScores& result, const RequestedColumns& requested);
// nodeCount, fieldCount, computeMillis.
AlgoRows two_score_stats_row(std::uint64_t field_count, std::uint64_t node_count, double compute_millis);
// Every value that is not NaN as a Float property `{prefix}_{field}` of its node, through the change hooks.
AlgoResult<WriteCounts> write_two_scores_back(const TwoNodeScores& result, GraphView& graph,
                                              std::string_view prefix);
// nodeCount, fieldCount, computeMillis, writeMillis, nodePropertiesWritten, propertiesWritten.
AlgoRows two_score_write_stats_row(std::uint64_t field_count, std::uint64_t node_count, const WriteCounts& counts,
                                   double compute_millis, double write_millis);
// The values of a materialized graph on the store's node ids: the values of the graph's node i go to slot
// ids[i] (ids ascending; those at or beyond `slots` are dropped); other slots hold NaN.
TwoNodeScores two_scores_onto_store_ids(const TwoNodeScores& result, std::span<const NodeId> ids,
                                        std::uint64_t slots);

// nodeCount is the number of nodes with a value (the projection's nodes), not the id bound.
template <>
struct ResultWriters<TwoNodeScores> {
    static AlgoRows stream(const TwoNodeScores& r, const RequestedColumns& c) { return stream_two_score_rows(r, c); }
    static AlgoRows stats(const TwoNodeScores& r, double ms) {
        return two_score_stats_row(r.fields.size(), r.valued_slot_count(), ms);
    }
    static AlgoResult<WriteCounts> write(const TwoNodeScores& r, GraphView& g, std::string_view p) {
        return write_two_scores_back(r, g, p);
    }
    static AlgoRows write_row(const TwoNodeScores& r, const WriteCounts& c, double ms, double wms) {
        return two_score_write_stats_row(r.fields.size(), r.valued_slot_count(), c, ms, wms);
    }
    static TwoNodeScores onto_store_ids(const TwoNodeScores& r, std::span<const NodeId> ids, std::uint64_t slots) {
        return two_scores_onto_store_ids(r, ids, slots);
    }
};

}  // namespace pelmanor
