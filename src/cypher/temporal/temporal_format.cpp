#include "cypher/temporal/temporal_format.h"

namespace pelmanor {
namespace {

void append_uint(std::string& out, unsigned __int128 value, int min_digits = 1) {
    char buf[48];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    while (n < min_digits) buf[n++] = '0';
    while (n > 0) out.push_back(buf[--n]);
}

void append_int(std::string& out, __int128 value) {
    if (value < 0) {
        out.push_back('-');
        append_uint(out, static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value));
    } else {
        append_uint(out, static_cast<unsigned __int128>(value));
    }
}

void append_two(std::string& out, unsigned value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// "." and the nine-digit fraction without its trailing zeros; nothing for 0.
void append_fraction(std::string& out, std::uint64_t fraction) {
    if (fraction == 0) return;
    int digits = 9;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    out.push_back('.');
    append_uint(out, fraction, digits);
}

}  // namespace

void append_date(std::string& out, const CivilDate& date, std::int64_t cycles) {
    const std::int64_t year = cycles * 400 + date.year;
    if (cycles != 0 || year < 0 || year > 9999) out.push_back(year < 0 ? '-' : '+');
    append_uint(out, static_cast<unsigned __int128>(year < 0 ? -year : year), 4);
    out.push_back('-');
    append_two(out, date.month);
    out.push_back('-');
    append_two(out, date.day);
}

void append_time_of_day(std::string& out, std::uint64_t nanos) {
    const std::uint64_t whole = nanos / kNanosPerSecond;
    const std::uint64_t fraction = nanos % kNanosPerSecond;
    append_two(out, static_cast<unsigned>(whole / 3600));
    out.push_back(':');
    append_two(out, static_cast<unsigned>(whole % 3600 / 60));
    const unsigned seconds = static_cast<unsigned>(whole % 60);
    if (seconds == 0 && fraction == 0) return;
    out.push_back(':');
    append_two(out, seconds);
    append_fraction(out, fraction);
}

void append_utc_offset(std::string& out, std::int32_t offset_secs) {
    if (offset_secs == 0) {
        out.push_back('Z');
        return;
    }
    const std::int64_t magnitude = offset_secs < 0 ? -std::int64_t{offset_secs} : offset_secs;
    out.push_back(offset_secs < 0 ? '-' : '+');
    append_uint(out, static_cast<unsigned __int128>(magnitude / 3600), 2);
    out.push_back(':');
    append_two(out, static_cast<unsigned>(magnitude % 3600 / 60));
    if (magnitude % 60 != 0) {
        out.push_back(':');
        append_two(out, static_cast<unsigned>(magnitude % 60));
    }
}

void append_datetime(std::string& out, const CypherDateTime& value) {
    append_date(out, value.date, 0);
    out.push_back('T');
    append_time_of_day(out, value.nanos);
    append_utc_offset(out, value.offset_secs);
    if (value.tz_name) {
        out.push_back('[');
        out += *value.tz_name;
        out.push_back(']');
    }
}

void append_duration_iso(std::string& out, const CypherDuration& value) {
    const __int128 total = value.exact_nanos();
    if (value.months == 0 && value.days == 0 && total == 0) {
        out += "PT0S";
        return;
    }
    out.push_back('P');
    const std::int64_t years = value.months / 12;
    const std::int64_t rest = value.months % 12;
    if (years != 0) {
        append_int(out, years);
        out.push_back('Y');
    }
    if (rest != 0) {
        append_int(out, rest);
        out.push_back('M');
    }
    if (value.days != 0) {
        append_int(out, value.days);
        out.push_back('D');
    }
    if (total == 0) return;
    out.push_back('T');
    const bool negative = total < 0;
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(total)
                 : static_cast<unsigned __int128>(total);
    const unsigned __int128 whole = magnitude / kNanosPerSecond;
    const std::uint64_t fraction = static_cast<std::uint64_t>(magnitude % kNanosPerSecond);
    const unsigned __int128 hours = magnitude / kNanosPerHour;
    const unsigned minutes = static_cast<unsigned>(whole % 3600 / 60);
    const unsigned seconds = static_cast<unsigned>(whole % 60);
    if (hours != 0) {
        if (negative) out.push_back('-');
        append_uint(out, hours);
        out.push_back('H');
    }
    if (minutes != 0) {
        if (negative) out.push_back('-');
        append_uint(out, minutes);
        out.push_back('M');
    }
    if (seconds == 0 && fraction == 0) return;
    if (negative) out.push_back('-');
    append_uint(out, seconds);
    append_fraction(out, fraction);
    out.push_back('S');
}

std::string fmt_date(const CivilDate& date, std::int64_t cycles) {
    std::string out;
    append_date(out, date, cycles);
    return out;
}

std::string fmt_time_of_day(std::uint64_t nanos) {
    std::string out;
    append_time_of_day(out, nanos);
    return out;
}

std::string format_utc_offset(std::int32_t offset_secs) {
    std::string out;
    append_utc_offset(out, offset_secs);
    return out;
}

std::string fmt_datetime(const CypherDateTime& value) {
    std::string out;
    append_datetime(out, value);
    return out;
}

std::string fmt_duration_iso(const CypherDuration& value) {
    std::string out;
    append_duration_iso(out, value);
    return out;
}

std::string fmt_date(const CypherDate& value) { return fmt_date(value.date, value.cycles); }

std::string fmt_local_time(const CypherLocalTime& value) { return fmt_time_of_day(value.nanos); }

std::string fmt_time(const CypherTime& value) {
    std::string out;
    append_time_of_day(out, value.nanos);
    append_utc_offset(out, value.offset_secs);
    return out;
}

std::string fmt_local_datetime(const CypherLocalDateTime& value) {
    std::string out;
    append_date(out, value.date, value.cycles);
    out.push_back('T');
    append_time_of_day(out, value.nanos);
    return out;
}

}  // namespace pelmanor
