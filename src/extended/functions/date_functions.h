#pragma once
// Date functions of the extended library on epoch milliseconds (UTC, proleptic Gregorian calendar, no
// zones): the unit table, the date pattern formatter and parser, the apoc.date. routines, the temporal
// formatting functions and the clock-based date functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

// Milliseconds per unit for "ms", "s", "m", "h", "d" and their long names (ASCII case ignored); none for
// any other text.
std::optional<std::int64_t> time_unit_millis(std::string_view unit) noexcept;
// The text of an epoch time under a pattern: y M d H m s S write one field per run of the letter, every
// other character is copied.
std::string date_pattern_format(std::int64_t epoch_ms, std::string_view pattern);
// The epoch time a text denotes under a pattern, or none. Literal pattern characters skip text without
// comparing it; fields carry arithmetically; text left over is ignored.
std::optional<std::int64_t> date_pattern_parse(std::string_view text, std::string_view pattern);

enum class DateArith : int { Add, Convert };

CypherResult<Value> apoc_date_format(ApocArgs args, int);
CypherResult<Value> apoc_date_parse(ApocArgs args, int);
CypherResult<Value> apoc_date_arith(ApocArgs args, int op);  // DateArith
CypherResult<Value> apoc_date_field(ApocArgs args, int);
CypherResult<Value> apoc_date_fields(ApocArgs args, int);
CypherResult<Value> apoc_date_toiso8601(ApocArgs args, int);
CypherResult<Value> apoc_date_fromiso8601(ApocArgs args, int);
CypherResult<Value> apoc_date_toyears(ApocArgs args, int);
CypherResult<Value> apoc_date_currenttimestamp(ApocArgs args, int);
CypherResult<Value> apoc_date_systemtimezone(ApocArgs args, int);
CypherResult<Value> apoc_date_convertformat(ApocArgs args, int);
CypherResult<Value> apoc_temporal_tozonedtemporal(ApocArgs args, int);
CypherResult<Value> apoc_temporal_format(ApocArgs args, int);
CypherResult<Value> apoc_temporal_formatduration(ApocArgs args, int);

}  // namespace pelmanor
