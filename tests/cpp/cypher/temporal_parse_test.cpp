// Temporal text parsing: each accepted form reads to the right fields, each malformed text fails with its
// fixed message.

#include <gtest/gtest.h>

#include <string>

#include "cypher/temporal/temporal_format.h"
#include "cypher/temporal/temporal_parse.h"
#include "temporal_test_util.h"

namespace pelmanor {
namespace {

// The expected fields of a parsed date. The full year and the cycles are both listed, so a wrong
// split is caught even when the two parts still add up to the right year.
struct DateCase {
    const char* text;
    std::int64_t year;  // full year
    unsigned month;
    unsigned day;
    std::int64_t cycles;
};

TEST(TemporalParseDate, AcceptedForms) {
    // After outer white space is removed, the number of digits and the dashes select the form:
    // four characters are a year, six add a month, seven a day of the year, eight a month and day.
    // Day 060 of 2020 is 31 + 29, February 29. A week without a day means its Monday, so 2020-W01
    // is 2019-12-30. Large years split downward to a non-negative remainder: -999999999 is 1 -
    // 2500000 * 400.
    const DateCase cases[] = {
        {"2020", 2020, 1, 1, 0},
        {"-044", -44, 1, 1, 0},
        {"202003", 2020, 3, 1, 0},
        {"2020-03", 2020, 3, 1, 0},
        {"2020060", 2020, 2, 29, 0},
        {"2020-060", 2020, 2, 29, 0},
        {"20200229", 2020, 2, 29, 0},
        {"2020-02-29", 2020, 2, 29, 0},
        {"  2020-01-01 \t", 2020, 1, 1, 0},
        {"\xC2\xA0" "2020-01-01" "\xE3\x80\x80", 2020, 1, 1, 0},  // no-break and ideographic spaces
        {"+12020-01-01", 12020, 1, 1, 0},
        {"-0044-03-15", -44, 3, 15, 0},
        {"+2020-07", 2020, 7, 1, 0},
        {"+260000-01-01", 260000, 1, 1, 0},
        {"+260001-01-01", 1 + 650 * 400, 1, 1, 650},
        {"+1000000-06-01", 1000000, 6, 1, 2500},
        {"+999999999-12-31", 999999999, 12, 31, 2499999},
        {"-999999999-01-01", -999999999, 1, 1, -2500000},
        {"2020-W53-7", 2021, 1, 3, 0},
        {"2020W537", 2021, 1, 3, 0},
        {"2020W534", 2020, 12, 31, 0},
        {"2020-W01", 2019, 12, 30, 0},
        {"2020w01", 2019, 12, 30, 0},
        {"2020-W10-", 2020, 3, 2, 0},
        {"2015-W53-5", 2016, 1, 1, 0},
    };
    for (const auto& c : cases) {
        auto r = parse_date(c.text);
        // Stops before the result is dereferenced and shows the parser's message.
        ASSERT_TRUE(r) << c.text << ": " << error_of(r);
        EXPECT_EQ(r->full_year(), c.year) << c.text;
        EXPECT_EQ(r->date.month, c.month) << c.text;
        EXPECT_EQ(r->date.day, c.day) << c.text;
        EXPECT_EQ(r->cycles, c.cycles) << c.text;
    }
}

TEST(TemporalParseDate, LargeYearsKeepTheirRemainderInTheCalendarPart) {
    // 1000000 is an exact multiple of 400, so the remainder is 0 and not 400.
    auto r = parse_date("+1000000-06-01");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->date.year, 0);
    EXPECT_EQ(r->cycles, 2500);
    auto s = parse_date("+260001-01-01");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->date.year, 1);
}

// A text and the complete message it must fail with. Messages are compared word for word, so
// rewording one in the parser breaks these tables.
struct ErrorCase {
    const char* text;
    const char* message;
};

