#pragma once
// apoc.create.node / nodes / relationship make nodes and relationships whose labels, type and properties
// are values; apoc.create.addLabels / removeLabels / setLabels change the labels of existing nodes.
//
// A property map drops its Null entries and keeps a value without a stored form (a node, say) as a null
// property; a node or relationship given as the properties lends its own. A new node's labels and
// properties are not counted, only the node (or relationship) itself; a label given twice is given once.
// Label changes count what changed: addLabels a label the node lacked, removeLabels a label it carried
// (removing one it does not carry is the store's error), setLabels the labels it lost and those it gained.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// apoc.create.node and apoc.create.nodes.
CypherResult<std::vector<Row>> apoc_create_node(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_create_relationship(const ProcedureInvocation& call);
// addLabels, removeLabels and setLabels.
CypherResult<std::vector<Row>> apoc_create_labels(const ProcedureInvocation& call);

}  // namespace pelmanor
