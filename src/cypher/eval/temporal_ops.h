#pragma once
// What the operators ask of the temporal library, on runtime values: moving a temporal value by a duration
// and scaling a duration.

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// The value moved by the duration; a value that is not temporal fails with Type "cannot add duration to {}".
CypherResult<Value> temporal_add_duration(const Value& v, const CypherDuration& d);
CypherResult<Value> duration_times(const CypherDuration& d, double factor);
CypherResult<Value> duration_over(const CypherDuration& d, double divisor);

}  // namespace pelmanor
