#pragma once
// Collection functions that build a new list: set operations, flattening, pairing, zipping, splitting,
// partitioning, combinations, and edits at a position. Every element of a result is a copy.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_coll_toset(ApocArgs args, int);
CypherResult<Value> apoc_coll_union(ApocArgs args, int distinct);         // 1 for union, 0 for unionall
CypherResult<Value> apoc_coll_subtract(ApocArgs args, int distinct);      // 1 for subtract, 0 for removeall
CypherResult<Value> apoc_coll_disjunction(ApocArgs args, int);
CypherResult<Value> apoc_coll_intersection(ApocArgs args, int);
CypherResult<Value> apoc_coll_zip(ApocArgs args, int);
CypherResult<Value> apoc_coll_flatten(ApocArgs args, int);
CypherResult<Value> apoc_coll_pairs(ApocArgs args, int no_tail);          // 1 for pairsmin
CypherResult<Value> apoc_coll_pairwithoffset(ApocArgs args, int);
CypherResult<Value> apoc_coll_split(ApocArgs args, int);
CypherResult<Value> apoc_coll_partition(ApocArgs args, int);
CypherResult<Value> apoc_coll_combinations(ApocArgs args, int);
CypherResult<Value> apoc_coll_remove(ApocArgs args, int);
CypherResult<Value> apoc_coll_set(ApocArgs args, int);
CypherResult<Value> apoc_coll_insert(ApocArgs args, int);
CypherResult<Value> apoc_coll_insertall(ApocArgs args, int);
CypherResult<Value> apoc_coll_fill(ApocArgs args, int);
CypherResult<Value> apoc_coll_reverse(ApocArgs args, int);
CypherResult<Value> apoc_coll_dropduplicateneighbors(ApocArgs args, int);

}  // namespace pelmanor
