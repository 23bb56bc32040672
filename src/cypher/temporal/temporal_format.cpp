/*
 * Turns dates, times, offsets and durations into ISO 8601 text. The put_ helpers write into a
 * TextBuf on the stack, and the append_ functions copy that buffer to the caller's string in one
 * append, so several values can be joined without temporary strings. The fmt_ functions return a
 * fresh string by way of the append_ ones. The parsers have to read this text back to an equal
 * value, so a change of sign, digit count or omitted field has to match what they accept.
 */
#include "cypher/temporal/temporal_format.h"

#include <string_view>

namespace pelmanor {
namespace {

// A fixed buffer that each writer fills before one append: the longest text (a duration with every field
// at its limit) stays well below its size.
class TextBuf {
  public:
    void put(char c) { data_[n_++] = c; }
    void put(std::string_view s) {
        for (char c : s) data_[n_++] = c;
    }
    void put_two(unsigned value) {
        data_[n_++] = static_cast<char>('0' + value / 10);
        data_[n_++] = static_cast<char>('0' + value % 10);
    }
    void put_uint(unsigned __int128 value, int min_digits = 1) {
        // Digits come out lowest first and are then copied backwards. The largest 128-bit value
        // has 39 of them, so 48 leaves room.
        char digits[48];
        int k = 0;
        // 128-bit division is slow; only the digits above 64 bits take that path.
        while (value > UINT64_MAX) {
            digits[k++] = static_cast<char>('0' + static_cast<int>(value % 10));
            value /= 10;
        }
        auto small = static_cast<std::uint64_t>(value);
        do {
            digits[k++] = static_cast<char>('0' + static_cast<int>(small % 10));
            small /= 10;
        } while (small != 0);
        while (k < min_digits) digits[k++] = '0';
        while (k > 0) data_[n_++] = digits[--k];
    }
    void put_int(__int128 value) {
        if (value < 0) {
            put('-');
            // Negating as unsigned also holds for the smallest value, whose positive counterpart
            // does not fit in __int128.
            put_uint(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value));
        } else {
            put_uint(static_cast<unsigned __int128>(value));
        }
    }
    // "." and the nine-digit fraction without its trailing zeros; nothing for 0.
    void put_fraction(std::uint64_t fraction) {
        if (fraction == 0) return;
        // The count of digits left goes to put_uint as the minimum width, which restores leading
        // zeros: 5,000,000 loses six zeros, becomes 5 with width 3 and is written .005.
        int digits = 9;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        put('.');
        put_uint(fraction, digits);
    }
    void append_to(std::string& out) const { out.append(data_, static_cast<std::size_t>(n_)); }

