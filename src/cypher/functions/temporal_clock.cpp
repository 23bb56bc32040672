// The clocks behind the current-time functions, and the clock functions themselves: <kind>.statement and
// <kind>.transaction read the statement clock, <kind>.realtime the system clock, timestamp() the
// statement clock in milliseconds.

#include <time.h>

#include <chrono>

#include "cypher/exec/query_context.h"
#include "cypher/functions/builtin_bodies.h"
#include "cypher/functions/temporal_fn_support.h"
#include "cypher/temporal/calendar.h"

namespace pelmanor {

namespace {

// Reads the statement or system clock and splits the instant into local date, time of day and zone
// offset, from which fn_clock builds the temporal value its name asks for. Instants are
// nanoseconds since the Unix epoch and may be negative, so the divisions here round down instead
// of toward zero; otherwise times before 1970 would get the wrong day, second or millisecond.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The offset of the process's local time zone at the given instant.
std::int32_t local_offset_at(std::int64_t utc_seconds) {
    const time_t t = static_cast<time_t>(utc_seconds);
    struct tm local {};
    // localtime_r fails when the year does not fit its result; the offset then falls back to UTC.
    // tm_gmtoff counts seconds east of UTC.
    if (localtime_r(&t, &local) == nullptr) return 0;
    return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace

ClockReading read_clock(bool realtime) {
    ClockReading r;
    r.utc_nanos = realtime ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()
                           : statement_time_nanos();
    r.offset_secs = local_offset_at(floor_div(r.utc_nanos, kNanosPerSecond));
    // Computed in 128 bits because adding the offset to an instant near the end of the 64-bit
    // range could overflow.
    const __int128 local = static_cast<__int128>(r.utc_nanos) + static_cast<__int128>(r.offset_secs) * kNanosPerSecond;
    // Rounds down to whole days, so that local_nanos below is never negative. For local = -1 the
    // day is -1 and the time of day is kNanosPerDay - 1, the last nanosecond of 1969-12-31.
    const auto days = static_cast<std::int64_t>(local >= 0 ? local / kNanosPerDay : -((-local + kNanosPerDay - 1) / kNanosPerDay));
    r.local_date = civil_from_days(days);
    r.local_nanos = static_cast<std::uint64_t>(local - static_cast<__int128>(days) * kNanosPerDay);
    return r;
}

// A missing entry and one that is not a number look the same to the caller. Floats are converted
// with saturation, so a huge value does not overflow.
std::optional<std::int64_t> map_number(const ValueMap& map, std::string_view key) {
    const Value* v = map.find(key);
    if (v == nullptr) return std::nullopt;
    if (v->is(ValueKind::Integer)) return v->as_int();
    if (v->is(ValueKind::Float)) return float_to_integer_saturating(v->as_float());
    return std::nullopt;
}

CypherResult<CypherDateTime> utc_datetime_from_nanos(__int128 n) {
    __int128 days = n / kNanosPerDay;
    // Division truncates toward zero, so a negative remainder means the day is one too high: n =
    // -1 gives day 0 first, then -1, with the time of day at kNanosPerDay - 1.
    if (n % kNanosPerDay < 0) --days;
    const __int128 tod = n - days * kNanosPerDay;
    std::optional<CivilDate> date;
    // The range test comes before the cast to 64 bits, which could otherwise change the day. Days
    // outside it, and days the calendar rejects, leave `date` empty and end in the overflow error.
    if (days > -(std::int64_t{1} << 40) && days < (std::int64_t{1} << 40))
        date = civil_date_from_epoch_day(static_cast<std::int64_t>(days));
    if (!date) return type_failure("date overflow adding days");
    CypherDateTime dt;
    dt.date = *date;
    dt.nanos = static_cast<std::uint64_t>(tod);
    return dt;
}

CypherResult<Value> fn_clock(std::string_view name, Args args) {
    if (!args.empty() && args[0].is_null()) return Value{};
    const std::size_t dot = name.find('.');
    const std::string_view kind = name.substr(0, dot);
    // A name without a dot works too: npos + 1 wraps to 0, so the whole name is compared with
    // "realtime", does not match, and the statement clock is used.
    const bool realtime = name.substr(dot + 1) == "realtime";
    const ClockReading now = read_clock(realtime);
    if (kind == "date") return Value::date(CypherDate{now.local_date, 0});
    if (kind == "time") return Value::time(CypherTime{now.local_nanos, now.offset_secs});
    if (kind == "localtime") return Value::local_time(CypherLocalTime{now.local_nanos});
    if (kind == "localdatetime") return Value::local_date_time(CypherLocalDateTime{now.local_date, now.local_nanos, 0});
    // Any kind not handled above ends here as a date-time with its offset.
    CypherDateTime dt;
    dt.date = now.local_date;
    dt.nanos = now.local_nanos;
    dt.offset_secs = now.offset_secs;
    return Value::date_time(std::move(dt));
}

CypherResult<Value> fn_timestamp(std::string_view, Args args) {
    if (!args.empty()) return type_failure("timestamp() expects no arguments");
    // Rounds down to milliseconds, so an instant one nanosecond before the epoch gives -1 and not
    // 0.
    return Value::integer(floor_div(statement_time_nanos(), 1'000'000));
}

}  // namespace pelmanor
