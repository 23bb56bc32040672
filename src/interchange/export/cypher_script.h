#pragma once
// Cypher scripts that recreate exported data: one statement per line.
//   CREATE (:`L`:`_UNIQUE_IMPORT_LABEL` {`_UNIQUE_IMPORT_ID`: 7, `k`: literal});
//   MATCH (n1:`_UNIQUE_IMPORT_LABEL` {`_UNIQUE_IMPORT_ID`: 7}), (n2:...) CREATE (n1)-[:`T` {...}]->(n2);
//   MATCH (n:`_UNIQUE_IMPORT_LABEL`) REMOVE n:`_UNIQUE_IMPORT_LABEL` REMOVE n.`_UNIQUE_IMPORT_ID`;
// Names stand between backticks with every backtick inside doubled, and NaN and the infinities are written
// as 0.0/0.0, 1.0/0.0 and -1.0/0.0, so a script replays exactly what was exported whatever the data holds.
// The schema script has one statement per property index and per constraint (property-type ones passed
// over).

#include <string>

#include "core/graph/graph_view.h"
#include "core/graph/property_value.h"
#include "interchange/export/export_entities.h"

namespace pelmanor {

ExportOutput export_cypher_script(const GraphView& graph, const ExportEntities& entities);
std::string export_cypher_schema(const GraphView& graph);

// The literal of one stored value: Bool, Int, Float, String and List as themselves, every other kind as
// the String of its display text.
std::string cypher_literal(const PropertyValue& value);

}  // namespace pelmanor
