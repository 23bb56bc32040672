// format(temporal, pattern) and the reader of texts under a pattern. A pattern in the letters of the usual
// date-pattern convention (yyyy-MM-dd HH:mm:ss.SSS, EEEE, MMMM, a ...) is first translated into
// strftime-style directives (%Y-%m-%d ...); both the writer and the reader work on the translated form.

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <string>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/functions/temporal_fn_support.h"
#include "cypher/temporal/calendar.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Month n sits at index n - 1. The first three letters of a name double as its abbreviation for
// writing and reading, so "May" is the same in both forms.
constexpr std::string_view kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
// Monday comes first so that an entry's index is the ISO weekday number minus one.
constexpr std::string_view kWeekdayNames[7] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};

// The length of a letter run picks the form: "M" gives 8, "MM" gives 08, "MMM" gives Aug and
// "MMMM" gives August. Minutes, seconds and milliseconds have one form whatever the run. An
// unknown letter yields an empty directive and so vanishes, which is why a literal T has to be
// quoted in a pattern.
std::string_view directive_for(char letter, std::size_t run) {
    switch (letter) {
        case 'y':
        case 'u': return run == 2 ? "%y" : "%Y";
        case 'M':
        case 'L': return run == 1 ? "%-m" : run == 2 ? "%m" : run == 3 ? "%b" : "%B";
        case 'd': return run == 1 ? "%-d" : "%d";
        case 'D': return "%j";
        case 'E': return run == 4 ? "%A" : "%a";
        case 'H': return run == 1 ? "%-H" : "%H";
        case 'h': return run == 1 ? "%-I" : "%I";
        case 'm': return "%M";
        case 's': return "%S";
        case 'S': return "%3f";
        case 'a': return "%p";
        case 'X':
        case 'Z':
        case 'x':
        case 'z': return "%z";
        default: return "";
    }
}

}  // namespace

// The pattern in strftime-style directives; letters without a meaning are dropped, quoted text is kept.
std::string translate_temporal_pattern(std::string_view pattern) {
    // As an example, yyyy-MM-dd'T'HH:mm becomes %Y-%m-%dT%H:%M.
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'') {
            // Outside quoted text, two quotes in a row stand for one literal quote. This test must
            // come before the general quote case, which would open an empty quoted section and
            // lose the character.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            ++i;
            // A quoted section with no closing quote runs to the end of the pattern and is not an
            // error.
            while (i < pattern.size() && pattern[i] != '\'') {
                // A literal percent sign is doubled here and in the unquoted case below, because
                // the writer and the reader would otherwise take it for the start of a directive.
                if (pattern[i] == '%') out += '%';
                out += pattern[i++];
            }
            if (i < pattern.size()) ++i;  // the closing quote
            continue;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            // A run of one repeated letter forms a single token, so its whole length is measured
            // before the directive is chosen.
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            out += directive_for(c, j - i);
            i = j;
            continue;
        }
        if (c == '%') out += '%';
        out += c;
        ++i;
    }
    return out;
}

