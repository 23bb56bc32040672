/*
 * Turns scores and vectors held per node slot into stream rows, one-row summaries and stored node
 * properties. The stream writers hand a slot filter and a row filler to build_slot_rows, which
 * answers in columns or rows depending on flags of the calling thread; both paths divide the slots
 * into the same fixed ranges and keep slot order. Stats and write rows start from a summary map
 * and end in summary_row. Write-back of either kind ends in write_node_fields_back, which runs on
 * the calling thread and stops at the first error. A slot number is taken as a node id, so results
 * of a materialized graph must be moved onto store ids beforehand.
 */
#include "algorithms/runtime/result_writers.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

namespace {

// Slots per range of the parallel row builders and summaries: fixed, so the division (and with it the
// order in which partial sums are added) does not depend on the number of workers.
constexpr std::uint64_t kSlotsPerRange = 16384;

// Rounds up: 16384 slots make one range, 16385 make two, and 0 make none, so an empty result runs
// no loop body.
std::uint64_t range_count(std::uint64_t slots) { return (slots + kSlotsPerRange - 1) / kSlotsPerRange; }

// The infinite starting values are neutral for min and max, so a range without scores merges into
// the total without effect. While count is 0 they are still infinite and must not be reported.
struct ScoreSummary {
    std::uint64_t count = 0;
    double sum = 0.0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
};

// Each range sums into its own part, and the parts are added one after another in range order.
// Floating-point addition depends on its order, so adding parts as workers finish would let the
// last digits of the sum vary between runs.
ScoreSummary summarise(const std::vector<double>& scores) {
    const std::uint64_t ranges = range_count(scores.size());
    std::vector<ScoreSummary> parts(ranges);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, ranges, 1), [&](const auto& r) {
        for (std::uint64_t p = r.begin(); p < r.end(); ++p) {
            ScoreSummary s;
            // The last range is cut at the end: with 20000 scores, range 0 covers slots 0 to 16383
            // and range 1 covers 16384 to 19999.
            const std::uint64_t end = std::min<std::uint64_t>(scores.size(), (p + 1) * kSlotsPerRange);
            for (std::uint64_t i = p * kSlotsPerRange; i < end; ++i) {
                const double v = scores[i];
                // A single NaN added to the sum would make the whole sum NaN, and the slot must
                // not count as a node either.
                if (std::isnan(v)) continue;
                ++s.count;
                s.sum += v;
                s.min = std::min(s.min, v);
                s.max = std::max(s.max, v);
            }
            parts[p] = s;
        }
    });
    ScoreSummary total;
    for (const ScoreSummary& s : parts) {
        total.count += s.count;
        total.sum += s.sum;
        total.min = std::min(total.min, s.min);
        total.max = std::max(total.max, s.max);
    }
    return total;
}

}  // namespace

// A list that is present but empty requests no column, unlike an absent one. The search is linear,
// so the stream writers ask once before building rows rather than for each row.
bool column_requested(const RequestedColumns& requested, std::string_view column) {
    if (!requested) return true;
    return std::find(requested->begin(), requested->end(), column) != requested->end();
}

namespace {

// These belong to the thread that calls the writers. build_slot_rows reads them before any
// parallel work starts; a pool worker reading them would see its own copies, not the caller's.
constinit thread_local bool t_column_form_wanted = false;
constinit thread_local bool t_column_form_off = false;
constinit thread_local std::uint64_t t_column_form_answers = 0;

// Every range appends to a vector of its own, so no lock is needed, and joining the vectors in
// range order restores slot order. has_row and fill run on several threads at once and must not
// change shared state.
std::vector<AlgoRow> slot_rows(std::uint64_t slots, absl::FunctionRef<bool(std::uint64_t)> has_row,
                               absl::FunctionRef<void(std::uint64_t, AlgoRow&)> fill) {
    const std::uint64_t ranges = range_count(slots);
    std::vector<std::vector<AlgoRow>> parts(ranges);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, ranges, 1), [&](const auto& r) {
        for (std::uint64_t p = r.begin(); p < r.end(); ++p) {
            const std::uint64_t end = std::min(slots, (p + 1) * kSlotsPerRange);
            std::vector<AlgoRow>& out = parts[p];
            for (std::uint64_t i = p * kSlotsPerRange; i < end; ++i) {
                if (!has_row(i)) continue;
                AlgoRow& row = out.emplace_back();
                fill(i, row);
            }
        }
    });
    std::size_t total = 0;
    for (const auto& part : parts) total += part.size();
    std::vector<AlgoRow> rows;
    rows.reserve(total);
    for (auto& part : parts)
        for (AlgoRow& row : part) rows.push_back(std::move(row));
    return rows;
}

