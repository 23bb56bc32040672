// date.truncate, localtime.truncate, time.truncate, localdatetime.truncate and datetime.truncate: a value
// cut down to the start of a calendar or clock unit, then finer fields set from an optional map.

#include <array>
#include <string>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/functions/temporal_fn_support.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/zones.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// The units from coarse to fine.
constexpr std::array<std::string_view, 15> kUnits = {
    "millennium", "century", "decade", "year", "weekyear", "quarter", "month", "week",
    "day", "hour", "minute", "second", "millisecond", "microsecond", "nanosecond"};
// The position of "day" in kUnits, which has to follow any change to that list. Lower ranks are
// the coarser date units, higher ranks the clock units.
constexpr std::size_t kDayRank = 8;

// An unknown unit gets the size of the list, one past the finest rank, so callers must not take a
// high rank as proof of a clock unit.
std::size_t unit_rank(std::string_view unit) {
    for (std::size_t i = 0; i < kUnits.size(); ++i)
        if (kUnits[i] == unit) return i;
    return kUnits.size();
}

// True for hour to microsecond, ranks 9 to 13. Nanosecond is left out along with unknown units;
// truncate_time_of_day has no step for it.
bool is_time_unit(std::string_view unit) {
    const std::size_t r = unit_rank(unit);
    return r > kDayRank && r < kUnits.size() - 1;
}

// Finds the first day of the unit that contains d. For quarter, August gives (8 - 1) / 3 * 3 + 1 =
// 7, so 1 July. Week steps back to Monday. Weekyear uses the ISO week year, which can differ from
// the calendar year: 1 January 2021 belongs to week year 2020, which starts on 30 December 2019.
CypherResult<CivilDate> truncate_date(const CivilDate& d, std::string_view unit) {
    std::optional<CivilDate> r;
    const std::int64_t y = d.year;
    if (unit == "day") r = d;
    else if (unit == "year") r = make_civil_date(y, 1, 1);
    else if (unit == "decade") r = make_civil_date(y / 10 * 10, 1, 1);
    else if (unit == "century") r = make_civil_date(y / 100 * 100, 1, 1);
    else if (unit == "millennium") r = make_civil_date(y / 1000 * 1000, 1, 1);
    else if (unit == "quarter") r = make_civil_date(y, (d.month - 1) / 3 * 3 + 1, 1);
    else if (unit == "month") r = make_civil_date(y, d.month, 1);
    else if (unit == "week") r = civil_date_from_epoch_day(days_from_civil(d) - (iso_weekday(d) - 1));
    else if (unit == "weekyear") r = date_from_iso_week(iso_week(d).week_year, 1, 1);
    else return type_failure("unsupported date truncation unit: {}", unit);
    // Empty when the calendar helpers could not build the starting day.
    if (!r) return type_failure("invalid truncated date");
    return *r;
}

CypherResult<std::uint64_t> truncate_time_of_day(std::uint64_t t, std::string_view unit) {
    std::uint64_t step = 0;
    if (unit == "day") return std::uint64_t{0};
    if (unit == "hour") step = kNanosPerHour;
    else if (unit == "minute") step = kNanosPerMinute;
    else if (unit == "second") step = kNanosPerSecond;
    else if (unit == "millisecond") step = 1'000'000;
    else if (unit == "microsecond") step = 1'000;
    else return type_failure("unsupported time truncation unit: {}", unit);
    // Integer division drops the part finer than the step: 12:34:56 cut to minutes is 12:34:00.
    return t / step * step;
}

// A missing map, a missing key and a value that is not an integer all give nothing, so an override
// of the wrong type is ignored instead of reported.
std::optional<std::int64_t> map_integer(const ValueMap* m, std::string_view key) {
    if (m == nullptr) return std::nullopt;
    const Value* v = m->find(key);
    if (v == nullptr || !v->is(ValueKind::Integer)) return std::nullopt;
    return v->as_int();
}

