#pragma once
// Collection functions that reorder a list or pick from it: sorting by value, by text, by one map key and by
// several map keys, shuffling and random choice. Random choices draw from the operating system's random
// source.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_coll_sort(ApocArgs args, int);
CypherResult<Value> apoc_coll_sorttext(ApocArgs args, int);
CypherResult<Value> apoc_coll_sortmaps(ApocArgs args, int);
CypherResult<Value> apoc_coll_sortmulti(ApocArgs args, int);
CypherResult<Value> apoc_coll_shuffle(ApocArgs args, int);
CypherResult<Value> apoc_coll_randomitem(ApocArgs args, int);
CypherResult<Value> apoc_coll_randomitems(ApocArgs args, int);

}  // namespace pelmanor
