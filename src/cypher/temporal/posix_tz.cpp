#include "cypher/temporal/posix_tz.h"

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "cypher/temporal/temporal_types.h"

namespace pelmanor {
namespace {

bool tz_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return i_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }

    // A zone abbreviation: three or more letters, or anything between angle brackets.
    bool name() {
        if (eat('<')) {
            const std::size_t close = s_.find('>', i_);
            if (close == std::string_view::npos || close == i_) return false;
            i_ = close + 1;
            return true;
        }
        const std::size_t start = i_;
        while (is_alpha(peek())) ++i_;
        return i_ - start >= 3;
    }

    std::optional<std::int64_t> number(int max_digits) {
        const std::size_t start = i_;
        std::int64_t v = 0;
        while (tz_digit(peek()) && i_ - start < static_cast<std::size_t>(max_digits))
            v = v * 10 + (s_[i_++] - '0');
        if (i_ == start) return std::nullopt;
        return v;
    }

    // [+-]hh[:mm[:ss]] in seconds, the sign applied; hours up to 167.
    std::optional<std::int64_t> hms() {
        std::int64_t sign = 1;
        if (eat('-')) {
            sign = -1;
        } else {
            eat('+');
        }
        auto h = number(3);
        if (!h || *h > 167) return std::nullopt;
        std::int64_t total = *h * 3600;
        if (eat(':')) {
            auto m = number(2);
            if (!m || *m > 59) return std::nullopt;
            total += *m * 60;
            if (eat(':')) {
                auto sec = number(2);
                if (!sec || *sec > 59) return std::nullopt;
                total += *sec;
            }
        }
        return sign * total;
    }

    std::optional<PosixTzRule::Day> day() {
        PosixTzRule::Day d;
        if (eat('M')) {
            d.form = PosixTzRule::Day::Form::MonthWeekDay;
            auto m = number(2);
            if (!m || *m < 1 || *m > 12 || !eat('.')) return std::nullopt;
            auto w = number(1);
            if (!w || *w < 1 || *w > 5 || !eat('.')) return std::nullopt;
            auto wd = number(1);
            if (!wd || *wd > 6) return std::nullopt;
            d.month = static_cast<int>(*m);
            d.week = static_cast<int>(*w);
            d.weekday = static_cast<int>(*wd);
        } else if (eat('J')) {
            d.form = PosixTzRule::Day::Form::Julian1;
            auto n = number(3);
            if (!n || *n < 1 || *n > 365) return std::nullopt;
            d.day = static_cast<int>(*n);
        } else {
            d.form = PosixTzRule::Day::Form::Julian0;
            auto n = number(3);
            if (!n || *n > 365) return std::nullopt;
            d.day = static_cast<int>(*n);
        }
        if (eat('/')) {
            auto t = hms();
            if (!t) return std::nullopt;
            d.time = *t;
        }
        return d;
    }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// Days from 1970-01-01 to the rule's day in the given year.
std::int64_t rule_day(const PosixTzRule::Day& d, std::int64_t year) {
    const std::int64_t jan1 = days_from_civil(year, 1, 1);
    switch (d.form) {
        case PosixTzRule::Day::Form::Julian1:
            return jan1 + d.day - 1 + (is_leap_year(year) && d.day >= 60 ? 1 : 0);
        case PosixTzRule::Day::Form::Julian0:
            return jan1 + d.day;
        case PosixTzRule::Day::Form::MonthWeekDay: {
            const std::int64_t first = days_from_civil(year, static_cast<unsigned>(d.month), 1);
            // 1970-01-01 was a Thursday (weekday 4, Sunday 0).
            const std::int64_t first_weekday = ((first + 4) % 7 + 7) % 7;
            std::int64_t day = first + (d.weekday - first_weekday + 7) % 7 + (d.week - 1) * 7;
            const std::int64_t next_month =
                first + days_in_month(year, static_cast<unsigned>(d.month));
            while (day >= next_month) day -= 7;
            return day;
        }
    }
    return jan1;
}

// The instants (UTC seconds) at which daylight time starts and ends in the given year.
std::pair<std::int64_t, std::int64_t> transitions(const PosixTzRule& r, std::int64_t year) {
    const std::int64_t start = rule_day(r.start, year) * 86'400 + r.start.time - r.std_offset;
    const std::int64_t end = rule_day(r.end, year) * 86'400 + r.end.time - r.dst_offset;
    return {start, end};
}

std::int64_t utc_year(std::int64_t utc_seconds) {
    const std::int64_t days = utc_seconds >= 0 ? utc_seconds / 86'400 : -((-utc_seconds + 86'399) / 86'400);
    return civil_from_days(days).year;
}

