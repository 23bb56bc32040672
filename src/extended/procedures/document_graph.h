#pragma once
// Nested documents (maps and lists, or the JSON text of one) as virtual graphs:
//  - apoc.graph.validateDocument: one record {message, missing} per object that lacks "id" or "type";
//  - apoc.graph.fromDocument: one virtual node per object (labelled by its "type", else "Node"), one
//    virtual relationship per nesting (typed by the upper-cased key), ids from the process's virtual id
//    counter. Entries holding objects are children, never properties. Each relationship carries the records
//    of the two nodes it joins, shared with the graph's node list, so that startNode() and endNode() give
//    them back.
// Both walks stop at a fixed nesting depth with the procedure's error instead of running out of stack.

#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

inline constexpr int kDocumentDepthLimit = 128;

CypherResult<std::vector<Row>> apoc_graph_document(const ProcedureInvocation& call);

// The graph map {name, nodes, properties, relationships} of a document given as a value (taken apart) or as
// its JSON text (read piece by piece, without a document value in between). Both give the same graph.
CypherResult<Value> document_graph_from_value(Value doc);
CypherResult<Value> document_graph_from_json(std::string_view text);

}  // namespace pelmanor
