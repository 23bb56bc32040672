#pragma once
// Graph data and query results as Arrow IPC files.
//
// The entity form writes one row per node, then one per relationship: the columns <id>, labels (":A:B",
// empty for a node without labels, null on relationship rows), <source.id>, <target.id>, <type> (null on
// node rows), then one column per property key in first-met order, shared by nodes and relationships.
// A property column takes its Arrow type from the values it holds (see arrow_cells.h): Int64, Float64
// (integers converted), Boolean, the temporal types, lists of one kind, and Utf8 otherwise (strings as they
// are, temporal values as ISO-8601 text, other values as their display text). The query form writes the
// statement's columns typed the same way.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/result_set.h"
#include "interchange/export/arrow_ipc.h"
#include "interchange/export/export_entities.h"

namespace pelmanor {

// The column of the cells, typed by them (an absent cell is null).
ArrowColumn arrow_column_from_values(std::string name, const std::vector<std::optional<PropertyValue>>& cells);

// Rows of a record batch of the entity form, and the text of one at which it ends early.
inline constexpr std::size_t kArrowBatchRows = std::size_t{1} << 15;
inline constexpr std::size_t kArrowBatchText = std::size_t{1} << 28;

// Write the file to the sink, `batch_rows` rows to a record batch (the last one may hold fewer; a file
// without rows has one empty batch); the counts come back. Errors (Runtime): "arrow: {}" when a column
// cannot be written; batches before it may have been handed to the sink then, and the caller drops them.
// A sink that can start again may be rewound once: the columns are then guessed from a sample of the
// entities and the file written in one walk, started again with the columns of all entities when a value
// shows the guess wrong. The file is the same either way.
CypherResult<ExportOutput> export_arrow(const GraphView& graph, const ExportEntities& entities, ExportSink& sink,
                                        std::size_t batch_rows = kArrowBatchRows);
CypherResult<ExportOutput> export_arrow_rows(const ResultSet& result, ExportSink& sink);

}  // namespace pelmanor
