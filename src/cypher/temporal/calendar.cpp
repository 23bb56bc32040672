/*
 * Does date arithmetic by turning a calendar date into a count of days or months, changing that
 * count and turning it back. Divisions that may meet negative counts are floored, so dates before
 * 1970 or year 0 follow the same path as later ones. Building a date from parts answers nullopt
 * when no such date exists, while adding to a date fails with an error. Results that carry cycles
 * have whole 400-year spans split off, which works because the calendar repeats exactly over that
 * span.
 */
#include "cypher/temporal/calendar.h"

#include <algorithm>

namespace pelmanor {
namespace {

// The first and last day of the calendar range as day counts, so a count can be checked before it
// is converted.
constexpr std::int64_t kMinEpochDay = days_from_civil(kMinCalendarYear, 1, 1);
constexpr std::int64_t kMaxEpochDay = days_from_civil(kMaxCalendarYear, 12, 31);

// Division in C++ truncates toward zero, so the quotient drops by one when a remainder is left and
// the signs differ: -1 / 12 gives 0 and becomes -1, which makes floor_mod(-1, 12) 11.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

std::optional<CivilDate> make_civil_date(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (!year_in_calendar_range(year) || month < 1 || month > 12 || day < 1) return std::nullopt;
    // Must follow the month check, since the cast would turn a negative month into a huge unsigned
    // one.
    if (day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
    return CivilDate{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month),
                     static_cast<std::uint8_t>(day)};
}

std::optional<CivilDate> civil_date_from_epoch_day(std::int64_t days) {
    if (days < kMinEpochDay || days > kMaxEpochDay) return std::nullopt;
    return civil_from_days(days);
}

unsigned ordinal_day(const CivilDate& date) {
    return static_cast<unsigned>(days_from_civil(date) - days_from_civil(date.year, 1, 1) + 1);
}

// Day 0 gives floor_mod(3, 7) + 1 = 4; day -4 gives floor_mod(-1, 7) + 1 = 7, a Sunday, where a
// plain % would give 0.
unsigned iso_weekday_of_epoch_day(std::int64_t days) {
    // 1970-01-01 was a Thursday.
    return static_cast<unsigned>(floor_mod(days + 3, 7) + 1);
}

unsigned iso_weekday(const CivilDate& date) { return iso_weekday_of_epoch_day(days_from_civil(date)); }

IsoWeek iso_week(const CivilDate& date) {
    // The week belongs to the year of its Thursday.
    const std::int64_t day = days_from_civil(date);
    // For 2021-01-01, a Friday (5), this is 2020-12-31, whose zero-based ordinal 365 gives 365 / 7
    // + 1 = week 53 of 2020.
    const std::int64_t thursday = day + 4 - iso_weekday_of_epoch_day(day);
    const CivilDate t = civil_from_days(thursday);
    const std::int64_t ordinal = thursday - days_from_civil(t.year, 1, 1);
    return IsoWeek{t.year, static_cast<unsigned>(ordinal / 7 + 1)};
}

namespace {

// Monday of week 1: the week holding January 4.
std::int64_t first_monday_of_week_year(std::int64_t week_year) {
    const std::int64_t jan4 = days_from_civil(week_year, 1, 4);
    return jan4 - (iso_weekday_of_epoch_day(jan4) - 1);
}

}  // namespace

std::optional<CivilDate> date_from_iso_week(std::int64_t week_year, std::int64_t week, unsigned weekday) {
    if (!year_in_calendar_range(week_year) || week < 1 || week > 53 || weekday < 1 || weekday > 7) {
        return std::nullopt;
    }
    // Both ends are Mondays, so the division is exact and yields 52 or 53.
    const std::int64_t weeks_in_year =
        (first_monday_of_week_year(week_year + 1) - first_monday_of_week_year(week_year)) / 7;
    if (week > weeks_in_year) return std::nullopt;
    // The result is range-checked again because a week of the first or last calendar year can
    // reach into the neighbouring year.
    return civil_date_from_epoch_day(first_monday_of_week_year(week_year) + (week - 1) * 7 + (weekday - 1));
}

std::optional<CivilDate> date_from_ordinal(std::int64_t year, std::int64_t ordinal) {
    if (!year_in_calendar_range(year) || ordinal < 1 || ordinal > (is_leap_year(year) ? 366 : 365)) {
        return std::nullopt;
    }
    return civil_from_days(days_from_civil(year, 1, 1) + ordinal - 1);
}

SplitYear split_full_year(std::int64_t year) {
    if (year >= -kMaxYearWithoutCycles && year <= kMaxYearWithoutCycles) {
        return SplitYear{static_cast<std::int32_t>(year), 0};
    }
    // Flooring keeps the remainder in 0..399 for negative years too: -300001 becomes year 399 with
    // -751 cycles.
    const std::int64_t rem = floor_mod(year, 400);
    return SplitYear{static_cast<std::int32_t>(rem), (year - rem) / 400};
}

CypherResult<CypherDate> add_days_to_date(const CivilDate& date, std::int64_t cycles, std::int64_t n) {
    const std::int64_t g = epoch_day(date, cycles);
    std::int64_t h = 0;
    if (__builtin_add_overflow(g, n, &h)) return cypher_fail(CypherError::type("date overflow adding days"));
    // A result back inside the range carries no cycles, even when the input had some.
    if (auto in_range = civil_date_from_epoch_day(h)) return CypherDate{*in_range, 0};
    const std::int64_t o = floor_mod(h, kDaysPer400Years);
    const CypherDate result{civil_from_days(o), (h - o) / kDaysPer400Years};
    const std::int64_t year = result.full_year();
    if (year >= 1'000'000'000 || year <= -1'000'000'000) {
        return cypher_fail(CypherError::type("date overflow adding days"));
    }
    return result;
}

CypherResult<CivilDate> add_months_in_range(const CivilDate& date, std::int64_t months) {
    if (months == 0) return date;
    auto overflow = [months] {
        return cypher_fail(
            CypherError::type(months >= 0 ? "date overflow adding months" : "date overflow subtracting months"));
    };
    // Bounding the count keeps the sum below far from 64-bit overflow.
    if (months >= (std::int64_t{1} << 31) || months <= -(std::int64_t{1} << 31)) return overflow();
    // Months counted from January of year 0. 2024-01-31 plus one month gives 24289, hence year
    // 2024, month 2, and the day is clamped from 31 to 29.
    const std::int64_t total = std::int64_t{date.year} * 12 + (date.month - 1) + months;
    const std::int64_t year = floor_div(total, 12);
    const std::int64_t month = total - year * 12 + 1;
    if (!year_in_calendar_range(year)) return overflow();
    const unsigned day = std::min<unsigned>(date.day, days_in_month(year, static_cast<unsigned>(month)));
    return CivilDate{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month),
                     static_cast<std::uint8_t>(day)};
}

CypherResult<CypherDate> add_months_to_date(const CivilDate& date, std::int64_t cycles, std::int64_t months) {
    if (cycles == 0) {
        // A failure here is not final: the wider computation below can still hold the result with
        // cycles, or reports its own error.
        if (auto in_range = add_months_in_range(date, months)) return CypherDate{*in_range, 0};
    }
    auto overflow = [] { return cypher_fail(CypherError::type("date overflow adding months")); };
    // cycles * 400 + year stays within the year limit, so only the month count can overflow.
    std::int64_t total = 0;
    if (__builtin_add_overflow((cycles * 400 + date.year) * 12 + (date.month - 1), months, &total)) {
        return overflow();
    }
    const std::int64_t year = floor_div(total, 12);
    const std::int64_t month = total - year * 12 + 1;
    if (year > kMaxCypherYear || year < -kMaxCypherYear) return overflow();
    const SplitYear split = split_full_year(year);
    // The reduced year has the same leap days as the full one, so it can stand in for it when
    // clamping.
    const unsigned day =
        std::min<unsigned>(date.day, days_in_month(split.calendar_year, static_cast<unsigned>(month)));
    return CypherDate{CivilDate{split.calendar_year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)},
                      split.cycles};
}

}  // namespace pelmanor