TEST(TemporalParseDate, Failures) {
    // The form is chosen by length and dashes before digits are checked: 2020-3 fits no form,
    // while 2020-x1 fits year and month and then fails on the month. Lengths are counted in bytes,
    // so the two-byte character after 2020- fills a month field, and with a 0 before it an ordinal
    // field. 2019 has no day 366, and 2021 has no week 53. Years stop at nine digits.
    const ErrorCase cases[] = {
        {"", "date string too short"},
        {"202", "date string too short"},
        {"  20 ", "date string too short"},
        {"2019-02-29", "invalid date"},
        {"2019-13-01", "invalid date"},
        {"2019-00-10", "invalid date"},
        {"2019-366", "invalid ordinal date"},
        {"2019000", "invalid ordinal date"},
        {"12020-01-01", "unrecognized date format: 12020-01-01"},
        {"20201", "unrecognized date format: 20201"},
        {"2020-3", "unrecognized date format: 2020-3"},
        {"20-0301", "unrecognized date format: 20-0301"},
        {"2020-01-01-01-01", "unrecognized date format: 2020-01-01-01-01"},
        {"+1000000000-01-01", "invalid date"},
        {"-1000000000-01-01", "invalid date"},
        {"+2020-02-30", "invalid date"},
        {"2021-W53-1", "invalid ISO week date"},
        {"2020-W00", "invalid ISO week date"},
        {"2020-W01-8", "dayOfWeek must be 1-7"},
        {"2020-W01-0", "dayOfWeek must be 1-7"},
        {"2020-W", "invalid week"},
        {"2020-Wx1", "invalid week"},
        {"2020-W01-x", "invalid day of week"},
        {"20x0-W01", "invalid year"},
        {"-W01-1", "invalid year"},
        {"x020", "invalid year"},
        {"2020-x1", "invalid month"},
        {"2020-01-x1", "invalid day"},
        {"2020-x01", "invalid ordinal"},
        {"2020-\xC3\xA9", "invalid month"},  // a multi-byte character in a digit field
        {"2020-0\xC3\xA9", "invalid ordinal"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(parse_date(c.text)), c.message) << "text: " << c.text;
    }
}

// A time text and the nanoseconds since midnight it must give.
struct TimeCase {
    const char* text;
    std::uint64_t nanos;
};

// Builds the expected nanoseconds and checks no ranges: hms(12, 30, 5) is 45005 seconds times
// 10^9.
constexpr std::uint64_t hms(std::uint64_t h, std::uint64_t m, std::uint64_t s, std::uint64_t ns = 0) {
    return h * 3'600'000'000'000 + m * 60'000'000'000 + s * 1'000'000'000 + ns;
}

TEST(TemporalParseTime, TimeOfDayForms) {
    // Each colon is optional on its own, so 12:3045 and 1230:45 are the same time. A fraction is
    // filled up to nine digits (.5 is 500000000), and further digits are cut off without rounding.
    // A trailing colon or dot adds nothing.
    const TimeCase cases[] = {
        {"12", hms(12, 0, 0)},
        {"1230", hms(12, 30, 0)},
        {"12:30", hms(12, 30, 0)},
        {"12:30:", hms(12, 30, 0)},
        {"12:30:05.5", hms(12, 30, 5, 500'000'000)},
        {"12:30:05.1234567891", hms(12, 30, 5, 123'456'789)},
        {"12:3045", hms(12, 30, 45)},
        {"1230:45", hms(12, 30, 45)},
        {"123045", hms(12, 30, 45)},
        {"00:00", 0},
        {"23:59:59.999999999", hms(23, 59, 59, 999'999'999)},
        {"12:30:05.", hms(12, 30, 5)},
    };
    for (const auto& c : cases) {
        auto r = parse_time_of_day(c.text);
        ASSERT_TRUE(r) << c.text << ": " << error_of(r);
        EXPECT_EQ(*r, c.nanos) << c.text;
    }
}

TEST(TemporalParseTime, TimeOfDayFailures) {
    // Hours are the first two bytes, so 9:30 fails on its hours because the colon lands in that
    // field. There is no hour 24 and no second 60. A field that holds digits but is out of range
    // has its own message, different from one that cannot be read.
    const ErrorCase cases[] = {
        {"", "time string too short"},
        {"1", "time string too short"},
        {"24:00", "hours must be 0-23"},
        {"12:60", "minutes must be 0-59"},
        {"23:59:60", "seconds must be 0-59"},
        {"9:30", "invalid hours"},
        {"12:3", "invalid time format"},
        {"12:", "invalid time format"},
        {"12:x0", "invalid minutes"},
        {"12:30:x", "invalid seconds"},
        {"12:30:.5", "invalid seconds"},
        {"12:30:05.5x", "invalid fractional seconds"},
        {"\xC3\xA9:00", "invalid hours"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(parse_time_of_day(c.text)), c.message) << "text: " << c.text;
    }
}

