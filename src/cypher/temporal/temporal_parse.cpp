/*
 * Reads ISO 8601 text into dates, times, date-times and durations, and answers malformed input
 * with a type error. A date goes through parse_date, which tries the signed long-year form, then
 * the week form, then the forms told apart by length. The date-time readers cut their text at the
 * T and hand the halves to parse_date and parse_time_of_day. Durations take one of two routes, a
 * dashed layout like a date or numbers with unit letters, and both finish in make_duration. The
 * outer readers trim white space, so the inner helpers expect trimmed text.
 */
#include "cypher/temporal/temporal_parse.h"

#include <fmt/format.h>

#include <cmath>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/decimal_text.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/zones.h"

namespace pelmanor {
namespace {

std::unexpected<CypherError> type_error(const char* message) { return cypher_fail(CypherError::type(message)); }

std::size_t find_t(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 'T' || text[i] == 't') return i;
    }
    return std::string_view::npos;
}

// ---- dates -------------------------------------------------------------------------------------------

// The year, month and day form with a signed year of any length: +YYYYY-MM[-DD], -YYYY-MM[-DD].
// Empty when the text does not have that form; an error when it has it but names no date.
std::optional<CypherResult<CypherDate>> parse_extended_year_date(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const bool plus = text.front() == '+';
    // Needs five characters and a second dash, so that -123, a sign and three digits, is left to
    // the length forms as a bare year.
    const bool minus = text.front() == '-' && text.size() >= 5 && text.find('-', 1) != std::string_view::npos;
    if (!plus && !minus) return std::nullopt;
    const std::string_view body = text.substr(1);
    const std::size_t dash = body.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view year_text = body.substr(0, dash);
    const std::string_view rest = body.substr(dash + 1);
    std::string_view month_text = rest;
    std::string_view day_text;
    bool has_day = false;
    if (const std::size_t dash2 = rest.find('-'); dash2 != std::string_view::npos) {
        month_text = rest.substr(0, dash2);
        day_text = rest.substr(dash2 + 1);
        has_day = true;
        if (day_text.empty()) return std::nullopt;
    }
    const auto year_value = read_signed_decimal(year_text);
    const auto month = read_unsigned_decimal(month_text, UINT32_MAX);
    // A missing day stands for the first of the month.
    const auto day = has_day ? read_unsigned_decimal(day_text, UINT32_MAX) : std::optional<std::uint64_t>(1);
    // A field that is no number leaves the text to the other readers: -123-W05 has this outline,
    // but its month text is W05, so it goes on to the week form.
    if (!year_value || !month || !day) return std::nullopt;
    // year_text holds no "-", so the value read is never negative.
    const std::int64_t year = minus ? -*year_value : *year_value;
    if (year > kMaxCypherYear || year < -kMaxCypherYear) return type_error("invalid date");
    // The Gregorian calendar repeats after 400 years, so month and leap-day checks on the reduced
    // year hold for the full one.
    const SplitYear split = split_full_year(year);
    auto date = make_civil_date(split.calendar_year, static_cast<std::int64_t>(*month), static_cast<std::int64_t>(*day));
    if (!date) return type_error("invalid date");
    return CypherDate{*date, split.cycles};
}

