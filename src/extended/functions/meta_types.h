#pragma once
// Upper-case Cypher type names of values as the extended library names them: the error-message names,
// except that every List is "LIST OF ANY".

#include <string_view>

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

std::string_view meta_cypher_type_name(const Value& v) noexcept;
// The same keys, each with the type name of its value.
Value::Map meta_cypher_type_names_of_map(const Value::Map& map);

CypherResult<Value> apoc_meta_cypher_type(ApocArgs args, int);
CypherResult<Value> apoc_meta_cypher_types(ApocArgs args, int);
CypherResult<Value> apoc_meta_cypher_istype(ApocArgs args, int);

}  // namespace pelmanor
