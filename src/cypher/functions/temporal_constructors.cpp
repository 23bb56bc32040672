// The temporal constructors: date, localtime, time, localdatetime and datetime from nothing (the
// statement clock), from text, from a text and a pattern, from a map of components or from another
// temporal value; and datetime.fromepoch / datetime.fromepochmillis.

#include <string>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/functions/temporal_fn_support.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_parse.h"
#include "cypher/temporal/zones.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Builds temporal values for the constructor functions and the two epoch functions. Each
// constructor first handles the statement clock, then, for three of them, a text with a pattern,
// and otherwise switches on the kind of its first argument. A map is tried for a whole text first;
// failing that, its components are assembled by date_from_components and time_from_components,
// which take missing parts from a base temporal value in the same map. Offsets and zones are
// settled last, because a zone's offset depends on the finished local date and time. Failures
// travel back as CypherResult errors, and a null argument to a constructor gives Null.
const Value* first_of_kind(const ValueMap& m, std::initializer_list<std::string_view> keys,
                           std::initializer_list<ValueKind> kinds) {
    // The order of the keys decides, not the order of the kinds. A key whose value has another
    // kind is passed over without an error, so a text under "date" does not hide a DateTime under
    // "datetime".
    for (std::string_view k : keys) {
        const Value* v = m.find(k);
        if (v == nullptr) continue;
        for (ValueKind kind : kinds)
            if (v->is(kind)) return v;
    }
    return nullptr;
}

// A value that is not a String counts as missing, which lets callers go on to read the same key as
// a base temporal value.
const Value* string_at(const ValueMap& m, std::string_view key) {
    const Value* v = m.find(key);
    return v != nullptr && v->is(ValueKind::String) ? v : nullptr;
}

// The calendar date of the first date-bearing base value.
std::optional<CivilDate> base_date(const ValueMap& m) {
    // The key does not fix the kind: a DateTime under "date" is accepted and gives its local date.
    const Value* v = first_of_kind(m, {"date", "datetime", "localdatetime"},
                                   {ValueKind::Date, ValueKind::LocalDateTime, ValueKind::DateTime});
    if (v == nullptr) return std::nullopt;
    if (v->is(ValueKind::Date)) return v->as_date().date;
    if (v->is(ValueKind::LocalDateTime)) return v->as_local_date_time().date;
    return v->as_date_time().date;
}

// Gives the wall-clock nanoseconds since midnight, with no offset applied. The offset is fetched
// separately by base_offset, so callers can convert after the components have been merged.
std::optional<std::uint64_t> base_time(const ValueMap& m) {
    const Value* v = first_of_kind(m, {"time", "localtime", "datetime", "localdatetime"},
                                   {ValueKind::LocalTime, ValueKind::Time, ValueKind::LocalDateTime,
                                    ValueKind::DateTime});
    if (v == nullptr) return std::nullopt;
    switch (v->kind()) {
        case ValueKind::LocalTime: return v->as_local_time().nanos;
        case ValueKind::Time: return v->as_time().nanos;
        case ValueKind::LocalDateTime: return v->as_local_date_time().nanos;
        // first_of_kind lets only four kinds through, so what remains here is a DateTime. A kind
        // added to that list needs its own case.
        default: return v->as_date_time().nanos;
    }
}

// An empty result differs from an offset of 0: callers convert between offsets only when there is
// a base offset to convert from.
std::optional<std::int32_t> base_offset(const ValueMap& m) {
    const Value* v = first_of_kind(m, {"time", "datetime"}, {ValueKind::Time, ValueKind::DateTime});
    if (v == nullptr) return std::nullopt;
    return v->is(ValueKind::Time) ? v->as_time().offset_secs : v->as_date_time().offset_secs;
}

// A DateTime that carries only an offset is skipped and the search goes on with the next key.
std::optional<std::string> base_zone_name(const ValueMap& m) {
    for (std::string_view k : {"time", "datetime", "date", "localdatetime"}) {
        const Value* v = m.find(k);
        if (v != nullptr && v->is(ValueKind::DateTime) && v->as_date_time().tz_name) return v->as_date_time().tz_name;
    }
    return std::nullopt;
}

