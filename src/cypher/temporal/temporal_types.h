#pragma once
// The six temporal records a runtime value can hold: dates, times of day (local and with an offset),
// date-times (local and with an offset and zone) and durations. They are plain copyable values; the only
// thing any of them owns is the optional zone name of a date-time.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace pelmanor {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerMinute = 60'000'000'000;
inline constexpr std::int64_t kNanosPerHour = 3'600'000'000'000;
inline constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
inline constexpr std::int64_t kDaysPer400Years = 146'097;
// Days from 0000-01-01 to 1970-01-01.
inline constexpr std::int64_t kDaysFromYearZeroToEpoch = 719'528;
// Wherever a fraction of a month turns into days.
inline constexpr double kDaysPerMonth = 30.436875;

// The range of years a calendar date holds directly. Years beyond it (up to a magnitude of
// kMaxCypherYear) are held as a calendar date plus a count of 400-year cycles.
inline constexpr std::int32_t kMinCalendarYear = -262'143;
inline constexpr std::int32_t kMaxCalendarYear = 262'142;
// Up to this magnitude a year is always held with zero cycles when read from text.
inline constexpr std::int64_t kMaxYearWithoutCycles = 260'000;
inline constexpr std::int64_t kMaxCypherYear = 999'999'999;

// A date of the proleptic Gregorian calendar. A valid CivilDate has a year within
// kMinCalendarYear..=kMaxCalendarYear, a month of 1..=12 and a day that exists in that month.
struct CivilDate {
    std::int32_t year = 1970;
    std::uint8_t month = 1;
    std::uint8_t day = 1;

    friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
    friend constexpr auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

constexpr bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date (negative before it). Exact for every 64-bit-safe year.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;                                             // 0..399
    const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // 0..365
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                    // 0..146096
    return era * kDaysPer400Years + doe - kDaysFromYearZeroToEpoch + 60;
}

constexpr std::int64_t days_from_civil(const CivilDate& d) { return days_from_civil(d.year, d.month, d.day); }

// Inverse of days_from_civil. The caller keeps the result within the range of a 32-bit year.
constexpr CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + kDaysFromYearZeroToEpoch - 60;
    const std::int64_t era = (z >= 0 ? z : z - (kDaysPer400Years - 1)) / kDaysPer400Years;
    const std::int64_t doe = z - era * kDaysPer400Years;                        // 0..146096
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // 0..365
    const std::int64_t mp = (5 * doy + 2) / 153;                                // 0..11
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month),
                     static_cast<std::uint8_t>(day)};
}

// Day number of a calendar date plus 400-year cycles: day 0 is 1970-01-01. Cycles are bounded by the year
// range (a magnitude of 999,999,999 years is 2.5 million cycles), so this never overflows.
constexpr std::int64_t epoch_day(const CivilDate& date, std::int64_t cycles) {
    return cycles * kDaysPer400Years + days_from_civil(date);
}

// A date. Year = cycles * 400 + date.year; its magnitude never exceeds kMaxCypherYear. cycles is 0 for
// every year of magnitude up to 260,000. One day can have more than one (date, cycles) form; equality and
// order go by the day number.
struct CypherDate {
    CivilDate date;
    std::int64_t cycles = 0;

    std::int64_t full_year() const { return cycles * 400 + date.year; }

    friend constexpr bool operator==(const CypherDate& a, const CypherDate& b) {
        return epoch_day(a.date, a.cycles) == epoch_day(b.date, b.cycles);
    }
    friend constexpr std::strong_ordering operator<=>(const CypherDate& a, const CypherDate& b) {
        return epoch_day(a.date, a.cycles) <=> epoch_day(b.date, b.cycles);
    }
};

// A time of day without offset: nanoseconds since midnight, always below kNanosPerDay.
struct CypherLocalTime {
    std::uint64_t nanos = 0;