// Expects a W in either case in the text, which parse_date has checked, since the position found
// below is used as it is. 2024-W05-3 and 2024W053 both give year 2024, week 5, day 3.
CypherResult<CypherDate> parse_week_date(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const std::string_view u = upper;
    const std::size_t w = u.find('W');
    std::string_view year_text = u.substr(0, w);
    while (!year_text.empty() && year_text.back() == '-') year_text.remove_suffix(1);
    const auto year = read_signed_decimal(year_text, INT32_MIN, INT32_MAX);
    if (!year) return type_error("invalid year");
    const std::string_view rest = u.substr(w + 1);
    if (rest.empty()) return type_error("invalid week");
    std::string_view week_text;
    std::string_view dow_text;
    bool dow_given = false;
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        week_text = rest.substr(0, dash);
        dow_text = rest.substr(dash + 1);
        if (const std::size_t dash2 = dow_text.find('-'); dash2 != std::string_view::npos) {
            dow_text = dow_text.substr(0, dash2);
        }
        dow_given = !dow_text.empty();
    } else if (rest.size() > 2) {
        // Without a dash the first two characters are the week and the remainder is the day, so a
        // one-digit week needs a dash before its day.
        week_text = rest.substr(0, 2);
        dow_text = rest.substr(2);
        dow_given = true;
    } else {
        week_text = rest;
    }
    const auto week = read_unsigned_decimal(week_text, UINT32_MAX);
    if (!week) return type_error("invalid week");
    // Day 1 is Monday in ISO weeks, so a week without a day means its first day.
    std::uint64_t dow = 1;
    if (dow_given) {
        auto d = read_unsigned_decimal(dow_text, UINT32_MAX);
        if (!d) return type_error("invalid day of week");
        dow = *d;
    }
    if (dow < 1 || dow > 7) return type_error("dayOfWeek must be 1-7");
    // The week number has not been range-checked up to here; whether the year has such a week is
    // for date_from_iso_week to tell.
    auto date = date_from_iso_week(*year, static_cast<std::int64_t>(*week), static_cast<unsigned>(dow));
    if (!date) return type_error("invalid ISO week date");
    return CypherDate{*date, 0};
}

// A four-character year field: four digits, or a sign and three digits.
std::optional<std::int64_t> read_year_field(std::string_view field) {
    if (field.size() != 4) return std::nullopt;
    const bool signed_form = field.front() == '+' || field.front() == '-';
    for (std::size_t i = signed_form ? 1 : 0; i < 4; ++i) {
        if (field[i] < '0' || field[i] > '9') return std::nullopt;
    }
    return read_signed_decimal(field);
}

// The length selects the candidate form and the dash positions settle it. 2024060 and 2024-02 both
// have seven characters, but the first is day 60 of 2024, 29 February, and the second is a month.
CypherResult<CypherDate> parse_length_form(std::string_view text) {
    auto unrecognized = [text] {
        return cypher_fail(CypherError::type(fmt::format("unrecognized date format: {}", text)));
    };
    // Positions (from 1) of every "-" after the year's own sign.
    std::size_t dashes[16];
    // Sixteen places are enough: the longest form accepted below has ten characters, so a longer
    // text is refused by its length whatever was recorded here.
    std::size_t dash_count = 0;
    for (std::size_t i = 0; i < text.size() && dash_count < 16; ++i) {
        if (text[i] == '-') dashes[dash_count++] = i + 1;
    }
    auto dashes_are = [&](std::initializer_list<std::size_t> want) {
        if (want.size() != dash_count) return false;
        std::size_t k = 0;
        for (std::size_t p : want) {
            if (dashes[k++] != p) return false;
        }
        return true;
    };
    enum class Form { Year, YearMonth, YearOrdinal, YearMonthDay };
    Form form;
    std::string_view month_text;
    std::string_view day_text;
    switch (text.size()) {
        case 4:
            form = Form::Year;
            break;
        case 6:
            if (dash_count != 0) return unrecognized();
            form = Form::YearMonth;
            month_text = text.substr(4, 2);
            break;
        case 7:
            if (dash_count == 0) {
                form = Form::YearOrdinal;
                day_text = text.substr(4, 3);
            } else if (dashes_are({5})) {
                form = Form::YearMonth;
                month_text = text.substr(5, 2);
            } else {
                return unrecognized();
            }
            break;
        case 8:
            if (dash_count == 0) {
                form = Form::YearMonthDay;
                month_text = text.substr(4, 2);
                day_text = text.substr(6, 2);
            } else if (dashes_are({5})) {
                form = Form::YearOrdinal;
                day_text = text.substr(5, 3);
            } else {
                return unrecognized();
            }
            break;
        case 10:
            if (!dashes_are({5, 8})) return unrecognized();
            form = Form::YearMonthDay;
            month_text = text.substr(5, 2);
            day_text = text.substr(8, 2);
            break;
        default:
            return unrecognized();
    }
    const auto year = read_year_field(text.substr(0, 4));
    if (!year) return type_error("invalid year");
    std::optional<CivilDate> date;
    switch (form) {
        // Parts that the form leaves out become 1, so 2024 is 1 January and 2024-02 is 1 February.
        case Form::Year:
            date = make_civil_date(*year, 1, 1);
            break;
        case Form::YearMonth: {
            // The limit is the largest two-digit number, not the calendar's. Whether the month
            // exists is left to make_civil_date, and its empty answer becomes the error after the
            // switch.
            const auto month = read_unsigned_decimal(month_text, 99);
            if (!month) return type_error("invalid month");
            date = make_civil_date(*year, static_cast<std::int64_t>(*month), 1);
            break;
        }
        case Form::YearMonthDay: {
            const auto month = read_unsigned_decimal(month_text, 99);
            if (!month) return type_error("invalid month");
            const auto day = read_unsigned_decimal(day_text, 99);
            if (!day) return type_error("invalid day");
            date = make_civil_date(*year, static_cast<std::int64_t>(*month), static_cast<std::int64_t>(*day));
            break;
        }
        case Form::YearOrdinal: {
            const auto ordinal = read_unsigned_decimal(day_text, 999);
            if (!ordinal) return type_error("invalid ordinal");
            date = date_from_ordinal(*year, static_cast<std::int64_t>(*ordinal));
            if (!date) return type_error("invalid ordinal date");
            break;
        }
    }
    if (!date) return type_error("invalid date");
    return CypherDate{*date, 0};
}

