#include "cypher/temporal/zones.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/decimal_text.h"
#include "cypher/temporal/posix_tz.h"

namespace pelmanor {
namespace {

CypherError unknown_timezone(std::string_view name) {
    return CypherError::type(fmt::format("unknown timezone: {}", name));
}

// Where the zone files of the system database live.
constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";

struct ZoneEntry {
    const date::time_zone* zone;
    // The rule for instants after the file's last listed transition, which the date library leaves out.
    std::optional<ZoneFileTail> tail;
};

std::optional<ZoneFileTail> load_tail(const std::string& zone_name) {
    if (zone_name.empty() || zone_name.front() == '/' || zone_name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    std::ifstream in(std::string(kZoneDirectory) + zone_name, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > (1u << 20)) return std::nullopt;  // no zone file is anywhere near this size
    }
    return read_tzif_tail(bytes);
}

// The zone of that exact name, or null. The date library reports a missing zone by throwing; that is
// caught here so that no exception leaves this file. Found zones are kept with their file's rule; the set
// is bounded by the database.
const ZoneEntry* find_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    // Entries are never dropped, so each thread may keep the last one it found.
    thread_local std::string last_name;
    thread_local const ZoneEntry* last_entry = nullptr;
    if (last_entry != nullptr && name == last_name) return last_entry;
    static std::mutex mutex;
    static std::map<std::string, ZoneEntry, std::less<>> cache;
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(name); it != cache.end()) {
            last_name.assign(name);
            return last_entry = &it->second;
        }
    }
    const date::time_zone* zone = nullptr;
    date::sys_info last;
    try {
        zone = date::locate_zone(name);
        // The first query also loads the zone's file into the library (which throws if that fails); the
        // span it reports for a far future instant begins at the zone's last listed transition.
        last = zone->get_info(date::sys_seconds{std::chrono::seconds{days_from_civil(2500, 1, 1) * 86'400}});
    } catch (...) {
        return nullptr;
    }
    ZoneEntry entry{zone, load_tail(zone->name())};
    if (entry.tail) {
        // The rule takes over where the library's own list of transitions ends: from the first of January
        // after that last transition.
        const std::int64_t begin = last.begin.time_since_epoch().count();
        if (begin <= days_from_civil(1800, 1, 1) * 86'400) {
            entry.tail.reset();  // the library lists no transitions at all
        } else {
            const std::int64_t begin_day = begin >= 0 ? begin / 86'400 : -((-begin + 86'399) / 86'400);
            entry.tail->applies_from = days_from_civil(civil_from_days(begin_day).year + 1, 1, 1) * 86'400;
        }
    }
    std::lock_guard lock(mutex);
    last_name.assign(name);
    return last_entry = &cache.try_emplace(std::string(name), std::move(entry)).first->second;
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

std::vector<std::string> zone_names() {
    std::vector<std::string> names;
    try {
        for (const auto& zone : date::get_tzdb().zones) names.push_back(zone.name());
    } catch (...) {
        names.clear();
    }
    return names;
}

namespace {

// The zone's offset at an instant: its file's list of transitions, then the recurring rule past its end.
std::int32_t offset_at(const ZoneEntry& entry, std::int64_t utc_seconds) {
    if (entry.tail && utc_seconds >= entry.tail->applies_from) {
        return posix_tz_offset_at(entry.tail->rule, utc_seconds);
    }
    const date::sys_seconds at{std::chrono::seconds{utc_seconds}};
    return static_cast<std::int32_t>(entry.zone->get_info(at).offset.count());
}

}  // namespace

CypherResult<std::int32_t> zone_offset_at_instant(std::string_view name, std::int64_t utc_seconds) {
    const ZoneEntry* entry = find_zone(name);
    if (entry == nullptr) return cypher_fail(unknown_timezone(name));
    return offset_at(*entry, utc_seconds);
}

CypherResult<std::int32_t> zone_offset_from_text(std::string_view text) {
    if (is_offset_text(text)) return parse_utc_offset(text);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return zone_offset_at_instant(text, now.time_since_epoch().count());
}

CypherResult<std::int32_t> resolve_zone_offset(std::string_view name, const CivilDate& local_date,
                                               std::uint64_t local_nanos) {
    const ZoneEntry* entry = find_zone(name);
    if (entry == nullptr) return cypher_fail(unknown_timezone(name));
    if (local_nanos >= static_cast<std::uint64_t>(kNanosPerDay)) {
        return cypher_fail(CypherError::type("invalid time for tz resolution"));
    }
    const std::int64_t day = days_from_civil(local_date);
    const std::int64_t local_seconds = day * 86'400 + static_cast<std::int64_t>(local_nanos / kNanosPerSecond);
    auto ambiguous = [] { return cypher_fail(CypherError::type("ambiguous or invalid datetime in timezone")); };
    std::int64_t offset = 0;
    // Two days of margin keep local times near the switch-over on the library's side, where both agree.
    if (entry->tail && local_seconds >= entry->tail->applies_from + 2 * 86'400) {
        auto resolved = posix_tz_resolve_local(entry->tail->rule, local_seconds);
        if (!resolved) return ambiguous();
        offset = *resolved;
    } else {
        const date::local_info info =
            entry->zone->get_info(date::local_seconds{std::chrono::seconds{local_seconds}});
        if (info.result != date::local_info::unique) return ambiguous();
        offset = info.first.offset.count();
    }
    // The instant must still be a date of the calendar.
    const std::int64_t utc_seconds = local_seconds - offset;
    const std::int64_t utc_day = utc_seconds >= 0 ? utc_seconds / 86'400 : -((-utc_seconds + 86'399) / 86'400);
    if (!civil_date_from_epoch_day(utc_day)) return ambiguous();
    return static_cast<std::int32_t>(offset);
}

CypherResult<std::int64_t> zone_local_to_instant(std::string_view name, std::int64_t local_seconds,
                                                 std::int32_t preferred_offset) {
    const ZoneEntry* entry = find_zone(name);
    if (entry == nullptr) return cypher_fail(unknown_timezone(name));
    // An offset fits when the zone has it at the instant it gives.
    auto fits = [&](std::int32_t offset) { return offset_at(*entry, local_seconds - offset) == offset; };
    if (fits(preferred_offset)) return local_seconds - preferred_offset;
    // No zone changes its offset twice within two days, so the offsets a day either side are the only
    // candidates.
    const std::int32_t before = offset_at(*entry, local_seconds - 86'400);
    const std::int32_t after = offset_at(*entry, local_seconds + 86'400);
    const bool before_fits = fits(before);
    const bool after_fits = after != before && fits(after);
    std::int32_t offset = before;  // also the reading of a skipped local time
    if (before_fits && after_fits) offset = std::max(before, after);
    else if (after_fits) offset = after;
    return local_seconds - offset;
}

}  // namespace pelmanor
