// Epoch-millisecond dates: calendar arithmetic, the pattern engine and the routines built on it.

#include "extended/functions/date_functions.h"

#include <fmt/format.h>

#include <ctime>
#include <limits>
#include <vector>

#include "core/util/utf8.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::string_view kDefaultPattern = "yyyy-MM-dd HH:mm:ss";
constexpr std::string_view kDatePattern = "yyyy-MM-dd";
constexpr std::string_view kIsoMillisPattern = "yyyy-MM-ddTHH:mm:ss.SSS";
constexpr std::string_view kIsoPattern = "yyyy-MM-ddTHH:mm:ss";
constexpr double kMsPerYear = 31'557'600'000.0;  // 365.25 days

// Day number (day 0 = 1970-01-01) of a proleptic Gregorian date; the month may lie outside 1..12 and
// carries into the year.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) noexcept {
    // Bring the month into 1..12 first.
    std::int64_t m0 = m - 1;
    y += m0 >= 0 ? m0 / 12 : -((-m0 + 11) / 12);
    m0 -= (m0 >= 0 ? m0 / 12 : -((-m0 + 11) / 12)) * 12;
    const std::int64_t mm = m0 + 1;
    y -= mm <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (d - 1);
}

struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second, milli;
    int weekday;  // ISO: Monday 1 .. Sunday 7
};