// ---- durations ---------------------------------------------------------------------------------------

CypherResult<CypherDuration> parse_alternative_duration(std::string_view body) {
    const std::size_t t = find_t(body);
    const std::string_view date_part = body.substr(0, t);
    std::int64_t fields[3] = {0, 0, 0};
    static const char* const kDateErrors[3] = {"invalid duration years", "invalid duration months",
                                               "invalid duration days"};
    {
        std::size_t start = 0;
        // The loop ends early when no dash is left, and the fields not reached stay 0: 1-2 has no
        // days.
        for (int i = 0; i < 3; ++i) {
            const std::size_t dash = date_part.find('-', start);
            const std::string_view piece = date_part.substr(start, dash == std::string_view::npos ? dash : dash - start);
            auto v = read_signed_decimal(piece);
            if (!v) return type_error(kDateErrors[i]);
            fields[i] = *v;
            if (dash == std::string_view::npos) break;
            start = dash + 1;
        }
    }
    __int128 total = 0;
    if (t != std::string_view::npos) {
        const std::string_view time_part = body.substr(t + 1);
        std::string_view pieces[3] = {time_part, "0", "0"};
        {
            std::size_t start = 0;
            for (int i = 0; i < 3; ++i) {
                const std::size_t colon = time_part.find(':', start);
                pieces[i] = time_part.substr(start, colon == std::string_view::npos ? colon : colon - start);
                if (colon == std::string_view::npos) break;
                start = colon + 1;
            }
        }
        const auto hours = read_signed_decimal(pieces[0]);
        if (!hours) return type_error("invalid duration hours");
        const auto minutes = read_signed_decimal(pieces[1]);
        if (!minutes) return type_error("invalid duration minutes");
        const std::string_view sec = pieces[2];
        __int128 seconds_nanos = 0;
        if (const std::size_t dot = sec.find('.'); dot != std::string_view::npos) {
            const auto whole = read_signed_decimal(sec.substr(0, dot));
            if (!whole) return type_error("invalid duration seconds");
            auto fraction = parse_fraction_nanos(sec.substr(dot + 1));
            if (!fraction) return cypher_fail(std::move(fraction.error()));
            seconds_nanos = static_cast<__int128>(*whole) * kNanosPerSecond + static_cast<__int128>(*fraction);
        } else {
            const auto whole = read_signed_decimal(sec);
            if (!whole) return type_error("invalid duration seconds");
            seconds_nanos = static_cast<__int128>(*whole) * kNanosPerSecond;
        }
        // 64-bit counts times these units fit easily in 128 bits, so the sum needs no overflow
        // check.
        total = static_cast<__int128>(*hours) * kNanosPerHour + static_cast<__int128>(*minutes) * kNanosPerMinute +
                seconds_nanos;
    }
    std::int64_t months = 0;
    // Years become months in checked steps, as both the product and the sum can leave 64 bits.
    // Days are passed on as read.
    if (__builtin_mul_overflow(fields[0], std::int64_t{12}, &months) ||
        __builtin_add_overflow(months, fields[1], &months)) {
        return cypher_fail(err_long_overflow());
    }
    return make_duration(months, fields[2], total);
}

