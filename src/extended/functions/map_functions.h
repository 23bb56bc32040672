#pragma once
// Map functions of the extended library: building maps from pairs, lists and alternating values; merging,
// editing, cleaning, flattening and unflattening; grouping; reading values, sub-maps and sorted entries;
// updating a tree of maps. Results are new maps with their keys in ascending byte order.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_map_frompairs(ApocArgs args, int);
CypherResult<Value> apoc_map_fromlists(ApocArgs args, int);
CypherResult<Value> apoc_map_fromvalues(ApocArgs args, int);
CypherResult<Value> apoc_map_merge(ApocArgs args, int);
CypherResult<Value> apoc_map_mergelist(ApocArgs args, int);
CypherResult<Value> apoc_map_setkey(ApocArgs args, int);       // setkey and setentry
CypherResult<Value> apoc_map_removekey(ApocArgs args, int);
CypherResult<Value> apoc_map_removekeys(ApocArgs args, int);
CypherResult<Value> apoc_map_clean(ApocArgs args, int);
CypherResult<Value> apoc_map_flatten(ApocArgs args, int);
CypherResult<Value> apoc_map_unflatten(ApocArgs args, int);
CypherResult<Value> apoc_map_groupby(ApocArgs args, int multi);  // 1 for groupbymulti
CypherResult<Value> apoc_map_sortedproperties(ApocArgs args, int);
CypherResult<Value> apoc_map_values(ApocArgs args, int);
CypherResult<Value> apoc_map_submap(ApocArgs args, int as_list);  // 1 for mget
CypherResult<Value> apoc_map_updatetree(ApocArgs args, int);
CypherResult<Value> apoc_map_get(ApocArgs args, int);
CypherResult<Value> apoc_map_setlists(ApocArgs args, int);
CypherResult<Value> apoc_map_setpairs(ApocArgs args, int);
CypherResult<Value> apoc_map_setvalues(ApocArgs args, int);

}  // namespace pelmanor
