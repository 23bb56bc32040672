// Components of maps, full entities, temporal values and durations.

#include "cypher/eval/components.h"

#include <fmt/format.h>

#include <limits>

#include "cypher/eval/temporal_ops.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

using i128 = __int128;

constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::int64_t kNanosPerMicro = 1'000;

// The value as an Integer, or Type "long overflow" when it does not fit 64 bits.
CypherResult<Value> checked_integer(i128 v) {
    if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max())
        return cypher_fail(CypherError::type("long overflow"));
    return Value::integer(static_cast<std::int64_t>(v));
}

// Division rounding toward negative infinity; the divisor is positive.
i128 floor_div(i128 a, i128 b) {
    i128 q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

// The remainder made non-negative; the divisor is positive.
i128 non_negative_mod(i128 a, i128 b) {
    i128 r = a % b;
    return r < 0 ? r + b : r;
}

CypherResult<Value> duration_component(const CypherDuration& d, std::string_view key) {
    const i128 total = d.exact_nanos();
    const i128 months = d.months, days = d.days;
    if (key == "years") return checked_integer(months / 12);
    if (key == "quarters") return checked_integer(months / 3);
    if (key == "months") return checked_integer(months);
    if (key == "weeks") return checked_integer(days / 7);
    if (key == "days") return checked_integer(days);
    if (key == "hours") return checked_integer(floor_div(total, kNanosPerHour));
    if (key == "minutes") return checked_integer(floor_div(total, kNanosPerMinute));
    if (key == "seconds") return checked_integer(floor_div(total, kNanosPerSecond));
    if (key == "milliseconds") return checked_integer(floor_div(total, kNanosPerMilli));
    if (key == "microseconds") return checked_integer(floor_div(total, kNanosPerMicro));
    if (key == "nanoseconds") return checked_integer(total);
    if (key == "quartersOfYear") return checked_integer(non_negative_mod(months, 12) / 3);
    if (key == "monthsOfQuarter") return checked_integer(non_negative_mod(months, 3));
    if (key == "monthsOfYear") return checked_integer(non_negative_mod(months, 12));
    if (key == "daysOfWeek") return checked_integer(non_negative_mod(days, 7));
    if (key == "minutesOfHour") return checked_integer(non_negative_mod(total / kNanosPerMinute, 60));
    if (key == "secondsOfMinute") return checked_integer(non_negative_mod(total / kNanosPerSecond, 60));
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

CypherResult<Value> local_date_time_component(const CypherLocalDateTime& t, std::string_view key) {
    auto date_part = date_part_component(t.date, t.cycles, key);
    if (!date_part || !date_part->is_null()) return date_part;
    auto time_part = local_time_part_component(t.nanos, key);
    if (!time_part || !time_part->is_null()) return time_part;
    const i128 day = epoch_day(t.date, t.cycles);
    return epoch_component(day * kNanosPerDay + static_cast<i128>(t.nanos), key);
}

std::string offset_text(std::int32_t offset_secs) {
    if (offset_secs == 0) return "Z";
    const std::int64_t a = offset_secs < 0 ? -static_cast<std::int64_t>(offset_secs) : offset_secs;
    std::string out = fmt::format("{}{:02}:{:02}", offset_secs < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
    if (a % 60 != 0) out += fmt::format(":{:02}", a % 60);
    return out;
}

CypherResult<Value> date_time_component(const CypherDateTime& t, std::string_view key) {
    auto date_part = date_part_component(t.date, 0, key);
    if (!date_part || !date_part->is_null()) return date_part;
    if (key == "offset") return Value::string(offset_text(t.offset_secs));
    if (key == "timezone") return Value::string(t.tz_name ? *t.tz_name : offset_text(t.offset_secs));
    if (key == "epochMillis" || key == "epochSeconds") {
        const i128 local = static_cast<i128>(epoch_day(t.date, 0)) * kNanosPerDay + static_cast<i128>(t.nanos);
        return epoch_component(local - static_cast<i128>(t.offset_secs) * kNanosPerSecond, key);
    }
    if (key == "offsetMinutes") return Value::integer(t.offset_secs / 60);
    if (key == "offsetSeconds") return Value::integer(t.offset_secs);
    return time_part_component(t.nanos, t.offset_secs, key);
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
            const Value* found = v.as_map().find(key);
            return found ? *found : Value();
        }
        case ValueKind::Node: return entity_property(v.as_node().properties, key);
        case ValueKind::Edge: return entity_property(v.as_edge().properties, key);
        case ValueKind::Date: return date_part_component(v.as_date().date, v.as_date().cycles, key);
        case ValueKind::LocalTime: return local_time_part_component(v.as_local_time().nanos, key);
        case ValueKind::Time: return time_part_component(v.as_time().nanos, v.as_time().offset_secs, key);
        case ValueKind::LocalDateTime: return local_date_time_component(v.as_local_date_time(), key);
        case ValueKind::DateTime: return date_time_component(v.as_date_time(), key);
        case ValueKind::Duration: return duration_component(v.as_duration(), key);
        default: break;
    }
    return cypher_fail(CypherError::type(fmt::format(
        "Type mismatch: expected a map, node, relationship, point or temporal value for property access, got {}",
        value_type_name(v))));
}

}  // namespace pelmanor