// Running totals of one duration while its letters are read. Repeated units add up, and years
// share a total with months, as weeks do with days.
struct DesignatorState {
    std::int64_t months = 0;
    std::int64_t days = 0;
    // Parts of a day left by fractional date fields. The sum may pass a full day or be negative
    // until the date loop has ended.
    double day_fraction = 0.0;
    __int128 nanos = 0;
};

// False on overflow, with the wrapped sum already stored in target, so a caller has to give up its
// totals then.
bool add_checked(std::int64_t& target, std::int64_t amount) { return !__builtin_add_overflow(target, amount, &target); }

// Splitting at the T first is what tells the two meanings of M apart: months before it, minutes
// after it.
CypherResult<CypherDuration> parse_designator_duration(std::string_view body) {
    const std::size_t t = find_t(body);
    const std::string_view date_part = body.substr(0, t);
    const std::string_view time_part = t == std::string_view::npos ? std::string_view{} : body.substr(t + 1);
    DesignatorState st;
    std::size_t start = 0;
    for (std::size_t i = 0; i < date_part.size(); ++i) {
        char designator = date_part[i];
        if (designator >= 'a' && designator <= 'z') designator = static_cast<char>(designator - 'a' + 'A');
        // Characters that are no unit letter, such as digits, signs and dots, stay part of the
        // number that the next letter closes.
        if (designator != 'Y' && designator != 'M' && designator != 'W' && designator != 'D') continue;
        const std::string_view number = date_part.substr(start, i - start);
        start = i + 1;
        // Whole numbers are taken exactly, so that counts beyond the precision of a float (a stored
        // duration of 2^60 days, say) read back unchanged; everything else goes through a float.
        if (const auto whole = read_signed_decimal(number)) {
            // P1Y2M adds 12 and 2 to the months, and P2W3D adds 14 and 3 to the days.
            const std::int64_t factor = designator == 'Y' ? 12 : designator == 'W' ? 7 : 1;
            std::int64_t amount = 0;
            if (!__builtin_mul_overflow(*whole, factor, &amount)) {
                std::int64_t& target = designator == 'Y' || designator == 'M' ? st.months : st.days;
                if (!add_checked(target, amount)) return cypher_fail(err_long_overflow());
                continue;
            }
        }
        const auto value = read_float(number);
        if (!value) {
            switch (designator) {
                case 'Y': return type_error("invalid duration year");
                case 'M': return type_error("invalid duration month");
                case 'W': return type_error("invalid duration week");
                default: return type_error("invalid duration day");
            }
        }
        if (designator == 'Y' || designator == 'M') {
            // Scaled to months before the cut, so that 1.5 years is 18 months with nothing left
            // over.
            const double m = designator == 'Y' ? *value * 12.0 : *value;
            // trunc cuts toward zero, so the remainder keeps the sign: -1.5 months gives -1 month
            // and minus half a month, which is turned into days.
            const double whole = std::trunc(m);
            if (!add_checked(st.months, saturating_i64(whole))) return cypher_fail(err_long_overflow());
            st.day_fraction += (m - whole) * kDaysPerMonth;
        } else {
            // 1.5 weeks is 10.5 days: 10 go to the day count and 0.5 waits in day_fraction.
            const double d = designator == 'W' ? *value * 7.0 : *value;
            const double whole = std::trunc(d);
            if (!add_checked(st.days, saturating_i64(whole))) return cypher_fail(err_long_overflow());
            st.day_fraction += d - whole;
        }
    }
    {
        // The fractions are settled once, after the date loop: 1.5W0.75D holds 10 days and a
        // fraction of 1.25, which becomes 11 days and a quarter day, 6 hours, in nanoseconds.
        const double whole = std::trunc(st.day_fraction);
        if (!add_checked(st.days, saturating_i64(whole))) return cypher_fail(err_long_overflow());
        // Assigned, not added, so it must come before the time loop, which adds to the same total.
        st.nanos = saturating_i128(std::round((st.day_fraction - whole) * static_cast<double>(kNanosPerDay)));
    }
    start = 0;
    for (std::size_t i = 0; i < time_part.size(); ++i) {
        char designator = time_part[i];
        if (designator >= 'a' && designator <= 'z') designator = static_cast<char>(designator - 'a' + 'A');
        __int128 unit = 0;
        const char* message = nullptr;
        switch (designator) {
            case 'H': unit = kNanosPerHour, message = "invalid duration hour"; break;
            case 'M': unit = kNanosPerMinute, message = "invalid duration minute"; break;
            case 'S': unit = kNanosPerSecond, message = "invalid duration second"; break;
            default: continue;
        }
        const std::string_view number = time_part.substr(start, i - start);
        start = i + 1;
        // One message covers both a number that cannot be read and a total that overflows, since
        // the helper answers false for either.
        if (!add_duration_component(number, unit, st.nanos)) return type_error(message);
    }
    return make_duration(st.months, st.days, st.nanos);
}

}  // namespace

