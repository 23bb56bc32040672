#pragma once
// Conversion functions of the extended library (JSON text to maps and lists, any value to a list, a set,
// a Boolean, an Integer, a Float, a map, a text or key-sorted JSON), the bitwise operator function and the
// library's version.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_convert_fromjson(ApocArgs args, int map_form);  // 1 for fromjsonmap
CypherResult<Value> apoc_convert_tolist(ApocArgs args, int distinct);   // 1 for toset
CypherResult<Value> apoc_convert_toboolean(ApocArgs args, int);
CypherResult<Value> apoc_convert_tointeger(ApocArgs args, int);
CypherResult<Value> apoc_convert_tofloat(ApocArgs args, int);
CypherResult<Value> apoc_convert_tomap(ApocArgs args, int);
CypherResult<Value> apoc_convert_tostring(ApocArgs args, int);
CypherResult<Value> apoc_convert_tosortedjsonmap(ApocArgs args, int);
CypherResult<Value> apoc_bitwise_op(ApocArgs args, int);
CypherResult<Value> apoc_version(ApocArgs args, int);

}  // namespace pelmanor