// The date of a component map: the week, ordinal, quarter or calendar form, whichever key comes first in
// that order. `with_cycles` false keeps the year within the calendar range (date-times hold no cycles).
CypherResult<CypherDate> date_from_components(const ValueMap& m, bool with_cycles) {
    const std::optional<CivilDate> base = base_date(m);
    const std::optional<std::int64_t> year_key = map_number(m, "year");
    // An explicit year wins over the base year; with neither, the year is 0.
    const std::int64_t year = year_key ? *year_key : base ? base->year : 0;

    if (const auto week = map_number(m, "week")) {
        std::int64_t weekday = 1;
        // Without dayOfWeek the base date keeps its weekday, and without a base the week starts on
        // Monday (1).
        if (const auto w = map_number(m, "dayOfWeek")) weekday = *w;
        else if (base) weekday = iso_weekday(*base);
        // Checked before the cast to unsigned below, where a negative weekday would turn into a
        // huge number.
        if (weekday < 1 || weekday > 7) return type_failure("dayOfWeek must be 1-7");
        // The default is the base's ISO week year, which can differ from its calendar year around
        // New Year. The base 2021-01-01 is a Friday in week 53 of 2020, so adding week 10 gives
        // the Friday of week 10 of 2020, not of 2021.
        const std::int64_t week_year = year_key ? *year_key : base ? iso_week(*base).week_year : 0;
        const auto d = date_from_iso_week(week_year, *week, static_cast<unsigned>(weekday));
        if (!d) return type_failure("invalid ISO week date");
        return CypherDate{*d, 0};
    }
    // Only the year can come from the base here; the base's month and day play no part.
    if (const auto ordinal = map_number(m, "ordinalDay")) {
        const auto d = date_from_ordinal(year, *ordinal);
        if (!d) return type_failure("invalid ordinal date");
        return CypherDate{*d, 0};
    }
    if (const auto q = map_number(m, "quarter")) {
        if (*q < 1 || *q > 4) return type_failure("invalid quarter date");
        // Quarters 1 to 4 start in months 1, 4, 7 and 10; quarter 3 gives 3 * 3 - 2 = 7.
        const std::int64_t first_month = 3 * *q - 2;
        if (const auto n = map_number(m, "dayOfQuarter")) {
            const auto first = make_civil_date(year, first_month, 1);
            if (!first) return type_failure("invalid quarter date");
            // The bound of 2^40 days either way keeps the subtraction of 1 below from overflowing
            // at the lowest 64-bit value.
            if (*n > (std::int64_t{1} << 40) || *n < -(std::int64_t{1} << 40))
                return type_failure("date overflow adding days");
            // The count is not held to the length of the quarter. Day 100 of the first quarter of
            // 2023 is January 1 plus 99 days, which is April 10, and day 0 is the day before the
            // quarter starts.
            auto d = add_days_to_date(*first, 0, *n - 1);
            if (!d) return cypher_fail(std::move(d.error()));
            // Nonzero cycles mean the date has left the plain calendar range, which a DateTime has
            // no field to express.
            if (!with_cycles && d->cycles != 0) return type_failure("date overflow adding days");
            return *d;
        }
        std::int64_t month = first_month;
        std::int64_t day = 1;
        if (base) {
            // Keeps the base month's position within its quarter. August is the second month of
            // its quarter, (8 - 1) % 3 = 1, so quarter 2 gives 1 + 4 = 5, May.
            month = (base->month - 1) % 3 + first_month;
            day = base->day;
        }
        // The base day is carried over unchanged, so a base of May 31 moved to quarter 1 asks for
        // February 31 and ends in the error below.
        const auto d = make_civil_date(year, month, day);
        if (!d) return type_failure("invalid quarter date");
        return CypherDate{*d, 0};
    }
    // A missing month or day comes from the base, or is 1 without one, so a map holding only the
    // year 2024 means 2024-01-01.
    const std::int64_t month = map_number(m, "month").value_or(base ? base->month : 1);
    const std::int64_t day = map_number(m, "day").value_or(base ? base->day : 1);
    if (year >= 1'000'000'000 || year <= -1'000'000'000) return type_failure("invalid date");
    SplitYear split{0, 0};
    if (with_cycles) {
        // A far year is held as a year within the calendar plus a number of cycles. A cycle is 400
        // years, after which the leap-year pattern repeats, so month and day can be checked
        // against calendar_year alone.
        split = split_full_year(year);
    } else {
        // The range test must come before the narrowing cast to 32 bits.
        if (!year_in_calendar_range(year)) return type_failure("invalid date");
        split = SplitYear{static_cast<std::int32_t>(year), 0};
    }
    const auto d = make_civil_date(split.calendar_year, month, day);
    if (!d) return type_failure("invalid date");
    return CypherDate{*d, split.cycles};
}