namespace {

// Whichever members are set decide which directives can be written: a plain date has no nanos, a
// plain time has no date. The nanos count from midnight.
struct RenderInput {
    std::optional<CivilDate> date;
    std::optional<std::uint64_t> nanos;
};

// Renders the translated pattern; nullopt when a directive needs a field the input lacks.
std::optional<std::string> format_with_pattern(const RenderInput& in, std::string_view translated) {
    std::string out;
    for (std::size_t i = 0; i < translated.size(); ++i) {
        const char c = translated[i];
        if (c != '%' || i + 1 >= translated.size()) {
            out += c;
            continue;
        }
        char d = translated[++i];
        bool no_pad = false;
        // Only the '-' flag changes the output, by turning off zero padding. The '3' is merely
        // stepped over, since the 'f' case below writes three digits anyway.
        if ((d == '-' || d == '3') && i + 1 < translated.size()) {
            no_pad = d == '-';
            d = translated[++i];
        }
        if (d == '%') {
            out += '%';
            continue;
        }
        // A directive letter missing from this set counts as a time directive. A new date
        // directive has to be added here as well as to the switch, or it would be refused for
        // plain dates and reach the switch without a date for date-times.
        const bool date_directive = std::string_view("yYmbBdjAa").find(d) != std::string_view::npos;
        // RenderInput carries no offset, so a pattern with an offset letter gives no text for any
        // kind of value.
        if (d == 'z') return std::nullopt;
        if (date_directive && !in.date) return std::nullopt;
        if (!date_directive && !in.nanos) return std::nullopt;
        // The default of 0 is only reached by date directives, which ignore the clock values; time
        // directives without nanos have already returned.
        const std::uint64_t t = in.nanos.value_or(0);
        const std::uint64_t secs = t / kNanosPerSecond;
        const unsigned hour = static_cast<unsigned>(secs / 3600);
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const unsigned hour12 = hour % 12 == 0 ? 12 : hour % 12;
        switch (d) {
            // The second modulo keeps the result non-negative for years before zero: year -1 gives
            // -1, then 99.
            case 'y': out += fmt::format("{:02}", ((in.date->year % 100) + 100) % 100); break;
            case 'Y': {
                const std::int64_t y = in.date->year;
                // Years outside 0 to 9999 carry a sign: -5 is written as -0005 and 12345 as
                // +12345. The sign is also what lets the reader accept more than four digits.
                if (y < 0) out += fmt::format("-{:04}", -y);
                else if (y > 9999) out += fmt::format("+{}", y);
                else out += fmt::format("{:04}", y);
                break;
            }
            case 'm': out += no_pad ? fmt::format("{}", in.date->month) : fmt::format("{:02}", in.date->month); break;
            case 'b': out += kMonthNames[in.date->month - 1].substr(0, 3); break;
            case 'B': out += kMonthNames[in.date->month - 1]; break;
            case 'd': out += no_pad ? fmt::format("{}", in.date->day) : fmt::format("{:02}", in.date->day); break;
            case 'j': out += fmt::format("{:03}", ordinal_day(*in.date)); break;
            case 'A': out += kWeekdayNames[iso_weekday(*in.date) - 1]; break;
            case 'a': out += kWeekdayNames[iso_weekday(*in.date) - 1].substr(0, 3); break;
            case 'H': out += no_pad ? fmt::format("{}", hour) : fmt::format("{:02}", hour); break;
            case 'I': out += no_pad ? fmt::format("{}", hour12) : fmt::format("{:02}", hour12); break;
            // With secs at 45296, which is 12:34:56, the whole minutes are 754 and 754 % 60 leaves
            // 34.
            case 'M': out += fmt::format("{:02}", secs / 60 % 60); break;
            case 'S': out += fmt::format("{:02}", secs % 60); break;
            // The fraction is cut, not rounded, so 999,999,999 nanoseconds show as 999 and never
            // carry into the seconds.
            case 'f': out += fmt::format("{:03}", t % kNanosPerSecond / 1'000'000); break;
            case 'p': out += hour < 12 ? "AM" : "PM"; break;
            default: return std::nullopt;
        }
    }
    return out;
}

// ---- reading a text under a translated pattern ----

struct PatternReader {
    // A cursor over the text plus the raw fields found so far. The methods move "at" forward only
    // over what they accept, and it never passes the end of the text. Values are stored as read;
    // ranges and contradictions between fields are left to read_with_pattern. A directive that
    // occurs twice overwrites its earlier value.
    std::string_view text;
    std::size_t at = 0;
    // Optional members tell a field that the pattern did not mention from one that was read as
    // zero.
    std::optional<std::int64_t> year, month, day, ordinal, weekday, hour, hour12, minute, second, millis;
    std::optional<bool> pm;

    // The cursor position selects the message, so this must be called before "at" is moved past
    // the offending character.
    CypherResult<void> fail_at() const {
        return type_failure(at >= text.size() ? "premature end of input" : "input contains invalid characters");
    }

    // Up to `max_digits` digits; with `signed_ok` a leading sign is taken and then up to `signed_digits`.
    CypherResult<std::int64_t> number(std::size_t max_digits, bool signed_ok, std::size_t signed_digits = 0) {
        // Reading stops at the first non-digit, so "7" satisfies a two-digit field. Without a sign
        // a year takes four digits at most, which lets yyyyMMdd split 20240102 correctly; after a
        // sign the limit switches to signed_digits, so +12024 is read whole.
        bool negative = false;
        if (signed_ok && at < text.size() && (text[at] == '+' || text[at] == '-')) {
            negative = text[at++] == '-';
            max_digits = signed_digits;
        }
        std::size_t n = 0;
        std::int64_t v = 0;
        // The cast matters because std::isdigit is undefined for negative char values.
        while (at < text.size() && n < max_digits && std::isdigit(static_cast<unsigned char>(text[at]))) {
            v = v * 10 + (text[at++] - '0');
            ++n;
        }
        // At least one digit is required; a sign on its own fails here.
        if (n == 0) {
            auto f = fail_at();
            return cypher_fail(std::move(f.error()));
        }
        return negative ? -v : v;
    }

