#pragma once
// GraphML both ways. The writer declares the keys "labels" (nodes) and "label" (edges) and one key per
// property name and element kind, whose attr.type is the type all its values share ("long", "double",
// "boolean", else "string"); a key whose values are all of one temporal kind also names it in an attribute of
// ours, pelmanor.kind ("date", "localtime", "time", "localdatetime", "datetime", "duration"). It then writes
// one line per node (<node id="n{id}"> with its labels as ":A:B" and its property values as text) and per
// relationship (<edge id="e{id}" source="n{}" target="n{}"> with its type under "label"). Temporal values
// are ISO-8601 texts. Characters XML 1.0 forbids are written as U+FFFD and a carriage return as a character
// reference, so the file stays well-formed.
//
// The reader takes the data key of each <data> element as the property name, or the attr.name of the key
// declaration with that id where one was declared before (the form other writers use), "labels" texts as
// label lists and "label" as the type ("RELATED" when there is none). A value under a declared key of
// attr.type long (int), double (float) or boolean is created as an Integer, Float or Bool when its text
// reads as one, under our temporal kind attribute as that temporal value; every other value is created as a
// String (a text in the older stored form with a kind prefix reads back as its temporal value). Edges refer
// to nodes by the id texts of earlier nodes of the same file.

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
