#pragma once
// Reads of the process-wide static value store: one name, or every name under a prefix.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_static_get(ApocArgs args, int);
CypherResult<Value> apoc_static_getall(ApocArgs args, int);

}  // namespace pelmanor