TEST(TemporalParseTime, OffsetsAreSplitOffTimes) {
    // The part after the sign is the offset: -5 * 3600 = -18000 seconds.
    auto t = parse_time_value("12:00:00-05:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->nanos, hms(12, 0, 0));
    EXPECT_EQ(t->offset_secs, -18000);
    auto z = parse_time_value("12:00Z");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->offset_secs, 0);
    // No offset in the text means 0, the same as Z, and outer white space is ignored.
    auto plain = parse_time_value(" 12:00 ");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->offset_secs, 0);
    // The colon may be missing in both parts: +0530 is 5 * 3600 + 30 * 60 = 19800.
    auto compact = parse_time_value("1200+0530");
    ASSERT_TRUE(compact);
    EXPECT_EQ(compact->offset_secs, 19800);
    // A local time does not split offsets off.
    EXPECT_FALSE(parse_local_time_value("12:00+01:00"));
    // Outer white space, tabs included, is removed for local times too.
    auto local = parse_local_time_value("\t12:00:01 ");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->nanos, hms(12, 0, 1));
}

TEST(TemporalParseTime, SplitTimeAndOffset) {
    struct Case {
        const char* text;
        const char* time;
        const char* offset;
    };
    // The split reports no errors. An ending that does not look like an offset stays with the time
    // and the offset comes back empty, so it is left to the time parser to reject the text. The
    // letter Z keeps the case it was written in.
    const Case cases[] = {
        {"", "", ""},
        {"12:00Z", "12:00", "Z"},
        {"12:00z", "12:00", "z"},
        {"12:00+01:00", "12:00", "+01:00"},
        {"12:00-05", "12:00", "-05"},
        {"-05:00", "-05:00", ""},  // a sign in first position is no offset
        {"12:00+", "12:00+", ""},
        {"12:00+01x", "12:00+01x", ""},
    };
    for (const auto& c : cases) {
        const TimeAndOffset parts = split_time_and_offset(c.text);
        EXPECT_EQ(parts.time, c.time) << c.text;
        EXPECT_EQ(parts.offset, c.offset) << c.text;
    }
}

TEST(TemporalParseDateTime, LocalAndZoned) {
    // The separator may be a small t.
    auto ldt = parse_local_datetime_value("2020-01-01t10:00:30");
    ASSERT_TRUE(ldt);
    EXPECT_EQ(ldt->date, (CivilDate{2020, 1, 1}));
    EXPECT_EQ(ldt->nanos, hms(10, 0, 30));
    // A date alone is accepted and means midnight. Far years work here because a local date-time
    // has cycles.
    auto midnight = parse_local_datetime_value("+1000000-06-01");
    ASSERT_TRUE(midnight);
    EXPECT_EQ(midnight->nanos, 0u);
    EXPECT_EQ(midnight->cycles, 2500);
    // The offset is not split off, so the text after 10:00 is read as seconds and the message
    // names that field.
    EXPECT_EQ(error_of(parse_local_datetime_value("2020-01-01T10:00+01:00")), "invalid seconds");

    auto paris = parse_datetime_value("2020-01-01T10:00:00+01:00[Europe/Paris]");
    ASSERT_TRUE(paris);
    EXPECT_EQ(paris->offset_secs, 3600);
    EXPECT_EQ(paris->tz_name, std::optional<std::string>("Europe/Paris"));
    // The offset given wins over the zone and the zone name is kept as written.
    auto unchecked = parse_datetime_value("2020-01-01T10:00+05:00[Not/AZone]");
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(unchecked->offset_secs, 18000);
    EXPECT_EQ(unchecked->tz_name, std::optional<std::string>("Not/AZone"));
    // Years just past 260,000 that arithmetic can reach are read back as calendar years.
    auto edge = parse_datetime_value("+262142-12-31T23:00Z");
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->date, (CivilDate{262142, 12, 31}));
    // With neither offset nor zone the value is UTC, and the zone name is absent rather than
    // empty.
    auto utc = parse_datetime_value("2020-01-01T10:00");
    ASSERT_TRUE(utc);
    EXPECT_EQ(utc->offset_secs, 0);
    EXPECT_FALSE(utc->tz_name);
    // The zone is looked up because no offset is given: Berlin is at +02:00 in July, 7200 seconds.
    // Text after the closing bracket is ignored.
    auto resolved = parse_datetime_value("2020-07-01T10:00[Europe/Berlin]trailing");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->offset_secs, 7200);
    auto etc = parse_datetime_value("2020-07-01T10:00[Etc/UTC]");
    ASSERT_TRUE(etc);
    EXPECT_EQ(etc->tz_name, std::optional<std::string>("Etc/UTC"));
    // Empty brackets give a name that is present but empty, which differs from no name. The Z
    // supplies the offset, so no zone has to be found.
    auto empty_zone = parse_datetime_value("2020-07-01T10:00Z[]");
    ASSERT_TRUE(empty_zone);
    EXPECT_EQ(empty_zone->tz_name, std::optional<std::string>(""));
}

