#pragma once
// GraphML both ways. The writer declares the keys "labels" (nodes) and "label" (edges) and one string key
// per property name and element kind, then writes one line per node (<node id="n{id}"> with its labels as
// ":A:B" and its property values as text) and per relationship (<edge id="e{id}" source="n{}"
// target="n{}"> with its type under "label"). Every value travels as text; characters XML 1.0 forbids
// are written as U+FFFD and a carriage return as a character reference, so the file stays well-formed.
//
// The reader takes the data key of each <data> element as the property name, or the attr.name of the key
// declaration with that id where one was declared before (the form other writers use), "labels" texts as label lists and "label" as the type ("RELATED" when there is none); every
// value is created as a String. Edges refer to nodes by the id texts of earlier nodes of the same file.

#include <string>
#include <string_view>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "interchange/export/export_entities.h"
#include "interchange/export/json_lines.h"

namespace pelmanor {

std::string xml_escape(std::string_view text);

ExportOutput export_graphml(const GraphView& graph, const ExportEntities& entities);

// Errors (Runtime): "apoc.import.graphml: XML parse error: {}", "graphml: {}" for a text that cannot be
// decoded, "apoc.import.graphml: edge references unknown node {} or {}"; a failed creation as its Graph
// error. What was created before an error stays.
CypherResult<ImportOutput> import_graphml(GraphView& graph, std::string_view text);

}  // namespace pelmanor
