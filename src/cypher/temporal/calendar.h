#pragma once
// Proleptic Gregorian calendar arithmetic over the whole year range of temporal values: validity, ISO
// weeks, ordinal days, and adding days and months to dates that may carry 400-year cycles.

#include <cstdint>
#include <optional>

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_types.h"

namespace pelmanor {

constexpr bool year_in_calendar_range(std::int64_t year) {
    return year >= kMinCalendarYear && year <= kMaxCalendarYear;
}

// The date when (year, month, day) exists and the year lies in the calendar range.
std::optional<CivilDate> make_civil_date(std::int64_t year, std::int64_t month, std::int64_t day);

// The date `days` days after 1970-01-01 when it lies in the calendar range.
std::optional<CivilDate> civil_date_from_epoch_day(std::int64_t days);

// Day of the year, 1..=366.
unsigned ordinal_day(const CivilDate& date);
// ISO weekday: 1 Monday ... 7 Sunday.
unsigned iso_weekday(const CivilDate& date);
unsigned iso_weekday_of_epoch_day(std::int64_t days);

struct IsoWeek {
    std::int64_t week_year;
    unsigned week;  // 1..=53
};
IsoWeek iso_week(const CivilDate& date);

// The given weekday of the given ISO week, when the week-numbering year has that week and the date lies in
// the calendar range.
std::optional<CivilDate> date_from_iso_week(std::int64_t week_year, std::int64_t week, unsigned weekday);
// The given day of the year, when the year has it and lies in the calendar range.
std::optional<CivilDate> date_from_ordinal(std::int64_t year, std::int64_t ordinal);

// A full year (|year| <= kMaxCypherYear) held as a calendar year plus cycles, the way dates read from text
// hold it: unchanged with no cycles up to a magnitude of 260,000, otherwise the year mod 400 (0..399) and
// the cycles that make up the rest.
struct SplitYear {
    std::int32_t calendar_year;
    std::int64_t cycles;
};
SplitYear split_full_year(std::int64_t year);

// `n` days after the date. A result outside the calendar range is held with cycles (calendar year in
// 1970..2369). Fails with "date overflow adding days" beyond a year magnitude of 999,999,999.
CypherResult<CypherDate> add_days_to_date(const CivilDate& date, std::int64_t cycles, std::int64_t n);

// Months added with the day of month clamped to the target month's last day; a result outside the calendar
// range is held with cycles. Fails with "date overflow adding months" beyond the year limit.
CypherResult<CypherDate> add_months_to_date(const CivilDate& date, std::int64_t cycles, std::int64_t months);

// Months added with the day of month clamped, for values without cycles: the result must stay in the
// calendar range ("date overflow adding months" / "date overflow subtracting months").
CypherResult<CivilDate> add_months_in_range(const CivilDate& date, std::int64_t months);

}  // namespace pelmanor
