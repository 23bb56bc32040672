#pragma once
// apoc.import.csv: node and relationship files whose header cells carry roles (:ID, :LABEL, :START_ID,
// :END_ID, :TYPE) and value types (name:int, name:float, name:boolean, ...), created in the running
// transaction. All node files are read before any relationship file; the id column of the node files links
// relationships to the nodes just made. Lines are records (a quoted field never spans lines) and malformed
// content never fails: unbalanced quotes, missing or extra fields and unparsable numbers are absorbed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/property_value.h"
#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "cypher/value/value.h"
#include "interchange/export/json_lines.h"

namespace pelmanor {

// The fields of one line (without its line end): commas outside double quotes cut fields; a double quote
// enters quotes wherever it stands, "" inside quotes is one quote, any other quote leaves quotes.
std::vector<std::string> split_csv_line(std::string_view line);

// The stored value of a cell under a lower-cased type word, or nothing (an empty cell, a number that does
// not parse).
std::optional<PropertyValue> typed_csv_value(std::string_view cell, std::string_view type_word);

// Creates the nodes and relationships of the files the specifications name.
CypherResult<ImportOutput> import_csv(GraphView& graph, std::span<const Value> node_specs,
                                      std::span<const Value> relationship_specs);

CypherResult<std::vector<Row>> apoc_import_csv(const ProcedureInvocation& call);

}  // namespace pelmanor
