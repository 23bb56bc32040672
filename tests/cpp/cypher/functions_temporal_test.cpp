// Temporal functions called through the evaluator on parsed expressions: constructors, durations,
// truncation, clocks and formatting.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <time.h>

#include "cypher/exec/query_context.h"
#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

// Each table row pairs an expression with the text its result must print as, and failures use the
// same column, starting with "type error:", so wording and order of checks are pinned along with
// values. In a date map, missing fields default to year 0, month 1 and day 1, fractions are cut
// (2020.9 becomes 2020) and a string where a number belongs counts as missing. A temporal base
// under `date` supplies the fields not given, while a string base is returned as it stands,
// ignoring `year: 1999`.
TEST(FunctionsTemporal, DateFromTextAndMaps) {
    EvalHarness h;
    // Week, quarter and ordinal fields are resolved against the base date's own position.
    // 2021-01-01 is the Friday of ISO week 53 of 2020, so `week: 10` means the Friday of week 10
    // of 2020, 2020-03-06. A new quarter keeps the month's place in it: February is second in its
    // quarter, so quarter 4 gives November. Day 92 of the 91-day second quarter runs on to 1 July,
    // and week wins over ordinalDay. With a pattern, a weekday that contradicts the date is an
    // error: 21 July 2015 was a Tuesday.
    run_cases(h, {
        {"date('2015-07-21')", "2015-07-21"},
        {"date({})", "0000-01-01"},
        {"date({year: 2020, month: 2, day: 30})", "type error: invalid date"},
        {"date({year: 2020.9, month: 1.9, day: 1})", "2020-01-01"},
        {"date({year: '2020'})", "0000-01-01"},
        {"date({date: '2015-07-21', year: 1999})", "2015-07-21"},
        {"date({date: date('2015-07-21'), day: 1})", "2015-07-01"},
        {"date({date: localdatetime('2015-07-21T10:00'), year: 2000})", "2000-07-21"},
        {"date({year: 2021, week: 1})", "2021-01-04"},
        {"date({year: 2021, week: 1, dayOfWeek: 0})", "type error: dayOfWeek must be 1-7"},
        {"date({year: 2020, week: 53, dayOfWeek: 5})", "2021-01-01"},
        {"date({year: 2021, week: 53})", "type error: invalid ISO week date"},
        {"date({date: date('2021-01-01'), week: 10})", "2020-03-06"},
        {"date({year: 2020, ordinalDay: 366})", "2020-12-31"},
        {"date({year: 2021, ordinalDay: 366})", "type error: invalid ordinal date"},
        {"date({year: 2020, quarter: 2, dayOfQuarter: 1})", "2020-04-01"},
        {"date({year: 2020, quarter: 2, dayOfQuarter: 92})", "2020-07-01"},
        {"date({date: date('2020-02-15'), quarter: 4})", "2020-11-15"},
        {"date({year: 2020, quarter: 5})", "type error: invalid quarter date"},
        {"date({year: 300100, month: 1, day: 1})", "+300100-01-01"},
        {"date({year: 300100, month: 1, day: 1}).year", "300100"},
        {"date({year: -999999999, month: 1, day: 1}).year", "-999999999"},
        {"date({year: 1000000000})", "type error: invalid date"},
        {"date({week: 1, ordinalDay: 5, year: 2021})", "2021-01-04"},
        {"date(localtime('10:00'))", "type error: date() cannot convert LOCAL_TIME to date"},
        {"date(5)", "type error: date() cannot convert INTEGER to date"},
        {"date(null)", "null"},
        {"date('2015-07-21', null)", "null"},
        {"date('21/07/2015', 'dd/MM/yyyy')", "2015-07-21"},
        {"date('20150721', 'yyyyMMdd')", "2015-07-21"},
        {"date('-0044/3/15', 'yyyy/M/d')", "-0044-03-15"},
        {"date('Tuesday 21 July 15', 'EEEE d MMMM yy')", "2015-07-21"},
        {"date('Monday 21 July 15', 'EEEE d MMMM yy')",
         "type error: date(): cannot parse 'Monday 21 July 15' with pattern 'EEEE d MMMM yy': no possible date and time matching input"},
        {"date('2015', 'yyyy')",
         "type error: date(): cannot parse '2015' with pattern 'yyyy': input is not enough for unique date and time"},
        {"date('2015-x', 'yyyy-MM')",
         "type error: date(): cannot parse '2015-x' with pattern 'yyyy-MM': input contains invalid characters"},
        {"date(1, 'yyyy')", "type error: date(string, pattern) requires string arguments"},
        {"date('2015-07-21x', 'yyyy-MM-dd')",
         "type error: date(): cannot parse '2015-07-21x' with pattern 'yyyy-MM-dd': trailing input"},
        {"date('2015-13-21', 'yyyy-MM-dd')",
         "type error: date(): cannot parse '2015-13-21' with pattern 'yyyy-MM-dd': input is out of range"},
        {"date('2015-02-30', 'yyyy-MM-dd')",
         "type error: date(): cannot parse '2015-02-30' with pattern 'yyyy-MM-dd': no possible date and time matching input"},
        {"date('2015-07', 'yyyy-MM-dd')",
         "type error: date(): cannot parse '2015-07' with pattern 'yyyy-MM-dd': premature end of input"},
    });
}

