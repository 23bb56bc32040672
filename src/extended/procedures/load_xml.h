#pragma once
// The XML file procedures.
//
// apoc.load.xml(source, path, -, simple) and apoc.load.xmlSimple(source, path): one record (column value)
// with the document as nested maps; the simple form for xmlSimple, or for load.xml when argument 4 is
// true. A path must be "" or "/" (else the Semantic "apoc.load.xml: only the root path '/' is supported").
//
// apoc.import.xml(source, {createNextWordRelationships}): stores the document as a tree of nodes and
// yields the document node (column node).
//
// For both, a source that is not a String gives the input row nothing; it is read as a local file.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_load_xml(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_import_xml(const ProcedureInvocation& call);

}  // namespace pelmanor
