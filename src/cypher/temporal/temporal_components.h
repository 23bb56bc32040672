#pragma once
// The component readers of dates and times (d.year, t.hour, t.offset ...). Names match exactly, case
// included. A name a reader does not know gives an empty answer, not an error, so that the caller can ask
// the next reader; the epoch, zone and duration components are added by the value's component access.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

}  // namespace pelmanor
