// Components of maps, full entities, temporal values and durations.

#include "cypher/eval/components.h"

#include <fmt/format.h>

#include <limits>

#include "cypher/temporal/temporal_components.h"
#include "cypher/temporal/temporal_format.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

using i128 = __int128;

// The larger units used below, from kNanosPerSecond up to kNanosPerDay, are not defined here but
// come from the included headers.
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::int64_t kNanosPerMicro = 1'000;

// The value as an Integer, or Type "long overflow" when it does not fit 64 bits.
CypherResult<Value> checked_integer(i128 v) {
    // The 64-bit limits widen to 128 bits for the comparison, so it is exact and the cast below
    // never loses a bit.
    if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max())
        return cypher_fail(CypherError::type("long overflow"));
    return Value::integer(static_cast<std::int64_t>(v));
}

// Division rounding toward negative infinity; the divisor is positive.
i128 floor_div(i128 a, i128 b) {
    // C++ division truncates toward zero, so a negative quotient with a remainder is one too high:
    // -1500 / 1000 gives -1, lowered to -2. Exact multiples such as -2000 keep their quotient.
    i128 q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

// The remainder made non-negative; the divisor is positive.
i128 non_negative_mod(i128 a, i128 b) {
    // The remainder takes the sign of a, so -1 by 12 leaves -1, which becomes 11.
    i128 r = a % b;
    return r < 0 ? r + b : r;
}

// Null stands for a key the reader does not know; the date-time readers rely on this to move on to
// the next one.
Value integer_or_null(std::optional<std::int64_t> v) { return v ? Value::integer(*v) : Value(); }

Value date_part(const CivilDate& date, std::int64_t cycles, std::string_view key) {
    return integer_or_null(date_component(cycles, date, key));
}

Value local_time_part(std::uint64_t nanos, std::string_view key) {
    return integer_or_null(local_time_component(nanos, key));
}

// The reader answers with either a number or a text, and the text is moved out of the local
// result.
Value time_part(std::uint64_t nanos, std::int32_t offset_secs, std::string_view key) {
    auto c = time_component(nanos, offset_secs, key);
    if (!c) return Value();
    if (auto* i = std::get_if<std::int64_t>(&*c)) return Value::integer(*i);
    return Value::string(std::move(std::get<std::string>(*c)));
}

// The three groups are read separately and never carried into one another: years to months come
// from months, weeks and days from days, the rest from exact_nanos(). Working in 128 bits leaves
// the range check to the final answer.
CypherResult<Value> duration_component(const CypherDuration& d, std::string_view key) {
    const i128 total = d.exact_nanos();
    const i128 months = d.months, days = d.days;
    // Whole units, truncated toward zero: 14 months give 1 year, and -14 give -1.
    if (key == "years") return checked_integer(months / 12);
    if (key == "quarters") return checked_integer(months / 3);
    if (key == "months") return checked_integer(months);
    if (key == "weeks") return checked_integer(days / 7);
    if (key == "days") return checked_integer(days);
    // Time totals round down instead: minus one nanosecond gives -1 hours.
    if (key == "hours") return checked_integer(floor_div(total, kNanosPerHour));
    if (key == "minutes") return checked_integer(floor_div(total, kNanosPerMinute));
    if (key == "seconds") return checked_integer(floor_div(total, kNanosPerSecond));
    if (key == "milliseconds") return checked_integer(floor_div(total, kNanosPerMilli));
    if (key == "microseconds") return checked_integer(floor_div(total, kNanosPerMicro));
    // Nothing divides the total here, so this key overflows first, at roughly 292 years of
    // nanoseconds.
    if (key == "nanoseconds") return checked_integer(total);
    // Reducing to a month of the year first keeps the answer within 0 to 3: 20 months leave 8,
    // which is quarter 2.
    if (key == "quartersOfYear") return checked_integer(non_negative_mod(months, 12) / 3);
    if (key == "monthsOfQuarter") return checked_integer(non_negative_mod(months, 3));
    if (key == "monthsOfYear") return checked_integer(non_negative_mod(months, 12));
    if (key == "daysOfWeek") return checked_integer(non_negative_mod(days, 7));
    if (key == "minutesOfHour") return checked_integer(non_negative_mod(total / kNanosPerMinute, 60));
    if (key == "secondsOfMinute") return checked_integer(non_negative_mod(total / kNanosPerSecond, 60));
    // The sub-second keys each restate the whole fraction instead of splitting it: 1.234567
    // seconds give 234 milliseconds, 234567 microseconds and 234567000 nanoseconds.
    if (key == "millisecondsOfSecond") return checked_integer(non_negative_mod(total / kNanosPerMilli, 1000));
    if (key == "microsecondsOfSecond")
        return checked_integer(non_negative_mod(total / kNanosPerMicro, 1'000'000));
    if (key == "nanosecondsOfSecond") return checked_integer(non_negative_mod(total, kNanosPerSecond));
    return Value();
}

// epochMillis and epochSeconds of an instant given in nanoseconds since 1970-01-01T00:00Z.
CypherResult<Value> epoch_component(i128 instant_nanos, std::string_view key) {
    if (key == "epochMillis") return checked_integer(instant_nanos / kNanosPerMilli);
    if (key == "epochSeconds") return checked_integer(instant_nanos / kNanosPerSecond);
    return Value();
}

// The date reader, then the time-of-day reader, then the epoch of the local date-time read as UTC.
CypherResult<Value> local_date_time_component(const CypherLocalDateTime& t, std::string_view key) {
    // A Null from one reader passes the key on, so a key known to both would be answered by the
    // date reader.
    if (Value v = date_part(t.date, t.cycles, key); !v.is_null()) return v;
    if (Value v = local_time_part(t.nanos, key); !v.is_null()) return v;
    // The day number is widened before it is multiplied, since 64-bit nanoseconds reach only about
    // 292 years either side of 1970.
    const i128 day = epoch_day(t.date, t.cycles);
    return epoch_component(day * kNanosPerDay + static_cast<i128>(t.nanos), key);
}

// The date reader first; then the offset, zone and epoch components; then the zoned time-of-day reader.
CypherResult<Value> date_time_component(const CypherDateTime& t, std::string_view key) {
    if (Value v = date_part(t.date, 0, key); !v.is_null()) return v;
    if (key == "offset") return Value::string(format_utc_offset(t.offset_secs));
    // Without a zone name this gives the same text as "offset".
    if (key == "timezone") return Value::string(t.tz_name ? *t.tz_name : format_utc_offset(t.offset_secs));
    if (key == "epochMillis" || key == "epochSeconds") {
        // Subtracting the offset turns local time into UTC: 01:00 at +02:00 on 1970-01-01 is 3600
        // - 7200, so epochSeconds is -3600.
        const i128 local = static_cast<i128>(epoch_day(t.date, 0)) * kNanosPerDay + static_cast<i128>(t.nanos);
        return epoch_component(local - static_cast<i128>(t.offset_secs) * kNanosPerSecond, key);
    }
    // Seconds beyond a whole minute are dropped: an offset of 3630 seconds gives 60.
    if (key == "offsetMinutes") return Value::integer(t.offset_secs / 60);
    if (key == "offsetSeconds") return Value::integer(t.offset_secs);
    return time_part(t.nanos, t.offset_secs, key);
}

Value entity_property(const PropertyValue::Map& properties, std::string_view key) {
    auto it = properties.find(std::string(key));
    return it == properties.end() ? Value() : value_from_property(it->second);
}

}  // namespace

CypherResult<Value> value_component(const Value& v, std::string_view key) {
    switch (v.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Map: {
            // The entry is copied into the result, so the answer does not depend on the map
            // staying alive.
            const Value* found = v.as_map().find(key);
            return found ? *found : Value();
        }
        case ValueKind::Node: return entity_property(v.as_node().properties, key);
        case ValueKind::Edge: return entity_property(v.as_edge().properties, key);
        case ValueKind::Date: return date_part(v.as_date().date, v.as_date().cycles, key);
        case ValueKind::LocalTime: return local_time_part(v.as_local_time().nanos, key);
        case ValueKind::Time: return time_part(v.as_time().nanos, v.as_time().offset_secs, key);
        case ValueKind::LocalDateTime: return local_date_time_component(v.as_local_date_time(), key);
        case ValueKind::DateTime: return date_time_component(v.as_date_time(), key);
        case ValueKind::Duration: return duration_component(v.as_duration(), key);
        // Kinds without keys, node and relationship references included, fall through to the error
        // instead of answering Null.
        default: break;
    }
    return cypher_fail(CypherError::type(fmt::format(
        "Type mismatch: expected a map, node, relationship, point or temporal value for property access, got {}",
        value_type_name(v))));
}

}  // namespace pelmanor