Civil civil_from_epoch(std::int64_t ms) noexcept {
    std::int64_t days = ms / kDayMs;
    std::int64_t rest = ms % kDayMs;
    if (rest < 0) {
        rest += kDayMs;
        --days;
    }
    Civil c{};
    c.weekday = static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;  // day 0 was a Thursday
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = static_cast<int>(rest / 3'600'000);
    c.minute = static_cast<int>(rest / 60'000 % 60);
    c.second = static_cast<int>(rest / 1000 % 60);
    c.milli = static_cast<int>(rest % 1000);
    return c;
}

constexpr bool is_pattern_letter(char32_t c) noexcept {
    return c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's' || c == 'S';
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

CypherError unknown_unit_error(std::string_view unit) {
    return CypherError::semantic(fmt::format("unknown time unit `{}`", unit));
}
CypherError parse_error(std::string_view text, std::string_view pattern) {
    return CypherError::semantic(fmt::format("cannot parse `{}` with pattern `{}`", text, pattern));
}
CypherError long_overflow() { return CypherError::type("long overflow"); }

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// The routine's unit text: the argument when it is a String, else the default.
std::string_view unit_arg(ApocArgs args, std::size_t index, std::string_view fallback) noexcept {
    const auto s = apoc_string_arg(args, index);
    return s ? *s : fallback;
}

// The time argument scaled to epoch milliseconds, or the unit error, or the overflow error.
CypherResult<std::int64_t> epoch_of(std::int64_t time, std::string_view unit) {
    const auto per = time_unit_millis(unit);
    if (!per) return cypher_fail(unknown_unit_error(unit));
    const auto ms = checked_mul(time, *per);
    if (!ms) return cypher_fail(long_overflow());
    return *ms;
}

// The parse together with the text position (in characters) where the last field ended.
struct ParsedAt {
    std::int64_t epoch;
    std::size_t end;
};

std::optional<ParsedAt> parse_with_end(std::string_view text_in, std::string_view pattern_in) {
    const std::vector<char32_t> text = string_to_chars(text_in);
    const std::vector<char32_t> pattern = string_to_chars(pattern_in);
    std::int64_t field[7] = {1970, 1, 1, 0, 0, 0, 0};  // y M d H m s S
    std::size_t pos = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char32_t c = pattern[i];
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        i += run;
        if (!is_pattern_letter(c)) {
            pos += run;
            continue;
        }
        if (pos >= text.size()) return std::nullopt;
        std::size_t width = 2;
        int slot = 0;
        switch (c) {
            case 'y': width = run <= 2 ? 2 : (run == 3 ? 3 : 4); slot = 0; break;
            case 'M': slot = 1; break;
            case 'd': slot = 2; break;
            case 'H': slot = 3; break;
            case 'm': slot = 4; break;
            case 's': slot = 5; break;
            default: width = 3; slot = 6; break;
        }
        const std::size_t take = std::min(width, text.size() - pos);
        std::size_t k = pos;
        bool negative = false;
        if (text[k] == '+' || text[k] == '-') {
            negative = text[k] == '-';
            ++k;
        }
        if (k == pos + take) return std::nullopt;
        std::int64_t n = 0;
        for (; k < pos + take; ++k) {
            if (text[k] < '0' || text[k] > '9') return std::nullopt;
            n = n * 10 + static_cast<std::int64_t>(text[k] - '0');
        }
        field[slot] = negative ? -n : n;
        pos += take;
    }
    const std::int64_t days = days_from_civil(field[0], field[1], field[2]);
    const std::int64_t epoch =
        days * kDayMs + field[3] * 3'600'000 + field[4] * 60'000 + field[5] * 1000 + field[6];
    return ParsedAt{epoch, pos};
}

// A written UTC offset: "+HH:MM", "+HHMM" or "+HH" (or with "-"), as milliseconds east of UTC.
std::optional<std::int64_t> offset_millis(std::string_view s) noexcept {
    if (s.empty() || (s[0] != '+' && s[0] != '-')) return std::nullopt;
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    auto two = [](std::string_view t) -> std::optional<int> {
        if (t.size() < 2 || t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return std::nullopt;
        return (t[0] - '0') * 10 + (t[1] - '0');
    };
    const auto hh = two(s);
    if (!hh) return std::nullopt;
    s.remove_prefix(2);
    int mm = 0;
    if (!s.empty()) {
        if (s[0] == ':') s.remove_prefix(1);
        const auto m = two(s);
        if (!m || s.size() != 2) return std::nullopt;
        mm = *m;
    }
    if (*hh > 18 || mm > 59) return std::nullopt;
    const std::int64_t ms = (std::int64_t{*hh} * 60 + mm) * 60'000;
    return negative ? -ms : ms;
}

// The text after the seconds of an ISO form: an optional fraction of a second read as a fraction, then an
// optional UTC offset. Answers the milliseconds to add to the parsed time; none when the tail is neither.
std::optional<std::int64_t> iso_tail_millis(std::string_view tail) noexcept {
    std::int64_t fraction = 0;
    if (!tail.empty() && (tail[0] == '.' || tail[0] == ',')) {
        std::size_t k = 1;
        int scale = 100;
        while (k < tail.size() && tail[k] >= '0' && tail[k] <= '9') {
            fraction += (tail[k] - '0') * scale;
            scale /= 10;
            ++k;
        }
        if (k == 1) return std::nullopt;
        tail.remove_prefix(k);
    }
    if (tail.empty()) return fraction;
    const auto offset = offset_millis(tail);
    if (!offset) return std::nullopt;
    return fraction - *offset;
}

}  // namespace

std::optional<std::int64_t> time_unit_millis(std::string_view unit) noexcept {
    char buf[16];
    if (unit.size() >= sizeof buf) return std::nullopt;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        const char c = unit[i];
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view u(buf, unit.size());
    if (u == "ms" || u == "millis" || u == "milliseconds") return 1;
    if (u == "s" || u == "second" || u == "seconds") return 1000;
    if (u == "m" || u == "minute" || u == "minutes") return 60'000;
    if (u == "h" || u == "hour" || u == "hours") return 3'600'000;
    if (u == "d" || u == "day" || u == "days") return kDayMs;
    return std::nullopt;
}

std::string date_pattern_format(std::int64_t epoch_ms, std::string_view pattern) {
    const Civil cal = civil_from_epoch(epoch_ms);
    std::string out;
    out.reserve(pattern.size() + 8);
    auto two = [&out](int v) {
        out.push_back(static_cast<char>('0' + v / 10));
        out.push_back(static_cast<char>('0' + v % 10));
    };
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        std::size_t run = 1;
        // Pattern letters are ASCII, so runs of them are runs of bytes; every other byte is copied as it
        // stands, which copies a run of any character unchanged.
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        switch (c) {
            case 'y': fmt::format_to(std::back_inserter(out), "{:04}", cal.year); break;
            case 'M': two(cal.month); break;
            case 'd': two(cal.day); break;
            case 'H': two(cal.hour); break;
            case 'm': two(cal.minute); break;
            case 's': two(cal.second); break;
            case 'S': fmt::format_to(std::back_inserter(out), "{:03}", cal.milli); break;
            default: out.append(pattern.substr(i, run)); break;
        }
        i += run;
    }
    return out;
}

std::optional<std::int64_t> date_pattern_parse(std::string_view text, std::string_view pattern) {
    const auto p = parse_with_end(text, pattern);
    if (!p) return std::nullopt;
    return p->epoch;
}

CypherResult<Value> apoc_date_format(ApocArgs args, int) {
    const auto time = apoc_integer_of(apoc_arg(args, 0));
    if (!time) return Value();
    auto ms = epoch_of(*time, unit_arg(args, 1, "ms"));
    if (!ms) return cypher_fail(std::move(ms.error()));
    return Value::string(date_pattern_format(*ms, unit_arg(args, 2, kDefaultPattern)));
}

CypherResult<Value> apoc_date_parse(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    const std::string_view unit = unit_arg(args, 1, "ms");
    const auto per = time_unit_millis(unit);
    if (!per) return cypher_fail(unknown_unit_error(unit));
    const std::string_view pattern = unit_arg(args, 2, kDefaultPattern);
    const auto epoch = date_pattern_parse(*text, pattern);
    if (!epoch) return cypher_fail(parse_error(*text, pattern));
    return Value::integer(*epoch / *per);
}