// A base time gives up its fields one by one, but the fraction of a second goes as a unit.
// Overriding `second` keeps .123 from the base, whereas giving `nanosecond: 1` replaces the whole
// fraction with .000000001. Fields outside their range are refused, not carried over, so hour 24
// does not become midnight of the next day.
TEST(FunctionsTemporal, TimesFromMaps) {
    EvalHarness h;
    // A timezone does two different things depending on the base. With a zoned base the instant is
    // kept and the clock moves: 12:00+01:00 is 11:00Z, which is 13:00+02:00. Without a base the
    // zone is just attached to the given clock time. Going the other way, localtime() of a zoned
    // datetime keeps the clock reading 10:11 and drops the offset without converting.
    run_cases(h, {
        {"localtime({})", "00:00"},
        {"localtime({hour: 10, millisecond: 5})", "10:00:00.005"},
        {"localtime({time: localtime('10:00:00.123'), second: 30})", "10:00:30.123"},
        {"localtime({time: localtime('10:00:00.123'), second: 30, nanosecond: 1})", "10:00:30.000000001"},
        {"localtime({hour: 24})", "type error: time of day out of range"},
        {"localtime({minute: -1})", "type error: time of day out of range"},
        {"localtime(date('2020-01-01'))", "type error: localtime() cannot convert DATE to localtime"},
        {"localtime(datetime('2020-01-01T10:11+05:00'))", "10:11"},
        {"time({time: time('12:00+01:00'), timezone: '+02:00'})", "13:00+02:00"},
        {"time({hour: 12, timezone: '+02:00'})", "12:00+02:00"},
        {"time({hour: 12})", "12:00Z"},
        {"time(localdatetime('2020-01-01T10:00'))", "10:00Z"},
        {"time({hour: 1, timezone: 'Mars/Base'})", "type error: unknown timezone: Mars/Base"},
    });
}

