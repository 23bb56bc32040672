#pragma once
// Path values built from their parts, sliced, joined and listed; and virtual nodes and relationships, which
// exist only in a query's results and take their ids from the virtual-id counter; and XML text as nested maps.

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

CypherResult<Value> apoc_path_create(ApocArgs args, int);
CypherResult<Value> apoc_path_combine(ApocArgs args, int);
CypherResult<Value> apoc_path_slice(ApocArgs args, int);
CypherResult<Value> apoc_path_elements(ApocArgs args, int);
CypherResult<Value> apoc_create_vnode(ApocArgs args, int);
CypherResult<Value> apoc_create_vrelationship(ApocArgs args, int);
CypherResult<Value> apoc_xml_parse(ApocArgs args, int);

}  // namespace pelmanor