    // One of the names, matched ignoring case, full names before their abbreviations.
    CypherResult<std::int64_t> name(const std::string_view* names, std::size_t count, bool abbreviated) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view want = abbreviated ? names[i].substr(0, 3) : names[i];
            // The length test comes first so that a name longer than the remaining text is never
            // compared with a shortened piece of it. The result is the 1-based position, which is
            // directly the month or ISO weekday number.
            if (text.size() - at >= want.size() && ascii_lower(text.substr(at, want.size())) == ascii_lower(want)) {
                at += want.size();
                return static_cast<std::int64_t>(i + 1);
            }
        }
        auto f = fail_at();
        return cypher_fail(std::move(f.error()));
    }

    // Walks pattern and text together. Literal characters must match exactly, including case, and
    // the text must be used up when the pattern ends.
    CypherResult<void> read(std::string_view translated) {
        for (std::size_t i = 0; i < translated.size(); ++i) {
            char c = translated[i];
            if (c == '%' && i + 1 < translated.size()) {
                char d = translated[++i];
                // Padding flags are skipped, since number() takes one or two digits either way;
                // "d" and "dd" therefore read the same texts.
                if ((d == '-' || d == '3') && i + 1 < translated.size()) d = translated[++i];
                if (d != '%') {
                    if (auto r = directive(d); !r) return r;
                    continue;
                }
                c = '%';
            } else if (c == '%') {
                return type_failure("bad or unsupported format string");
            }
            if (at >= text.size() || text[at] != c) return fail_at();
            ++at;
        }
        if (at < text.size()) return type_failure("trailing input");
        return {};
    }

    // Reads one directive and stores its value only on success. The initial v of 0 counts as
    // success, so cases that end without assigning v pass the final check.
    CypherResult<void> directive(char d) {
        CypherResult<std::int64_t> v = 0;
        switch (d) {
            case 'Y': v = number(4, true, 6); if (v) year = *v; break;
            // Two-digit years pivot at 69: 68 becomes 2068 and 69 becomes 1969.
            case 'y': v = number(2, false); if (v) year = *v < 69 ? 2000 + *v : 1900 + *v; break;
            case 'm': v = number(2, false); if (v) month = *v; break;
            case 'b': v = name(kMonthNames, 12, true); if (v) month = *v; break;
            case 'B': v = name(kMonthNames, 12, false); if (v) month = *v; break;
            case 'd': v = number(2, false); if (v) day = *v; break;
            case 'j': v = number(3, false); if (v) ordinal = *v; break;
            case 'a': v = name(kWeekdayNames, 7, true); if (v) weekday = *v; break;
            case 'A': v = name(kWeekdayNames, 7, false); if (v) weekday = *v; break;
            case 'H': v = number(2, false); if (v) hour = *v; break;
            case 'I': v = number(2, false); if (v) hour12 = *v; break;
            case 'M': v = number(2, false); if (v) minute = *v; break;
            case 'S': v = number(2, false); if (v) second = *v; break;
            case 'f': v = number(3, false); if (v) millis = *v; break;
            case 'p': {
                if (text.size() - at >= 2) {
                    const std::string two = ascii_lower(text.substr(at, 2));
                    if (two == "am" || two == "pm") {
                        pm = two == "pm";
                        at += 2;
                        break;
                    }
                }
                return fail_at();
            }
            case 'z': {
                // The offset, either Z or a sign followed by up to four digits without a colon, is
                // consumed but not stored, so it has no effect on the result.
                if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
                    ++at;
                    break;
                }
                if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return fail_at();
                ++at;
                v = number(4, false);
                break;
            }
            default: return type_failure("bad or unsupported format string");
        }
        if (!v) return cypher_fail(std::move(v.error()));
        return {};
    }
};

}  // namespace