// Clock times that a zone skips or repeats are refused when built from fields. Berlin had no 02:30
// on 28 March 2021 and had it twice on 31 October, so both are errors, while 03:30 resolves on
// either day. A base with an offset is converted, so 22:00+01:00 becomes 02:00+05:00 on the next
// day, but a local base keeps its clock time and takes on the zone.
TEST(FunctionsTemporal, DateTimesFromMapsZonesAndEpochs) {
    EvalHarness h;
    // Epoch keys override calendar fields, as `epochMillis: 0` with `year: 1999` shows, and are
    // also accepted in lower case. The nanosecond is added to the epoch second, so -1 and 5 give
    // 23:59:59.000000005 on the last day of 1969. Null seconds are a type error here, unlike the
    // null that date(null) returns. The year range is narrower than for date(): 300000 is refused.
    // Parsing with a date-only pattern fails, although converting a date value fills in midnight.
    run_cases(h, {
        {"datetime({})", "0000-01-01T00:00Z"},
        {"localdatetime({year: 2020, month: 5, day: 17, hour: 10})", "2020-05-17T10:00"},
        {"datetime({year: 2021, month: 3, day: 28, hour: 2, minute: 30, timezone: 'Europe/Berlin'})",
         "type error: ambiguous or invalid datetime in timezone"},
        {"datetime({year: 2021, month: 10, day: 31, hour: 2, minute: 30, timezone: 'Europe/Berlin'})",
         "type error: ambiguous or invalid datetime in timezone"},
        {"datetime({year: 2021, month: 10, day: 31, hour: 3, minute: 30, timezone: 'Europe/Berlin'})",
         "2021-10-31T03:30+01:00[Europe/Berlin]"},
        {"datetime({year: 2021, month: 3, day: 28, hour: 3, minute: 30, timezone: 'Europe/Berlin'})",
         "2021-03-28T03:30+02:00[Europe/Berlin]"},
        {"datetime({datetime: datetime('2020-01-01T12:00+01:00'), timezone: '+05:00'})", "2020-01-01T16:00+05:00"},
        {"datetime({datetime: datetime('2020-01-01T22:00+01:00'), timezone: '+05:00'})", "2020-01-02T02:00+05:00"},
        {"datetime({datetime: localdatetime('2020-01-01T12:00'), timezone: '+05:00'})", "2020-01-01T12:00+05:00"},
        // An instant converted to a named zone takes the offset in force at that instant, also where the
        // zone skips or repeats the instant's clock time in UTC.
        {"datetime({datetime: datetime('2024-03-31T01:30Z'), timezone: 'Europe/Berlin'})",
         "2024-03-31T03:30+02:00[Europe/Berlin]"},
        {"datetime({datetime: datetime('2024-03-31T02:00Z'), timezone: 'Europe/Berlin'})",
         "2024-03-31T04:00+02:00[Europe/Berlin]"},
        {"datetime({datetime: datetime('2023-11-05T05:15Z'), timezone: 'America/New_York'})",
         "2023-11-05T01:15-04:00[America/New_York]"},
        {"datetime({datetime: datetime('2023-11-05T06:15Z'), timezone: 'America/New_York'})",
         "2023-11-05T01:15-05:00[America/New_York]"},
        {"datetime({datetime: datetime('2024-03-31T03:30+02:00[Europe/Berlin]'), timezone: 'UTC'})",
         "2024-03-31T01:30Z[UTC]"},
        {"datetime({year: 2020, timezone: 'UTC'})", "2020-01-01T00:00Z[UTC]"},
        {"datetime({year: 2020, timezone: 'z'})", "2020-01-01T00:00Z"},
        {"datetime({year: 2020, timezone: ''})", "type error: unknown timezone: "},
        {"datetime({year: 300000})", "type error: invalid date"},
        {"datetime({epochMillis: 0, year: 1999})", "1970-01-01T00:00Z"},
        {"datetime({epochmillis: 1000})", "1970-01-01T00:00:01Z"},
        {"datetime({epochSeconds: -1, nanosecond: 5})", "1969-12-31T23:59:59.000000005Z"},
        {"datetime.fromepoch(1, 500000000)", "1970-01-01T00:00:01.5Z"},
        {"datetime.fromepoch(null, 0)", "type error: datetime.fromepoch() expects integer seconds"},
        {"datetime.fromepoch(0, 'x')", "type error: datetime.fromepoch() expects integer nanoseconds"},
        {"datetime.fromepochmillis(-1)", "1969-12-31T23:59:59.999Z"},
        {"datetime.fromepochmillis('1')", "type error: datetime.fromepochmillis() expects integer milliseconds"},
        {"datetime.fromepoch(9223372036854775807, 0)", "type error: date overflow adding days"},
        {"datetime(date('2020-05-01'))", "2020-05-01T00:00Z"},
        {"datetime('2021-06-01T12:00[Europe/Berlin]')", "2021-06-01T12:00+02:00[Europe/Berlin]"},
        {"datetime('2021-06-01T12:00[europe/berlin]')", "type error: unknown timezone: europe/berlin"},
        {"datetime(duration('P1D'))", "type error: datetime() cannot convert DURATION to datetime"},
        {"localdatetime('2020-03-05 13:05', 'yyyy-MM-dd HH:mm')", "2020-03-05T13:05"},
        {"datetime('2020-03-05 01:05 PM', 'yyyy-MM-dd hh:mm a')", "2020-03-05T13:05Z"},
        {"localdatetime('2020-03-05', 'yyyy-MM-dd')",
         "type error: cannot parse '2020-03-05' with pattern 'yyyy-MM-dd': input is not enough for unique date and time"},
        {"localdatetime(1, 'yyyy')", "type error: localdatetime(string, pattern) requires string arguments"},
    });
}

