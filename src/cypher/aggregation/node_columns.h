#pragma once
// Column aggregates over integer property columns of a node list: count, min, max, sum and avg read from
// typed 64-bit columns, 1,024 nodes at a time, ungrouped (serially or in parallel chunks on the worker
// pool, merged in chunk order so that the answer never depends on the number of workers) or grouped by
// one integer property. A run declines, handing the work back to the general path, as soon as it meets a
// property value of another kind in a column it reads, so it only ever answers for columns that hold
// integers alone.
//
// The same runs can read every record of the node table in id order instead of a list of ids: the scan
// of all nodes (or of a label every node carries) then needs no list, and reads the records front to back.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/dense_id_map.h"
#include "core/graph/graph_view.h"
#include "core/graph/records.h"
#include "cypher/aggregation/column_aggregate.h"

namespace pelmanor {

// Nodes per parallel chunk.
inline constexpr std::size_t kColumnChunk = 65536;
// The most columns a run over the records reads; one over more declines.
inline constexpr std::size_t kMaxRecordColumns = 8;

struct IntegerColumnAccumulator {
    std::uint64_t n = 0;  // values counted, or summed for sum and avg
    bool has_best = false;
    std::int64_t best = 0;
    // The exact total of the integers summed (no Float ever comes here).
    __int128 int_total = 0;

    void merge(const IntegerColumnAccumulator& other, ColumnAggregateKind kind) noexcept;
    // The same answer the row path gives for these integers.
    CypherResult<Value> finish(ColumnAggregateKind kind) const;
};

// One accumulator per aggregate over all the nodes (a count of rows is the number of ids); none when the
// run declined. `keys` are the interned ids of the columns (a name never interned matches nothing).
// Parallel runs read the graph from several threads at once.
CypherResult<std::optional<std::vector<IntegerColumnAccumulator>>> fold_integer_columns(
    const GraphView& graph, std::span<const NodeId> ids, std::span<const InternId> keys,
    std::span<const ColumnAggregate> aggregates, bool parallel);

struct IntegerGroup {
    std::optional<std::int64_t> key;  // none for the group of nodes without the key
    std::vector<IntegerColumnAccumulator> accumulators;
};

// The groups by the integer property in column `key_column`, in the order their first node comes; none
// when the run declined. Parallel runs group chunks on the worker pool and merge them in chunk order.
CypherResult<std::optional<std::vector<IntegerGroup>>> group_integer_columns(const GraphView& graph,
                                                                            std::span<const NodeId> ids,
                                                                            std::span<const InternId> keys,
                                                                            std::size_t key_column,
                                                                            std::span<const ColumnAggregate> aggregates,
                                                                            bool parallel = false);

// Switches the tallied groups on or off for the calling thread (on by default): on, a grouped run whose
// aggregates all read the key's own column (or count rows) counts rows per group and works the aggregates
// out from key and count; off, it folds every value. The answers are the same.
void set_tallied_groups(bool enabled) noexcept;

// The same two runs over every record of `records` in id order, as over the list of all their ids; the
// parallel runs take one directory of the table per chunk.
CypherResult<std::optional<std::vector<IntegerColumnAccumulator>>> fold_integer_records(
    const DenseIdMap<NodeRecord>& records, std::span<const InternId> keys, std::span<const ColumnAggregate> aggregates,
    bool parallel);
CypherResult<std::optional<std::vector<IntegerGroup>>> group_integer_records(
    const DenseIdMap<NodeRecord>& records, std::span<const InternId> keys, std::size_t key_column,
    std::span<const ColumnAggregate> aggregates, bool parallel);

}  // namespace pelmanor
