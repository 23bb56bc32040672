#pragma once
// Number functions of the extended library: pattern formatting, integer and float parsing, Roman numerals,
// and the exact decimal arithmetic and conversions on texts.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_number_format(ApocArgs args, int);
CypherResult<Value> apoc_number_parseint(ApocArgs args, int);
CypherResult<Value> apoc_number_parsefloat(ApocArgs args, int);
CypherResult<Value> apoc_number_arabictoroman(ApocArgs args, int);
CypherResult<Value> apoc_number_romantoarabic(ApocArgs args, int);
CypherResult<Value> apoc_number_exact(ApocArgs args, int op);  // DecimalOp
CypherResult<Value> apoc_number_exact_toexact(ApocArgs args, int);
CypherResult<Value> apoc_number_exact_tofloat(ApocArgs args, int);
CypherResult<Value> apoc_number_exact_tointeger(ApocArgs args, int);

}  // namespace pelmanor