// Fractions spill into smaller units. Half a month is half of the mean Gregorian month of 2629746
// seconds: 1314873 seconds, or 15 days and 18873 seconds, printed as 15DT5H14M33S. Half a year is
// exactly 6 months. Hours are not folded into days, so 36 hours stay PT36H, while weeks do become
// days: 7 - 1 gives P6D.
TEST(FunctionsTemporal, Durations) {
    EvalHarness h;
    // duration.between takes whole months first, clamping to the month's end, then the rest. One
    // month after 2020-01-31 is 2020-02-29, so that pair gives P1M, but 2020-02-28 falls short and
    // gives P28D. Zoned values are compared as instants, hence 23 hours between two noons across
    // Berlin's spring change. A local value is read in the other side's zone: 12:00Z is 14:00 in
    // Berlin, two hours after local 12:00. inMonths and inDays drop the incomplete part toward
    // zero in either direction.
    run_cases(h, {
        {"duration({days: 1.5})", "P1DT12H"},
        {"duration({months: 1.5})", "P1M15DT5H14M33S"},
        {"duration({months: -1.5})", "P-1M-15DT-5H-14M-33S"},
        {"duration({hours: 36})", "PT36H"},
        {"duration({weeks: 1, days: -1})", "P6D"},
        {"duration({years: 0.5})", "P6M"},
        {"duration({seconds: -1.5})", "PT-1.5S"},
        {"duration({days: '3'})", "PT0S"},
        {"duration(null)", "null"},
        {"duration('P1Y2M')", "P1Y2M"},
        {"duration(5)", "type error: duration() cannot convert INTEGER to duration"},
        {"duration.between(date('2020-01-31'), date('2020-02-29'))", "P1M"},
        {"duration.between(date('2020-01-31'), date('2020-02-28'))", "P28D"},
        {"duration.between(date('2019-02-28'), date('2020-02-29'))", "P1Y1D"},
        {"duration.between(date('2020-03-31'), date('2020-02-29'))", "P-1M"},
        {"duration.between(date('2020-03-30'), date('2020-02-28'))", "P-1M-1D"},
        {"duration.between(localdatetime('2020-01-01T10:00'), localdatetime('2020-01-02T09:00'))", "PT23H"},
        {"duration.between(localtime('10:00'), localtime('09:30'))", "PT-30M"},
        {"duration.between(date('2020-01-01'), localtime('10:00'))", "PT10H"},
        {"duration.between(time('10:00+01:00'), time('10:00+02:00'))", "PT-1H"},
        {"duration.between(datetime('2020-01-01T00:00+14:00'), datetime('2020-01-01T00:00-12:00'))", "PT26H"},
        {"duration.between(datetime('2020-01-01T10:00+01:00'), localdatetime('2020-01-01T10:00'))", "PT0S"},
        {"duration.between(datetime('2021-03-27T12:00[Europe/Berlin]'), datetime('2021-03-28T12:00[Europe/Berlin]'))",
         "PT23H"},
        {"duration.between(null, date())", "null"},
        {"duration.between(date(), 'x')", "type error: cannot compute duration between STRING values"},
        {"duration.inMonths(datetime('2020-01-15T10:00'), datetime('2020-02-15T09:00'))", "PT0S"},
        {"duration.inMonths(datetime('2020-01-15T10:00'), datetime('2020-02-15T11:00'))", "P1M"},
        {"duration.inMonths(localtime('10:00'), date())", "PT0S"},
        {"duration.inDays(localdatetime('2020-01-01T10:00'), localdatetime('2020-01-03T09:00'))", "P1D"},
        {"duration.inDays(localdatetime('2020-01-03T09:00'), localdatetime('2020-01-01T10:00'))", "P-1D"},
        {"duration.inSeconds(datetime('2020-01-01T00:00+01:00'), datetime('2020-01-01T00:00Z'))", "PT1H"},
        {"duration.inSeconds(localdatetime('2020-06-01T12:00'), datetime('2020-06-01T12:00Z[Europe/Berlin]'))",
         "PT2H"},
        {"duration.inSeconds(localdatetime('2020-06-01T12:00'), datetime('2020-06-01T12:00Z'))", "PT0S"},
        {"duration.inSeconds(date('2020-02-28'), date('2020-03-01'))", "PT48H"},
    });
}