CypherResult<Value> apoc_date_arith(ApocArgs args, int op) {
    const bool add = op == static_cast<int>(DateArith::Add);
    if (args.size() < (add ? 4u : 3u)) return Value();
    const auto time = apoc_integer_of(&args[0]);
    const auto unit = apoc_string_arg(args, 1);
    const auto other = add ? apoc_integer_of(&args[2]) : std::optional<std::int64_t>(0);
    const auto other_unit = apoc_string_arg(args, add ? 3 : 2);
    if (!time || !unit || !other || !other_unit) return Value();
    const auto per = time_unit_millis(*unit);
    const auto other_per = time_unit_millis(*other_unit);
    if (!per || !other_per) return cypher_fail(CypherError::semantic("unknown time unit"));
    const auto ms = checked_mul(*time, *per);
    if (!ms) return cypher_fail(long_overflow());
    if (!add) return Value::integer(*ms / *other_per);
    const auto added = checked_mul(*other, *other_per);
    std::int64_t sum;
    if (!added || __builtin_add_overflow(*ms, *added, &sum)) return cypher_fail(long_overflow());
    return Value::integer(sum / *per);
}

CypherResult<Value> apoc_date_field(ApocArgs args, int) {
    const auto time = apoc_integer_of(apoc_arg(args, 0));
    if (!time) return Value();
    const std::string name = ascii_lower(unit_arg(args, 1, "d"));
    const Civil c = civil_from_epoch(*time);
    if (name == "d" || name == "day" || name == "days") return Value::integer(c.day);
    if (name == "h" || name == "hour" || name == "hours") return Value::integer(c.hour);
    if (name == "m" || name == "minute" || name == "minutes") return Value::integer(c.minute);
    if (name == "s" || name == "second" || name == "seconds") return Value::integer(c.second);
    if (name == "ms" || name == "millis" || name == "milliseconds") return Value::integer(c.milli);
    if (name == "year" || name == "years") return Value::integer(c.year);
    if (name == "month" || name == "months") return Value::integer(c.month);
    return cypher_fail(unknown_unit_error(name));
}

CypherResult<Value> apoc_date_fields(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    const std::string_view pattern = unit_arg(args, 1, kDefaultPattern);
    const auto epoch = date_pattern_parse(*text, pattern);
    if (!epoch) return cypher_fail(parse_error(*text, pattern));
    const Civil c = civil_from_epoch(*epoch);
    Value out = Value::map({});
    value_map_insert(out, "years", Value::integer(c.year));
    value_map_insert(out, "months", Value::integer(c.month));
    value_map_insert(out, "days", Value::integer(c.day));
    value_map_insert(out, "weekdays", Value::integer(c.weekday));
    value_map_insert(out, "hours", Value::integer(c.hour));
    value_map_insert(out, "minutes", Value::integer(c.minute));
    value_map_insert(out, "seconds", Value::integer(c.second));
    value_map_insert(out, "zone", Value::string("UTC"));
    return out;
}

CypherResult<Value> apoc_date_toiso8601(ApocArgs args, int) {
    const auto time = apoc_integer_of(apoc_arg(args, 0));
    if (!time) return Value();
    auto ms = epoch_of(*time, unit_arg(args, 1, "ms"));
    if (!ms) return cypher_fail(std::move(ms.error()));
    std::string out = date_pattern_format(*ms, kIsoMillisPattern);
    out.push_back('Z');
    return Value::string(std::move(out));
}

