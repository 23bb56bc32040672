#pragma once
// The collection procedures, rows made from lists:
//  - apoc.coll.partition(list, size), apoc.coll.split(list, separator), apoc.coll.pairWithOffset(list,
//    offset) and apoc.coll.zipToRows(list1, list2): one row (column value) per element of the List that the
//    extended function of the same name (apoc.coll.zip for zipToRows) returns for the two arguments; any
//    other answer gives no rows;
//  - apoc.coll.elements(list, limit, offset): one row spreading the first ten elements of the slice
//    [offset, offset + limit) over _1 .. _10 (Null beyond the slice), with elements = the slice's length.
//  - apoc.text.phoneticDelta(text1, text2): the phonetic codes of both texts (the extended function
//    apoc.text.phonetic) and delta, the number of positions, up to the shorter code, where they agree.

#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_coll_to_rows(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_coll_elements(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_text_phonetic_delta(const ProcedureInvocation& call);

}  // namespace pelmanor
