#pragma once
// The functions reading the process-wide store of static values.

#include "cypher/functions/apoc/apoc_routine.h"

namespace pelmanor {

// apoc.static.get(key): the stored value, Null when absent or when the key is not a String.
CypherResult<Value> apoc_static_get_function(ApocArgs args, int);
// apoc.static.getAll(prefix): a map of every key beginning with the prefix (all keys when it is not a String).
CypherResult<Value> apoc_static_get_all(ApocArgs args, int);

}  // namespace pelmanor