// The ISO form with seconds, then an optional fraction read as a fraction of a second and an optional
// written UTC offset, which is applied; trailing "Z" are dropped first.
CypherResult<Value> apoc_date_fromiso8601(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    std::string_view rest = *text;
    while (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
    const auto head = parse_with_end(rest, kIsoPattern);
    if (head) {
        // The fields read 19 characters of ASCII when the head is well formed; whatever follows them is the
        // fraction and the offset.
        const std::vector<char32_t> chars = string_to_chars(rest);
        std::string tail;
        for (std::size_t k = head->end; k < chars.size(); ++k) append_utf8(tail, chars[k]);
        const auto extra = iso_tail_millis(tail);
        std::int64_t epoch;
        if (extra && !__builtin_add_overflow(head->epoch, *extra, &epoch)) return Value::integer(epoch);
    }
    return cypher_fail(CypherError::semantic(fmt::format("cannot parse ISO-8601 `{}`", *text)));
}

CypherResult<Value> apoc_date_toyears(ApocArgs args, int) {
    if (args.empty()) return Value();
    const Value& v = args[0];
    if (v.is(ValueKind::Integer)) return Value::floating(static_cast<double>(v.as_int()) / kMsPerYear);
    if (!v.is(ValueKind::String)) return Value();
    const auto epoch = date_pattern_parse(v.as_string(), unit_arg(args, 1, kDefaultPattern));
    if (!epoch) return Value();
    return Value::floating(static_cast<double>(*epoch) / kMsPerYear + 1970.0);
}

CypherResult<Value> apoc_date_currenttimestamp(ApocArgs, int) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return Value::integer(0);
    return Value::integer(static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
}

CypherResult<Value> apoc_date_systemtimezone(ApocArgs, int) { return Value::string("UTC"); }

CypherResult<Value> apoc_date_convertformat(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    const auto source = apoc_string_arg(args, 1);
    if (!text || !source) return Value();
    const std::string_view target = unit_arg(args, 2, kDatePattern);
    const auto epoch = date_pattern_parse(*text, *source);
    if (!epoch) return cypher_fail(parse_error(*text, *source));
    return Value::string(date_pattern_format(*epoch, target));
}

CypherResult<Value> apoc_temporal_tozonedtemporal(ApocArgs args, int) {
    const auto text = apoc_string_arg(args, 0);
    if (!text) return Value();
    const auto epoch = date_pattern_parse(*text, unit_arg(args, 1, kDefaultPattern));
    if (!epoch) return Value();
    std::string out = date_pattern_format(*epoch, kIsoPattern);
    out.push_back('Z');
    return Value::string(std::move(out));
}

namespace {

// The local date and clock time of a date, local date-time or date-time value as epoch milliseconds of
// that wall-clock reading, whole seconds only (the fraction is not read, as from the text form). Taken
// from the value's fields: its text writes a year before 0 or after 9999 with a sign and more digits,
// which a four-digit year field misreads. None when the milliseconds do not fit.
std::optional<std::int64_t> local_clock_of_value(const Value& v) {
    std::int64_t day = 0;
    std::uint64_t nanos = 0;
    if (v.is(ValueKind::Date)) {
        day = epoch_day(v.as_date().date, v.as_date().cycles);
    } else if (v.is(ValueKind::LocalDateTime)) {
        day = epoch_day(v.as_local_date_time().date, v.as_local_date_time().cycles);
        nanos = v.as_local_date_time().nanos;
    } else {
        day = epoch_day(v.as_date_time().date, 0);
        nanos = v.as_date_time().nanos;
    }
    const auto ms = checked_mul(day, kDayMs);
    if (!ms) return std::nullopt;
    return *ms + static_cast<std::int64_t>(nanos / 1'000'000'000) * 1000;
}

// The local date and clock time of a rendered date, local date-time or date-time, as epoch milliseconds
// of that wall-clock reading: "yyyy-MM-dd", then optionally "THH:mm" and ":ss". A time on the whole
// minute is written without seconds, so the seconds are read only where the text has them: reading
// them from the offset that follows ("+01:00") would take its hours for seconds.
std::optional<std::int64_t> read_local_clock(std::string_view text) {
    const bool has_clock = text.size() >= 16 && text[10] == 'T' && text[13] == ':';
    if (has_clock && text.size() >= 19 && text[16] == ':') return date_pattern_parse(text, kIsoPattern);
    if (has_clock) return date_pattern_parse(text, "yyyy-MM-ddTHH:mm");
    return date_pattern_parse(text, kDatePattern);
}

}  // namespace

CypherResult<Value> apoc_temporal_format(ApocArgs args, int) {
    if (args.empty()) return Value();
    const std::string_view pattern = unit_arg(args, 1, kDatePattern);
    if (args[0].is(ValueKind::Integer)) return Value::string(date_pattern_format(args[0].as_int(), pattern));
    if (args[0].is(ValueKind::Date) || args[0].is(ValueKind::LocalDateTime) || args[0].is(ValueKind::DateTime)) {
        if (const auto epoch = local_clock_of_value(args[0])) return Value::string(date_pattern_format(*epoch, pattern));
        return Value::string(display_value(args[0]));
    }
    // A text is read as it is, not in its quoted display form.
    std::string shown = value_to_string(args[0]);
    std::string_view copy = shown;
    while (!copy.empty() && copy.back() == 'Z') copy.remove_suffix(1);
    const auto epoch = read_local_clock(copy);
    if (!epoch) return Value::string(std::move(shown));
    return Value::string(date_pattern_format(*epoch, pattern));
}

CypherResult<Value> apoc_temporal_formatduration(ApocArgs args, int) {
    if (args.empty()) return Value();
    const auto seconds = apoc_integer_of(&args[0]);
    if (!seconds) return Value::string(display_value(args[0]));
    const auto ms = checked_mul(*seconds, 1000);
    if (!ms) return cypher_fail(long_overflow());
    return Value::string(date_pattern_format(*ms, unit_arg(args, 1, "HH:mm:ss")));
}

}  // namespace pelmanor
