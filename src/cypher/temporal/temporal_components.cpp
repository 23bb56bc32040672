#include "cypher/temporal/temporal_components.h"

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_format.h"

namespace pelmanor {

std::optional<std::int64_t> date_component(std::int64_t cycles, const CivilDate& date, std::string_view name) {
    if (name == "year") return cycles * 400 + date.year;
    if (name == "quarter") return (date.month - 1) / 3 + 1;
    if (name == "month") return date.month;
    if (name == "week") return iso_week(date).week;
    if (name == "weekYear") return iso_week(date).week_year + cycles * 400;
    if (name == "day") return date.day;
    if (name == "ordinalDay") return ordinal_day(date);
    if (name == "dayOfWeek" || name == "weekDay") return iso_weekday(date);
    if (name == "dayOfQuarter") {
        const unsigned first_month = (date.month - 1) / 3 * 3 + 1;
        return days_from_civil(date) - days_from_civil(date.year, first_month, 1) + 1;
    }
    return std::nullopt;
}

std::optional<std::int64_t> local_time_component(std::uint64_t nanos, std::string_view name) {
    const auto n = static_cast<std::int64_t>(nanos);
    const std::int64_t sub = n % kNanosPerSecond;
    if (name == "hour") return n / kNanosPerHour;
    if (name == "minute") return n / kNanosPerSecond % 3600 / 60;
    if (name == "second") return n / kNanosPerSecond % 60;
    if (name == "millisecond") return sub / 1'000'000;
    if (name == "microsecond") return sub / 1'000;
    if (name == "nanosecond") return sub;
    return std::nullopt;
}

std::optional<TemporalComponent> time_component(std::uint64_t nanos, std::int32_t offset_secs, std::string_view name) {
    if (auto v = local_time_component(nanos, name)) return TemporalComponent(*v);
    if (name == "offset" || name == "timezone") return TemporalComponent(format_utc_offset(offset_secs));
    if (name == "offsetMinutes") return TemporalComponent(std::int64_t{offset_secs / 60});
    if (name == "offsetSeconds") return TemporalComponent(std::int64_t{offset_secs});
    return std::nullopt;
}

}  // namespace pelmanor