// The order counts as well as the names, because slot_columns places values by position: a row
// with the same names in another order is refused.
bool same_names(const AlgoRow& row, const std::vector<RecordColumn>& columns) {
    if (row.size() != columns.size()) return false;
    for (std::size_t c = 0; c < row.size(); ++c)
        if (row[c].first != columns[c].name) return false;
    return true;
}

// The same rows in column form: the accepted slots are counted per range first, so that each range then
// moves its values straight to their places. None when some row's names differ from the first row's.
std::optional<ProcedureColumns> slot_columns(std::uint64_t slots, absl::FunctionRef<bool(std::uint64_t)> has_row,
                                             absl::FunctionRef<void(std::uint64_t, AlgoRow&)> fill) {
    const std::uint64_t ranges = range_count(slots);
    std::vector<std::size_t> offsets(ranges + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, ranges, 1), [&](const auto& r) {
        for (std::uint64_t p = r.begin(); p < r.end(); ++p) {
            const std::uint64_t end = std::min(slots, (p + 1) * kSlotsPerRange);
            std::size_t n = 0;
            for (std::uint64_t i = p * kSlotsPerRange; i < end; ++i) n += has_row(i) ? 1 : 0;
            // The count of range p goes one place further on, which keeps offsets[0] at 0 and
            // makes the running sum below yield starting positions.
            offsets[p + 1] = n;
        }
    });
    // Afterwards offsets[p] is the first output position of range p and the last element is the
    // total. Counts of 3, 0 and 5 give 0, 3, 3, 8: range 2 writes positions 3 to 7.
    for (std::uint64_t p = 0; p < ranges; ++p) offsets[p + 1] += offsets[p];
    ProcedureColumns out;
    out.records = offsets[ranges];
    // Without an accepted slot there is no first row to take names from, so the answer has no
    // records and no column is added. It still counts as an answer in column form.
    if (out.records == 0) return out;
    // The layout is the first row's.
    AlgoRow first;
    // This slot is filled here for its names alone and filled again in the parallel pass, so fill
    // must be repeatable. has_row must likewise answer the same each time, or the counted
    // positions would no longer fit the values.
    for (std::uint64_t i = 0; i < slots; ++i) {
        if (!has_row(i)) continue;
        fill(i, first);
        break;
    }
    // The columns get their full length now, so that the workers below assign to separate elements
    // and never resize a shared vector.
    for (auto& [name, value] : first) out.add(name, std::vector<Value>(out.records));
    std::atomic<bool> irregular = false;
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, ranges, 1), [&](const auto& r) {
        AlgoRow row;
        for (std::uint64_t p = r.begin(); p < r.end(); ++p) {
            const std::uint64_t end = std::min(slots, (p + 1) * kSlotsPerRange);
            std::size_t at = offsets[p];
            for (std::uint64_t i = p * kSlotsPerRange; i < end; ++i) {
                if (!has_row(i)) continue;
                row.clear();
                fill(i, row);
                if (!same_names(row, out.columns)) {
                    // Relaxed order is enough, since the flag is read only after parallel_for has
                    // waited for its tasks. The return ends this task alone; other ranges may run
                    // on, and their values are dropped with the rest.
                    irregular.store(true, std::memory_order_relaxed);
                    return;
                }
                for (std::size_t c = 0; c < row.size(); ++c) out.columns[c].values[at] = std::move(row[c].second);
                ++at;
            }
        }
    });
    if (irregular.load()) return std::nullopt;
    return out;
}

}  // namespace