// The time of day of a component map, defaults from the base time. A sum outside one day is refused.
CypherResult<std::uint64_t> time_from_components(const ValueMap& m) {
    const std::optional<std::uint64_t> base = base_time(m);
    const std::int64_t b = base ? static_cast<std::int64_t>(*base) : 0;
    // The base is split into fields so that a key replaces its own field and leaves the others. A
    // base of 12:34:56.5 is 45296 whole seconds: 45296 % 3600 = 2096, and 2096 / 60 = 34 minutes.
    // With minute 10 in the map the result is 12:10:56.5.
    __int128 hour = b / kNanosPerHour;
    __int128 minute = (b / kNanosPerSecond % 3600) / 60;
    __int128 second = b / kNanosPerSecond % 60;
    __int128 sub = b % kNanosPerSecond;
    if (const auto v = map_number(m, "hour")) hour = *v;
    if (const auto v = map_number(m, "minute")) minute = *v;
    if (const auto v = map_number(m, "second")) second = *v;
    // The presence of one of these keys replaces the whole fraction of the base, not just its own
    // three digits. The keys add up: millisecond 5 with microsecond 20 gives 5,020,000
    // nanoseconds. A value that is not a number counts as 0.
    if (m.contains("millisecond") || m.contains("microsecond") || m.contains("nanosecond")) {
        sub = static_cast<__int128>(map_number(m, "millisecond").value_or(0)) * 1'000'000 +
              static_cast<__int128>(map_number(m, "microsecond").value_or(0)) * 1'000 +
              map_number(m, "nanosecond").value_or(0);
    }
    // The components are full 64-bit numbers, so the products need 128 bits to stay exact.
    const __int128 t = hour * kNanosPerHour + minute * kNanosPerMinute + second * kNanosPerSecond + sub;
    // Only the sum is tested, not each field. Hour 1 with minute 90 passes as 02:30, while hour 24
    // alone equals a full day and is refused.
    if (t < 0 || t >= kNanosPerDay) return type_failure("time of day out of range");
    return static_cast<std::uint64_t>(t);
}

// The % operator takes the sign of the dividend, so a time shifted to before midnight would stay
// negative. With m = 86400, -3600 becomes 82800. The modulus must be positive.
std::int64_t positive_mod(std::int64_t a, std::int64_t m) {
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

std::unexpected<CypherError> cannot_convert(std::string_view fn, const Value& v) {
    return type_failure("{}() cannot convert {} to {}", fn, value_type_name(v), fn);
}

// Stores the offset as given and does not look the zone up, so the caller must already have
// resolved the offset for this local time. Without a zone name the value carries a bare offset.
CypherDateTime make_datetime(const CivilDate& d, std::uint64_t nanos, std::int32_t offset,
                             std::optional<std::string> zone = std::nullopt) {
    CypherDateTime dt;
    dt.date = d;
    dt.nanos = nanos;
    dt.offset_secs = offset;
    dt.tz_name = std::move(zone);
    return dt;
}

// The two-argument forms: a text read under a pattern.
CypherResult<std::optional<PatternDateTime>> pattern_args(std::string_view fn, Args args, bool need_time) {
    // An empty optional inside a successful result stands for null, which callers turn into a Null
    // value. This is tested before the String check, so a null beside a number gives Null, not an
    // error.
    if (args[0].is_null() || args[1].is_null()) return std::optional<PatternDateTime>{};
    if (!args[0].is(ValueKind::String) || !args[1].is(ValueKind::String))
        return type_failure("{}(string, pattern) requires string arguments", fn);
    auto r = read_with_pattern(args[0].as_string(), args[1].as_string());
    // A missing time is turned into an ordinary read failure so that the block below gives it the
    // same message frame, with the text and the pattern.
    if (r && need_time && !r->has_time) r = cypher_fail(CypherError::type("input is not enough for unique date and time"));
    if (!r) {
        const std::string prefix = fn == "date" ? "date(): " : "";
        return type_failure("{}cannot parse '{}' with pattern '{}': {}", prefix, args[0].as_string(),
                            args[1].as_string(), r.error().message());
    }
    return std::optional<PatternDateTime>{*r};
}

// Passes a failure on untouched and hands a success to `make`, which lets parser results go
// straight into the Value factories.
template <typename T, typename F>
CypherResult<Value> wrap(CypherResult<T> r, F make) {
    if (!r) return cypher_fail(std::move(r.error()));
    return make(std::move(*r));
}

}  // namespace