// Works in stages that depend on each other: translate and read, check each field's range, build
// the date, check the weekday against it, then assemble the time of day.
CypherResult<PatternDateTime> read_with_pattern(std::string_view text, std::string_view pattern) {
    PatternReader r;
    r.text = text;
    if (auto ok = r.read(translate_temporal_pattern(pattern)); !ok) return cypher_fail(std::move(ok.error()));
    // A field that was not read counts as in range.
    const auto out_of_range = [](const std::optional<std::int64_t>& v, std::int64_t lo, std::int64_t hi) {
        return v && (*v < lo || *v > hi);
    };
    // These are per-field limits only. Month 13 is reported here as out of range, while 30
    // February passes and is rejected below, when the calendar cannot build it.
    if (out_of_range(r.month, 1, 12) || out_of_range(r.day, 1, 31) || out_of_range(r.ordinal, 1, 366) ||
        out_of_range(r.hour, 0, 23) || out_of_range(r.hour12, 1, 12) || out_of_range(r.minute, 0, 59) ||
        out_of_range(r.second, 0, 59) || (r.year && !year_in_calendar_range(*r.year)))
        return type_failure("input is out of range");
    PatternDateTime out;
    std::optional<CivilDate> date;
    // A date comes either from year, month and day or from year and day of year. When all four are
    // given, the day of year must agree: 1 March 2024 matches only 61. A mixture such as year,
    // month and day of year is too little.
    if (r.year && r.month && r.day) {
        date = make_civil_date(*r.year, *r.month, *r.day);
        if (!date || (r.ordinal && ordinal_day(*date) != *r.ordinal))
            return type_failure("no possible date and time matching input");
    } else if (r.year && r.ordinal && !r.month && !r.day) {
        date = date_from_ordinal(*r.year, *r.ordinal);
        if (!date) return type_failure("no possible date and time matching input");
    } else {
        return type_failure("input is not enough for unique date and time");
    }
    // A weekday never determines the date, it can only contradict it: Tuesday with 1 January 2024,
    // a Monday, fails.
    if (r.weekday && iso_weekday(*date) != *r.weekday) return type_failure("no possible date and time matching input");
    out.date = *date;
    std::optional<std::int64_t> hour = r.hour;
    if (r.hour12) {
        if (!r.pm) return type_failure("input is not enough for unique date and time");
        // The modulo turns 12 into 0 before the afternoon shift, so 12 AM is 0, 12 PM is 12 and 3
        // PM is 15. A 24-hour field in the same pattern must give the same hour.
        const std::int64_t h = *r.hour12 % 12 + (*r.pm ? 12 : 0);
        if (hour && *hour != h) return type_failure("no possible date and time matching input");
        hour = h;
    } else if (r.pm && hour && (*hour >= 12) != *r.pm) {
        return type_failure("no possible date and time matching input");
    }
    // Hour and minute are the least that make a time; missing seconds and milliseconds count as
    // zero. A text with no time fields yields just the date, while a partial time such as an hour
    // alone is an error.
    if (hour && r.minute) {
        out.has_time = true;
        out.nanos = static_cast<std::uint64_t>(*hour * kNanosPerHour + *r.minute * kNanosPerMinute +
                                               r.second.value_or(0) * kNanosPerSecond + r.millis.value_or(0) * 1'000'000);
    } else if (hour || r.minute || r.second || r.millis) {
        return type_failure("input is not enough for unique date and time");
    }
    return out;
}

// A Null value or pattern gives Null before any type check.
CypherResult<Value> fn_format(std::string_view, Args args) {
    if (args[0].is_null() || args[1].is_null()) return Value{};
    if (!args[1].is(ValueKind::String)) return type_failure("format() pattern must be a string");
    const Value& v = args[0];
    // Each kind fills in just the parts it has, which is how format_with_pattern can tell that HH
    // does not suit a plain date.
    RenderInput in;
    switch (v.kind()) {
        case ValueKind::Date: in.date = v.as_date().date; break;
        case ValueKind::LocalTime: in.nanos = v.as_local_time().nanos; break;
        case ValueKind::Time: in.nanos = v.as_time().nanos; break;
        case ValueKind::LocalDateTime:
            in.date = v.as_local_date_time().date;
            in.nanos = v.as_local_date_time().nanos;
            break;
        case ValueKind::DateTime:
            in.date = v.as_date_time().date;
            in.nanos = v.as_date_time().nanos;
            break;
        default: return type_failure("format() requires a temporal value, got {}", value_type_name(v));
    }
    auto text = format_with_pattern(in, translate_temporal_pattern(args[1].as_string()));
    if (!text) return type_failure("format() pattern is incompatible with the value");
    return Value::string(std::move(*text));
}

}  // namespace pelmanor