    friend constexpr bool operator==(const CypherLocalTime&, const CypherLocalTime&) = default;
    friend constexpr auto operator<=>(const CypherLocalTime&, const CypherLocalTime&) = default;
};

// A wall-clock time of day at an offset of offset_secs seconds east of UTC.
// Equality is exact (same time, same offset); time_instant_order compares the instants they denote.
struct CypherTime {
    std::uint64_t nanos = 0;
    std::int32_t offset_secs = 0;

    friend constexpr bool operator==(const CypherTime&, const CypherTime&) = default;
};

// A date and time of day without offset. Year and cycles as in CypherDate; equality and order go by the
// day number, then the time of day.
struct CypherLocalDateTime {
    CivilDate date;
    std::uint64_t nanos = 0;
    std::int64_t cycles = 0;

    std::int64_t full_year() const { return cycles * 400 + date.year; }

    friend constexpr bool operator==(const CypherLocalDateTime& a, const CypherLocalDateTime& b) {
        return epoch_day(a.date, a.cycles) == epoch_day(b.date, b.cycles) && a.nanos == b.nanos;
    }
    friend constexpr std::strong_ordering operator<=>(const CypherLocalDateTime& a,
                                                      const CypherLocalDateTime& b) {
        if (auto c = epoch_day(a.date, a.cycles) <=> epoch_day(b.date, b.cycles); c != 0) return c;
        return a.nanos <=> b.nanos;
    }
};

// A date and time at an offset, optionally with the zone name it came from. date and nanos are wall-clock
// values at offset_secs; the UTC instant is that local date-time minus offset_secs. The year stays within
// the calendar range (no cycles). Equality is exact (same fields, zone name included);
// datetime_instant_order compares the instants they denote.
struct CypherDateTime {
    CivilDate date;
    std::uint64_t nanos = 0;
    std::int32_t offset_secs = 0;
    std::optional<std::string> tz_name;

    friend bool operator==(const CypherDateTime&, const CypherDateTime&) = default;
};

// A duration: calendar months and days, and an exact part of seconds plus nanoseconds. The exact part is
// seconds * 1e9 + subsec_nanos; |subsec_nanos| < 1e9 and never has the opposite sign of seconds. The three
// parts may have different signs. Equality is field by field.
struct CypherDuration {
    std::int64_t months = 0;
    std::int64_t days = 0;
    std::int64_t seconds = 0;
    std::int32_t subsec_nanos = 0;

    // The exact part in nanoseconds.
    __int128 exact_nanos() const { return static_cast<__int128>(seconds) * kNanosPerSecond + subsec_nanos; }

    friend constexpr bool operator==(const CypherDuration&, const CypherDuration&) = default;
};

// Nanoseconds since 1970-01-01T00:00Z of the instant a date-time denotes.
inline __int128 datetime_instant_nanos(const CypherDateTime& v) {
    return static_cast<__int128>(days_from_civil(v.date)) * kNanosPerDay + static_cast<__int128>(v.nanos) -
           static_cast<__int128>(v.offset_secs) * kNanosPerSecond;
}

// The UTC time of a time with offset, in nanoseconds (may be negative or exceed one day).
inline std::int64_t time_utc_nanos(const CypherTime& v) {
    return static_cast<std::int64_t>(v.nanos) - static_cast<std::int64_t>(v.offset_secs) * kNanosPerSecond;
}

// Order by the instant denoted (offset taken into account).
inline std::strong_ordering datetime_instant_order(const CypherDateTime& a, const CypherDateTime& b) {
    const __int128 x = datetime_instant_nanos(a);
    const __int128 y = datetime_instant_nanos(b);
    return x < y ? std::strong_ordering::less : x > y ? std::strong_ordering::greater : std::strong_ordering::equal;
}

inline std::strong_ordering time_instant_order(const CypherTime& a, const CypherTime& b) {
    return time_utc_nanos(a) <=> time_utc_nanos(b);
}

}  // namespace pelmanor