// Truncation goes to the start of the unit, with ISO weeks starting on Monday, so week-year 2020
// begins on 2019-12-30. Negative years are cut toward zero: decade of -15 gives -10, not -20. A
// null value is a type error rather than null.
TEST(FunctionsTemporal, Truncation) {
    EvalHarness h;
    // The third argument fills fields after truncation. For times, a field not smaller than the
    // unit is ignored: truncating to the hour drops `hour: 5` but takes `minute: 30`, giving
    // 10:30. For dates, `year: 1999` is applied even with unit day. An impossible day is an error
    // for date.truncate, while localdatetime.truncate keeps the first of the filled month. A new
    // timezone keeps the truncated clock time instead of converting it, and an unknown one leaves
    // the old zone. Where 02:00 occurs twice in Berlin, the value's own +01:00 decides which is
    // meant.
    run_cases(h, {
        {"date.truncate('month', date('2020-05-17'))", "2020-05-01"},
        {"date.truncate('MONTH', date('2020-05-17'))", "2020-05-01"},
        {"date.truncate('quarter', date('2020-05-17'))", "2020-04-01"},
        {"date.truncate('week', date('2020-05-17'))", "2020-05-11"},
        {"date.truncate('weekYear', date('2020-05-17'))", "2019-12-30"},
        {"date.truncate('decade', date('2020-05-17'))", "2020-01-01"},
        {"date.truncate('century', date('2020-05-17'))", "2000-01-01"},
        {"date.truncate('millennium', date('2020-05-17'))", "2000-01-01"},
        {"date.truncate('decade', date('-0015-06-01'))", "-0010-01-01"},
        {"date.truncate('hour', date('2020-05-17'))", "type error: unsupported date truncation unit: hour"},
        {"date.truncate('day', localdatetime('2020-05-17T10:00'))", "2020-05-17"},
        {"date.truncate('day', localtime('10:00'))", "type error: truncation requires a date-like temporal value"},
        {"date.truncate('day', null)", "type error: truncation requires a date-like temporal value"},
        {"date.truncate('week', date('2020-05-17'), {dayOfWeek: 3})", "2020-05-13"},
        {"date.truncate('week', date('2020-05-17'), {dayOfWeek: 9})", "2020-05-11"},
        {"date.truncate('year', date('2020-05-17'), {day: 15})", "2020-01-15"},
        {"date.truncate('month', date('2020-02-17'), {day: 30})", "type error: invalid date after fill"},
        {"date.truncate('day', date('2020-05-17'), {year: 1999})", "1999-05-17"},
        {"localtime.truncate('minute', localtime('10:11:12.345'))", "10:11"},
        {"localtime.truncate('millisecond', localtime('10:11:12.3456'))", "10:11:12.345"},
        {"localtime.truncate('nanosecond', localtime('10:11'))", "type error: unsupported time truncation unit: nanosecond"},
        {"localtime.truncate('year', localtime('10:11'))", "type error: unsupported time truncation unit: year"},
        {"localtime.truncate('hour', localtime('10:11'), {minute: 30, hour: 5})", "10:30"},
        {"localtime.truncate('day', localtime('10:11'), {hour: 5, minute: 30})", "05:30"},
        {"localtime.truncate('day', localtime('10:11'), {hour: 25})", "type error: time of day out of range"},
        {"time.truncate('hour', time('10:11+01:00'), {timezone: '+05:00'})", "10:00+05:00"},
        {"time.truncate('hour', time('10:11+01:00'), {timezone: 'bogus'})", "10:00+01:00"},
        {"time.truncate('day', date('2020-05-17'))", "00:00Z"},
        {"localdatetime.truncate('hour', localdatetime('2020-05-17T10:11'))", "2020-05-17T10:00"},
        {"localdatetime.truncate('month', localdatetime('2020-05-17T10:11'))", "2020-05-01T00:00"},
        {"localdatetime.truncate('month', localdatetime('2020-05-17T10:11'), {day: 31, hour: 7})", "2020-05-31T07:00"},
        {"localdatetime.truncate('year', localdatetime('2020-05-17T10:11'), {month: 2, day: 30})", "2020-02-01T00:00"},
        {"localdatetime.truncate('week', localdatetime('2020-05-17T10:11'), {dayOfWeek: 5})", "2020-05-15T00:00"},
        {"datetime.truncate('day', datetime('2020-05-17T10:11+02:00[Europe/Berlin]'))",
         "2020-05-17T00:00+02:00[Europe/Berlin]"},
        {"datetime.truncate('day', datetime('2020-05-17T10:11+02:00[Europe/Berlin]'), {timezone: 'America/New_York'})",
         "2020-05-17T00:00-04:00[America/New_York]"},
        {"datetime.truncate('day', datetime('2020-05-17T10:11+02:00[Europe/Berlin]'), {timezone: '+03:00'})",
         "2020-05-17T00:00+03:00"},
        // Across a clock change the offset is the zone's at the truncated local time.
        {"datetime.truncate('month', datetime('2021-04-15T10:00[Europe/Berlin]'))", "2021-04-01T00:00+02:00[Europe/Berlin]"},
        {"datetime.truncate('year', datetime('2021-04-15T10:00[Europe/Berlin]'))", "2021-01-01T00:00+01:00[Europe/Berlin]"},
        {"datetime.truncate('day', datetime('2021-03-28T10:00[Europe/Berlin]'))", "2021-03-28T00:00+01:00[Europe/Berlin]"},
        {"datetime.truncate('hour', datetime('2021-10-31T02:30+01:00[Europe/Berlin]'))",
         "2021-10-31T02:00+01:00[Europe/Berlin]"},
        {"datetime.truncate('day', localdatetime('2020-05-17T10:11'))", "2020-05-17T00:00Z"},
        {"date.truncate('day')", "type error: truncate() requires a temporal value"},
        {"date.truncate('day', date(), {}, 1)", "type error: truncate() expects 2 or 3 arguments"},
        {"date.truncate(1, date())", "type error: first argument to truncate() must be a string unit"},
    });
}

