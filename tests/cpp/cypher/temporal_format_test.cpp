// ISO writers of temporal values, and a randomized round trip: random value -> text -> parse -> equal.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_format.h"
#include "cypher/temporal/temporal_parse.h"

namespace pelmanor {
namespace {

// The second argument counts 400-year cycles that are added to the year of the civil date. Years
// are padded to four digits, and the sign goes in front of the padding.
TEST(TemporalFormat, Dates) {
    EXPECT_EQ(fmt_date(CivilDate{2020, 3, 1}, 0), "2020-03-01");
    EXPECT_EQ(fmt_date(CivilDate{5, 1, 1}, 0), "0005-01-01");
    EXPECT_EQ(fmt_date(CivilDate{0, 1, 1}, 0), "0000-01-01");
    EXPECT_EQ(fmt_date(CivilDate{-5, 1, 1}, 0), "-0005-01-01");
    EXPECT_EQ(fmt_date(CivilDate{9999, 12, 31}, 0), "9999-12-31");
    // Past 9999 the plus sign is required for reading back: the parser rejects 12345-01-01 without
    // a sign as an unrecognized format.
    EXPECT_EQ(fmt_date(CivilDate{12345, 1, 1}, 0), "+12345-01-01");
    // 0 + 2500 * 400 = 1000000.
    EXPECT_EQ(fmt_date(CivilDate{0, 6, 1}, 2500), "+1000000-06-01");
    // Negative cycles are added to a positive remainder: 1 - 2500 * 400 = -999999.
    EXPECT_EQ(fmt_date(CivilDate{1, 1, 1}, -2500), "-999999-01-01");
    // 2000 + 3 * 400 = 3200 has four digits, yet the plus is written because the cycle count is
    // not zero.
    EXPECT_EQ(fmt_date(CivilDate{2000, 1, 1}, 3), "+3200-01-01");
}

TEST(TemporalFormat, TimesAndOffsets) {
    // Seconds are left out when both they and the fraction are zero.
    EXPECT_EQ(fmt_time_of_day(12 * 3'600'000'000'000ULL), "12:00");
    EXPECT_EQ(fmt_time_of_day(9 * 3'600'000'000'000ULL + 5 * 60'000'000'000ULL), "09:05");
    // A fraction forces the seconds field even at zero seconds, and its trailing zeros are cut:
    // 500000000 nanoseconds become .5.
    EXPECT_EQ(fmt_time_of_day(12 * 3'600'000'000'000ULL + 500'000'000), "12:00:00.5");
    // Leading zeros of the fraction must stay, or one nanosecond would read back as a tenth of a
    // second.
    EXPECT_EQ(fmt_time_of_day(12 * 3'600'000'000'000ULL + 1'000'000'001), "12:00:01.000000001");
    EXPECT_EQ(fmt_time_of_day(0), "00:00");
    EXPECT_EQ(format_utc_offset(0), "Z");
    EXPECT_EQ(format_utc_offset(3600), "+01:00");
    EXPECT_EQ(format_utc_offset(-19800), "-05:30");
    // The seconds of an offset are written just when they are not zero.
    EXPECT_EQ(format_utc_offset(30), "+00:00:30");
    EXPECT_EQ(fmt_time(CypherTime{0, -3600}), "00:00-01:00");
    // The fields are date, nanoseconds of the day and cycles: 143 + 655 * 400 = 262143. A single
    // nanosecond needs the full nine digits.
    EXPECT_EQ(fmt_local_datetime(CypherLocalDateTime{CivilDate{143, 1, 1}, 1, 655}),
              "+262143-01-01T00:00:00.000000001");
    // 36900 seconds are 10:15 by the local clock. The writer adds the offset and the zone name
    // after it and does not shift the time.
    EXPECT_EQ(fmt_datetime(CypherDateTime{CivilDate{2024, 3, 1}, 36'900'000'000'000, 3600, "Europe/Paris"}),
              "2024-03-01T10:15+01:00[Europe/Paris]");
}

TEST(TemporalFormat, Durations) {
    struct Case {
        CypherDuration d;
        const char* text;
    };
    // Months split into years and months, and seconds into hours, minutes and seconds, but nothing
    // carries further: 90000 seconds stay 25 hours and do not become a day. Each written part has
    // its own sign, as in P-1Y-2M. Zero parts are skipped, and the all-zero duration is written as
    // PT0S.
    const Case cases[] = {
        {{0, 0, 0, 0}, "PT0S"},
        {{14, 0, 0, 0}, "P1Y2M"},
        {{12, 0, 0, 0}, "P1Y"},
        {{-14, 0, 0, 0}, "P-1Y-2M"},
        {{0, 3, 0, 0}, "P3D"},
        {{0, 0, 90000, 0}, "PT25H"},
        {{0, 0, -90, 0}, "PT-1M-30S"},
        {{0, 0, 0, 500'000'000}, "PT0.5S"},
        {{0, 0, -1, -500'000'000}, "PT-1.5S"},
        {{1, -1, 3661, 1}, "P1M-1DT1H1M1.000000001S"},
        {{0, 0, 3600, 0}, "PT1H"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_duration_iso(c.d), c.text);
}

// ---- random round trip -------------------------------------------------------------------------------

class TemporalRoundTrip : public ::testing::Test {
  protected:
    // The seed is fixed, and gtest builds a new fixture for each test, so both tests start from
    // the same sequence on every run. Adding, removing or reordering a draw changes all the values
    // after it.
    std::mt19937_64 rng{20261213};

    // Both bounds are included, and lo must not exceed hi.
    std::int64_t uniform(std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    }

    // A date anywhere in the range, with extra weight on the edges where representations change.
    CypherDate random_date() {
        std::int64_t year = 0;
        switch (uniform(0, 4)) {
            case 0: year = uniform(-kMaxCypherYear, kMaxCypherYear); break;
            case 1: year = uniform(-300'000, 300'000); break;
            // This band surrounds the switch of form in the parser: +260000 reads back with cycles
            // 0, +260001 as year 1 with 650 cycles. The second draw picks the sign.
            case 2: year = uniform(259'990, 262'150) * (uniform(0, 1) ? 1 : -1); break;
            // Covers year 0, negative years, padded years and the step from 9999 to 10000, where
            // the plus sign appears.
            case 3: year = uniform(-10, 10'010); break;
            default: year = uniform(1900, 2100); break;
        }
        // The calendar year differs from the full year by a multiple of 400, so it has the same
        // leap years and days_in_month can be asked about it. The month is drawn first because the
        // last valid day depends on it.
        const SplitYear split = split_full_year(year);
        const auto month = static_cast<unsigned>(uniform(1, 12));
        const auto day = static_cast<unsigned>(uniform(1, days_in_month(split.calendar_year, month)));
        CypherDate d{CivilDate{split.calendar_year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)},
                     split.cycles};
        // Sometimes move it by days so that the arithmetic's own cycle form shows up too.
        if (uniform(0, 3) == 0) {
            // Near the ends of the year range the move can fail, and then the date drawn above is
            // kept.
            if (auto moved = add_days_to_date(d.date, d.cycles, uniform(-1000, 1000))) d = *moved;
        }
        return d;
    }

    // Whole minutes, seconds and milliseconds are drawn on purpose. Uniform nanoseconds alone
    // would almost always have a long fraction, and the short forms such as 09:05 would go
    // untested.
    std::uint64_t random_nanos() {
        switch (uniform(0, 3)) {
            case 0: return static_cast<std::uint64_t>(uniform(0, 1439)) * 60'000'000'000ULL;
            case 1: return static_cast<std::uint64_t>(uniform(0, 86'399)) * 1'000'000'000ULL;
            case 2: return static_cast<std::uint64_t>(uniform(0, 86'399'999)) * 1'000'000ULL;
            default: return static_cast<std::uint64_t>(uniform(0, kNanosPerDay - 1));
        }
    }

    // A quarter of the draws are zero, a quarter are half hours from -09:00 to +09:00, and the
    // rest are arbitrary seconds, most of which need the seconds field in the text.
    std::int32_t random_offset() {
        switch (uniform(0, 3)) {
            case 0: return 0;
            case 1: return static_cast<std::int32_t>(uniform(-18, 18) * 1800);
            default: return static_cast<std::int32_t>(uniform(-kMaxOffsetSeconds(), kMaxOffsetSeconds()));
        }
    }
    // One second less than a day, the largest offset drawn in either direction.
    static constexpr std::int32_t kMaxOffsetSeconds() { return 86'399; }

    CypherDuration random_duration() {
        // Mixes zeros, which drop a part from the text, with small amounts and with values up to
        // both ends of 64 bits, INT64_MIN included.
        auto pick = [this](std::int64_t small) {
            switch (uniform(0, 3)) {
                case 0: return std::int64_t{0};
                case 1: return uniform(-small, small);
                case 2: return uniform(INT64_MIN / 2, INT64_MAX / 2);
                default: return uniform(INT64_MIN, INT64_MAX);
            }
        };
        const std::int64_t months = pick(100);
        const std::int64_t days = pick(1000);
        std::int64_t seconds = pick(100'000);
        std::int32_t nanos = static_cast<std::int32_t>(uniform(0, 2) == 0 ? 0 : uniform(0, 999'999'999));
        // Keeps the rule that nanoseconds never have the opposite sign to the seconds. With zero
        // seconds either sign is allowed, which covers texts such as PT-0.5S. Negation cannot
        // overflow, as the amount is at most 999999999.
        if (seconds < 0 || (seconds == 0 && uniform(0, 1) == 0)) nanos = -nanos;
        return CypherDuration{months, days, seconds, nanos};
    }
};

TEST_F(TemporalRoundTrip, EveryKindReadsBackEqual) {
    for (int i = 0; i < 20'000; ++i) {
        const CypherDate date = random_date();
        const std::string date_text = fmt_date(date);
        auto date_back = parse_date(date_text);
        // The ASSERT form leaves the test at the first failure, so the dereference below never
        // touches a failed parse.
        ASSERT_TRUE(date_back) << date_text << ": " << date_back.error().message();
        ASSERT_EQ(*date_back, date) << date_text;
        ASSERT_EQ(date_back->full_year(), date.full_year()) << date_text;

        const CypherLocalTime lt{random_nanos()};
        auto lt_back = parse_local_time_value(fmt_local_time(lt));
        ASSERT_TRUE(lt_back) << fmt_local_time(lt);
        ASSERT_EQ(*lt_back, lt);

        const CypherTime t{random_nanos(), random_offset()};
        auto t_back = parse_time_value(fmt_time(t));
        ASSERT_TRUE(t_back) << fmt_time(t);
        ASSERT_EQ(*t_back, t) << fmt_time(t);

        // Reuses the date with its cycles, since local date-times cover the same far years as
        // dates.
        const CypherLocalDateTime ldt{date.date, random_nanos(), date.cycles};
        auto ldt_back = parse_local_datetime_value(fmt_local_datetime(ldt));
        ASSERT_TRUE(ldt_back) << fmt_local_datetime(ldt);
        ASSERT_EQ(*ldt_back, ldt) << fmt_local_datetime(ldt);

        CypherDateTime dt{date.date, random_nanos(), random_offset(), std::nullopt};
        // A date-time has no cycle field, so a date outside the calendar range gets a fresh year.
        // The day is then cut to the length of the month in that year: February 29 becomes 28 if
        // the new year is not a leap year.
        if (date.cycles != 0 || !year_in_calendar_range(date.full_year())) {
            dt.date.year = static_cast<std::int32_t>(uniform(kMinCalendarYear, kMaxCalendarYear));
            dt.date.day = static_cast<std::uint8_t>(std::min<unsigned>(dt.date.day, days_in_month(dt.date.year, dt.date.month)));
        } else {
            dt.date.year = static_cast<std::int32_t>(date.full_year());
        }
        // Half of the values have no zone name. The second name contains a space, a T and a plus,
        // which must not be taken for the separator or an offset inside the brackets. It need not
        // exist, because the writer always gives the offset and the parser then takes that.
        if (uniform(0, 1) == 0) dt.tz_name = uniform(0, 1) ? "Europe/Berlin" : "Any/Name T+1";
        auto dt_back = parse_datetime_value(fmt_datetime(dt));
        ASSERT_TRUE(dt_back) << fmt_datetime(dt) << ": " << dt_back.error().message();
        ASSERT_EQ(*dt_back, dt) << fmt_datetime(dt);

        const CypherDuration d = random_duration();
        auto d_back = parse_duration_value(fmt_duration_iso(d));
        ASSERT_TRUE(d_back) << fmt_duration_iso(d) << ": " << d_back.error().message();
        ASSERT_EQ(*d_back, d) << fmt_duration_iso(d);
    }
}

// Random texts over the characters the parsers look at: no parser may crash, and whatever a parser accepts
// must be written as a text that reads back to the same value.
TEST_F(TemporalRoundTrip, AcceptedRandomTextsAreStable) {
    // Repeated characters are drawn more often: 0, 1 and 2 four times as often as the other
    // digits. The last two bytes form one character in UTF-8 but are drawn separately, so broken
    // sequences occur too.
    static constexpr std::string_view kAlphabet = "0123456789000111222---++::..TtWwZzPpYMDHSEe[]/ a\xC3\xA9";
    std::size_t accepted = 0;
    for (int i = 0; i < 60'000; ++i) {
        std::string text;
        const auto length = uniform(0, 24);
        // Lengths run from 0 to 24, so the empty text is tried as well.
        for (std::int64_t k = 0; k < length; ++k) text.push_back(kAlphabet[static_cast<std::size_t>(uniform(0, static_cast<std::int64_t>(kAlphabet.size()) - 1))]);
        // Each text goes to all six parsers and may be counted more than once. Values are
        // compared, not texts, because the writer uses one form: 2020 is written as 2020-01-01.
        if (auto v = parse_date(text)) {
            ++accepted;
            ASSERT_EQ(parse_date(fmt_date(*v)), *v) << text;
        }
        if (auto v = parse_local_time_value(text)) {
            ++accepted;
            ASSERT_EQ(parse_local_time_value(fmt_local_time(*v)), *v) << text;
        }
        if (auto v = parse_time_value(text)) {
            ++accepted;
            ASSERT_EQ(parse_time_value(fmt_time(*v)), *v) << text;
        }
        if (auto v = parse_local_datetime_value(text)) {
            ++accepted;
            ASSERT_EQ(parse_local_datetime_value(fmt_local_datetime(*v)), *v) << text;
        }
        // A text with a known zone and no offset gets its offset from the zone on the first read.
        // The written text contains that offset, so the second read takes it directly.
        if (auto v = parse_datetime_value(text)) {
            ++accepted;
            ASSERT_EQ(parse_datetime_value(fmt_datetime(*v)), *v) << text << " written " << fmt_datetime(*v);
        }
        if (auto v = parse_duration_value(text)) {
            ++accepted;
            ASSERT_EQ(parse_duration_value(fmt_duration_iso(*v)), *v) << text << " written " << fmt_duration_iso(*v);
        }
    }
    // Without this bound the test would also pass if the parsers rejected everything, since the
    // checks above run just for accepted texts.
    EXPECT_GT(accepted, 1000u);
}

}  // namespace
}  // namespace pelmanor