  private:
    char data_[160];
    int n_ = 0;
};

void put_date(TextBuf& b, const CivilDate& date, std::int64_t cycles) {
    const std::int64_t year = cycles * 400 + date.year;
    // The parser takes an unsigned year as exactly four characters, so a longer one needs its sign
    // to be read: 10000 is written +10000.
    if (cycles != 0 || year < 0 || year > 9999) b.put(year < 0 ? '-' : '+');
    b.put_uint(static_cast<unsigned __int128>(year < 0 ? -year : year), 4);
    b.put('-');
    b.put_two(date.month);
    b.put('-');
    b.put_two(date.day);
}

void put_time_of_day(TextBuf& b, std::uint64_t nanos) {
    const std::uint64_t whole = nanos / kNanosPerSecond;
    const std::uint64_t fraction = nanos % kNanosPerSecond;
    // The hour is not wrapped at 24 and put_two needs it below 100, so nanos has to be a time
    // within one day.
    b.put_two(static_cast<unsigned>(whole / 3600));
    b.put(':');
    b.put_two(static_cast<unsigned>(whole % 3600 / 60));
    const unsigned seconds = static_cast<unsigned>(whole % 60);
    // Both must be zero to stop here: half a second past noon needs its zero seconds, as
    // 12:00:00.5.
    if (seconds == 0 && fraction == 0) return;
    b.put(':');
    b.put_two(seconds);
    b.put_fraction(fraction);
}

void put_utc_offset(TextBuf& b, std::int32_t offset_secs) {
    if (offset_secs == 0) {
        b.put('Z');
        return;
    }
    // Widened before negating, so that the smallest 32-bit offset does not overflow. An offset of
    // -19800 gives 19800 here and the text -05:30.
    const std::int64_t magnitude = offset_secs < 0 ? -std::int64_t{offset_secs} : offset_secs;
    b.put(offset_secs < 0 ? '-' : '+');
    b.put_uint(static_cast<unsigned __int128>(magnitude / 3600), 2);
    b.put(':');
    b.put_two(static_cast<unsigned>(magnitude % 3600 / 60));
    if (magnitude % 60 != 0) {
        b.put(':');
        b.put_two(static_cast<unsigned>(magnitude % 60));
    }
}

void put_duration(TextBuf& b, const CypherDuration& value) {
    const __int128 total = value.exact_nanos();
    // Without this case an empty duration would come out as a bare P.
    if (value.months == 0 && value.days == 0 && total == 0) {
        b.put("PT0S");
        return;
    }
    b.put('P');
    // Division truncates toward zero, so both parts keep the sign of the months: -14 gives -1 and
    // -2, written P-1Y-2M.
    const std::int64_t years = value.months / 12;
    const std::int64_t rest = value.months % 12;
    if (years != 0) {
        b.put_int(years);
        b.put('Y');
    }
    if (rest != 0) {
        b.put_int(rest);
        b.put('M');
    }
    if (value.days != 0) {
        b.put_int(value.days);
        b.put('D');
    }
    if (total == 0) return;
    b.put('T');
    // The time fields are taken from the magnitude, so the sign is put before each one by hand:
    // -90.5 seconds gives PT-1M-30.5S.
    const bool negative = total < 0;
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(total)
                 : static_cast<unsigned __int128>(total);
    const unsigned __int128 whole = magnitude / kNanosPerSecond;
    const auto fraction = static_cast<std::uint64_t>(magnitude % kNanosPerSecond);
    // Hours are not carried into days, which are a separate field: 25 hours is written PT25H.
    const unsigned __int128 hours = magnitude / kNanosPerHour;
    const auto minutes = static_cast<unsigned>(whole % 3600 / 60);
    const auto seconds = static_cast<unsigned>(whole % 60);
    if (hours != 0) {
        if (negative) b.put('-');
        b.put_uint(hours);
        b.put('H');
    }
    if (minutes != 0) {
        if (negative) b.put('-');
        b.put_uint(minutes);
        b.put('M');
    }
    if (seconds == 0 && fraction == 0) return;
    // Zero seconds could not carry a sign of their own, and minus half a second has to read
    // PT-0.5S.
    if (negative) b.put('-');
    b.put_uint(seconds);
    b.put_fraction(fraction);
    b.put('S');
}

}  // namespace

void append_date(std::string& out, const CivilDate& date, std::int64_t cycles) {
    TextBuf b;
    put_date(b, date, cycles);
    b.append_to(out);
}

void append_time_of_day(std::string& out, std::uint64_t nanos) {
    TextBuf b;
    put_time_of_day(b, nanos);
    b.append_to(out);
}

void append_utc_offset(std::string& out, std::int32_t offset_secs) {
    TextBuf b;
    put_utc_offset(b, offset_secs);
    b.append_to(out);
}

void append_datetime(std::string& out, const CypherDateTime& value) {
    TextBuf b;
    put_date(b, value.date, 0);
    b.put('T');
    put_time_of_day(b, value.nanos);
    put_utc_offset(b, value.offset_secs);
    b.append_to(out);
    // Appended to out directly, because a zone name has no length limit here and TextBuf does not
    // check for room.
    if (value.tz_name) {
        out.push_back('[');
        out += *value.tz_name;
        out.push_back(']');
    }
}

void append_duration_iso(std::string& out, const CypherDuration& value) {
    TextBuf b;
    put_duration(b, value);
    b.append_to(out);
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