// The earlier value is kept and put back by the destructor, so leaving an inner scope does not end
// the column form for an outer one.
AlgoColumnFormScope::AlgoColumnFormScope() noexcept : was_(t_column_form_wanted) { t_column_form_wanted = true; }
AlgoColumnFormScope::~AlgoColumnFormScope() { t_column_form_wanted = was_; }

void set_algorithm_column_form(bool enabled) noexcept { t_column_form_off = !enabled; }
std::uint64_t algorithm_column_form_answers() noexcept { return t_column_form_answers; }

void build_slot_rows(AlgoRows& out, std::uint64_t slots, absl::FunctionRef<bool(std::uint64_t)> has_row,
                     absl::FunctionRef<void(std::uint64_t, AlgoRow&)> fill) {
    if (t_column_form_wanted && !t_column_form_off) {
        // When the rows turn out irregular, nothing has been moved into `out`, and the row form
        // below starts afresh by calling has_row and fill for all slots again.
        if (auto columns = slot_columns(slots, has_row, fill)) {
            out.by_column = std::move(*columns);
            ++t_column_form_answers;
            return;
        }
    }
    out.rows = slot_rows(slots, has_row, fill);
}

// The extra cells are appended as they come, without a check for names already in the summary; a
// repeated name would appear twice in the row.
AlgoRows summary_row(const Value::Map& summary, std::vector<std::pair<std::string, Value>> extra) {
    AlgoRow row;
    row.reserve(summary.size() + extra.size());
    for (const auto& [key, value] : summary) row.emplace_back(key, value);
    for (auto& cell : extra) row.push_back(std::move(cell));
    AlgoRows out;
    out.rows.push_back(std::move(row));
    return out;
}

// The timings and counts are passed as extra cells rather than map entries, which is what places
// them after the summary's sorted keys.
AlgoRows summary_write_row(const Value::Map& summary, const WriteCounts& counts, double compute_millis,
                           double write_millis) {
    return summary_row(summary, {{"computeMillis", Value::floating(compute_millis)},
                                 {"writeMillis", Value::floating(write_millis)},
                                 {"nodePropertiesWritten",
                                  Value::integer(static_cast<std::int64_t>(counts.node_properties_written))},
                                 {"propertiesWritten",
                                  Value::integer(static_cast<std::int64_t>(counts.properties_written))}});
}

// The time goes into the map itself, so it takes its sorted place among the keys, ahead of
// "dimension" or "max" for example. The map is taken by value, which leaves the caller's summary
// unchanged.
AlgoRows summary_stats_row(Value::Map summary, double compute_millis) {
    summary.insert("computeMillis", Value::floating(compute_millis));
    return summary_row(summary);
}

// ---- scores ------------------------------------------------------------------------------------------

AlgoRows stream_node_score_rows(const NodeScores& result, const RequestedColumns& requested) {
    // A call that requests neither column still gets one row without cells per scored slot, so the
    // number of records stays right.
    const bool want_id = column_requested(requested, "nodeId");
    const bool want_score = column_requested(requested, "score");
    const std::vector<double>& scores = result.scores;
    AlgoRows out;
    out.columns = {"nodeId", "score"};
    build_slot_rows(
        out, scores.size(), [&](std::uint64_t i) { return !std::isnan(scores[i]); },
        [&](std::uint64_t i, AlgoRow& row) {
            row.reserve(2);
            if (want_id) row.emplace_back("nodeId", Value::integer(static_cast<std::int64_t>(i)));
            if (want_score) row.emplace_back("score", Value::floating(scores[i]));
        });
    return out;
}

// Scores of 1.0, NaN and 4.0 give nodeCount 2, min 1.0, max 4.0 and mean 2.5. With no score the
// other three keys are left out, which avoids infinite bounds and a division by zero.
Value::Map score_summary_entries(const NodeScores& result) {
    const ScoreSummary s = summarise(result.scores);
    Value::Map m;
    m.insert("nodeCount", Value::integer(static_cast<std::int64_t>(s.count)));
    if (s.count > 0) {
        m.insert("min", Value::floating(s.min));
        m.insert("max", Value::floating(s.max));
        m.insert("mean", Value::floating(s.sum / static_cast<double>(s.count)));
    }
    return m;
}

