// duration() from text, a map of components or a duration, and the distances between two temporal
// values: duration.between, duration.inMonths, duration.inDays and duration.inSeconds.

#include <cmath>
#include <optional>
#include <string>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/temporal/zones.h"

namespace pelmanor {

namespace {

// Makes durations of months, days and nanoseconds, and measures the distance between two temporal
// values. The distance functions return Null if an argument is null, and otherwise reduce both
// arguments to DateAndTime, so that one set of calculations serves all the temporal kinds. Offsets
// are applied only where the pair allows it, and the steps differ by function, so the order of
// adjustments matters. The numbers finally pass through make_duration, whose failure is handed to
// the caller.
double map_float(const ValueMap& m, std::string_view key) {
    const Value* v = m.find(key);
    return v != nullptr && is_number(*v) ? number_value(*v) : 0.0;
}

__int128 float_to_int128_saturating(double d) {
    // This is 2^127, which a double holds exactly, while the largest __int128 is one less and
    // cannot be held. Hence the test with >=. Casting a double outside the range is undefined
    // behaviour, so NaN and both limits are dealt with before the cast.
    constexpr double kLimit = 1.7014118346046923e38;
    if (d != d) return 0;
    const __int128 max = static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1);
    if (d >= kLimit) return max;
    if (d <= -kLimit) return -max - 1;
    return static_cast<__int128>(d);
}

CypherResult<Value> duration_from_map(const ValueMap& m) {
    const double months = map_float(m, "years") * 12 + map_float(m, "months");
    const double days = map_float(m, "weeks") * 7 + map_float(m, "days");
    const double nanos = map_float(m, "hours") * 3.6e12 + map_float(m, "minutes") * 6e10 +
                         map_float(m, "seconds") * 1e9 + map_float(m, "milliseconds") * 1e6 +
                         map_float(m, "microseconds") * 1e3 + map_float(m, "nanoseconds");
    const std::int64_t whole_months = float_to_integer_saturating(months);
    const double d2 = (months - std::trunc(months)) * kDaysPerMonth + days;
    const std::int64_t whole_days = float_to_integer_saturating(d2);
    const double n2 = (d2 - std::trunc(d2)) * 86'400'000'000'000.0 + nanos;
    // An infinite month count minus its own truncation is NaN, which then spreads to d2 and n2.
    // NaN parts are set to 0, while the infinite part itself has been saturated.
    auto d = make_duration(std::isnan(months) ? 0 : whole_months, std::isnan(d2) ? 0 : whole_days,
                           float_to_int128_saturating(n2));
    if (!d) return cypher_fail(std::move(d.error()));
    return Value::duration(*d);
}

// A temporal argument seen as cycles, calendar date and wall-clock time of day.
struct DateAndTime {
    // Counted in units of 400 years, the 4800 months used in month_index.
    std::int64_t cycles = 0;
    CivilDate date;
    std::int64_t time = 0;
    bool time_only = false;  // a LocalTime or Time
    bool zoned = false;      // a Time or DateTime
    bool is_datetime = false;
    // Stays 0 for unzoned values, for which utc_time therefore returns the local time unchanged.
    std::int32_t offset = 0;
    // Points into the argument Value, which must outlive this struct. It is null except for a
    // DateTime, and the optional it points to may still be empty.
    const std::optional<std::string>* zone = nullptr;
};

CypherResult<DateAndTime> to_date_and_time(const Value& v) {
    DateAndTime r;
    switch (v.kind()) {
        case ValueKind::Date:
            r.cycles = v.as_date().cycles;
            r.date = v.as_date().date;
            break;
        case ValueKind::LocalTime:
            r.time = static_cast<std::int64_t>(v.as_local_time().nanos);
            r.time_only = true;
            break;
        case ValueKind::Time:
            r.time = static_cast<std::int64_t>(v.as_time().nanos);
            r.offset = v.as_time().offset_secs;
            r.time_only = r.zoned = true;
            break;
        case ValueKind::LocalDateTime:
            r.cycles = v.as_local_date_time().cycles;
            r.date = v.as_local_date_time().date;
            r.time = static_cast<std::int64_t>(v.as_local_date_time().nanos);
            break;
        case ValueKind::DateTime:
            r.date = v.as_date_time().date;
            r.time = static_cast<std::int64_t>(v.as_date_time().nanos);
            r.offset = v.as_date_time().offset_secs;
            r.zoned = r.is_datetime = true;
            r.zone = &v.as_date_time().tz_name;
            break;
        default: return type_failure("cannot compute duration between {} values", value_type_name(v));
    }
    return r;
}

// Not wrapped into one day: 00:30 at +01:00 gives minus 30 minutes. Differences combined with a
// day count depend on that.
std::int64_t utc_time(const DateAndTime& x) { return x.time - static_cast<std::int64_t>(x.offset) * kNanosPerSecond; }

// Meaningful only as a difference between two values, where the month's start at 1 cancels out.
std::int64_t month_index(const DateAndTime& x) { return x.cycles * 4800 + std::int64_t{x.date.year} * 12 + x.date.month; }

std::int64_t day_number(const DateAndTime& x) { return epoch_day(x.date, x.cycles); }

// Whole months from a to b, stepped back by one when the day of b comes before the day `w` months after a
// (with `by_time`, also when it is that day but b's time of day comes before a's).
CypherResult<std::int64_t> whole_months(const DateAndTime& a, const DateAndTime& b, bool by_time) {
    // Counts month boundaries first and then corrects. From January 15 to March 10, w is 2 but two
    // months on is March 15, after b, so the result is 1. In the other direction w is -2, which
    // reaches January 10, past January 15, and becomes -1.
    std::int64_t w = month_index(b) - month_index(a);
    auto s = add_months_to_date(a.date, a.cycles, w);
    if (!s) return cypher_fail(std::move(s.error()));
    const std::int64_t sd = epoch_day(s->date, s->cycles);
    const std::int64_t bd = day_number(b);
    if (w > 0 && bd < sd) --w;
    else if (w < 0 && sd < bd) ++w;
    else if (by_time && sd == bd) {
        if (w > 0 && b.time < a.time) --w;
        else if (w < 0 && a.time < b.time) ++w;
    }
    return w;
}

CypherResult<Value> duration_value(std::int64_t months, std::int64_t days, __int128 nanos) {
    auto d = make_duration(months, days, nanos);
    if (!d) return cypher_fail(std::move(d.error()));
    return Value::duration(*d);
}

}  // namespace

