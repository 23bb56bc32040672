// Components of temporal values by name, for every kind.

#include <gtest/gtest.h>

#include <string>

#include "cypher/temporal/temporal_components.h"
#include "cypher/temporal/temporal_parse.h"

namespace pelmanor {
namespace {

// The component as text: its integer, its string in quotes, "absent" or "error: ...".
template <typename T>
std::string component(const T& value, std::string_view name) {
    // The result has two layers: the outer one holds an error, such as an overflow, and the inner
    // one is empty when the value has no component of that name.
    auto r = component_of(value, name);
    if (!r) return "error: " + r.error().message();
    if (!*r) return "absent";
    if (const auto* i = std::get_if<std::int64_t>(&**r)) return std::to_string(*i);
    // The string is taken without a check, so a component type other than integer or string would
    // throw here.
    return "\"" + std::get<std::string>(**r) + "\"";
}

// Expected texts are in the form component returns, so a string component needs its own quotes
// inside the literal. The pointers are not owned and must stay valid until the check has run.
struct Case {
    const char* name;
    const char* expected;
};

template <typename T>
void expect_components(const T& value, std::initializer_list<Case> cases, const char* label) {
    // A mismatch does not end the loop, and its message names the value and component, such as
    // "2020-12-31.week".
    for (const auto& c : cases) EXPECT_EQ(component(value, c.name), c.expected) << label << "." << c.name;
}

TEST(TemporalComponents, DateComponents) {
    // 2020 is a leap year, so its last day is number 366, and the fourth quarter has 31 + 30 + 31
    // = 92 days. Names match by exact case, so "dayofweek" and "Year" are absent, as is "hour" on
    // a date.
    expect_components(*parse_date("2020-12-31"),
                      {{"year", "2020"},
                       {"quarter", "4"},
                       {"month", "12"},
                       {"week", "53"},
                       {"weekYear", "2020"},
                       {"day", "31"},
                       {"ordinalDay", "366"},
                       {"dayOfWeek", "4"},
                       {"weekDay", "4"},
                       {"dayOfQuarter", "92"},
                       {"dayofweek", "absent"},
                       {"Year", "absent"},
                       {"hour", "absent"}},
                      "2020-12-31");
    // This Sunday still belongs to the week that began on Monday 28 December, so both week and
    // weekYear point back to 2020.
    expect_components(*parse_date("2021-01-03"), {{"week", "53"}, {"weekYear", "2020"}, {"dayOfWeek", "7"}}, "2021-01-03");
    // The opposite case: this Monday opens the week whose Thursday is 2 January 2020, so weekYear
    // runs ahead of year.
    expect_components(*parse_date("2019-12-30"), {{"week", "1"}, {"weekYear", "2020"}, {"year", "2019"}}, "2019-12-30");
    // In a leap year the first quarter has 31 + 29 + 31 = 91 days; the next day starts again at 1.
    expect_components(*parse_date("2020-03-31"), {{"dayOfQuarter", "91"}}, "2020-03-31");
    expect_components(*parse_date("2020-04-01"), {{"dayOfQuarter", "1"}, {"quarter", "2"}}, "2020-04-01");
    // A far year keeps the calendar facts of the year with the same remainder modulo 400.
    const CypherDate far = *parse_date("+1000000-06-01");
    // Both years are multiples of 400, and 400 years are a whole number of weeks, so weekdays and
    // week numbers agree. Only weekYear differs, which is why it is left out of the loop and
    // checked on its own.
    const CypherDate near = *parse_date("2000-06-01");
    expect_components(far, {{"year", "1000000"}, {"month", "6"}, {"day", "1"}}, "+1000000-06-01");
    for (const char* name : {"week", "dayOfWeek", "ordinalDay", "dayOfQuarter"}) {
        EXPECT_EQ(component(far, name), component(near, name)) << name;
    }
    EXPECT_EQ(component(far, "weekYear"), "1000000");
    // Year -44 is divisible by 4 and counts as a leap year, so 15 March is day 31 + 29 + 15 = 75.
    expect_components(*parse_date("-0044-03-15"), {{"year", "-44"}, {"ordinalDay", "75"}}, "-0044-03-15");
}

TEST(TemporalComponents, TimeComponents) {
    // The parts below a second are cumulative: microsecond is 789123, all six digits, and not just
    // the last three.
    expect_components(*parse_local_time_value("12:34:56.789123456"),
                      {{"hour", "12"},
                       {"minute", "34"},
                       {"second", "56"},
                       {"millisecond", "789"},
                       {"microsecond", "789123"},
                       {"nanosecond", "789123456"},
                       {"Hour", "absent"},
                       {"offset", "absent"}},
                      "localtime");
    // Omitted seconds read as zero, which is distinct from "absent".
    expect_components(*parse_local_time_value("00:00"),
                      {{"hour", "0"}, {"minute", "0"}, {"second", "0"}, {"millisecond", "0"}, {"microsecond", "0"},
                       {"nanosecond", "0"}},
                      "midnight");
    // The second field is the offset in seconds: -5400 / 60 = -90 minutes, or -01:30. The hour is
    // the local one and is not shifted by the offset.
    expect_components(CypherTime{0, -5400},
                      {{"offset", "\"-01:30\""}, {"timezone", "\"-01:30\""}, {"offsetMinutes", "-90"},
                       {"offsetSeconds", "-5400"}, {"hour", "0"}},
                      "time -01:30");
    // Half a minute truncates to 0 offsetMinutes, while the offset text gains a seconds part to
    // keep it.
    expect_components(CypherTime{0, -30}, {{"offset", "\"-00:00:30\""}, {"offsetMinutes", "0"}}, "time -30s");
    expect_components(CypherTime{0, 0}, {{"offset", "\"Z\""}}, "time Z");
}

TEST(TemporalComponents, DateTimeComponents) {
    // The hour stays local at 12, whereas the epoch values count from the UTC instant, 11:00:00.5.
    // The plural "years" names a duration component, so it is absent here.
    expect_components(*parse_datetime_value("2020-06-01T12:00:00.5+01:00"),
                      {{"year", "2020"},
                       {"hour", "12"},
                       {"millisecond", "500"},
                       {"offset", "\"+01:00\""},
                       {"timezone", "\"+01:00\""},
                       {"offsetMinutes", "60"},
                       {"offsetSeconds", "3600"},
                       {"epochMillis", "1591009200500"},
                       {"epochSeconds", "1591009200"},
                       {"years", "absent"}},
                      "datetime");
    // With a named zone, timezone gives the name and offset the value in force on that date. Noon
    // at +02:00 is 10:00 UTC, 3600 seconds before the instant in the previous check.
    expect_components(*parse_datetime_value("2020-06-01T12:00[Europe/Berlin]"),
                      {{"timezone", "\"Europe/Berlin\""}, {"offset", "\"+02:00\""}, {"epochSeconds", "1591005600"}},
                      "zoned");
    // Before 1970 the epoch values truncate toward zero.
    expect_components(*parse_datetime_value("1969-12-31T23:59:59.9985Z"),
                      {{"epochMillis", "-1"}, {"epochSeconds", "0"}}, "pre-epoch");
}

// With no offset, the epoch values count as if the local time were UTC. A component that overflows
// does not spoil the others: the far date has no epochMillis, yet its year is still readable.
TEST(TemporalComponents, LocalDateTimeComponents) {
    expect_components(*parse_local_datetime_value("1970-01-01T00:00:01.5"),
                      {{"epochMillis", "1500"}, {"epochSeconds", "1"}, {"day", "1"}, {"second", "1"},
                       {"offset", "absent"}},
                      "localdatetime");
    // The epoch milliseconds of the furthest years do not fit in 64 bits.
    expect_components(*parse_local_datetime_value("+999999999-12-31T00:00"),
                      {{"epochMillis", "error: long overflow"}, {"year", "999999999"}}, "far localdatetime");
}

TEST(TemporalComponents, DurationComponents) {
    // The fields are months, days, seconds and nanoseconds, and no group carries into another, so
    // 10 days give 0 hours. From 14 months come 14 / 12 = 1 year with 2 months left, and 14 / 3 =
    // 4 quarters with 2 months left.
    expect_components(CypherDuration{14, 10, 0, 0},
                      {{"years", "1"}, {"quarters", "4"}, {"months", "14"}, {"monthsOfYear", "2"},
                       {"quartersOfYear", "0"}, {"monthsOfQuarter", "2"}, {"weeks", "1"}, {"days", "10"},
                       {"daysOfWeek", "3"}, {"hours", "0"}, {"year", "absent"}},
                      "P1Y2M10D");
    // Whole minutes round down, so -90 seconds are -2 minutes with 30 seconds left: -2 * 60 + 30 =
    // -90.
    expect_components(CypherDuration{0, 0, -90, 0},
                      {{"seconds", "-90"}, {"minutes", "-2"}, {"hours", "-1"}, {"secondsOfMinute", "30"},
                       {"minutesOfHour", "59"}},
                      "PT-1M-30S");
    // Whole seconds also round down once the nanoseconds are counted in: -1.5 seconds are -2 with
    // 500000000 nanoseconds left. The milliseconds total is exact at -1500.
    expect_components(CypherDuration{0, 0, -1, -500'000'000},
                      {{"seconds", "-2"}, {"milliseconds", "-1500"}, {"secondsOfMinute", "59"},
                       {"nanosecondsOfSecond", "500000000"}, {"millisecondsOfSecond", "500"},
                       {"microsecondsOfSecond", "500000"}, {"nanoseconds", "-1500000000"}},
                      "PT-1.5S");
    // Years and weeks truncate toward zero here, while the remainders are never negative: -14
    // months give -1 year and 10 months of the year, and -10 days give -1 week and 4 days. Such a
    // pair therefore does not add back up to the original.
    expect_components(CypherDuration{-14, -10, 0, 0},
                      {{"years", "-1"}, {"monthsOfYear", "10"}, {"quartersOfYear", "3"}, {"daysOfWeek", "4"},
                       {"weeks", "-1"}},
                      "negative calendar parts");
    // Only the conversion to nanoseconds overflows; the seconds are returned as stored. The
    // temporary string behind c_str() lives until the end of this whole call, so the pointer is
    // valid while the cases are checked.
    expect_components(CypherDuration{0, 0, INT64_MAX, 0},
                      {{"nanoseconds", "error: long overflow"}, {"seconds", std::to_string(INT64_MAX).c_str()}},
                      "huge");
}

}  // namespace
}  // namespace pelmanor
