#pragma once
// Components of temporal values read by name (d.year, t.hour, dt.offset, dur.minutesOfHour ...). Names
// match exactly, case included. A name a reader does not know gives an empty answer, not an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_types.h"

namespace pelmanor {

// A component is an integer or a text (offset and timezone).
using TemporalComponent = std::variant<std::int64_t, std::string>;

// year, quarter, month, week, weekYear, day, ordinalDay, dayOfWeek, weekDay, dayOfQuarter.
std::optional<std::int64_t> date_component(std::int64_t cycles, const CivilDate& date, std::string_view name);
// hour, minute, second, millisecond, microsecond, nanosecond.
std::optional<std::int64_t> local_time_component(std::uint64_t nanos, std::string_view name);
// The local-time components, and offset, timezone (offset text), offsetMinutes, offsetSeconds.
std::optional<TemporalComponent> time_component(std::uint64_t nanos, std::int32_t offset_secs,
                                                std::string_view name);

// Every component of each kind, in the order the readers above are asked, with the epoch components of
// date-times. Values that do not fit in 64 bits fail with "long overflow".
CypherResult<std::optional<TemporalComponent>> component_of(const CypherDate& v, std::string_view name);
CypherResult<std::optional<TemporalComponent>> component_of(const CypherLocalTime& v, std::string_view name);
CypherResult<std::optional<TemporalComponent>> component_of(const CypherTime& v, std::string_view name);
CypherResult<std::optional<TemporalComponent>> component_of(const CypherLocalDateTime& v, std::string_view name);
CypherResult<std::optional<TemporalComponent>> component_of(const CypherDateTime& v, std::string_view name);
CypherResult<std::optional<TemporalComponent>> component_of(const CypherDuration& v, std::string_view name);

}  // namespace pelmanor
