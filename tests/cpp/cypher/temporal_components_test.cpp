// The component readers of dates, local times and times by name.

#include <gtest/gtest.h>

#include <string>

#include "cypher/temporal/temporal_components.h"
#include "cypher/temporal/temporal_parse.h"

namespace pelmanor {
namespace {

// A reader's answer as text: the integer, the string in quotes, or "absent".
std::string text_of(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "absent"; }

// The quotes keep a string answer apart from a number, so a reader that returned the text "4"
// where the integer 4 is expected fails the comparison. std::get throws if the value holds
// anything but a string at that point, which would also fail the test.
std::string text_of(const std::optional<TemporalComponent>& v) {
    if (!v) return "absent";
    if (const auto* i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
    return "\"" + std::get<std::string>(*v) + "\"";
}

// One component name and the answer expected for it, in the form text_of writes: 4, "Z" in quotes,
// or absent.
struct Case {
    const char* name;
    const char* expected;
};

// The parse result is dereferenced without a check, so the text must be a valid date. Each failure
// is labelled with the date and the component, such as 2020-12-31.week.
void expect_date(const char* text, std::initializer_list<Case> cases) {
    const CypherDate d = *parse_date(text);
    for (const auto& c : cases) EXPECT_EQ(text_of(date_component(d.cycles, d.date, c.name)), c.expected) << text << "." << c.name;
}

TEST(TemporalComponents, DateComponents) {
    // 2020 is a leap year, so its last day is number 366, and the fourth quarter has 31 + 30 + 31
    // = 92 days. Names match by exact case: dayofweek and Year are absent, just like hour, which a
    // date does not have.
    expect_date("2020-12-31", {{"year", "2020"},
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
                               {"hour", "absent"}});
    // ISO weeks run from Monday to Sunday. This Sunday closes the week that began on 2020-12-28,
    // so both the week and weekYear still belong to 2020.
    expect_date("2021-01-03", {{"week", "53"}, {"weekYear", "2020"}, {"dayOfWeek", "7"}});
    // The opposite crossing: this Monday opens the week whose Thursday is 2020-01-02, which makes
    // it week 1 of 2020 while the calendar year is still 2019.
    expect_date("2019-12-30", {{"week", "1"}, {"weekYear", "2020"}, {"year", "2019"}});
    // The leap day counts: 31 + 29 + 31 = 91. One day later the count starts again at 1.
    expect_date("2020-03-31", {{"dayOfQuarter", "91"}});
    expect_date("2020-04-01", {{"dayOfQuarter", "1"}, {"quarter", "2"}});
    expect_date("2020-01-01", {{"dayOfQuarter", "1"}, {"quarter", "1"}, {"ordinalDay", "1"}, {"dayOfWeek", "3"}});
    // Leap years continue below zero. Year -44 is divisible by 4, so March 15 is day 31 + 29 + 15
    // = 75.
    expect_date("-0044-03-15", {{"year", "-44"}, {"ordinalDay", "75"}});
    expect_date("+1000000-06-01", {{"year", "1000000"}, {"month", "6"}, {"day", "1"}, {"weekYear", "1000000"}});
    // A far year has the calendar facts of the year with the same remainder modulo 400.
    const CypherDate far = *parse_date("+1000000-06-01");
    // 1000000 is 2500 * 400 and 2000 is 5 * 400, so both leave remainder 0. 400 Gregorian years
    // have 146097 days, exactly 20871 weeks, so weekdays and week numbers repeat along with the
    // leap years.
    const CypherDate near = *parse_date("2000-06-01");
    for (const char* name : {"week", "dayOfWeek", "ordinalDay", "dayOfQuarter", "quarter"}) {
        EXPECT_EQ(date_component(far.cycles, far.date, name), date_component(near.cycles, near.date, name)) << name;
    }
    // The week-numbering year of a far date crosses the year boundary like its near twin.
    const CypherDate far_new_year = *parse_date("+1000000-01-01");  // like 2000-01-01, a Saturday in week 52
    // 2000-01-01 belongs to week 52 of 1999, one year back, so the far date must answer 1000000 -
    // 1. This fails if the week year is taken from the calendar part without adding the cycles
    // back.
    EXPECT_EQ(date_component(far_new_year.cycles, far_new_year.date, "weekYear"), 999999);
    EXPECT_EQ(date_component(far_new_year.cycles, far_new_year.date, "week"), 52);
}

TEST(TemporalComponents, LocalTimeComponents) {
    const std::uint64_t t = *parse_time_of_day("12:34:56.789123456");
    // The three sub-second components each give the whole fraction in their own unit, not the next
    // three digits: microsecond is 789123, not 123.
    const Case cases[] = {
        {"hour", "12"},         {"minute", "34"},          {"second", "56"},
        {"millisecond", "789"}, {"microsecond", "789123"}, {"nanosecond", "789123456"},
        {"Hour", "absent"},     {"offset", "absent"},      {"year", "absent"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(local_time_component(t, c.name)), c.expected) << c.name;
    // At midnight the answer must be a present 0, which differs from an absent component.
    for (const char* name : {"hour", "minute", "second", "millisecond", "microsecond", "nanosecond"}) {
        EXPECT_EQ(local_time_component(0, name), 0) << name;
    }
    // The last nanosecond of the day is the upper end of the range and still falls in hour 23.
    EXPECT_EQ(local_time_component(kNanosPerDay - 1, "hour"), 23);
}

TEST(TemporalComponents, TimeComponents) {
    // The time of day is fixed at one hour in nanoseconds and the offset varies, so the hour of 1
    // expected below shows that the reader does not shift the time by its offset.
    auto expect_time = [](std::int32_t offset, std::initializer_list<Case> cases) {
        for (const auto& c : cases) {
            EXPECT_EQ(text_of(time_component(3'600'000'000'000, offset, c.name)), c.expected) << offset << "." << c.name;
        }
    };
    expect_time(-5400, {{"offset", "\"-01:30\""},
                        {"timezone", "\"-01:30\""},
                        {"offsetMinutes", "-90"},
                        {"offsetSeconds", "-5400"},
                        {"hour", "1"},
                        {"Offset", "absent"}});
    // An offset under a minute: -30 / 60 truncates to 0 minutes, while the text keeps the sign and
    // adds a seconds field.
    expect_time(-30, {{"offset", "\"-00:00:30\""}, {"offsetMinutes", "0"}, {"offsetSeconds", "-30"}});
    expect_time(0, {{"offset", "\"Z\""}, {"timezone", "\"Z\""}});
    // 45296 is 12 * 3600 + 34 * 60 + 56. In whole minutes it is 12 * 60 + 34 = 754, with the 56
    // seconds dropped.
    expect_time(45296, {{"offset", "\"+12:34:56\""}, {"offsetMinutes", "754"}});
}

// A whole value's component as text: the integer, the string in quotes, "absent" or "error: ...".
template <typename T>
std::string component(const T& value, std::string_view name) {
    // Two layers are unpacked: the outer result says whether the computation failed, the inner
    // optional whether the value has such a component. An unknown name is therefore absent and not
    // an error.
    auto r = component_of(value, name);
    if (!r) return "error: " + r.error().message();
    return text_of(*r);
}

template <typename T>
void expect_components(const T& value, std::initializer_list<Case> cases, const char* label) {
    for (const auto& c : cases) EXPECT_EQ(component(value, c.name), c.expected) << label << "." << c.name;
}

TEST(TemporalComponents, WholeValuesAskTheReadersInTurn) {
    expect_components(*parse_date("2020-12-31"), {{"week", "53"}, {"hour", "absent"}, {"epochMillis", "absent"}}, "date");
    expect_components(CypherLocalTime{3'600'000'000'000}, {{"hour", "1"}, {"offset", "absent"}}, "localtime");
    expect_components(CypherTime{0, 3600}, {{"offset", "\"+01:00\""}, {"year", "absent"}}, "time");
}

TEST(TemporalComponents, DateTimeComponents) {
    // Noon at +01:00 is 11:00 UTC, and the epoch values count from that instant, while hour stays
    // the local 12. The half second shows in epochMillis and is dropped from epochSeconds. The
    // plural years is a duration component and absent here.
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
    // With no offset in the text, the zone supplies the summer offset of +02:00, so the instant is
    // 10:00 UTC. Here timezone gives the zone name, where the value above without a name gives the
    // offset text.
    expect_components(*parse_datetime_value("2020-06-01T12:00[Europe/Berlin]"),
                      {{"timezone", "\"Europe/Berlin\""}, {"offset", "\"+02:00\""}, {"epochSeconds", "1591005600"}},
                      "zoned");
    // Before 1970 the epoch values truncate toward zero.
    expect_components(*parse_datetime_value("1969-12-31T23:59:59.9985Z"),
                      {{"epochMillis", "-1"}, {"epochSeconds", "0"}}, "pre-epoch");
}

TEST(TemporalComponents, LocalDateTimeComponents) {
    // A local value has no offset, so its epoch values count its own clock reading from
    // 1970-01-01T00:00.
    expect_components(*parse_local_datetime_value("1970-01-01T00:00:01.5"),
                      {{"epochMillis", "1500"}, {"epochSeconds", "1"}, {"day", "1"}, {"second", "1"},
                       {"offset", "absent"}},
                      "localdatetime");
    // The epoch milliseconds of the furthest years do not fit in 64 bits.
    expect_components(*parse_local_datetime_value("+999999999-12-31T00:00"),
                      {{"epochMillis", "error: long overflow"}, {"year", "999999999"}}, "far localdatetime");
}

TEST(TemporalComponents, DurationComponents) {
    // 14 months are 1 year and 2 months, or 4 quarters and 2 months. The 4 quarters fill the year
    // exactly, so quartersOfYear is 0. Days split into weeks (10 = 7 + 3) but do not carry into
    // months.
    expect_components(CypherDuration{14, 10, 0, 0},
                      {{"years", "1"}, {"quarters", "4"}, {"months", "14"}, {"monthsOfYear", "2"},
                       {"quartersOfYear", "0"}, {"monthsOfQuarter", "2"}, {"weeks", "1"}, {"days", "10"},
                       {"daysOfWeek", "3"}, {"hours", "0"}, {"year", "absent"}},
                      "P1Y2M10D");
    // Clock counts round down, not toward zero: -90 seconds are -2 minutes with 30 seconds left
    // over, as -2 * 60 + 30 = -90.
    expect_components(CypherDuration{0, 0, -90, 0},
                      {{"seconds", "-90"}, {"minutes", "-2"}, {"hours", "-1"}, {"secondsOfMinute", "30"},
                       {"minutesOfHour", "59"}},
                      "PT-1M-30S");
    // Seconds and nanoseconds carry the same sign, for -1.5 seconds in total. Rounded down that is
    // -2 seconds plus 0.5, hence the positive 500000000 in nanosecondsOfSecond.
    expect_components(CypherDuration{0, 0, -1, -500'000'000},
                      {{"seconds", "-2"}, {"milliseconds", "-1500"}, {"secondsOfMinute", "59"},
                       {"nanosecondsOfSecond", "500000000"}, {"millisecondsOfSecond", "500"},
                       {"microsecondsOfSecond", "500000"}, {"nanoseconds", "-1500000000"}},
                      "PT-1.5S");
    // Years and weeks truncate toward zero: -14 / 12 and -10 / 7 both give -1. The remainders wrap
    // to non-negative values: 10 months and 4 days.
    expect_components(CypherDuration{-14, -10, 0, 0},
                      {{"years", "-1"}, {"monthsOfYear", "10"}, {"quartersOfYear", "3"}, {"daysOfWeek", "4"},
                       {"weeks", "-1"}},
                      "negative calendar parts");
    // The seconds fit in 64 bits but not when multiplied by 10^9, so one component fails while
    // another of the same value still answers. The c_str pointer is valid because its temporary
    // string lives until this whole call has ended.
    expect_components(CypherDuration{0, 0, INT64_MAX, 0},
                      {{"nanoseconds", "error: long overflow"}, {"seconds", std::to_string(INT64_MAX).c_str()}},
                      "huge");
}

}  // namespace
}  // namespace pelmanor
