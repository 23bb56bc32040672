#pragma once
// Temporal arithmetic on runtime values: the entry the operator evaluator calls for "+" and "-" with a
// duration on the right.

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_types.h"
#include "cypher/value/value.h"

namespace pelmanor {

// The left value moved by the duration, of the left value's kind; a left value that is not temporal fails
// with "cannot add duration to {}" naming its type (BOOLEAN, INTEGER, STRING, LIST, NODE, ...).
// Subtraction passes the negated duration (negate_duration in temporal_arith.h).
CypherResult<Value> temporal_add_duration(const Value& left, const CypherDuration& d);

}  // namespace pelmanor
