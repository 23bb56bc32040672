#pragma once
// Reading temporal values from text: ISO 8601 dates (calendar, week, ordinal and reduced forms, years with
// a sign beyond four digits), times of day with fractions, offsets and zone names, and durations in the
// designator form (P1Y2M3DT4H5M6.5S) and the alternative form (P2020-01-02T03:04:05). Every failure is a
// Type error with a fixed message.

#include <cstdint>
#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_types.h"

namespace pelmanor {

// A date; the text is trimmed first.
CypherResult<CypherDate> parse_date(std::string_view text);
// Nanoseconds since midnight of HH[[:]MM[[:]SS[.fraction]]]; the text is not trimmed.
CypherResult<std::uint64_t> parse_time_of_day(std::string_view text);
// The digits after a decimal point as nanoseconds: padded or cut to nine digits.
CypherResult<std::uint64_t> parse_fraction_nanos(std::string_view digits);

struct TimeAndOffset {
    std::string_view time;
    std::string_view offset;  // empty when the text has no offset
};
// Splits a trailing "Z"/"z" or a trailing sign followed by digits and colons off a time text.
TimeAndOffset split_time_and_offset(std::string_view text);

CypherResult<CypherLocalTime> parse_local_time_value(std::string_view text);
CypherResult<CypherTime> parse_time_value(std::string_view text);
CypherResult<CypherLocalDateTime> parse_local_datetime_value(std::string_view text);
CypherResult<CypherDateTime> parse_datetime_value(std::string_view text);
CypherResult<CypherDuration> parse_duration_value(std::string_view text);

// Adds a number of `unit` nanoseconds, written as text (an integer, or a decimal read as a float), to
// `sum`. Fails on empty text, a bare sign, other characters or overflow.
bool add_duration_component(std::string_view text, __int128 unit, __int128& sum);

}  // namespace pelmanor
