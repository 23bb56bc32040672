#pragma once
// Type predicates (`x IS :: INTEGER`, `IS :: LIST<STRING NOT NULL>`) and the Cypher type names they and
// valueType() use. These names (LOCAL TIME, ZONED DATETIME, POINT, ...) differ from the upper-case names of
// error messages (value_type_name).

#include <string>
#include <string_view>

#include "cypher/value/value.h"

namespace pelmanor {

// NULL, BOOLEAN, INTEGER, FLOAT, STRING, LIST, MAP (POINT for a map with the keys x, y, srid and crs), NODE,
// RELATIONSHIP, PATH, BYTEARRAY, DATE, LOCAL TIME, ZONED TIME, LOCAL DATETIME, ZONED DATETIME, DURATION.
std::string_view cypher_type_name(const Value& v) noexcept;

// Whether the value has the written type. A null value answers !not_null whatever the type says; a type
// text outside the known names answers false. Never fails.
bool value_is_type(const Value& v, std::string_view type_text, bool not_null);

// The text without every trailing "NOT NULL" (repeatedly); nothing else is removed.
std::string_view strip_not_null_suffix(std::string_view text) noexcept;

}  // namespace pelmanor
