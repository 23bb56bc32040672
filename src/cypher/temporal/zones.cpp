#include "cypher/temporal/zones.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/decimal_text.h"

namespace pelmanor {
namespace {

CypherError unknown_timezone(std::string_view name) {
    return CypherError::type(fmt::format("unknown timezone: {}", name));
}

// The zone of that exact name, or null. The date library reports a missing zone by throwing; that is
// caught here so that no exception leaves this file.
const date::time_zone* find_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    try {
        return date::locate_zone(name);
    } catch (...) {
        return nullptr;
    }
}

std::optional<std::int32_t> read_offset_field(std::string_view text) {
    auto v = read_signed_decimal(text, INT32_MIN, INT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::vector<std::string_view> split_on(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

}  // namespace

bool is_offset_text(std::string_view text) {
    return (!text.empty() && (text.front() == '+' || text.front() == '-')) || text == "Z" || text == "z";
}

CypherResult<std::int32_t> parse_utc_offset(std::string_view text) {
    if (text.empty() || text == "Z" || text == "z") return 0;
    std::int64_t sign = 0;
    if (text.front() == '+') {
        sign = 1;
    } else if (text.front() == '-') {
        sign = -1;
    } else {
        return cypher_fail(CypherError::type("offset must start with +, -, or Z"));
    }
    const std::string_view body = text.substr(1);
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    std::int32_t seconds = 0;
    if (body.find(':') != std::string_view::npos) {
        const auto pieces = split_on(body, ':');
        auto h = read_offset_field(pieces[0]);
        if (!h) return cypher_fail(CypherError::type("invalid offset hours"));
        hours = *h;
        if (pieces.size() > 1) {
            auto m = read_offset_field(pieces[1]);
            if (!m) return cypher_fail(CypherError::type("invalid offset minutes"));
            minutes = *m;
        }
        if (pieces.size() > 2) {
            auto s = read_offset_field(pieces[2]);
            if (!s) return cypher_fail(CypherError::type("invalid offset seconds"));
            seconds = *s;
        }
    } else {
        if (text.size() != 3 && text.size() != 5) return cypher_fail(CypherError::type("invalid offset format"));
        auto h = read_offset_field(text.substr(1, 2));
        if (!h) return cypher_fail(CypherError::type("invalid offset hours"));
        hours = *h;
        if (text.size() == 5) {
            auto m = read_offset_field(text.substr(3, 2));
            if (!m) return cypher_fail(CypherError::type("invalid offset minutes"));
            minutes = *m;
        }
    }
    // Computed in 64 bits: no field has its own limit, but the offset as a whole must stay within a day.
    const std::int64_t total =
        sign * (std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60 + std::int64_t{seconds});
    if (total > kMaxOffsetSeconds || total < -kMaxOffsetSeconds) {
        return cypher_fail(CypherError::type("offset out of range"));
    }
    return static_cast<std::int32_t>(total);
}

bool zone_exists(std::string_view name) { return find_zone(name) != nullptr; }

CypherResult<std::int32_t> zone_offset_at_instant(std::string_view name, std::int64_t utc_seconds) {
    const date::time_zone* zone = find_zone(name);
    if (zone == nullptr) return cypher_fail(unknown_timezone(name));
    const date::sys_seconds at{std::chrono::seconds{utc_seconds}};
    const date::sys_info info = zone->get_info(at);
    return static_cast<std::int32_t>(info.offset.count());
}

CypherResult<std::int32_t> zone_offset_from_text(std::string_view text) {
    if (is_offset_text(text)) return parse_utc_offset(text);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return zone_offset_at_instant(text, now.time_since_epoch().count());
}

CypherResult<std::int32_t> resolve_zone_offset(std::string_view name, const CivilDate& local_date,
                                               std::uint64_t local_nanos) {
    const date::time_zone* zone = find_zone(name);
    if (zone == nullptr) return cypher_fail(unknown_timezone(name));
    if (local_nanos >= static_cast<std::uint64_t>(kNanosPerDay)) {
        return cypher_fail(CypherError::type("invalid time for tz resolution"));
    }
    const std::int64_t day = days_from_civil(local_date);
    const std::int64_t local_seconds = day * 86'400 + static_cast<std::int64_t>(local_nanos / kNanosPerSecond);
    const date::local_info info = zone->get_info(date::local_seconds{std::chrono::seconds{local_seconds}});
    auto ambiguous = [] { return cypher_fail(CypherError::type("ambiguous or invalid datetime in timezone")); };
    if (info.result != date::local_info::unique) return ambiguous();
    const std::int64_t offset = info.first.offset.count();
    // The instant must still be a date of the calendar.
    const std::int64_t utc_seconds = local_seconds - offset;
    const std::int64_t utc_day = utc_seconds >= 0 ? utc_seconds / 86'400 : -((-utc_seconds + 86'399) / 86'400);
    if (!civil_date_from_epoch_day(utc_day)) return ambiguous();
    return static_cast<std::int32_t>(offset);
}

}  // namespace pelmanor
