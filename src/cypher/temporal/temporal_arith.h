#pragma once
// Arithmetic on temporal values: adding a duration to each temporal kind (subtraction adds the negated
// duration), multiplying and dividing durations by numbers, and the error texts the operator evaluator
// shares with this code.

#include <cstdint>
#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_types.h"

namespace pelmanor {

// A duration whose exact part is `total` nanoseconds, split by truncating division into seconds and
// nanoseconds. Fails with "long overflow" when the seconds do not fit in 64 bits.
CypherResult<CypherDuration> make_duration(std::int64_t months, std::int64_t days, __int128 total);

// The negated duration; "long overflow" when a part has no 64-bit negation.
CypherResult<CypherDuration> negate_duration(const CypherDuration& d);

// Months first (day of month clamped to the target month), then days, then the exact part. A date drops the
// part of the exact time below one day; times of day wrap around midnight and ignore months and days;
// date-times carry whole days into the date. Fixed offsets stay as they are; a date-time with a zone name
// moves its local date by the months and days, then its instant by the exact part, and shows the zone's
// offset at the result (a local date-time the zone skips lands after the gap with the later offset).
CypherResult<CypherDate> add_duration(const CypherDate& t, const CypherDuration& d);
CypherLocalTime add_duration(const CypherLocalTime& t, const CypherDuration& d);
CypherTime add_duration(const CypherTime& t, const CypherDuration& d);
CypherResult<CypherLocalDateTime> add_duration(const CypherLocalDateTime& t, const CypherDuration& d);
CypherResult<CypherDateTime> add_duration(const CypherDateTime& t, const CypherDuration& d);
CypherResult<CypherDuration> add_duration(const CypherDuration& a, const CypherDuration& b);

// Each part multiplied as a float; fractions of months flow into days (30.436875 a month), fractions of
// days into the exact part.
CypherResult<CypherDuration> duration_multiply(const CypherDuration& d, double factor);
// Multiplication by 1 / divisor; a zero divisor fails with "division by zero".
CypherResult<CypherDuration> duration_divide(const CypherDuration& d, double divisor);

// Error texts of the operators. The type names are the upper-case kind names of values (INTEGER, STRING, ...).
CypherError err_cannot_add_duration(std::string_view type_name);
CypherError err_integer_division_overflow();
CypherError err_integer_modulo_overflow();
CypherError err_cannot_exponentiate(std::string_view left_type_name);
CypherError err_cannot_exponentiate_by(std::string_view right_type_name);
CypherError err_long_overflow();

}  // namespace pelmanor