CypherResult<Value> fn_duration(std::string_view, Args args) {
    const Value& a = args[0];
    switch (a.kind()) {
        case ValueKind::Null: return Value{};
        case ValueKind::Duration: return a;
        case ValueKind::String: {
            auto d = parse_duration_value(a.as_string());
            if (!d) return cypher_fail(std::move(d.error()));
            return Value::duration(*d);
        }
        case ValueKind::Map: return duration_from_map(a.as_map());
        default: return type_failure("duration() cannot convert {} to duration", value_type_name(a));
    }
}

CypherResult<Value> fn_duration_between(std::string_view, Args args) {
    if (args[0].is_null() || args[1].is_null()) return Value{};
    auto a = to_date_and_time(args[0]);
    if (!a) return cypher_fail(std::move(a.error()));
    auto b = to_date_and_time(args[1]);
    if (!b) return cypher_fail(std::move(b.error()));
    const bool both_zoned = a->zoned && b->zoned;
    // If either side has no date, the dates are ignored and only the clock readings are compared.
    // Offsets count only when both sides have one; otherwise the local readings are subtracted.
    if (a->time_only || b->time_only) {
        const std::int64_t n = both_zoned ? utc_time(*b) - utc_time(*a) : b->time - a->time;
        return duration_value(0, 0, n);
    }
    // The time of day is left out because the days and nanoseconds computed below carry the
    // remainder.
    auto w = whole_months(*a, *b, false);
    if (!w) return cypher_fail(std::move(w.error()));
    auto s = add_months_to_date(a->date, a->cycles, *w);
    if (!s) return cypher_fail(std::move(s.error()));
    // Days are counted from a moved forward or back by the whole months, so months and days do not
    // overlap.
    std::int64_t days = day_number(*b) - epoch_day(s->date, s->cycles);
    const bool both_dt = a->is_datetime && b->is_datetime;
    std::int64_t n = both_dt ? utc_time(*b) - utc_time(*a) : b->time - a->time;
    // Gives days and time the same sign. From January 1 20:00 to January 3 06:00 there are 2 days
    // and -14 hours, which become 1 day and 10 hours. The next branch mirrors this for negative
    // distances.
    if (days > 0 && n < 0) {
        --days;
        n += kNanosPerDay;
    } else if (days < 0 && n > 0) {
        ++days;
        n -= kNanosPerDay;
    }
    return duration_value(*w, days, n);
}