// format() returns a string, so the expected texts carry quotation marks, unlike the temporal
// values in the other tables. A null value or pattern gives null, but a pattern of another type is
// an error, as is asking a date for hours or a time for a year.
TEST(FunctionsTemporal, Format) {
    EvalHarness h;
    // A doubled quote inside a query string stands for one quote, so the third localtime row
    // passes the pattern 'at' HH, whose quoted part is copied literally. Day of year is padded to
    // three digits: 31 + 29 + 5 in leap year 2020 gives 065. Fractions are cut to the number of S
    // letters, and years beyond four digits carry a plus sign.
    run_cases(h, {
        {"format(date('2020-03-05'), 'yyyy-MM-dd')", "\"2020-03-05\""},
        {"format(date('2020-03-05'), 'd/M/yy')", "\"5/3/20\""},
        {"format(date('2020-03-05'), 'EEEE, MMMM d')", "\"Thursday, March 5\""},
        {"format(date('2020-03-05'), 'EEE dd MMM uuuu')", "\"Thu 05 Mar 2020\""},
        {"format(date('2020-03-05'), 'D')", "\"065\""},
        {"format(date('2020-03-05'), 'yyyy Q')", "\"2020 \""},
        {"format(localtime('13:05:09.123456'), 'HH:mm:ss.SSS')", "\"13:05:09.123\""},
        {"format(localtime('13:05:09.123456'), 'h:mm a')", "\"1:05 PM\""},
        {"format(localtime('13:05:09.123456'), '''at'' HH')", "\"at 13\""},
        {"format(localtime('13:05:09.123456'), 'HH''h''mm')", "\"13h05\""},
        {"format(localdatetime('2020-03-05T13:05'), 'yyyy-MM-dd''T''HH:mm')", "\"2020-03-05T13:05\""},
        {"format(localtime('13:05'), 'HH%')", "\"13%\""},
        {"format(date('2020-03-05'), 'HH')", "type error: format() pattern is incompatible with the value"},
        {"format(localtime('13:05'), 'yyyy')", "type error: format() pattern is incompatible with the value"},
        {"format(datetime('2020-03-05T13:05+01:00'), 'Z')", "type error: format() pattern is incompatible with the value"},
        {"format(date('-0005-01-01'), 'yyyy')", "\"-0005\""},
        {"format(date('+12020-01-01'), 'yyyy')", "\"+12020\""},
        {"format(duration('P1D'), 'yyyy')", "type error: format() requires a temporal value, got DURATION"},
        {"format(5, 'yyyy')", "type error: format() requires a temporal value, got INTEGER"},
        {"format(null, 'yyyy')", "null"},
        {"format(date(), null)", "null"},
        {"format(date(), 5)", "type error: format() pattern must be a string"},
        {"format(date())", "type error: format() expects (temporal, pattern)"},
    });
}

