#pragma once
// apoc.load.json(source): the JSON values of a local file, one record (column value) each.
//
// For a String source (any other value gives the input row no records): a text containing "://" must begin
// with "file://" (else the Semantic "apoc.load.json supports local files only (same policy as LOAD CSV)");
// the file is read whole and must be UTF-8 (else the Runtime "apoc.load.json: cannot open '{file}': {reason}").
// A text that is one JSON document gives one record, or one per element when it is an array. Otherwise the
// text is read as JSON lines: one record per line that is not blank (a carriage return before the line feed
// and white space around the value are dropped); the first line that does not parse ends the call with the
// Runtime "apoc.load.json: invalid JSON: {reason}".

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_load_json(const ProcedureInvocation& call);

// apoc.load.jsonArray(source): the same for a file holding exactly one JSON document, without the JSON-lines
// reading and with its own texts: "apoc.load.jsonArray supports local files only" (Semantic),
// "cannot open '{file}': {reason}" and "invalid JSON: {reason}" (Runtime).
CypherResult<std::vector<Row>> apoc_load_json_array(const ProcedureInvocation& call);

}  // namespace pelmanor
