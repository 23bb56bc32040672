#pragma once
// Text functions over regular expressions: splitting at matches, replacing matches with group references,
// and the groups of every match by number or by name. Patterns are compiled once per thread through the
// thread's cache of compiled expressions, shared with the =~ operator's bare patterns.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_text_split(ApocArgs args, int);
CypherResult<Value> apoc_text_replace(ApocArgs args, int);  // replace and regreplace
CypherResult<Value> apoc_text_regexgroups(ApocArgs args, int);
CypherResult<Value> apoc_text_regexgroupsbyname(ApocArgs args, int);

}  // namespace pelmanor
