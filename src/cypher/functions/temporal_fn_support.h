#pragma once
// Helpers the temporal function families share: the current local date and time from the statement clock
// or the real-time clock, numeric components of maps, the UTC date-time of an epoch count, and the
// pattern-driven text reader the two-argument constructors use.

#include <cstdint>
#include <optional>
#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_types.h"
#include "cypher/value/value.h"

namespace pelmanor {

// A reading of the current instant: the UTC nanoseconds since 1970-01-01T00:00Z, and the local date, time
// of day and offset of the process's time zone at that instant.
struct ClockReading {
    std::int64_t utc_nanos = 0;
    CivilDate local_date;
    std::uint64_t local_nanos = 0;
    std::int32_t offset_secs = 0;
};
// The statement clock (the same instant for every call of one statement) or the real-time clock.
ClockReading read_clock(bool realtime);

// A map component that counts as a number: an Integer as it is, a Float truncated toward zero and
// saturated; anything else (missing included) is absent.
std::optional<std::int64_t> map_number(const ValueMap& map, std::string_view key);

// The DateTime at offset 0 of `n` nanoseconds after 1970-01-01T00:00Z; "date overflow adding days" when
// the date leaves the calendar range.
CypherResult<CypherDateTime> utc_datetime_from_nanos(__int128 n);

// A local date and time read from `text` under a date pattern (yyyy-MM-dd HH:mm ...). The fields must give
// a date and at least the hour and minute. The error names the reason alone ("trailing input", ...).
struct PatternDateTime {
    CivilDate date;
    std::uint64_t nanos = 0;
    bool has_time = false;
};
CypherResult<PatternDateTime> read_with_pattern(std::string_view text, std::string_view pattern);

}  // namespace pelmanor