CypherResult<Value> fn_date(std::string_view name, Args args) {
    // The name current_date reads the clock whatever arguments come with it. This has to precede
    // the access to args[0], which does not exist for an empty list.
    if (name == "current_date" || args.empty()) return Value::date(CypherDate{read_clock(false).local_date, 0});
    if (args.size() == 2) {
        auto p = pattern_args("date", args, false);
        if (!p) return cypher_fail(std::move(p.error()));
        if (!*p) return Value{};
        return Value::date(CypherDate{(*p)->date, 0});
    }
    const Value& a = args[0];
    switch (a.kind()) {
        case ValueKind::Null: return Value{};
        case ValueKind::String: return wrap(parse_date(a.as_string()), Value::date);
        case ValueKind::Date: return a;
        case ValueKind::LocalDateTime: return Value::date(CypherDate{a.as_local_date_time().date, a.as_local_date_time().cycles});
        // A DateTime holds no cycles, hence the 0; a LocalDateTime passes its own on.
        case ValueKind::DateTime: return Value::date(CypherDate{a.as_date_time().date, 0});
        case ValueKind::Map: {
            const ValueMap& m = a.as_map();
            // Text under "date" settles the whole value: the other keys of the map are not read. A
            // temporal value there acts as a base for date_from_components instead.
            if (const Value* s = string_at(m, "date")) return wrap(parse_date(s->as_string()), Value::date);
            // A Date can hold cycles, so years outside the calendar range are allowed.
            return wrap(date_from_components(m, true), Value::date);
        }
        default: return cannot_convert("date", a);
    }
}

CypherResult<Value> fn_localtime(std::string_view, Args args) {
    if (args.empty()) return Value::local_time(CypherLocalTime{read_clock(false).local_nanos});
    const Value& a = args[0];
    switch (a.kind()) {
        case ValueKind::Null: return Value{};
        case ValueKind::String: return wrap(parse_local_time_value(a.as_string()), Value::local_time);
        case ValueKind::LocalTime: return a;
        // The wall-clock reading is kept and the offset dropped: 12:00+02:00 becomes 12:00.
        case ValueKind::Time: return Value::local_time(CypherLocalTime{a.as_time().nanos});
        case ValueKind::LocalDateTime: return Value::local_time(CypherLocalTime{a.as_local_date_time().nanos});
        case ValueKind::DateTime: return Value::local_time(CypherLocalTime{a.as_date_time().nanos});
        case ValueKind::Map: {
            const ValueMap& m = a.as_map();
            if (const Value* s = string_at(m, "time")) return wrap(parse_local_time_value(s->as_string()), Value::local_time);
            // Text under "localtime" counts only if there is no "time" key at all, so it cannot
            // override a LocalTime or other base value given there.
            if (!m.contains("time"))
                if (const Value* s = string_at(m, "localtime"))
                    return wrap(parse_local_time_value(s->as_string()), Value::local_time);
            auto t = time_from_components(m);
            if (!t) return cypher_fail(std::move(t.error()));
            return Value::local_time(CypherLocalTime{*t});
        }
        default: return cannot_convert("localtime", a);
    }
}

