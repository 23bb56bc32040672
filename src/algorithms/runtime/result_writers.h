#pragma once
// The per-node results most algorithms produce (a score per node, or a vector per node) and the writers
// that turn them into procedure rows in the three modes: stream rows (one per node, only the requested
// columns), one stats row (the summary and the compute time), and write-back (each node's result stored
// as a node property through the change hooks, then one row with the summary, timings and write counts).
//
// Rows are lists of (column name, value) pairs. Per-node rows come in ascending node id order and are
// built on the worker pool by fixed ranges of ids, so any number of workers gives the same rows.

#include <absl/functional/function_ref.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithms/runtime/algo_error.h"
#include "core/graph/graph_view.h"
#include "cypher/value/record_columns.h"
#include "cypher/value/value.h"

namespace pelmanor {

using AlgoRow = std::vector<std::pair<std::string, Value>>;

struct AlgoRows {
    std::vector<AlgoRow> rows;
    // The stream writers list all their columns (requested or not); the summary writers list none.
    std::vector<std::string> columns;
    // The per-node stream writers answer here instead of in `rows` (then empty) while an
    // AlgoColumnFormScope lives on the calling thread: the same rows, held column by column.
    std::optional<ProcedureColumns> by_column;
};

// While it lives, the per-node stream writers running on this thread answer in column form (see AlgoRows),
// unless the column form is switched off.
class AlgoColumnFormScope {
  public:
    AlgoColumnFormScope() noexcept;
    ~AlgoColumnFormScope();
    AlgoColumnFormScope(const AlgoColumnFormScope&) = delete;
    AlgoColumnFormScope& operator=(const AlgoColumnFormScope&) = delete;

  private:
    bool was_;
};

// Switches the column form of the stream writers on or off for the calling thread (on by default); off, they
// answer in rows even inside an AlgoColumnFormScope.
void set_algorithm_column_form(bool enabled) noexcept;
// How many streams the writers have answered in column form on the calling thread so far.
std::uint64_t algorithm_column_form_answers() noexcept;

// The YIELD column names of the call (source names, not aliases), or none for a call without YIELD:
// none produces every column, a list exactly the columns it names.
using RequestedColumns = std::optional<std::vector<std::string>>;

// One f64 per node id slot (as many as the graph's node_id_bound); NaN marks a slot without a score.
struct NodeScores {
    std::vector<double> scores;
    std::string_view label = "score";  // names the score; no writer reads it
};

// One f32 vector of `dimension` values per node id slot, node-major, with a presence byte per slot.
struct NodeEmbeddings {
    std::vector<float> values;
    std::vector<std::uint8_t> present;
    std::string_view label = "embedding";
    std::uint64_t dimension = 0;
};

struct WriteCounts {
    std::uint64_t node_properties_written = 0;
    std::uint64_t properties_written = 0;
};

// Columns nodeId (INTEGER) and score (FLOAT), one row per non-NaN slot.
AlgoRows stream_node_score_rows(const NodeScores& result, const RequestedColumns& requested);
// nodeCount, and min, max and mean over the non-NaN scores when there is one, in ascending key order.
Value::Map score_summary_entries(const NodeScores& result);
// computeMillis, max, mean, min, nodeCount (computeMillis, nodeCount when nothing was scored).
AlgoRows node_score_stats_row(const NodeScores& result, double compute_millis);
// Stores every non-NaN score as a Float property of the node.
AlgoResult<WriteCounts> write_node_scores_back(const NodeScores& result, GraphView& graph,
                                               std::string_view property);
// max, mean, min, nodeCount, computeMillis, writeMillis, nodePropertiesWritten, propertiesWritten.
AlgoRows node_score_write_stats_row(const NodeScores& result, const WriteCounts& counts, double compute_millis,
                                    double write_millis);

// Columns nodeId (INTEGER) and embedding (LIST of FLOAT), one row per present slot.
AlgoRows stream_embedding_rows(const NodeEmbeddings& result, const RequestedColumns& requested);
// nodeCount (present slots) and dimension.
Value::Map count_embedded_nodes(const NodeEmbeddings& result);
// computeMillis, dimension, nodeCount.
AlgoRows embedding_stats_row(const NodeEmbeddings& result, double compute_millis);
// Stores every present vector as a List of Float property of the node.
AlgoResult<WriteCounts> write_embeddings_back(const NodeEmbeddings& result, GraphView& graph,
                                              std::string_view property);
// dimension, nodeCount, computeMillis, writeMillis, nodePropertiesWritten, propertiesWritten.
AlgoRows embedding_write_stats_row(const NodeEmbeddings& result, const WriteCounts& counts,
                                   double compute_millis, double write_millis);

// A result computed over a materialized graph moved onto the store's node ids: the value of the graph's
// node i goes to slot ids[i] of a result with `slots` slots (ids ascending; an id at or beyond `slots`
// names no stored node and its value is dropped); every other slot has no value.
NodeScores node_scores_onto_store_ids(const NodeScores& result, std::span<const NodeId> ids, std::uint64_t slots);
NodeEmbeddings embeddings_onto_store_ids(const NodeEmbeddings& result, std::span<const NodeId> ids,
                                         std::uint64_t slots);

// The write-back every writer shares, on the calling thread: registers the key (also when nothing will
// be written), then for every slot below `slots` in ascending order whose value_of answers a value,
// stores it on the node through the statement's view between the property change hooks, so that the
// change is logged, indexed, undone with its statement and seen by triggers. A slot without an existing
// node is passed over. The written nodes are checked against the constraints of their labels and the
// statement's properties_set counter grows by the number of values written. A node the view cannot give
// for change, or a constraint the values break, is the Graph error with the store's text.
AlgoResult<WriteCounts> write_node_values_back(GraphView& graph, std::string_view property, std::uint64_t slots,
                                               absl::FunctionRef<std::optional<PropertyValue>(NodeId)> value_of);

// The same for several values per node: one key per property name, and value_of(id, i) the value for
// the i-th name. Answers the nodes that got at least one value and the number of values written.
AlgoResult<WriteCounts> write_node_fields_back(
    GraphView& graph, std::span<const std::string> properties, std::uint64_t slots,
    absl::FunctionRef<std::optional<PropertyValue>(NodeId, std::size_t)> value_of);

// A summary map as one row, keys in ascending order, followed by the extra cells in the order given.
AlgoRows summary_row(const Value::Map& summary, std::vector<std::pair<std::string, Value>> extra = {});
// The summary with computeMillis added, as one row in ascending name order.
AlgoRows summary_stats_row(Value::Map summary, double compute_millis);
// The summary in ascending name order, then computeMillis, writeMillis, nodePropertiesWritten and
// propertiesWritten.
AlgoRows summary_write_row(const Value::Map& summary, const WriteCounts& counts, double compute_millis,
                           double write_millis);

// Per-slot rows for the slots that `has_row` accepts, built on the worker pool by fixed ranges of slots
// and joined in slot order: `fill` appends the row's cells. They go to `out.rows`, or to `out.by_column`
// when the column form is wanted (AlgoColumnFormScope) and every row has the same column names in the
// same order.
void build_slot_rows(AlgoRows& out, std::uint64_t slots, absl::FunctionRef<bool(std::uint64_t)> has_row,
                     absl::FunctionRef<void(std::uint64_t, AlgoRow&)> fill);

// Whether the column is requested (none requests every column).
bool column_requested(const RequestedColumns& requested, std::string_view column);

}  // namespace pelmanor
