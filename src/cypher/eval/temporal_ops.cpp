// The bridge from the operators and component reads to the temporal library.

#include "cypher/eval/temporal_ops.h"

#include <fmt/format.h>

#include <limits>

namespace pelmanor {

namespace {

bool is_temporal(ValueKind k) {
    switch (k) {
        case ValueKind::Date:
        case ValueKind::LocalTime:
        case ValueKind::Time:
        case ValueKind::LocalDateTime:
        case ValueKind::DateTime:
        case ValueKind::Duration: return true;
        default: return false;
    }
}

CypherError temporal_not_available(std::string_view what) {
    return CypherError::runtime(fmt::format("{} is not available yet", what));
}

}  // namespace

CypherResult<Value> temporal_plus_duration(const Value& v, const CypherDuration&) {
    if (!is_temporal(v.kind()))
        return cypher_fail(CypherError::type(fmt::format("cannot add duration to {}", value_type_name(v))));
    return cypher_fail(temporal_not_available("temporal arithmetic"));
}

CypherResult<CypherDuration> negate_duration(const CypherDuration& d) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (d.months == kMin || d.days == kMin) return cypher_fail(CypherError::type("long overflow"));
    const __int128 total = -d.exact_nanos();
    const __int128 seconds = total / kNanosPerSecond;
    if (seconds < kMin || seconds > std::numeric_limits<std::int64_t>::max())
        return cypher_fail(CypherError::type("long overflow"));
    CypherDuration out;
    out.months = -d.months;
    out.days = -d.days;
    out.seconds = static_cast<std::int64_t>(seconds);
    out.subsec_nanos = static_cast<std::int32_t>(total % kNanosPerSecond);
    return out;
}

CypherResult<Value> scale_duration(const CypherDuration&, double) {
    return cypher_fail(temporal_not_available("duration arithmetic"));
}

CypherResult<Value> shrink_duration(const CypherDuration&, double divisor) {
    if (divisor == 0.0) return cypher_fail(CypherError::type("division by zero"));
    return cypher_fail(temporal_not_available("duration arithmetic"));
}

CypherResult<Value> date_part_component(const CivilDate&, std::int64_t, std::string_view) {
    return cypher_fail(temporal_not_available("date component access"));
}

CypherResult<Value> local_time_part_component(std::uint64_t, std::string_view) {
    return cypher_fail(temporal_not_available("time component access"));
}

CypherResult<Value> time_part_component(std::uint64_t, std::int32_t, std::string_view) {
    return cypher_fail(temporal_not_available("time component access"));
}

}  // namespace pelmanor