namespace {

// The exact distance in seconds; an unzoned argument is placed in the zone of the other one.
CypherResult<Value> duration_in_seconds(const DateAndTime& a, const DateAndTime& b) {
    const std::int64_t days = a.time_only || b.time_only ? 0 : day_number(b) - day_number(a);
    const std::optional<std::string>* zone = nullptr;
    // The zone name of a takes precedence. A DateTime with a bare offset supplies none, and the
    // simpler calculation below is used unless the other side names a zone.
    if (a.zone != nullptr && a.zone->has_value()) zone = a.zone;
    else if (b.zone != nullptr && b.zone->has_value()) zone = b.zone;
    __int128 n = 0;
    if (zone == nullptr) {
        n = (a.zoned && b.zoned) ? utc_time(b) - utc_time(a) : b.time - a.time;
    } else {
        const auto offset_of = [&](const DateAndTime& x, const DateAndTime& other) -> std::int32_t {
            if (x.zoned) return x.offset;
            // A value without a date borrows the other side's date, since a zone's offset can only
            // be found for a particular day.
            const CivilDate& d = x.time_only ? other.date : x.date;
            auto o = resolve_zone_offset(**zone, d, static_cast<std::uint64_t>(x.time));
            return o ? *o : 0;
        };
        // Each side is reduced to UTC before subtracting, so an offset change in between is
        // counted. From local 2024-03-30T12:00 to 2024-03-31T12:00+02:00 in Europe/Stockholm, the
        // difference is 10 hours minus 11 hours, and with 1 day added that makes 23 hours.
        n = (static_cast<__int128>(b.time) - static_cast<__int128>(offset_of(b, a)) * kNanosPerSecond) -
            (static_cast<__int128>(a.time) - static_cast<__int128>(offset_of(a, b)) * kNanosPerSecond);
    }
    return duration_value(0, 0, static_cast<__int128>(days) * kNanosPerDay + n);
}

}  // namespace

// The name is compared in lower case. Whatever is neither inseconds nor inmonths is answered in
// days.
CypherResult<Value> fn_duration_in(std::string_view name, Args args) {
    if (args[0].is_null() || args[1].is_null()) return Value{};
    auto a = to_date_and_time(args[0]);
    if (!a) return cypher_fail(std::move(a.error()));
    auto b = to_date_and_time(args[1]);
    if (!b) return cypher_fail(std::move(b.error()));
    // Must come before the times are rewritten in UTC below, because duration_in_seconds subtracts
    // the offsets itself and would do so twice.
    if (name == "duration.inseconds") return duration_in_seconds(*a, *b);
    // Without a date on both sides there are no whole months or days to count, so the result is
    // zero.
    if (a->time_only || b->time_only) return duration_value(0, 0, 0);
    // Both date-times: the times of day are compared in UTC.
    if (a->is_datetime && b->is_datetime) {
        a->time = utc_time(*a);
        b->time = utc_time(*b);
    }
    if (name == "duration.inmonths") {
        // The time of day counts here because the result has no smaller unit to hold an incomplete
        // last month.
        auto w = whole_months(*a, *b, true);
        if (!w) return cypher_fail(std::move(w.error()));
        return duration_value(*w, 0, 0);
    }
    std::int64_t d = day_number(*b) - day_number(*a);
    // An incomplete last day is not counted: January 1 20:00 to January 3 06:00 is 2 calendar days
    // but 1 whole day. Negative distances are likewise brought toward zero.
    if (d > 0 && b->time < a->time) --d;
    else if (d < 0 && a->time < b->time) ++d;
    return duration_value(0, d, 0);
}

}  // namespace pelmanor
