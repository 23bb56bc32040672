// Temporal arithmetic: durations added to and subtracted from every kind, month clamping, day carries,
// the cycle form beyond the calendar range, durations multiplied and divided.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cypher/temporal/calendar.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_format.h"
#include "cypher/temporal/temporal_parse.h"
#include "temporal_test_util.h"

namespace pelmanor {
namespace {

// Reports unparsable text as a non-fatal failure and then returns a zero duration, so a bad
// literal inside a case table fails the test while the remaining cases still run.
CypherDuration dur(const char* text) {
    auto d = parse_duration_value(text);
    EXPECT_TRUE(d) << text;
    return d.value_or(CypherDuration{});
}

// Goes through negate_duration instead of parsing a minus sign, so the subtraction cases exercise
// negation together with addition. A text that cannot be parsed is reported by dur, and the
// negated zero duration is used.
CypherDuration neg(const char* text) {
    auto d = negate_duration(dur(text));
    EXPECT_TRUE(d) << text;
    return d.value_or(CypherDuration{});
}

// Folds success and failure into one string, so a single table can hold both outcomes. The parsed
// date is dereferenced unchecked, so every date passed in must be valid text.
std::string date_plus(const char* date, const CypherDuration& d) {
    auto r = add_duration(*parse_date(date), d);
    return r ? fmt_date(*r) : "error: " + r.error().message();
}

// Covers clamping to the last day of a month, then whole days, then the range limits. Only whole
// days of the clock part move a date, cut toward zero: PT36H adds one day and drops 12 hours, and
// its negation goes back one day, to 2019-12-31, not two. For P1M1D, 2020-01-31 first clamps to
// 2020-02-29 and then steps to 2020-03-01; adding the day first would give another date.
TEST(TemporalArith, DatePlusDuration) {
    struct Case {
        const char* date;
        CypherDuration d;
        const char* expected;
    };
    const Case cases[] = {
        {"2020-01-31", dur("P1M"), "2020-02-29"},
        {"2021-01-31", dur("P1M"), "2021-02-28"},
        {"2020-03-31", neg("P1M"), "2020-02-29"},
        {"2020-02-29", dur("P1Y"), "2021-02-28"},
        {"2024-02-29", dur("P4Y"), "2028-02-29"},
        {"2020-01-01", dur("PT36H"), "2020-01-02"},
        {"2020-01-01", neg("PT36H"), "2019-12-31"},
        {"2020-01-01", dur("PT23H59M"), "2020-01-01"},
        {"2020-01-31", dur("P1M1D"), "2020-03-01"},  // months first, then days
        {"-0001-12-31", dur("P1D"), "0000-01-01"},
        {"0000-03-01", neg("P1D"), "0000-02-29"},  // year 0 is a leap year
        {"-0100-02-28", dur("P1D"), "-0100-03-01"},  // -100 is not
        {"-0044-03-15", dur("P2064Y"), "2020-03-15"},
        {"+262142-12-01", dur("P1M"), "+262143-01-01"},
        {"+262142-12-31", dur("P1D"), "+262143-01-01"},
        {"+999999999-12-31", neg("P1D"), "+999999999-12-30"},
        {"+999999999-12-31", dur("P1D"), "error: date overflow adding days"},
        {"-999999999-01-01", neg("P1D"), "error: date overflow adding days"},
        {"+999999999-12-01", dur("P1M"), "error: date overflow adding months"},
        {"2020-01-01", CypherDuration{INT64_MAX, 0, 0, 0}, "error: date overflow adding months"},
        {"2020-01-01", CypherDuration{0, INT64_MAX, 0, 0}, "error: date overflow adding days"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(date_plus(c.date, c.d), c.expected) << c.date << " + " << fmt_duration_iso(c.d);
    }
}

// A date past the edge is held as a year plus a count of 400-year cycles. Crossing the edge must
// bring the cycles in, and crossing back must clear them, so that a date inside the range has one
// form whichever way it was reached.
TEST(TemporalArith, CyclesComeAndGoAtTheCalendarEdge) {
    auto beyond = add_duration(*parse_date("+262142-12-31"), dur("P1D"));
    ASSERT_TRUE(beyond);
    EXPECT_NE(beyond->cycles, 0);
    // The year a reader sees combines both parts, so it is checked apart from how they are split.
    EXPECT_EQ(beyond->full_year(), 262143);
    auto back = add_duration(*beyond, neg("P1D"));
    ASSERT_TRUE(back);
    // Without this return to zero, the date would print correctly yet differ field by field from
    // the same date parsed from text.
    EXPECT_EQ(back->cycles, 0);
    EXPECT_EQ(back->date, (CivilDate{262142, 12, 31}));
    // Month addition past the edge splits the year the way dates read from text do.
    auto month = add_months_to_date(CivilDate{262142, 12, 1}, 0, 1);
    ASSERT_TRUE(month);
    // 655 cycles of 400 years are 262000, and 262000 + 143 gives year 262143.
    EXPECT_EQ(month->date.year, 143);
    EXPECT_EQ(month->cycles, 655);
    // Far out, days still land on the right weekday-consistent day number.
    auto far = *parse_date("+1000000-06-01");
    auto next = add_duration(far, dur("P1D"));
    ASSERT_TRUE(next);
    EXPECT_EQ(fmt_date(*next), "+1000000-06-02");
    // Compares day numbers as well as text, since a wrong split of year and cycles could shift the
    // day count while the printed date still looked right.
    EXPECT_EQ(epoch_day(next->date, next->cycles), epoch_day(far.date, far.cycles) + 1);
}

TEST(TemporalArith, TimesWrapAroundMidnight) {
    // The result is formatted directly, with no error branch: adding to a time of day wraps and
    // has no overflow to report.
    auto at = [](const char* t, const CypherDuration& d) { return fmt_local_time(add_duration(*parse_local_time_value(t), d)); };
    EXPECT_EQ(at("23:00", dur("PT2H")), "01:00");
    EXPECT_EQ(at("01:00", neg("PT2H")), "23:00");
    // Days and months have no effect on a time of day; only the clock part counts.
    EXPECT_EQ(at("10:00", dur("P1D")), "10:00");
    EXPECT_EQ(at("10:00", dur("P1M")), "10:00");
    EXPECT_EQ(at("00:00", neg("PT0.000000001S")), "23:59:59.999999999");
    // 240 hours are ten full turns of the clock, which leaves just the 30 minutes.
    EXPECT_EQ(at("12:00", dur("PT240H30M")), "12:30");
    auto zoned = add_duration(*parse_time_value("23:30+05:00"), dur("PT1H"));
    // The wrap happens on the local clock and the offset is kept as it was.
    EXPECT_EQ(fmt_time(zoned), "00:30+05:00");
}

// Unlike a plain time, a local datetime passes the hours beyond midnight on to its date, so it can
// fail where a time cannot.
TEST(TemporalArith, LocalDateTimeCarriesDays) {
    auto at = [](const char* t, const CypherDuration& d) {
        auto r = add_duration(*parse_local_datetime_value(t), d);
        return r ? fmt_local_datetime(*r) : "error: " + r.error().message();
    };
    EXPECT_EQ(at("2020-01-01T23:00", dur("PT2H")), "2020-01-02T01:00");
    EXPECT_EQ(at("2020-01-01T01:00", neg("PT2H")), "2019-12-31T23:00");
    // The month clamps to 2020-02-29T12:00, the day leads to 2020-03-01T12:00, and the 12 hours
    // then reach midnight of the next day.
    EXPECT_EQ(at("2020-01-31T12:00", dur("P1M1DT12H")), "2020-03-02T00:00");
    EXPECT_EQ(at("2020-02-29T00:00", neg("P1Y")), "2019-02-28T00:00");
    // The duration holds no days at all; the overflow comes from the hour carried past midnight on
    // the last supported date.
    EXPECT_EQ(at("+999999999-12-31T23:00", dur("PT1H")), "error: date overflow adding days");
}

// Expected texts include the offset because the wall clock alone is ambiguous: one and two hours
// after 01:30 on 2021-10-31 in Berlin both read 02:30, first at +02:00 and then at +01:00. The
// range is also narrower than for plain dates: a datetime fails on leaving year 262142, where a
// date goes on with cycles. Going below the range by months has its own message, "subtracting
// months".
TEST(TemporalArith, DateTimeFollowsItsZoneAcrossClockChanges) {
    struct Case {
        const char* start;
        CypherDuration d;
        const char* expected;
    };
    // The months and days move the local date (a skipped local time lands after the gap, a repeated one
    // keeps the offset it had), the exact part moves the instant, and a zone name shows its offset at the
    // result. Expected instants and offsets agree with Python's zoneinfo.
    const Case cases[] = {
        {"2021-03-27T12:00+01:00[Europe/Paris]", dur("P1D"), "2021-03-28T12:00+02:00[Europe/Paris]"},
        {"2021-03-28T01:30[Europe/Berlin]", dur("PT1H"), "2021-03-28T03:30+02:00[Europe/Berlin]"},
        {"2021-03-28T01:30[Europe/Berlin]", dur("PT2H"), "2021-03-28T04:30+02:00[Europe/Berlin]"},
        {"2021-03-28T04:30[Europe/Berlin]", neg("PT2H"), "2021-03-28T01:30+01:00[Europe/Berlin]"},
        {"2021-10-31T01:30[Europe/Berlin]", dur("PT1H"), "2021-10-31T02:30+02:00[Europe/Berlin]"},
        {"2021-10-31T01:30[Europe/Berlin]", dur("PT2H"), "2021-10-31T02:30+01:00[Europe/Berlin]"},
        {"2021-10-31T03:30[Europe/Berlin]", neg("PT1H"), "2021-10-31T02:30+01:00[Europe/Berlin]"},
        {"2021-10-31T03:30[Europe/Berlin]", neg("PT2H"), "2021-10-31T02:30+02:00[Europe/Berlin]"},
        {"2021-03-27T02:30[Europe/Berlin]", dur("P1D"), "2021-03-28T03:30+02:00[Europe/Berlin]"},
        {"2021-02-28T02:30[Europe/Berlin]", dur("P1M"), "2021-03-28T03:30+02:00[Europe/Berlin]"},
        {"2021-03-27T01:30[Europe/Berlin]", dur("P1DT1H"), "2021-03-28T03:30+02:00[Europe/Berlin]"},
        {"2021-10-30T02:30[Europe/Berlin]", dur("P1D"), "2021-10-31T02:30+02:00[Europe/Berlin]"},
        {"2021-11-01T02:30[Europe/Berlin]", neg("P1D"), "2021-10-31T02:30+01:00[Europe/Berlin]"},
        {"2021-10-03T01:30[Australia/Sydney]", dur("PT1H"), "2021-10-03T03:30+11:00[Australia/Sydney]"},
        // Beyond the database's listed transitions the zone's recurring rule decides.
        {"2400-03-26T01:30[Europe/Berlin]", dur("PT2H"), "2400-03-26T04:30+02:00[Europe/Berlin]"},
        {"2400-10-29T01:30[Europe/Berlin]", dur("PT2H"), "2400-10-29T02:30+01:00[Europe/Berlin]"},
        // Fixed offsets stay.
        {"2021-03-28T01:30+01:00", dur("PT2H"), "2021-03-28T03:30+01:00"},
        {"2020-01-31T23:30Z", dur("P1MT1H"), "2020-03-01T00:30Z"},
        {"2020-03-31T00:00-05:00", neg("P1M"), "2020-02-29T00:00-05:00"},
        {"+262142-12-31T23:00Z", dur("PT1H"), "error: date overflow adding days"},
        {"+262142-12-01T00:00Z", dur("P1M"), "error: date overflow adding months"},
        {"-262143-01-01T00:00Z", neg("P1M"), "error: date overflow subtracting months"},
        {"2020-01-01T00:00Z", CypherDuration{0, std::int64_t{1} << 31, 0, 0}, "error: date overflow adding days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // The start text is dereferenced unchecked and must parse. Where it names a zone without
        // an offset, the parser supplies the offset, so each case also depends on parsing.
        auto r = add_duration(*parse_datetime_value(c.start), c.d);
        EXPECT_EQ(r ? fmt_datetime(*r) : "error: " + r.error().message(), c.expected);
    }
}

// Months, days and seconds are added separately and never converted into each other; only
// nanoseconds carry into seconds.
TEST(TemporalArith, DurationSumsAndNegation) {
    auto diff = add_duration(dur("PT1S"), neg("PT1.5S"));
    ASSERT_TRUE(diff);
    // Seconds and nanoseconds may both be negative, so half a second below zero stays 0 s and
    // -500000000 ns, with no borrow to -1 s and +500000000 ns.
    EXPECT_EQ(*diff, (CypherDuration{0, 0, 0, -500'000'000}));
    auto sum = add_duration(dur("P1Y2DT0.7S"), dur("P-2M1DT0.6S"));
    ASSERT_TRUE(sum);
    // 12 - 2 months give 10, 2 + 1 days give 3, and 0.7 s + 0.6 s carry into 1 s and 300000000 ns.
    EXPECT_EQ(*sum, (CypherDuration{10, 3, 1, 300'000'000}));
    EXPECT_EQ(error_of(add_duration(CypherDuration{INT64_MAX, 0, 0, 0}, dur("P1M"))), "long overflow");
    EXPECT_EQ(error_of(add_duration(CypherDuration{0, 0, INT64_MAX, 999'999'999}, dur("PT1S"))), "long overflow");
    // INT64_MIN has no positive counterpart in 64 bits, so negating it must be an error in
    // whichever field it stands.
    EXPECT_EQ(error_of(negate_duration(CypherDuration{INT64_MIN, 0, 0, 0})), "long overflow");
    EXPECT_EQ(error_of(negate_duration(CypherDuration{0, 0, INT64_MIN, 0})), "long overflow");
    auto n = negate_duration(CypherDuration{1, -2, 3, 4});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, (CypherDuration{-1, 2, -3, -4}));
}

// Fractions flow downward from months to days to seconds to nanoseconds, and both helpers turn a
// failure into text so that it compares like a result.
TEST(TemporalArith, MultiplyAndDivide) {
    auto times = [](const CypherDuration& d, double f) {
        auto r = duration_multiply(d, f);
        return r ? fmt_duration_iso(*r) : "error: " + r.error().message();
    };
    auto over = [](const CypherDuration& d, double f) {
        auto r = duration_divide(d, f);
        return r ? fmt_duration_iso(*r) : "error: " + r.error().message();
    };
    EXPECT_EQ(times(dur("P1M"), 1.5), "P1M15DT5H14M33S");
    auto m = duration_multiply(dur("P1M"), 1.5);
    ASSERT_TRUE(m);
    // An average Gregorian month has 2629746 seconds, so half of one is 1314873: 15 days of 86400
    // seconds, with 18873 left over. Those are the 5H14M33S in the text above.
    EXPECT_EQ(*m, (CypherDuration{1, 15, 18873, 0}));
    EXPECT_EQ(times(dur("P1Y"), 2.0), "P2Y");
    EXPECT_EQ(times(dur("P1D"), -0.5), "PT-12H");
    EXPECT_EQ(times(dur("PT1S"), std::nan("")), "PT0S");
    EXPECT_EQ(over(dur("PT1S"), 3.0), "PT0.333333333S");
    EXPECT_EQ(over(dur("P1D"), 0.0), "error: division by zero");
    // Negative zero compares equal to zero and is refused like it, whereas dividing by NaN gives a
    // zero duration.
    EXPECT_EQ(over(dur("P1D"), -0.0), "error: division by zero");
    EXPECT_EQ(over(dur("P1D"), std::nan("")), "PT0S");
    // Seconds too large for 64 bits are an error, in contrast to the months below.
    EXPECT_EQ(times(dur("PT1S"), 1e30), "error: long overflow");
    // Months saturate rather than wrap.
    auto big = duration_multiply(dur("P1M"), 1e300);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->months, INT64_MAX);
}

// Pins the exact wording, which other tests here compare as whole strings, and the category that
// long overflow is reported under.
TEST(TemporalArith, ErrorTexts) {
    EXPECT_EQ(err_cannot_add_duration("INTEGER").message(), "cannot add duration to INTEGER");
    EXPECT_EQ(err_cannot_exponentiate("STRING").message(), "cannot exponentiate STRING");
    EXPECT_EQ(err_cannot_exponentiate_by("STRING").message(), "cannot exponentiate by STRING");
    EXPECT_EQ(err_integer_division_overflow().message(), "integer division overflow");
    EXPECT_EQ(err_integer_modulo_overflow().message(), "integer modulo overflow");
    EXPECT_EQ(err_long_overflow().category(), CypherErrorCategory::Type);
}

}  // namespace
}  // namespace pelmanor