// ---- public entry points -----------------------------------------------------------------------------

CypherResult<CypherDate> parse_date(std::string_view raw) {
    const std::string_view text = trim_unicode_space(raw);
    // This reader goes first because the length forms allow four characters for a year, sign
    // included. An empty optional means that the next form is tried; an error inside it is final.
    if (auto extended = parse_extended_year_date(text)) return std::move(*extended);
    if (text.size() < 4) return type_error("date string too short");
    if (text.find_first_of("Ww") != std::string_view::npos) return parse_week_date(text);
    return parse_length_form(text);
}

CypherResult<std::uint64_t> parse_fraction_nanos(std::string_view digits) {
    // An empty fraction is taken as 0, so a time may end in a bare dot.
    if (digits.empty()) return 0;
    char nine[9];
    // Padded or cut to nine characters, which makes the number read a count of nanoseconds: 5
    // becomes 500000000. Digits after the ninth are dropped, not rounded.
    for (std::size_t i = 0; i < 9; ++i) nine[i] = i < digits.size() ? digits[i] : '0';
    const auto value = read_unsigned_decimal(std::string_view(nine, 9));
    if (!value) return type_error("invalid fractional seconds");
    return *value;
}

// Gives nanoseconds since midnight, less than one day. Colons are optional, and minutes and
// seconds may be missing: 12, 1230, 12:30 and 123015.5 are all read.
CypherResult<std::uint64_t> parse_time_of_day(std::string_view text) {
    if (text.size() < 2) return type_error("time string too short");
    const auto hours = read_unsigned_decimal(text.substr(0, 2));
    if (!hours) return type_error("invalid hours");
    if (*hours > 23) return type_error("hours must be 0-23");
    std::uint64_t result = *hours * static_cast<std::uint64_t>(kNanosPerHour);
    if (text.size() == 2) return result;
    std::string_view rest = text[2] == ':' ? text.substr(3) : text.substr(2);
    if (rest.size() < 2) return type_error("invalid time format");
    const auto minutes = read_unsigned_decimal(rest.substr(0, 2));
    if (!minutes) return type_error("invalid minutes");
    if (*minutes > 59) return type_error("minutes must be 0-59");
    result += *minutes * static_cast<std::uint64_t>(kNanosPerMinute);
    if (rest.size() == 2) return result;
    std::string_view seconds_text;
    if (rest[2] == ':') {
        if (rest.size() == 3) return result;
        seconds_text = rest.substr(3);
    } else {
        seconds_text = rest.substr(2);
    }
    std::string_view whole_text = seconds_text;
    std::uint64_t fraction = 0;
    if (const std::size_t dot = seconds_text.find('.'); dot != std::string_view::npos) {
        whole_text = seconds_text.substr(0, dot);
        auto f = parse_fraction_nanos(seconds_text.substr(dot + 1));
        if (!f) return cypher_fail(std::move(f.error()));
        fraction = *f;
    }
    const auto seconds = read_unsigned_decimal(whole_text);
    if (!seconds) return type_error("invalid seconds");
    if (*seconds > 59) return type_error("seconds must be 0-59");
    return result + *seconds * static_cast<std::uint64_t>(kNanosPerSecond) + fraction;
}

