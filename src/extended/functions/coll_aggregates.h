#pragma once
// Collection functions that reduce a list to a number, a Boolean, a position, a count or a frequency table.
// Argument 1 is a list argument (Null answers Null, another kind fails with the list kind error) unless a
// function takes two lists, in which case anything but two Lists answers Null.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_coll_sum(ApocArgs args, int longs);          // 1 for sumlongs
CypherResult<Value> apoc_coll_avg(ApocArgs args, int);
CypherResult<Value> apoc_coll_stdev(ApocArgs args, int);
CypherResult<Value> apoc_coll_extreme(ApocArgs args, int minimum);    // 1 for min
CypherResult<Value> apoc_coll_runningtotal(ApocArgs args, int);
CypherResult<Value> apoc_coll_contains(ApocArgs args, int);
CypherResult<Value> apoc_coll_containsany(ApocArgs args, int);
CypherResult<Value> apoc_coll_containsall(ApocArgs args, int);
CypherResult<Value> apoc_coll_containssorted(ApocArgs args, int);
CypherResult<Value> apoc_coll_containsallsorted(ApocArgs args, int);
CypherResult<Value> apoc_coll_indexof(ApocArgs args, int);
CypherResult<Value> apoc_coll_occurrences(ApocArgs args, int);
CypherResult<Value> apoc_coll_different(ApocArgs args, int);
CypherResult<Value> apoc_coll_containsduplicates(ApocArgs args, int);
CypherResult<Value> apoc_coll_duplicates(ApocArgs args, int);
CypherResult<Value> apoc_coll_isequalcollection(ApocArgs args, int);
// Frequency entries {count, item} of every distinct value; with `duplicates_only` only counts of 2 or more.
CypherResult<Value> apoc_coll_frequencies(ApocArgs args, int duplicates_only);
CypherResult<Value> apoc_coll_frequenciesasmap(ApocArgs args, int);

}  // namespace pelmanor
