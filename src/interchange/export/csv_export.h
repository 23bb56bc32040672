#pragma once
// Comma-separated exports: a comma between cells, the double quote as quote character, a line feed after
// every line. A cell is quoted only when it holds a comma, a double quote, a carriage return or a line
// feed, with its double quotes doubled.
//
// The entity table has the columns _id, _labels, the node property keys (sorted), _start, _end, _type and
// the relationship property keys (sorted); node lines fill the first part, relationship lines the second.
// The result table writes a statement's columns as they are: Null as an empty cell, Strings as their text,
// every other value as its display text.

#include <string>
#include <string_view>

#include "core/graph/graph_view.h"
#include "cypher/exec/result_set.h"
#include "interchange/export/export_entities.h"

namespace pelmanor {

std::string csv_quote(std::string_view cell);

// Writes the table to the sink; the counts come back.
ExportOutput export_csv_graph(const GraphView& graph, const ExportEntities& entities, ExportSink& sink);
ExportOutput export_csv_rows(const ResultSet& result);

}  // namespace pelmanor
