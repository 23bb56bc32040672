#pragma once
// apoc.create.setProperty / setProperties / removeProperties and their relationship forms setRelProperty /
// setRelProperties / removeRelProperties: set or remove properties, by key names given as data, on a list of
// nodes or relationships, and yield the entities.
//
// A key that is not a String is named by its display text. A set value of Null is stored as a null property
// value; one without a stored form (a node, say) removes the key instead. setProperties pairs keys with
// values by position, a key without a value being removed. Entities of the other kind, and anything that is
// not an entity, are skipped without a row. properties_set counts what changed: every value stored and every
// key removed that the entity held.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_create_set_properties(const ProcedureInvocation& call);

}  // namespace pelmanor
