#pragma once
// The POSIX TZ rule that ends every zone file of the system database (for example
// "CET-1CEST,M3.5.0,M10.5.0/3"): it gives the offsets after the zone's last listed transition, which the
// date library does not apply. Without it, every daylight-saving change after 2037 would be missing.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmanor {

struct PosixTzRule {
    // A day of the year in one of the three forms: Jn (1..365, February 29 never counted), n (0..365,
    // counted) or Mm.w.d (weekday d, 0 Sunday, of week w, 5 the last, of month m).
    struct Day {
        enum class Form : std::uint8_t { Julian1, Julian0, MonthWeekDay } form = Form::MonthWeekDay;
        int month = 0;
        int week = 0;
        int weekday = 0;
        int day = 0;
        // Local time of the change, seconds after midnight (may be negative or beyond a day).
        std::int64_t time = 7200;

        friend bool operator==(const Day&, const Day&) = default;
    };

    std::int32_t std_offset = 0;  // seconds east of UTC
    bool has_dst = false;         // a second offset with rules for switching
    std::int32_t dst_offset = 0;
    Day start;  // standard to daylight time, at local standard time
    Day end;    // daylight to standard time, at local daylight time

    friend bool operator==(const PosixTzRule&, const PosixTzRule&) = default;
};

// Parses the rule text; empty for text it cannot read.
std::optional<PosixTzRule> parse_posix_tz(std::string_view text);

// The offset in force at an instant (seconds since 1970-01-01T00:00Z).
std::int32_t posix_tz_offset_at(const PosixTzRule& rule, std::int64_t utc_seconds);

// The offset of a local time (seconds since 1970-01-01T00:00 local); empty when the local time is skipped
// or repeated by a change.
std::optional<std::int32_t> posix_tz_resolve_local(const PosixTzRule& rule, std::int64_t local_seconds);

// The rule at the end of a TZif file and the instant from which it applies (the first of January after
// the file's last transition); empty for files without transitions or without a readable rule.
struct ZoneFileTail {
    PosixTzRule rule;
    std::int64_t applies_from = 0;
};
std::optional<ZoneFileTail> read_tzif_tail(std::string_view file_bytes);

}  // namespace pelmanor