// Adds the time keys finer than the unit ("day" for every date unit). The sum must stay within one day.
CypherResult<std::uint64_t> apply_time_fields(std::uint64_t t, const ValueMap* m, std::string_view unit) {
    if (m == nullptr) return t;
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 6> kKeys = {{
        {"hour", kNanosPerHour}, {"minute", kNanosPerMinute}, {"second", kNanosPerSecond},
        {"millisecond", 1'000'000}, {"microsecond", 1'000}, {"nanosecond", 1}}};
    const std::size_t rank = unit_rank(unit);
    // Map values may be any 64-bit integer, and multiplied by the nanoseconds of an hour they
    // would overflow 64 bits.
    __int128 sum = t;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        // Key i has unit rank kDayRank + 1 + i, which relies on kKeys following the order of
        // kUnits. For "minute", rank 10, the hour and minute keys are skipped and second onwards
        // are added.
        if (kDayRank + 1 + i <= rank) continue;
        if (const auto v = map_integer(m, kKeys[i].first)) sum += static_cast<__int128>(*v) * kKeys[i].second;
    }
    // Only the total is limited, not the single fields: minute 90 on a midnight start gives 01:30,
    // while hour 24 fails.
    if (sum < 0 || sum >= kNanosPerDay) return type_failure("time of day out of range");
    return static_cast<std::uint64_t>(sum);
}

// The date and time overrides of the date-time variants; invalid dates are ignored.
CypherResult<std::uint64_t> apply_date_fields(CivilDate& d, std::uint64_t t, const ValueMap* m, std::string_view unit) {
    if (m == nullptr) return t;
    // A clock unit leaves the date as it is, and only time keys finer than the unit count.
    if (is_time_unit(unit)) return apply_time_fields(t, m, unit);
    const std::size_t rank = unit_rank(unit);
    if (unit == "week") {
        if (const auto v = map_integer(m, "dayOfWeek"); v && *v >= 1 && *v <= 7)
            if (auto moved = civil_date_from_epoch_day(days_from_civil(d) + *v - 1)) d = *moved;
    } else if (rank < unit_rank("month")) {
        // The month is set before the day so that the day is checked against the new month. From 1
        // January, month 4 with day 31 ends on 1 April, because 31 April is ignored.
        if (const auto v = map_integer(m, "month"); v && *v >= 1 && *v <= 12)
            if (auto r = make_civil_date(d.year, *v, d.day)) d = *r;
    }
    if (rank < kDayRank)
        if (const auto v = map_integer(m, "day"))
            if (auto r = make_civil_date(d.year, d.month, *v)) d = *r;
    // After a date unit the time starts at midnight, and passing "day" lets every time key apply.
    return apply_time_fields(t, m, "day");
}

// Takes the date part of the value, cuts it and applies the map. The cycles of a Date or
// LocalDateTime pass through unchanged.
CypherResult<Value> truncate_date_value(std::string_view unit, const Value& v, const ValueMap* m) {
    CivilDate date;
    std::int64_t cycles = 0;
    if (v.is(ValueKind::Date)) {
        date = v.as_date().date;
        cycles = v.as_date().cycles;
    } else if (v.is(ValueKind::LocalDateTime)) {
        date = v.as_local_date_time().date;
        cycles = v.as_local_date_time().cycles;
    } else if (v.is(ValueKind::DateTime)) {
        date = v.as_date_time().date;
    } else {
        return type_failure("truncation requires a date-like temporal value");
    }
    auto d = truncate_date(date, unit);
    if (!d) return cypher_fail(std::move(d.error()));
    if (m != nullptr) {
        if (unit == "week") {
            if (const auto w = map_integer(m, "dayOfWeek"); w && *w >= 1 && *w <= 7) {
                auto moved = civil_date_from_epoch_day(days_from_civil(*d) + *w - 1);
                if (!moved) return type_failure("invalid truncated date");
                *d = *moved;
            }
        } else {
            // Unlike the date-time variants, year, month and day are all considered here whatever
            // the unit, and a combination that is no real date is an error instead of being
            // ignored.
            const std::int64_t y = map_number(*m, "year").value_or(d->year);
            const std::int64_t mo = map_number(*m, "month").value_or(d->month);
            const std::int64_t day = map_number(*m, "day").value_or(d->day);
            auto filled = make_civil_date(y, mo, day);
            if (!filled) return type_failure("invalid date after fill");
            *d = *filled;
        }
    }
    return Value::date(CypherDate{*d, cycles});
}

// With zoned set, a Date is accepted and counts as midnight at offset 0; for a local time it is
// refused. Values without an offset of their own also start from offset 0.
CypherResult<Value> truncate_time_value(bool zoned, std::string_view unit, const Value& v, const ValueMap* m) {
    std::uint64_t t = 0;
    std::int32_t offset = 0;
    switch (v.kind()) {
        case ValueKind::Date:
            if (!zoned) return type_failure("truncation requires a time-like temporal value");
            break;
        case ValueKind::LocalTime: t = v.as_local_time().nanos; break;
        case ValueKind::Time:
            t = v.as_time().nanos;
            offset = v.as_time().offset_secs;
            break;
        case ValueKind::LocalDateTime: t = v.as_local_date_time().nanos; break;
        case ValueKind::DateTime:
            t = v.as_date_time().nanos;
            offset = v.as_date_time().offset_secs;
            break;
        default: return type_failure("truncation requires a time-like temporal value");
    }
    auto tt = truncate_time_of_day(t, unit);
    if (!tt) return cypher_fail(std::move(tt.error()));
    auto filled = apply_time_fields(*tt, m, unit);
    if (!filled) return cypher_fail(std::move(filled.error()));
    if (!zoned) return Value::local_time(CypherLocalTime{*filled});
    // A new timezone replaces the offset without shifting the clock time, and text that gives no
    // offset leaves the old one in place.
    if (m != nullptr)
        if (const Value* z = m->find("timezone"); z != nullptr && z->is(ValueKind::String))
            if (auto o = zone_offset_from_text(z->as_string())) offset = *o;
    return Value::time(CypherTime{*filled, offset});
}

// Cuts either the clock or the date, applies the map, and settles the offset last, since that
// depends on the final local date and time.
CypherResult<Value> truncate_datetime_value(bool zoned, std::string_view unit, const Value& v, const ValueMap* m) {
    CivilDate date;
    std::uint64_t t = 0;
    std::int64_t cycles = 0;
    std::int32_t offset = 0;
    std::optional<std::string> zone;
    switch (v.kind()) {
        case ValueKind::Date:
            date = v.as_date().date;
            cycles = v.as_date().cycles;
            break;
        case ValueKind::LocalDateTime:
            date = v.as_local_date_time().date;
            t = v.as_local_date_time().nanos;
            cycles = v.as_local_date_time().cycles;
            break;
        case ValueKind::DateTime:
            date = v.as_date_time().date;
            t = v.as_date_time().nanos;
            offset = v.as_date_time().offset_secs;
            zone = v.as_date_time().tz_name;
            break;
        default: return type_failure("truncation requires a datetime-like temporal value");
    }
    if (is_time_unit(unit)) {
        auto tt = truncate_time_of_day(t, unit);
        if (!tt) return cypher_fail(std::move(tt.error()));
        t = *tt;
    } else {
        auto d = truncate_date(date, unit);
        if (!d) return cypher_fail(std::move(d.error()));
        date = *d;
        t = 0;
    }
    // This may change date through its reference parameter as well as returning the new time of
    // day.
    auto filled = apply_date_fields(date, t, m, unit);
    if (!filled) return cypher_fail(std::move(filled.error()));
    t = *filled;
    if (!zoned) return Value::local_date_time(CypherLocalDateTime{date, t, cycles});
    // The zoned result is built without cycles, so a nonzero count is refused instead of being
    // lost.
    if (cycles != 0) return type_failure("invalid truncated date");
    const Value* z = m != nullptr ? m->find("timezone") : nullptr;
    if (z != nullptr && z->is(ValueKind::String)) {
        const std::string& text = z->as_string();
        // An explicit offset drops the named zone, which would otherwise overwrite that offset
        // below. A name that is neither an offset nor a known zone is ignored.
        if (is_offset_text(text)) {
            if (auto o = parse_utc_offset(text)) offset = *o;
            zone.reset();
        } else if (zone_exists(text)) {
            zone = text;
        }
    }
    // The zone's offset at the new local date and time; where the zone skips or repeats that local
    // time, the offset the value had stays.
    if (zone)
        if (auto o = resolve_zone_offset(*zone, date, t)) offset = *o;
    CypherDateTime dt;
    dt.date = date;
    dt.nanos = t;
    dt.offset_secs = offset;
    dt.tz_name = std::move(zone);
    return Value::date_time(std::move(dt));
}

}  // namespace

// Shared entry point of the five truncate functions. The unit is matched in any letter case, and a
// third argument that is not a map is treated as absent.
CypherResult<Value> fn_truncate(std::string_view name, Args args) {
    if (!args[0].is(ValueKind::String)) return type_failure("first argument to truncate() must be a string unit");
    if (args.size() == 1) return type_failure("truncate() requires a temporal value");
    const std::string unit = unicode_lower(args[0].as_string());
    const ValueMap* m = args.size() == 3 && args[2].is(ValueKind::Map) ? &args[2].as_map() : nullptr;
    // The part before the dot selects the variant, so "date.truncate" gives "date".
    const std::string_view kind = name.substr(0, name.find('.'));
    if (kind == "date") return truncate_date_value(unit, args[1], m);
    if (kind == "localtime") return truncate_time_value(false, unit, args[1], m);
    if (kind == "time") return truncate_time_value(true, unit, args[1], m);
    if (kind == "localdatetime") return truncate_datetime_value(false, unit, args[1], m);
    if (kind == "datetime") return truncate_datetime_value(true, unit, args[1], m);
    return type_failure("unknown truncation type: {}", name);
}

}  // namespace pelmanor