TEST(TemporalParseDateTime, Failures) {
    // The separator must come before the bracket. Year 300000 is valid for a date but too large
    // for a date-time, which has no cycles. Zone names match by exact case. The two Berlin times
    // cannot be resolved: 02:30 is skipped when the clocks go forward in March and happens twice
    // when they go back in October.
    const ErrorCase cases[] = {
        {"2020-01-01", "datetime requires 'T' separator"},
        {"2020-01-01[Etc/UTC]T10:00", "datetime requires 'T' separator"},
        {"2020-01-01T10:00[UTC", "unclosed bracket"},
        {"+300000-01-01T00:00", "datetime year out of supported range"},
        {"2020-02-30T00:00", "invalid date"},
        {"2020-01-01T25:00", "hours must be 0-23"},
        {"2020-01-01T10:00[Mars/Base]", "unknown timezone: Mars/Base"},
        {"2020-01-01T10:00[europe/berlin]", "unknown timezone: europe/berlin"},
        {"2021-03-28T02:30[Europe/Berlin]", "ambiguous or invalid datetime in timezone"},
        {"2021-10-31T02:30[Europe/Berlin]", "ambiguous or invalid datetime in timezone"},
        {"2020-01-01T10:00+5", "invalid offset format"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(parse_datetime_value(c.text)), c.message) << "text: " << c.text;
    }
}

// The four stored parts of a duration. Seconds and nanoseconds share a sign, so -1.5 seconds are
// -1 and -500000000.
struct DurationCase {
    const char* text;
    std::int64_t months;
    std::int64_t days;
    std::int64_t seconds;
    std::int32_t nanos;
};

