#pragma once
// What the operators and component reads ask of the temporal library: moving a temporal value by a
// duration, scaling a duration, and the components of dates and times.

#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

// The value moved by the duration; a value that is not temporal fails with Type "cannot add duration to {}".
CypherResult<Value> temporal_plus_duration(const Value& v, const CypherDuration& d);
// The duration with every part negated; the time part is split again into seconds and nanoseconds.
// A part that has no negation in 64 bits fails with Type "long overflow".
CypherResult<CypherDuration> negate_duration(const CypherDuration& d);
CypherResult<Value> scale_duration(const CypherDuration& d, double factor);
CypherResult<Value> shrink_duration(const CypherDuration& d, double divisor);

// The named component of a Date, LocalTime or Time, or of the date and time parts of the date-time kinds;
// Null for a name the reader does not know.
CypherResult<Value> date_part_component(const CivilDate& date, std::int64_t cycles, std::string_view key);
CypherResult<Value> local_time_part_component(std::uint64_t nanos, std::string_view key);
CypherResult<Value> time_part_component(std::uint64_t nanos, std::int32_t offset_secs, std::string_view key);

}  // namespace pelmanor