// Daylight periods are [start, end) of each year when start comes first in the year (northern rules);
// otherwise the standard periods are [end, start). Looking at the neighbouring years too keeps rules whose
// period crosses New Year, or lasts all year, right on both sides of it.
// The transitions of the year before, the year itself and the year after are kept for the last rule and
// year each thread asked about: lookups come in runs of nearby instants.
bool in_dst(const PosixTzRule& r, std::int64_t u) {
    struct YearTransitions {
        PosixTzRule rule;
        std::int64_t year = 0;
        std::array<std::pair<std::int64_t, std::int64_t>, 3> around;
    };
    thread_local std::optional<YearTransitions> last;
    const std::int64_t year = utc_year(u);
    if (!last || last->year != year || !(last->rule == r)) {
        last = YearTransitions{r, year, {transitions(r, year - 1), transitions(r, year), transitions(r, year + 1)}};
    }
    const bool northern = last->around[1].first < last->around[1].second;
    for (const auto& [s, e] : last->around) {
        if (northern && s <= u && u < e) return true;
        if (!northern && e <= u && u < s) return false;
    }
    return !northern;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::optional<PosixTzRule> parse_posix_tz(std::string_view text) {
    Reader in(text);
    PosixTzRule rule;
    if (!in.name()) return std::nullopt;
    auto std_off = in.hms();
    if (!std_off) return std::nullopt;
    // POSIX offsets count west of UTC.
    rule.std_offset = static_cast<std::int32_t>(-*std_off);
    if (in.done()) return rule;
    if (!in.name()) return std::nullopt;
    rule.dst_offset = rule.std_offset + 3600;
    if (!in.done() && in.peek() != ',') {
        auto dst_off = in.hms();
        if (!dst_off) return std::nullopt;
        rule.dst_offset = static_cast<std::int32_t>(-*dst_off);
    }
    // A daylight name without rules has no dates to switch on; such text does not occur in the database.
    if (!in.eat(',')) return std::nullopt;
    auto start = in.day();
    if (!start || !in.eat(',')) return std::nullopt;
    auto end = in.day();
    if (!end || !in.done()) return std::nullopt;
    rule.has_dst = true;
    rule.start = *start;
    rule.end = *end;
    return rule;
}

std::int32_t posix_tz_offset_at(const PosixTzRule& rule, std::int64_t utc_seconds) {
    if (!rule.has_dst) return rule.std_offset;
    return in_dst(rule, utc_seconds) ? rule.dst_offset : rule.std_offset;
}

std::optional<std::int32_t> posix_tz_resolve_local(const PosixTzRule& rule, std::int64_t local_seconds) {
    if (!rule.has_dst || rule.std_offset == rule.dst_offset) return rule.std_offset;
    const bool as_std = !in_dst(rule, local_seconds - rule.std_offset);
    const bool as_dst = in_dst(rule, local_seconds - rule.dst_offset);
    if (as_std == as_dst) return std::nullopt;  // skipped (neither) or repeated (both)
    return as_std ? rule.std_offset : rule.dst_offset;
}

std::optional<ZoneFileTail> read_tzif_tail(std::string_view bytes) {
    constexpr std::size_t kHeader = 44;
    auto header_at = [&bytes](std::size_t pos, std::uint32_t counts[6]) {
        if (pos + kHeader > bytes.size() || bytes.substr(pos, 4) != "TZif") return false;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos + 20);
        for (int i = 0; i < 6; ++i) counts[i] = be32(p + 4 * i);
        return true;
    };
    // Counts in header order: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt.
    std::uint32_t c1[6];
    if (!header_at(0, c1) || bytes[4] < '2') return std::nullopt;
    const std::uint64_t v1_size = std::uint64_t{c1[3]} * 5 + std::uint64_t{c1[4]} * 6 + c1[5] +
                                  std::uint64_t{c1[2]} * 8 + c1[1] + c1[0];
    const std::uint64_t v2_pos = kHeader + v1_size;
    std::uint32_t c2[6];
    if (v2_pos > bytes.size() || !header_at(static_cast<std::size_t>(v2_pos), c2)) return std::nullopt;
    const std::uint64_t times_pos = v2_pos + kHeader;
    const std::uint64_t v2_size = std::uint64_t{c2[3]} * 9 + std::uint64_t{c2[4]} * 6 + c2[5] +
                                  std::uint64_t{c2[2]} * 12 + c2[1] + c2[0];
    const std::uint64_t footer_pos = times_pos + v2_size;
    if (c2[3] == 0 || footer_pos + 2 > bytes.size() || bytes[static_cast<std::size_t>(footer_pos)] != '\n') {
        return std::nullopt;
    }
    const std::size_t text_start = static_cast<std::size_t>(footer_pos) + 1;
    const std::size_t text_end = bytes.find('\n', text_start);
    if (text_end == std::string_view::npos) return std::nullopt;
    auto rule = parse_posix_tz(bytes.substr(text_start, text_end - text_start));
    if (!rule) return std::nullopt;
    // The last transition time (big-endian signed 64 bits).
    const auto* last = reinterpret_cast<const unsigned char*>(bytes.data() + times_pos + (c2[3] - 1) * 8);
    std::uint64_t raw = 0;
    for (int i = 0; i < 8; ++i) raw = (raw << 8) | last[i];
    std::int64_t last_transition = 0;
    std::memcpy(&last_transition, &raw, sizeof raw);
    if (last_transition > 253'402'300'799) return std::nullopt;  // beyond 9999: nothing to add
    const std::int64_t year = utc_year(last_transition) + 1;
    return ZoneFileTail{*rule, days_from_civil(year, 1, 1) * 86'400};
}

}  // namespace pelmanor