CypherResult<Value> fn_time(std::string_view name, Args args) {
    if (name == "current_time" || args.empty()) {
        const ClockReading now = read_clock(false);
        return Value::time(CypherTime{now.local_nanos, now.offset_secs});
    }
    const Value& a = args[0];
    switch (a.kind()) {
        case ValueKind::Null: return Value{};
        case ValueKind::String: return wrap(parse_time_value(a.as_string()), Value::time);
        // Local kinds take offset 0 without any shift of the clock reading.
        case ValueKind::LocalTime: return Value::time(CypherTime{a.as_local_time().nanos, 0});
        case ValueKind::Time: return a;
        case ValueKind::LocalDateTime: return Value::time(CypherTime{a.as_local_date_time().nanos, 0});
        case ValueKind::DateTime: return Value::time(CypherTime{a.as_date_time().nanos, a.as_date_time().offset_secs});
        case ValueKind::Map: {
            const ValueMap& m = a.as_map();
            if (const Value* s = string_at(m, "time")) return wrap(parse_time_value(s->as_string()), Value::time);
            // The components are merged first, in the base's own offset, and the change of offset
            // follows. With base 12:00+01:00, hour 10 and timezone +03:00, the time is first
            // 10:00+01:00 and then 12:00+03:00.
            auto t = time_from_components(m);
            if (!t) return cypher_fail(std::move(t.error()));
            const std::optional<std::int32_t> base = base_offset(m);
            std::int32_t offset = base.value_or(0);
            std::int64_t nanos = static_cast<std::int64_t>(*t);
            if (const Value* z = string_at(m, "timezone")) {
                auto o = zone_offset_from_text(z->as_string());
                if (!o) return cypher_fail(std::move(o.error()));
                offset = *o;
                // With a base offset the instant is kept and the clock reading moves: 23:00+01:00
                // seen at +03:00 is 25:00, wrapped to 01:00. Without one, the timezone merely
                // labels the time that was given. A Time has no date, so the day gained or lost in
                // the wrap disappears.
                if (base && *base != offset)
                    nanos = positive_mod(nanos + (static_cast<std::int64_t>(offset) - *base) * kNanosPerSecond, kNanosPerDay);
            }
            return Value::time(CypherTime{static_cast<std::uint64_t>(nanos), offset});
        }
        default: return cannot_convert("time", a);
    }
}

CypherResult<Value> fn_localdatetime(std::string_view name, Args args) {
    if (name == "local_timestamp" || args.empty()) {
        const ClockReading now = read_clock(false);
        return Value::local_date_time(CypherLocalDateTime{now.local_date, now.local_nanos, 0});
    }
    if (args.size() == 2) {
        // The last argument demands a time of day in the text, which fn_date does not.
        auto p = pattern_args("localdatetime", args, true);
        if (!p) return cypher_fail(std::move(p.error()));
        if (!*p) return Value{};
        return Value::local_date_time(CypherLocalDateTime{(*p)->date, (*p)->nanos, 0});
    }
    const Value& a = args[0];
    switch (a.kind()) {
        case ValueKind::Null: return Value{};
        case ValueKind::String: return wrap(parse_local_datetime_value(a.as_string()), Value::local_date_time);
        // A Date becomes midnight of that day and keeps its cycles.
        case ValueKind::Date: return Value::local_date_time(CypherLocalDateTime{a.as_date().date, 0, a.as_date().cycles});
        case ValueKind::LocalDateTime: return a;
        case ValueKind::DateTime: return Value::local_date_time(CypherLocalDateTime{a.as_date_time().date, a.as_date_time().nanos, 0});
        case ValueKind::Map: {
            const ValueMap& m = a.as_map();
            if (const Value* s = string_at(m, "localdatetime"))
                return wrap(parse_local_datetime_value(s->as_string()), Value::local_date_time);
            auto d = date_from_components(m, true);
            if (!d) return cypher_fail(std::move(d.error()));
            auto t = time_from_components(m);
            if (!t) return cypher_fail(std::move(t.error()));
            // The cycles must travel with the date, since d->date alone names only the year within
            // the calendar range.
            return Value::local_date_time(CypherLocalDateTime{d->date, *t, d->cycles});
        }
        default: return cannot_convert("localdatetime", a);
    }
}

