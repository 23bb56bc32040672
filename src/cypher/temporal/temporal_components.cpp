/*
 * Answers a request for one named part of a temporal value. Names are matched exactly, case
 * included, and the overloads for date-times combine the shared date and time lookups with names
 * of their own. There are three outcomes: a component, an empty optional for a name the kind does
 * not have, and a long overflow error from checked when a 128-bit count does not fit in 64 bits.
 */
#include "cypher/temporal/temporal_components.h"

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_format.h"

namespace pelmanor {
namespace {

using Answer = CypherResult<std::optional<TemporalComponent>>;

// Non-negative remainder.
template <typename T>
T floor_mod(T a, T b) {
    // Expects a positive divisor; -1 modulo 12 is -1 in C++ and becomes 11.
    const T r = a % b;
    return r < 0 ? r + b : r;
}

// Rounds toward negative infinity: -90 minutes in hours gives -1 by truncation, then -2.
template <typename T>
T floor_div(T a, T b) {
    T q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

Answer checked(__int128 value) {
    if (value > INT64_MAX || value < INT64_MIN) return cypher_fail(err_long_overflow());
    return std::optional<TemporalComponent>(static_cast<std::int64_t>(value));
}

std::optional<TemporalComponent> widen(std::optional<std::int64_t> v) {
    if (!v) return std::nullopt;
    return TemporalComponent(*v);
}

}  // namespace

std::optional<std::int64_t> date_component(std::int64_t cycles, const CivilDate& date, std::string_view name) {
    // One cycle stands for 400 years, so cycle 1 with year 2000 is 2400. The Gregorian calendar
    // repeats after 400 years, weekdays included, so the parts below the year need no cycles.
    if (name == "year") return cycles * 400 + date.year;
    if (name == "quarter") return (date.month - 1) / 3 + 1;
    if (name == "month") return date.month;
    if (name == "week") return iso_week(date).week;
    if (name == "weekYear") return iso_week(date).week_year + cycles * 400;
    if (name == "day") return date.day;
    if (name == "ordinalDay") return ordinal_day(date);
    if (name == "dayOfWeek" || name == "weekDay") return iso_weekday(date);
    if (name == "dayOfQuarter") {
        // First month of the quarter: for August, 7 / 3 * 3 + 1 = 7, which makes August 1 day 31 +
        // 1 = 32.
        const unsigned first_month = (date.month - 1) / 3 * 3 + 1;
        return days_from_civil(date) - days_from_civil(date.year, first_month, 1) + 1;
    }
    return std::nullopt;
}

std::optional<std::int64_t> local_time_component(std::uint64_t nanos, std::string_view name) {
    const auto n = static_cast<std::int64_t>(nanos);
    // The three units below all count from the start of the second: 123,456,789 gives 123
    // milliseconds, 123,456 microseconds and 123,456,789 nanoseconds.
    const std::int64_t sub = n % kNanosPerSecond;
    if (name == "hour") return n / kNanosPerHour;
    // 3,725 seconds after midnight leave 125 within the hour, hence minute 2 and second 5.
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

Answer component_of(const CypherDate& v, std::string_view name) { return widen(date_component(v.cycles, v.date, name)); }

Answer component_of(const CypherLocalTime& v, std::string_view name) { return widen(local_time_component(v.nanos, name)); }

Answer component_of(const CypherTime& v, std::string_view name) { return time_component(v.nanos, v.offset_secs, name); }

Answer component_of(const CypherLocalDateTime& v, std::string_view name) {
    if (auto d = date_component(v.cycles, v.date, name)) return TemporalComponent(*d);
    if (auto t = local_time_component(v.nanos, name)) return TemporalComponent(*t);
    // Products with this day count are formed in 128 bits, so an out-of-range result reaches
    // checked intact.
    const __int128 day = epoch_day(v.date, v.cycles);
    if (name == "epochMillis") return checked(day * 86'400'000 + static_cast<__int128>(v.nanos / 1'000'000));
    // The time of day adds forward from midnight, also before 1970: day -1 at 23:59:59 gives
    // -86,400 + 86,399 = -1.
    if (name == "epochSeconds") return checked(day * 86'400 + static_cast<__int128>(v.nanos / kNanosPerSecond));
    return std::optional<TemporalComponent>();
}

Answer component_of(const CypherDateTime& v, std::string_view name) {
    if (auto d = date_component(0, v.date, name)) return TemporalComponent(*d);
    if (name == "offset") return TemporalComponent(format_utc_offset(v.offset_secs));
    // Must come before time_component, which would answer this name with the offset even for a
    // value with a zone name.
    if (name == "timezone") return TemporalComponent(v.tz_name ? *v.tz_name : format_utc_offset(v.offset_secs));
    if (name == "epochMillis") return checked(datetime_instant_nanos(v) / 1'000'000);
    if (name == "epochSeconds") return checked(datetime_instant_nanos(v) / kNanosPerSecond);
    return time_component(v.nanos, v.offset_secs, name);
}

Answer component_of(const CypherDuration& v, std::string_view name) {
    const __int128 total = v.exact_nanos();
    if (name == "years") return TemporalComponent(v.months / 12);
    if (name == "quarters") return TemporalComponent(v.months / 3);
    if (name == "months") return TemporalComponent(v.months);
    if (name == "weeks") return TemporalComponent(v.days / 7);
    if (name == "days") return TemporalComponent(v.days);
    if (name == "hours") return checked(floor_div<__int128>(total, kNanosPerHour));
    if (name == "minutes") return checked(floor_div<__int128>(total, kNanosPerMinute));
    if (name == "seconds") return checked(floor_div<__int128>(total, kNanosPerSecond));
    if (name == "milliseconds") return checked(floor_div<__int128>(total, 1'000'000));
    if (name == "microseconds") return checked(floor_div<__int128>(total, 1'000));
    // The smallest unit overflows first: beyond about 9.22 billion seconds the count no longer
    // fits in 64 bits.
    if (name == "nanoseconds") return checked(total);
    // 17 months leave 5 in the year, so 1 quarter, and 2 months within that quarter; -1 month
    // counts as 11 months of the year, or 3 quarters.
    if (name == "quartersOfYear") return TemporalComponent(floor_mod<std::int64_t>(v.months, 12) / 3);
    if (name == "monthsOfQuarter") return TemporalComponent(floor_mod<std::int64_t>(v.months, 3));
    if (name == "monthsOfYear") return TemporalComponent(floor_mod<std::int64_t>(v.months, 12));
    if (name == "daysOfWeek") return TemporalComponent(floor_mod<std::int64_t>(v.days, 7));
    // The total is first cut to whole minutes, then reduced to the hour: 3,725 seconds give 62
    // minutes, thus 2.
    if (name == "minutesOfHour") return checked(floor_mod<__int128>(total / kNanosPerMinute, 60));
    if (name == "secondsOfMinute") return checked(floor_mod<__int128>(total / kNanosPerSecond, 60));
    if (name == "millisecondsOfSecond") return checked(floor_mod<__int128>(total / 1'000'000, 1'000));
    if (name == "microsecondsOfSecond") return checked(floor_mod<__int128>(total / 1'000, 1'000'000));
    if (name == "nanosecondsOfSecond") return checked(floor_mod<__int128>(total, kNanosPerSecond));
    return std::optional<TemporalComponent>();
}

}  // namespace pelmanor
