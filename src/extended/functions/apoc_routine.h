#pragma once
// The shape of every routine of the extended function library: the evaluated arguments, read only, and a
// small selector that tells apart the names sharing one routine. The answer is a new value or an error.

#include "extended/functions/apoc_args.h"

namespace pelmanor {

using ApocRoutine = CypherResult<Value> (*)(ApocArgs args, int variant);

}  // namespace pelmanor