TEST(TemporalParseDuration, Forms) {
    // Fractions of calendar units move down to days and seconds. Half an average Gregorian month
    // of 2629746 seconds is 1314873 seconds, or 15 days and 18873 seconds, and 1.5 weeks are 10
    // days and 43200 seconds. Whole hours never become days. Repeated units add up, and a unit on
    // the wrong side of the T or a number without a unit is ignored. In the date-like form,
    // 2020-01 is 2020 * 12 + 1 = 24241 months.
    const DurationCase cases[] = {
        {"P1Y2M3DT4H5M6S", 14, 3, 14706, 0},
        {"PT0.5S", 0, 0, 0, 500'000'000},
        {"P0.5M", 0, 15, 18873, 0},
        {"P1.5W", 0, 10, 43200, 0},
        {"PT-1.5S", 0, 0, -1, -500'000'000},
        {"P1D1D", 0, 2, 0, 0},
        {"P5", 0, 0, 0, 0},
        {"P", 0, 0, 0, 0},
        {"PT", 0, 0, 0, 0},
        {"P1H", 0, 0, 0, 0},
        {"PT1D", 0, 0, 0, 0},
        {"p1d", 0, 1, 0, 0},
        {"pt1h30m", 0, 0, 5400, 0},
        {"P2020-01-02T03:04:05.5", 24241, 2, 11045, 500'000'000},
        {"P0001-02", 14, 0, 0, 0},
        {"P1-0-0T-1:0:0", 12, 0, -3600, 0},
        {"P-1Y-2M", -14, 0, 0, 0},
        {"PT36H", 0, 0, 129600, 0},
        {"PT1.000000001S", 0, 0, 1, 1},
        {"PT0.29S", 0, 0, 0, 290'000'000},
        {"PT-0.5S", 0, 0, 0, -500'000'000},
        {" P1D ", 0, 1, 0, 0},
        {"P1E1D", 0, 10, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = parse_duration_value(c.text);
        ASSERT_TRUE(r) << c.text << ": " << error_of(r);
        // Prints the parsed value as ISO text, so a mismatch can be read without decoding the
        // fields.
        EXPECT_EQ(*r, (CypherDuration{c.months, c.days, c.seconds, c.nanos})) << c.text << " gives "
                                                                             << fmt_duration_iso(*r);
    }
}

TEST(TemporalParseDuration, Failures) {
    // Messages name the unit in the singular for amounts with a letter and in the plural for the
    // date-like form. An amount that cannot be read as a number reports its unit, and this
    // includes a year count too long for 64 bits. One that can be read but whose total is too
    // large reports long overflow: 768614336404564651 * 12 is just above INT64_MAX.
    const ErrorCase cases[] = {
        {"1D", "duration must start with 'P'"},
        {"", "duration must start with 'P'"},
        {"PXD", "invalid duration day"},
        {"PY", "invalid duration year"},
        {"P1.2.3M", "invalid duration month"},
        {"PxW", "invalid duration week"},
        {"PTxH", "invalid duration hour"},
        {"PT1xM", "invalid duration minute"},
        {"PT-S", "invalid duration second"},
        {"PT1e3S", "invalid duration second"},
        {"P2020-xx-01", "invalid duration months"},
        {"P2020-01-xx", "invalid duration days"},
        {"P2020-01-01Tx", "invalid duration hours"},
        {"P2020-01-01T1:x", "invalid duration minutes"},
        {"P2020-01-01T1:2:x", "invalid duration seconds"},
        {"P2020-01-01T1:2:3.x", "invalid fractional seconds"},
        {"P99999999999999999999-01", "invalid duration years"},
        {"P768614336404564651-0", "long overflow"},  // years * 12 beyond 64 bits
        {"PT99999999999999999H", "long overflow"},  // seconds beyond 64 bits
        {"PT9999999999999999999999999999H", "invalid duration hour"},  // beyond 128 bits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(parse_duration_value(c.text)), c.message) << "text: " << c.text;
    }
}

TEST(TemporalParseDuration, WrittenAmountsReadBackExactly) {
    // Through a float these would lose a nanosecond or the low bits of the day count.
    auto seconds = parse_duration_value("PT16.657807258S");
    ASSERT_TRUE(seconds);
    EXPECT_EQ(*seconds, (CypherDuration{0, 0, 16, 657'807'258}));
    // This is 2^60 + 1. A double has 53 significant bits and would round it to 2^60.
    auto days = parse_duration_value("P1152921504606846977D");
    ASSERT_TRUE(days);
    EXPECT_EQ(days->days, 1152921504606846977);
    // 768614336404564650 * 12 + 7 is exactly INT64_MAX, so the largest month count must be read
    // without a false overflow.
    auto years = parse_duration_value("P768614336404564650Y7M");
    ASSERT_TRUE(years);
    EXPECT_EQ(years->months, 768614336404564650LL * 12 + 7);
    // Fractions are allowed in more than one part: 1.5 hours are 5400 seconds and 0.25 minutes are
    // 15.
    auto hours = parse_duration_value("PT1.5H0.25M");
    ASSERT_TRUE(hours);
    EXPECT_EQ(hours->seconds, 5415);
}

TEST(TemporalParseDuration, FloatAmountsSaturateInsteadOfOverflowing) {
    // Infinite amounts saturate; their lost fractions become 0 rather than garbage.
    auto inf = parse_duration_value("PinfD");
    ASSERT_TRUE(inf);
    EXPECT_EQ(inf->days, INT64_MAX);
    // An amount that is not a number counts as zero in all four parts.
    auto nan = parse_duration_value("PnanM");
    ASSERT_TRUE(nan);
    EXPECT_EQ(*nan, CypherDuration{});
    // The first amount already fills the day count to INT64_MAX, so adding one more day is
    // reported and does not wrap around.
    EXPECT_EQ(error_of(parse_duration_value("PinfD1D")), "long overflow");
}

TEST(TemporalParseDuration, ComponentHelper) {
    __int128 sum = 0;
    // The helper multiplies the amount by the unit size and adds the product to the sum: 2 * 1000
    // - 0.5 * 1000 = 1500.
    EXPECT_TRUE(add_duration_component("2", 1000, sum));
    EXPECT_TRUE(add_duration_component("-0.5", 1000, sum));
    EXPECT_EQ(static_cast<std::int64_t>(sum), 1500);
    EXPECT_FALSE(add_duration_component("", 1000, sum));
    EXPECT_FALSE(add_duration_component("+", 1000, sum));
    EXPECT_FALSE(add_duration_component("1x", 1000, sum));
    // The three rejected texts must leave the sum as it was, so a failed amount never adds a
    // partial value.
    EXPECT_EQ(static_cast<std::int64_t>(sum), 1500);
}

}  // namespace
}  // namespace pelmanor
