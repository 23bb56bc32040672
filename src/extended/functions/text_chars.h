#pragma once
// Text functions over single characters, bytes and positions: the code point at a position and its
// hexadecimal form, the character of a code point, the hexadecimal form of an integer, the UTF-8 bytes and
// their count, and where one text occurs in another. Positions count Unicode scalar values.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_text_charat(ApocArgs args, int);
CypherResult<Value> apoc_text_hexcharat(ApocArgs args, int);
CypherResult<Value> apoc_text_code(ApocArgs args, int);
CypherResult<Value> apoc_text_hexvalue(ApocArgs args, int);
CypherResult<Value> apoc_text_bytes(ApocArgs args, int);
CypherResult<Value> apoc_text_bytecount(ApocArgs args, int);
CypherResult<Value> apoc_text_indexof(ApocArgs args, int);
CypherResult<Value> apoc_text_indexesof(ApocArgs args, int);

}  // namespace pelmanor