namespace {

// An epoch key: exact name with an Integer or Float, else the first key equal ignoring ASCII case whose
// value is an Integer.
std::optional<std::int64_t> map_epoch_number(const ValueMap& m, std::string_view key) {
    if (auto v = map_number(m, key)) return v;
    const std::string lower = ascii_lower(key);
    for (const auto& [k, v] : m)
        if (ascii_lower(k) == lower && v.is(ValueKind::Integer)) return v.as_int();
    return std::nullopt;
}

// The first form that matches decides: text, then epoch milliseconds, then epoch seconds, then
// components. In the last form the date and time are assembled as a local reading, and the code
// after that works out which offset and zone go with it.
CypherResult<Value> datetime_from_map(const ValueMap& m) {
    if (const Value* s = string_at(m, "datetime")) return wrap(parse_datetime_value(s->as_string()), Value::date_time);
    if (const auto millis = map_epoch_number(m, "epochMillis"))
        return wrap(utc_datetime_from_nanos(static_cast<__int128>(*millis) * 1'000'000), Value::date_time);
    // The product is formed in 128 bits, because in 64 bits it would overflow from about 9.2
    // billion seconds, in the year 2262. The "nanosecond" key is added here but not to the
    // millisecond form.
    if (const auto secs = map_epoch_number(m, "epochSeconds"))
        return wrap(utc_datetime_from_nanos(static_cast<__int128>(*secs) * kNanosPerSecond +
                                            map_number(m, "nanosecond").value_or(0)),
                    Value::date_time);
    // Cycles are refused because a DateTime has no field for them.
    auto d = date_from_components(m, false);
    if (!d) return cypher_fail(std::move(d.error()));
    auto t = time_from_components(m);
    if (!t) return cypher_fail(std::move(t.error()));

    const std::optional<std::int32_t> base_off = base_offset(m);
    const Value* tz = string_at(m, "timezone");
    std::int32_t offset = base_off.value_or(0);
    std::optional<std::string> zone;
    if (tz != nullptr) {
        const std::string& z = tz->as_string();
        // An offset text leaves `zone` empty, so the result has no zone name.
        if (is_offset_text(z)) {
            auto o = parse_utc_offset(z);
            if (!o) return cypher_fail(std::move(o.error()));
            offset = *o;
        } else {
            auto o = zone_offset_from_text(z);
            if (!o) return cypher_fail(std::move(o.error()));
            // Provisional: both branches below replace it, when a zone name is set, by the offset
            // for the actual date. The call still matters because it rejects a zone text it cannot
            // resolve.
            offset = *o;
            zone = z;
        }
    } else {
        // With no timezone given the base's zone name is kept, and its offset is looked up again
        // below for the new local time. A winter date moved to July therefore gets the zone's
        // summer offset.
        zone = base_zone_name(m);
    }
    CivilDate date = d->date;
    std::uint64_t nanos = *t;
    if (base_off && tz != nullptr) {
        // The same instant seen in the new zone: the offset is the one the zone has at that instant, so
        // a change of offset near the local time (a skipped or repeated hour) neither fails nor shifts
        // the result by the wrong amount.
        std::int32_t from = *base_off;
        // Components may have moved the local time across an offset change, so the base zone is
        // asked for its offset at the merged date and time. If that fails, the base's stored
        // offset stands.
        if (const auto base_zone = base_zone_name(m))
            if (auto o = resolve_zone_offset(*base_zone, date, nanos)) from = *o;
        const __int128 instant = static_cast<__int128>(days_from_civil(date)) * kNanosPerDay + nanos -
                                 static_cast<__int128>(from) * kNanosPerSecond;
        if (zone) {
            // Rounds down to whole seconds, since plain division would round toward zero before
            // 1970. An instant of -1 nanosecond gives -(0) - 1 = -1 second.
            const __int128 whole = instant >= 0 ? instant / kNanosPerSecond : -((-instant - 1) / kNanosPerSecond) - 1;
            auto o = zone_offset_at_instant(*zone, static_cast<std::int64_t>(whole));
            if (!o) return cypher_fail(std::move(o.error()));
            offset = *o;
        }
        if (from != offset) {
            // Used only to split the shifted count into date and time of day; the offset 0 of its
            // result is ignored. The base 2024-01-01T00:30 at offset 0, seen at -01:00, becomes
            // 2023-12-31T23:30.
            auto shifted = utc_datetime_from_nanos(instant + static_cast<__int128>(offset) * kNanosPerSecond);
            if (!shifted) return cypher_fail(std::move(shifted.error()));
            date = shifted->date;
            nanos = shifted->nanos;
        }
    } else if (zone) {
        // There is nothing to convert from or to here, so the local reading stays as it is and
        // only the offset is looked up for it.
        auto o = resolve_zone_offset(*zone, date, nanos);
        if (!o) return cypher_fail(std::move(o.error()));
        offset = *o;
    }
    return Value::date_time(make_datetime(date, nanos, offset, std::move(zone)));
}

}  // namespace