AlgoRows node_score_stats_row(const NodeScores& result, double compute_millis) {
    return summary_stats_row(score_summary_entries(result), compute_millis);
}

// A NaN slot answers no value, so its node is passed over and keeps whatever it already stores
// under that property.
AlgoResult<WriteCounts> write_node_scores_back(const NodeScores& result, GraphView& graph,
                                               std::string_view property) {
    const std::vector<double>& scores = result.scores;
    return write_node_values_back(graph, property, scores.size(), [&](NodeId id) -> std::optional<PropertyValue> {
        if (std::isnan(scores[id])) return std::nullopt;
        return PropertyValue(scores[id]);
    });
}

AlgoRows node_score_write_stats_row(const NodeScores& result, const WriteCounts& counts, double compute_millis,
                                    double write_millis) {
    return summary_write_row(score_summary_entries(result), counts, compute_millis, write_millis);
}

// ---- embeddings --------------------------------------------------------------------------------------

AlgoRows stream_embedding_rows(const NodeEmbeddings& result, const RequestedColumns& requested) {
    const bool want_id = column_requested(requested, "nodeId");
    const bool want_embedding = column_requested(requested, "embedding");
    const std::uint64_t d = result.dimension;
    AlgoRows out;
    out.columns = {"nodeId", "embedding"};
    build_slot_rows(
        out, result.present.size(), [&](std::uint64_t i) { return result.present[i] != 0; },
        [&](std::uint64_t i, AlgoRow& row) {
            row.reserve(2);
            if (want_id) row.emplace_back("nodeId", Value::integer(static_cast<std::int64_t>(i)));
            if (want_embedding) {
                Value::List vector;
                vector.reserve(d);
                // Slot i owns the elements from i * d up to, but not including, (i + 1) * d: with
                // dimension 3, slot 2 reads elements 6, 7 and 8.
                for (std::uint64_t j = 0; j < d; ++j)
                    vector.push_back(Value::floating(static_cast<double>(result.values[i * d + j])));
                row.emplace_back("embedding", Value::list(std::move(vector)));
            }
        });
    return out;
}

// Compares the presence bytes with exactly 1, while streaming and write-back accept any non-zero
// byte. A producer must therefore mark presence with 1 for the count to agree with the rows.
Value::Map count_embedded_nodes(const NodeEmbeddings& result) {
    const auto n = static_cast<std::int64_t>(std::count(result.present.begin(), result.present.end(), 1));
    Value::Map m;
    m.insert("nodeCount", Value::integer(n));
    m.insert("dimension", Value::integer(static_cast<std::int64_t>(result.dimension)));
    return m;
}

AlgoRows embedding_stats_row(const NodeEmbeddings& result, double compute_millis) {
    return summary_stats_row(count_embedded_nodes(result), compute_millis);
}

AlgoResult<WriteCounts> write_embeddings_back(const NodeEmbeddings& result, GraphView& graph,
                                              std::string_view property) {
    const std::uint64_t d = result.dimension;
    return write_node_values_back(
        graph, property, result.present.size(), [&](NodeId id) -> std::optional<PropertyValue> {
            if (result.present[id] == 0) return std::nullopt;
            PropertyValue::List vector;
            vector.reserve(d);
            for (std::uint64_t j = 0; j < d; ++j) vector.emplace_back(static_cast<double>(result.values[id * d + j]));
            return PropertyValue(std::move(vector));
        });
}

AlgoRows embedding_write_stats_row(const NodeEmbeddings& result, const WriteCounts& counts,
                                   double compute_millis, double write_millis) {
    return summary_write_row(count_embedded_nodes(result), counts, compute_millis, write_millis);
}

// ---- results of a materialized graph on store ids ----------------------------------------------------