// Works from the end, where an offset can be told from the time: 12:30+02:00 gives 12:30 and
// +02:00. Text with no offset comes back whole, with an empty offset.
TimeAndOffset split_time_and_offset(std::string_view text) {
    if (text.empty()) return {};
    if (text.back() == 'Z' || text.back() == 'z') return {text.substr(0, text.size() - 1), text.substr(text.size() - 1)};
    std::size_t i = text.size();
    while (i > 0 && ((text[i - 1] >= '0' && text[i - 1] <= '9') || text[i - 1] == ':')) --i;
    // text[i - 1] is the first character from the end that is no digit or colon.
    if (i >= 2 && i < text.size() && (text[i - 1] == '+' || text[i - 1] == '-')) {
        // Reached when the sign has a character before it and one after it. The sign goes with the
        // offset.
        return {text.substr(0, i - 1), text.substr(i - 1)};
    }
    return {text, {}};
}

CypherResult<CypherLocalTime> parse_local_time_value(std::string_view text) {
    auto nanos = parse_time_of_day(trim_unicode_space(text));
    if (!nanos) return cypher_fail(std::move(nanos.error()));
    return CypherLocalTime{*nanos};
}

CypherResult<CypherTime> parse_time_value(std::string_view text) {
    const TimeAndOffset parts = split_time_and_offset(trim_unicode_space(text));
    auto nanos = parse_time_of_day(parts.time);
    if (!nanos) return cypher_fail(std::move(nanos.error()));
    auto offset = parse_utc_offset(parts.offset);
    if (!offset) return cypher_fail(std::move(offset.error()));
    return CypherTime{*nanos, *offset};
}

CypherResult<CypherLocalDateTime> parse_local_datetime_value(std::string_view raw) {
    const std::string_view text = trim_unicode_space(raw);
    const std::size_t t = find_t(text);
    // t is npos when there is no T, which makes the whole text the date and leaves the time at
    // midnight.
    auto date = parse_date(text.substr(0, t));
    if (!date) return cypher_fail(std::move(date.error()));
    std::uint64_t nanos = 0;
    if (t != std::string_view::npos) {
        auto time = parse_time_of_day(text.substr(t + 1));
        if (!time) return cypher_fail(std::move(time.error()));
        nanos = *time;
    }
    return CypherLocalDateTime{date->date, nanos, date->cycles};
}