CypherResult<Value> fn_datetime(std::string_view name, Args args) {
    if (name == "current_timestamp" || args.empty()) {
        const ClockReading now = read_clock(false);
        // The clock reading supplies an offset but no zone name.
        return Value::date_time(make_datetime(now.local_date, now.local_nanos, now.offset_secs));
    }
    if (args.size() == 2) {
        auto p = pattern_args("datetime", args, true);
        if (!p) return cypher_fail(std::move(p.error()));
        if (!*p) return Value{};
        // The pattern reader returns no offset, so the local reading is taken at offset 0.
        return Value::date_time(make_datetime((*p)->date, (*p)->nanos, 0));
    }
    const Value& a = args[0];
    switch (a.kind()) {
        case ValueKind::Null: return Value{};
        case ValueKind::String: return wrap(parse_datetime_value(a.as_string()), Value::date_time);
        case ValueKind::Date: {
            // Dropping the cycles would silently name a different year, so the value is refused.
            if (a.as_date().cycles != 0) return type_failure("invalid date");
            return Value::date_time(make_datetime(a.as_date().date, 0, 0));
        }
        case ValueKind::LocalDateTime: {
            const CypherLocalDateTime& l = a.as_local_date_time();
            if (l.cycles != 0) return type_failure("invalid date");
            return Value::date_time(make_datetime(l.date, l.nanos, 0));
        }
        case ValueKind::DateTime: return a;
        case ValueKind::Map: return datetime_from_map(a.as_map());
        default: return cannot_convert("datetime", a);
    }
}

// Reads args[0] and args[1] without looking at the count, so it must be called with two arguments.
CypherResult<Value> fn_datetime_fromepoch(std::string_view, Args args) {
    if (!is_number(args[0])) return type_failure("datetime.fromepoch() expects integer seconds");
    if (!is_number(args[1])) return type_failure("datetime.fromepoch() expects integer nanoseconds");
    const auto whole = [](const Value& v) {
        return v.is(ValueKind::Integer) ? v.as_int() : float_to_integer_saturating(v.as_float());
    };
    // The two parts are simply added, so the nanoseconds may be negative or exceed a second: 1
    // second and -1 nanosecond give 999,999,999 nanoseconds after the epoch.
    return wrap(utc_datetime_from_nanos(static_cast<__int128>(whole(args[0])) * kNanosPerSecond + whole(args[1])),
                Value::date_time);
}

CypherResult<Value> fn_datetime_fromepochmillis(std::string_view, Args args) {
    const Value& a = args[0];
    if (!is_number(a)) return type_failure("datetime.fromepochmillis() expects integer milliseconds");
    // A Float loses its fraction of a millisecond here, before the conversion to nanoseconds.
    const std::int64_t ms = a.is(ValueKind::Integer) ? a.as_int() : float_to_integer_saturating(a.as_float());
    return wrap(utc_datetime_from_nanos(static_cast<__int128>(ms) * 1'000'000), Value::date_time);
}

}  // namespace pelmanor