NodeScores node_scores_onto_store_ids(const NodeScores& result, std::span<const NodeId> ids, std::uint64_t slots) {
    NodeScores out{std::vector<double>(slots, std::numeric_limits<double>::quiet_NaN()), result.label};
    const std::size_t n = std::min(ids.size(), result.scores.size());
    // The loop ends at the first id outside the slots, which drops all later ones too and is right
    // only because ids ascend. With ids 0, 2, 7 and 5 slots, the first two scores land in slots 0
    // and 2 and the third is dropped.
    for (std::size_t i = 0; i < n && ids[i] < slots; ++i) out.scores[ids[i]] = result.scores[i];
    return out;
}

NodeEmbeddings embeddings_onto_store_ids(const NodeEmbeddings& result, std::span<const NodeId> ids,
                                         std::uint64_t slots) {
    const std::uint64_t d = result.dimension;
    NodeEmbeddings out{std::vector<float>(slots * d, 0.0F), std::vector<std::uint8_t>(slots, 0), result.label, d};
    const std::size_t n = std::min(ids.size(), result.present.size());
    for (std::size_t i = 0; i < n && ids[i] < slots; ++i) {
        // An absent node keeps its zeroed vector and presence byte 0; that byte, not the zeros, is
        // what marks it as having no value.
        if (result.present[i] == 0) continue;
        out.present[ids[i]] = 1;
        std::copy_n(result.values.begin() + static_cast<std::ptrdiff_t>(i * d), d,
                    out.values.begin() + static_cast<std::ptrdiff_t>(ids[i] * d));
    }
    return out;
}

// ---- write-back --------------------------------------------------------------------------------------

AlgoResult<WriteCounts> write_node_values_back(GraphView& graph, std::string_view property, std::uint64_t slots,
                                               absl::FunctionRef<std::optional<PropertyValue>(NodeId)> value_of) {
    // The span passed on points at this local string, which must stay alive until the call
    // returns.
    const std::string name(property);
    return write_node_fields_back(graph, std::span<const std::string>(&name, 1), slots,
                                  [&](NodeId id, std::size_t) { return value_of(id); });
}

AlgoResult<WriteCounts> write_node_fields_back(
    GraphView& graph, std::span<const std::string> properties, std::uint64_t slots,
    absl::FunctionRef<std::optional<PropertyValue>(NodeId, std::size_t)> value_of) {
    std::vector<InternId> keys;
    keys.reserve(properties.size());
    // keys[i] belongs to properties[i], and value_of uses the same index, so the three must keep
    // one order.
    for (const std::string& p : properties) keys.push_back(graph.register_property_key(p));
    // Reused for all nodes; every element is overwritten for each id before it is read, so no
    // value carries over from the node before.
    std::vector<std::optional<PropertyValue>> values(properties.size());
    WriteCounts counts;
    // The written nodes are checked together once all are written.
    WriteCheckScope checks;
    for (NodeId id = 0; id < slots; ++id) {
        bool any = false;
        for (std::size_t f = 0; f < properties.size(); ++f) {
            values[f] = value_of(id, f);
            any = any || values[f].has_value();
        }
        if (!any) continue;
        auto existing = graph.node(id);
        // Tested before anything is counted, so a value computed for a slot without a node appears
        // in neither count.
        if (!existing || *existing == nullptr) continue;
        // A node with two names and one value adds 1 to both counts. Counting ahead of the write
        // does no harm, as a failed write returns the error and drops the counts.
        for (std::size_t f = 0; f < properties.size(); ++f) counts.properties_written += values[f] ? 1 : 0;
        if (auto ok = write_node_fields_checked(graph, id, properties, keys, values); !ok)
            return algo_fail(AlgoError::graph(ok.error().message()));
        ++counts.node_properties_written;
    }
    // Reached only when every write succeeded. The result has to be looked at, because a broken
    // constraint shows up here, after the nodes have been changed; this function itself takes no
    // write back.
    if (auto ok = checks.finish(graph); !ok) return algo_fail(AlgoError::graph(ok.error().message()));
    // Runs after the checks, so a write-back that fails leaves the statement's counter as it was.
    add_properties_set(counts.properties_written);
    return counts;
}

}  // namespace pelmanor
