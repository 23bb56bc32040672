#pragma once
// The vector-property procedures and the vector index made by procedure.
//
// db.create.setNodeVectorProperty(node, key, vector), db.create.setRelationshipVectorProperty(relationship,
// key, vector) and db.create.setVectorProperty(node, key, vector): for each input row, the vector (a LIST of
// numbers, stored as floats, or NULL) is written under the key through the checked write path. The first two pass the row on; db.create.setVectorProperty yields the node as `node`.
// db.index.vector.createNodeIndex(name, label, property, dimension, similarity): the arguments are
// evaluated once, against a row of Nulls, the index is made with the defaults of CREATE VECTOR INDEX, and
// the input rows pass through unchanged.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> set_vector_property(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> create_node_vector_index(const ProcedureInvocation& call);

}  // namespace pelmanor