// Every current-time function of one statement sees one instant; a new statement a new one.
TEST(FunctionsTemporal, StatementClockIsOneInstant) {
    EvalHarness h;
    // Starts a new statement for the clock. The evaluations up to the next reset share its
    // instant, although each is a separate call.
    statement_clock_reset();
    const std::string first = h.text("[datetime(), datetime.statement(), datetime.transaction(), current_timestamp()]");
    const std::string ts = h.text("timestamp()");
    const std::string again = h.text("[datetime(), datetime.statement(), datetime.transaction(), current_timestamp()]");
    EXPECT_EQ(first, again);
    // The timestamp must equal the epoch milliseconds of the statement instant, which fixes its
    // unit.
    EXPECT_EQ(h.text("datetime.statement().epochMillis"), ts);
    // One AND chain covers the remaining spellings, so a single unequal pair turns the text into
    // something other than "true". The 42 passed to current_date must not change its result.
    EXPECT_EQ(h.text("date() = date.statement() AND localtime() = localtime.transaction() AND "
                     "time() = time.statement() AND localdatetime() = local_timestamp() AND current_date(42) = date()"),
              "true");
    // An explicit null argument yields null, not the current date that a missing argument gives.
    EXPECT_EQ(h.text("date.statement(null)"), "null");
    EXPECT_EQ(h.text("date.statement('Europe/Paris') = date()"), "true");
    EXPECT_EQ(h.text("timestamp(1)"), "type error: timestamp() expects no arguments");
    // The real-time clock moves on and leaves the statement clock alone.
    EXPECT_EQ(h.text("datetime.realtime() >= datetime.statement()"), "true");
    EXPECT_EQ(h.text("[datetime(), datetime.statement(), datetime.transaction(), current_timestamp()]"), first);
    // Two milliseconds, because timestamp() counts whole milliseconds: with a shorter gap the next
    // statement could land in the same one and compare equal.
    const timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
    // Without this reset the next timestamp() would still return the value in `ts`, however long
    // the pause.
    statement_clock_reset();
    EXPECT_NE(h.text("timestamp()"), ts);
}

// A worker that installs the statement's clock reading sees the statement's instant.
TEST(FunctionsTemporal, WorkerSeesTheStatementClock) {
    EvalHarness h;
    statement_clock_reset();
    const std::string here = h.text("datetime()");
    // Taken after datetime() was evaluated, so it is the reading behind `here`.
    const std::optional<std::int64_t> reading = statement_clock_reading();
    // An empty reading would make the first install below the same as the std::nullopt one, so the
    // test stops here.
    ASSERT_TRUE(reading);
    // Separates the statement's instant from the worker's present, so that a worker reading the
    // clock afresh cannot match `here` by chance.
    const timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
    std::string on_worker;
    std::string unset_worker;
    // The lambda writes to the strings by reference, and join() ends the thread before they are
    // compared.
    std::thread([&] {
        EvalHarness w;
        // Must come before the evaluation, which would otherwise take a reading of the worker's
        // own.
        install_statement_clock(reading);
        on_worker = w.text("datetime()");
        // Clears the installed reading, so the next evaluation on this thread picks a new instant.
        install_statement_clock(std::nullopt);
        unset_worker = w.text("datetime()");
    }).join();
    EXPECT_EQ(on_worker, here);
    EXPECT_NE(unset_worker, here);
}

}  // namespace
}  // namespace pelmanor
