/*
 * Moves dates, times and date-times by a duration, and adds, negates and scales durations. For the
 * kinds with a date the months move first and the days start from that result, so the order
 * affects the answer. Exact amounts are handled in 128 bits and narrowed after a division.
 * Durations produced here pass through make_duration, which checks that the seconds fit. A step
 * that fails ends the calculation with its error.
 */
#include "cypher/temporal/temporal_arith.h"

#include <fmt/format.h>

#include <cmath>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/decimal_text.h"
#include "cypher/temporal/zones.h"

namespace pelmanor {
namespace {

constexpr __int128 kDay = kNanosPerDay;
constexpr std::int64_t kMaxDateTimeDayStep = std::int64_t{1} << 31;

std::unexpected<CypherError> days_overflow() {
    return cypher_fail(CypherError::type("date overflow adding days"));
}

// Built-in division truncates toward zero, so -1 hour over a day gives 0, which the sign test
// lowers to -1.
__int128 floor_div128(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// A day step of a date-time: the count must stay below 2^31 in magnitude and the result in the calendar.
CypherResult<CivilDate> step_datetime_days(const CivilDate& date, std::int64_t n) {
    // Checked before the sum, so that a huge count cannot overflow the 64-bit addition of epoch
    // days.
    if (n >= kMaxDateTimeDayStep || n <= -kMaxDateTimeDayStep) return days_overflow();
    auto moved = civil_date_from_epoch_day(days_from_civil(date) + n);
    if (!moved) return days_overflow();
    return *moved;
}

struct DayCarry {
    std::uint64_t nanos;
    std::int64_t days;
};

// Time of day plus an exact amount: the new time of day and the whole days carried (floor division).
DayCarry carry_time(std::uint64_t nanos, __int128 exact) {
    // 01:00 less two hours gives s = -1 hour and carry = -1, so the time is 23:00 on the day
    // before.
    const __int128 s = static_cast<__int128>(nanos) + exact;
    const __int128 carry = floor_div128(s, kDay);
    return DayCarry{static_cast<std::uint64_t>(s - carry * kDay), static_cast<std::int64_t>(carry)};
}

// Seconds since 1970-01-01T00:00 of a date and a time of day, read on one clock.
std::int64_t local_epoch_seconds(const CivilDate& date, std::uint64_t nanos) {
    // Dropping the fraction rounds down before 1970 too, since the time of day counts forward from
    // midnight.
    return days_from_civil(date) * 86'400 + static_cast<std::int64_t>(nanos / kNanosPerSecond);
}

// Reduces the amount first, then lifts a negative remainder by one day: 01:00 less 26 hours gives
// -1 hour, then 23:00.
std::uint64_t wrap_time(std::uint64_t nanos, __int128 exact) {
    __int128 r = (static_cast<__int128>(nanos) + exact % kDay) % kDay;
    if (r < 0) r += kDay;
    return static_cast<std::uint64_t>(r);
}

}  // namespace

CypherError err_long_overflow() { return CypherError::type("long overflow"); }

// Both parts take the sign of the total: -1,500,000,000 becomes -1 second and -500,000,000
// nanoseconds. The range check must precede the cast, which would drop the high bits.
CypherResult<CypherDuration> make_duration(std::int64_t months, std::int64_t days, __int128 total) {
    const __int128 seconds = total / kNanosPerSecond;
    if (seconds > INT64_MAX || seconds < INT64_MIN) return cypher_fail(err_long_overflow());
    return CypherDuration{months, days, static_cast<std::int64_t>(seconds),
                          static_cast<std::int32_t>(total % kNanosPerSecond)};
}

CypherResult<CypherDuration> negate_duration(const CypherDuration& d) {
    // INT64_MIN has no positive counterpart, so negating it would be undefined; the seconds get
    // their check in make_duration.
    if (d.months == INT64_MIN || d.days == INT64_MIN) return cypher_fail(err_long_overflow());
    return make_duration(-d.months, -d.days, -d.exact_nanos());
}

CypherResult<CypherDate> add_duration(const CypherDate& t, const CypherDuration& d) {
    auto moved = add_months_to_date(t.date, t.cycles, d.months);
    if (!moved) return moved;
    // Only whole days of the exact part count; |exact| / day fits easily in 64 bits.
    const auto exact_days = static_cast<std::int64_t>(d.exact_nanos() / kDay);
    std::int64_t n = 0;
    // The day counts are joined before the date moves, so opposite signs cancel first. An exact
    // part of -36 hours counts as -1 day.
    if (__builtin_add_overflow(d.days, exact_days, &n)) return days_overflow();
    return add_days_to_date(moved->date, moved->cycles, n);
}

CypherLocalTime add_duration(const CypherLocalTime& t, const CypherDuration& d) {
    return CypherLocalTime{wrap_time(t.nanos, d.exact_nanos())};
}

CypherTime add_duration(const CypherTime& t, const CypherDuration& d) {
    return CypherTime{wrap_time(t.nanos, d.exact_nanos()), t.offset_secs};
}

CypherResult<CypherLocalDateTime> add_duration(const CypherLocalDateTime& t, const CypherDuration& d) {
    auto moved = add_months_to_date(t.date, t.cycles, d.months);
    if (!moved) return cypher_fail(std::move(moved.error()));
    moved = add_days_to_date(moved->date, moved->cycles, d.days);
    if (!moved) return cypher_fail(std::move(moved.error()));
    const DayCarry c = carry_time(t.nanos, d.exact_nanos());
    moved = add_days_to_date(moved->date, moved->cycles, c.days);
    if (!moved) return cypher_fail(std::move(moved.error()));
    return CypherLocalDateTime{moved->date, c.nanos, moved->cycles};
}

CypherResult<CypherDateTime> add_duration(const CypherDateTime& t, const CypherDuration& d) {
    auto date = add_months_in_range(t.date, d.months);
    if (!date) return cypher_fail(std::move(date.error()));
    date = step_datetime_days(*date, d.days);
    if (!date) return cypher_fail(std::move(date.error()));
    std::int32_t offset = t.offset_secs;
    // A named zone decides the offset of the moved local date, then that of the moved instant. A zone this
    // system's time-zone database does not know keeps the offset the value had.
    bool zoned = t.tz_name.has_value();
    // With neither months nor days the local time has not moved, and the stored offset already
    // fixes the instant.
    if (zoned && (d.months != 0 || d.days != 0)) {
        const std::int64_t local = local_epoch_seconds(*date, t.nanos);
        auto instant = zone_local_to_instant(*t.tz_name, local, offset);
        zoned = instant.has_value();
        // This offset reproduces the instant the zone lookup chose. For 02:30 skipped by a change
        // from +01:00 to +02:00, an instant of 01:30Z gives +01:00 here, and the second lookup
        // then shows 03:30 +02:00.
        if (zoned) offset = static_cast<std::int32_t>(local - *instant);
    }
    // Adding on the local clock with the offset held still is the same as adding to the instant.
    DayCarry c = carry_time(t.nanos, d.exact_nanos());
    date = step_datetime_days(*date, c.days);
    if (!date) return cypher_fail(std::move(date.error()));
    if (zoned) {
        auto moved = zone_offset_at_instant(*t.tz_name, local_epoch_seconds(*date, c.nanos) - offset);
        if (moved && *moved != offset) {
            // The local clock shifts by the change in offset, which leaves the instant unchanged;
            // the shift can itself cross midnight, hence the second carry.
            c = carry_time(c.nanos, static_cast<__int128>(*moved - offset) * kNanosPerSecond);
            date = step_datetime_days(*date, c.days);
            if (!date) return cypher_fail(std::move(date.error()));
            offset = *moved;
        }
    }
    return CypherDateTime{*date, c.nanos, offset, t.tz_name};
}

CypherResult<CypherDuration> add_duration(const CypherDuration& a, const CypherDuration& b) {
    std::int64_t months = 0;
    std::int64_t days = 0;
    if (__builtin_add_overflow(a.months, b.months, &months) || __builtin_add_overflow(a.days, b.days, &days)) {
        return cypher_fail(err_long_overflow());
    }
    return make_duration(months, days, a.exact_nanos() + b.exact_nanos());
}

// Half of one month gives 0 whole months and 15.2184375 days; 15 days are kept and the remaining
// 0.2184375 day becomes about 18,873 seconds. Truncation keeps the sign, so negative fractions
// carry down the same way.
CypherResult<CypherDuration> duration_multiply(const CypherDuration& d, double factor) {
    const double m = static_cast<double>(d.months) * factor;
    const double whole_months = std::trunc(m);
    const double x = static_cast<double>(d.days) * factor + (m - whole_months) * kDaysPerMonth;
    const double whole_days = std::trunc(x);
    const double y = static_cast<double>(d.exact_nanos()) * factor + (x - whole_days) * static_cast<double>(kNanosPerDay);
    // Months and days that are too large are clamped to the 64-bit limits, while an exact part
    // beyond 64-bit seconds fails in make_duration.
    return make_duration(saturating_i64(whole_months), saturating_i64(whole_days), saturating_i128(y));
}

CypherResult<CypherDuration> duration_divide(const CypherDuration& d, double divisor) {
    if (divisor == 0.0) return cypher_fail(CypherError::type("division by zero"));
    return duration_multiply(d, 1.0 / divisor);
}

CypherError err_cannot_add_duration(std::string_view type_name) {
    return CypherError::type(fmt::format("cannot add duration to {}", type_name));
}

CypherError err_integer_division_overflow() { return CypherError::type("integer division overflow"); }

CypherError err_integer_modulo_overflow() { return CypherError::type("integer modulo overflow"); }

CypherError err_cannot_exponentiate(std::string_view left_type_name) {
    return CypherError::type(fmt::format("cannot exponentiate {}", left_type_name));
}

CypherError err_cannot_exponentiate_by(std::string_view right_type_name) {
    return CypherError::type(fmt::format("cannot exponentiate by {}", right_type_name));
}

}  // namespace pelmanor