CypherResult<CypherDateTime> parse_datetime_value(std::string_view raw) {
    const std::string_view text = trim_unicode_space(raw);
    const std::size_t open = text.find('[');
    // The separator is looked for before any bracket: a zone name may itself contain a "T".
    const std::size_t t = find_t(text.substr(0, open));
    if (t == std::string_view::npos) return type_error("datetime requires 'T' separator");
    std::string_view time_part = text.substr(t + 1);
    std::optional<std::string> zone;
    if (open != std::string_view::npos) {
        const std::size_t close = text.find(']', open);
        if (close == std::string_view::npos) return type_error("unclosed bracket");
        zone.emplace(text.substr(open + 1, close - open - 1));
        // Ends before the bracket, since split_time_and_offset looks for the offset at the very
        // end of its text.
        time_part = text.substr(t + 1, open - t - 1);
    }
    auto date = parse_date(text.substr(0, t));
    if (!date) return cypher_fail(std::move(date.error()));
    if (date->cycles != 0) {
        // Years just past 260,000 are read with cycles, but a date-time reaches them through arithmetic
        // and writes them out: take them back when the year is still one of the calendar.
        const std::int64_t year = date->full_year();
        if (!year_in_calendar_range(year)) return type_error("datetime year out of supported range");
        // The full year moves into the calendar field before the zone lookup below, which is given
        // the date without its cycles.
        date->date.year = static_cast<std::int32_t>(year);
        date->cycles = 0;
    }
    const TimeAndOffset parts = split_time_and_offset(time_part);
    auto nanos = parse_time_of_day(parts.time);
    if (!nanos) return cypher_fail(std::move(nanos.error()));
    // Stays 0, which is UTC, when the text has neither an offset nor a zone.
    std::int32_t offset = 0;
    // A written offset wins over the zone: where clocks go back, one local time occurs twice, and
    // the offset says which is meant. The zone is then kept as a name.
    if (!parts.offset.empty()) {
        auto o = parse_utc_offset(parts.offset);
        if (!o) return cypher_fail(std::move(o.error()));
        offset = *o;
    } else if (zone) {
        // The offset of a zone depends on the moment, so the date and time have to be read first.
        auto o = resolve_zone_offset(*zone, date->date, *nanos);
        if (!o) return cypher_fail(std::move(o.error()));
        offset = *o;
    }
    return CypherDateTime{date->date, *nanos, offset, std::move(zone)};
}

CypherResult<CypherDuration> parse_duration_value(std::string_view raw) {
    const std::string_view text = trim_unicode_space(raw);
    if (text.empty() || (text.front() != 'P' && text.front() != 'p')) {
        return type_error("duration must start with 'P'");
    }
    const std::string_view body = text.substr(1);
    const std::size_t dash = body.find('-');
    // A dash at the start is a sign, as in P-1Y. Further on, digits alone before it mean the
    // dashed layout, as in P1-2-3, while P1Y-2M has a letter before its dash and stays with the
    // unit letters.
    if (dash != std::string_view::npos && dash != 0) {
        bool digits_before = true;
        for (std::size_t i = 0; i < dash; ++i) digits_before = digits_before && body[i] >= '0' && body[i] <= '9';
        if (digits_before) return parse_alternative_duration(body);
    }
    return parse_designator_duration(body);
}

// Adds text times unit to sum, and answers false when the number is unreadable or the sum
// overflows. 1.5 with the hour unit adds 5,400,000,000,000.
bool add_duration_component(std::string_view text, __int128 unit, __int128& sum) {
    __int128 amount = 0;
    if (text.find('.') != std::string_view::npos) {
        // A plain decimal is scaled exactly: through a float, 16.657807258 seconds would come out one
        // nanosecond short and a written duration would not read back as itself.
        if (const auto exact = read_scaled_decimal(text, unit)) return !__builtin_add_overflow(sum, *exact, &sum);
        const auto value = read_float(text);
        if (!value) return false;
        amount = saturating_i128(*value * static_cast<double>(unit));
    } else {
        // Whole numbers stay in 128-bit integers throughout, so large counts lose no digits.
        const auto value = read_signed_decimal128(text);
        if (!value) return false;
        if (__builtin_mul_overflow(*value, unit, &amount)) return false;
    }
    return !__builtin_add_overflow(sum, amount, &sum);
}

}  // namespace pelmanor
