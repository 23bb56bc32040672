// Property access: maps, stored and full entities (deleted and virtual ones included), temporal values and
// durations, and temporal arithmetic through the operators.

#include <gtest/gtest.h>

#include <limits>

#include "cypher/temporal/temporal_parse.h"
#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

using PV = PropertyValue;

// Evaluates short Cypher expressions against values bound by name in an EvalHarness and compares
// the printed result, or the printed error, with the expected text. Values are built first, by
// parsing or from raw fields, and must be bound before run_cases uses their names. The entity
// tests also create nodes and relationships in the harness graph and bind references to them, so a
// property read depends on what the graph holds at evaluation time. duration_of dereferences the
// parse result without a check, so it takes well-formed duration text only.
Value duration_of(std::string_view text) { return Value::duration(*parse_duration_value(text)); }

TEST(EvalComponents, MapsAndTypeMismatch) {
    EvalHarness h;
    h.bind("m", Value::map(ValueMap::from_entries({{"a", Value::integer(1)}})));
    h.bind("p", Value::map(ValueMap::from_entries({{"crs", Value::string("cartesian")},
                                                   {"srid", Value::integer(7203)},
                                                   {"x", Value::floating(1.0)},
                                                   {"y", Value::floating(2.0)}})));
    h.bind("z", Value());
    run_cases(h, {
        {"m.a", "1"},
        {"m.b", "null"},
        {"m.A", "null"},
        {"p.crs", "\"cartesian\""},
        {"p.y", "2.0"},
        {"z.a", "null"},
        {"(5).x",
         "type error: Type mismatch: expected a map, node, relationship, point or temporal value for property "
         "access, got INTEGER"},
        {"[1].x",
         "type error: Type mismatch: expected a map, node, relationship, point or temporal value for property "
         "access, got LIST"},
    });
}

TEST(EvalComponents, DurationsTable) {
    EvalHarness h;
    // Months and days are separate groups that do not convert into each other. The 14 months give
    // 1 year with 2 months left, or 4 quarters with 2 months left. The 10 days give 1 week and 3
    // days.
    h.bind("d", duration_of("P14M10D"));
    // Totals of a negative duration round down, not towards zero: -90 seconds is -1.5 minutes,
    // which reads as -2, and the 30 seconds above -120 appear as secondsOfMinute.
    h.bind("m", Value::duration(CypherDuration{0, 0, -90, 0}));
    // This is -1.5 seconds in all. The seconds total rounds down to -2 and leaves a positive
    // 500000000 nanoseconds, while milliseconds can show the exact -1500.
    h.bind("s", Value::duration(CypherDuration{0, 0, -1, -500'000'000}));
    // At the largest 64-bit second count, units coarser than a second only divide and still work.
    // Milliseconds would need a multiplication by 1000, which must be reported as an overflow and
    // not wrap.
    h.bind("big", Value::duration(CypherDuration{0, 0, std::numeric_limits<std::int64_t>::max(), 0}));
    run_cases(h, {
        {"d.years", "1"},
        {"d.quarters", "4"},
        {"d.months", "14"},
        {"d.monthsOfYear", "2"},
        {"d.quartersOfYear", "0"},
        {"d.monthsOfQuarter", "2"},
        {"d.weeks", "1"},
        {"d.days", "10"},
        {"d.daysOfWeek", "3"},
        {"d.nosuch", "null"},
        {"m.seconds", "-90"},
        {"m.minutes", "-2"},
        {"m.hours", "-1"},
        {"m.secondsOfMinute", "30"},
        {"m.minutesOfHour", "59"},
        {"s.seconds", "-2"},
        {"s.milliseconds", "-1500"},
        {"s.secondsOfMinute", "59"},
        {"s.nanosecondsOfSecond", "500000000"},
        {"big.seconds", "9223372036854775807"},
        {"big.hours", "2562047788015215"},
        {"big.milliseconds", "type error: long overflow"},
        {"big.nanoseconds", "type error: long overflow"},
    });
}

TEST(EvalComponents, DatesTimesAndEpochs) {
    EvalHarness h;
    // The epoch value is taken after removing the offset: 10:15 at +01:00 is 09:15 UTC, which
    // gives 1709284500.
    h.bind("dt", Value::date_time(*parse_datetime_value("2024-03-01T10:15+01:00")));
    h.bind("utc", Value::date_time(*parse_datetime_value("2024-03-01T10:15Z")));
    // A local value has no offset, so its epoch fields count as if it were UTC: 1500 milliseconds,
    // or 1 whole second.
    h.bind("ldt", Value::local_date_time(*parse_local_datetime_value("1970-01-01T00:00:01.5")));
    // The last day of 2020 falls in ISO week 53. The same value shows that component names are
    // case-sensitive, since Year gives null.
    h.bind("date", Value::date(*parse_date("2020-12-31")));
    // With a named zone, timezone returns the name while offset still returns the numeric form.
    h.bind("zoned", Value::date_time(*parse_datetime_value("2024-03-01T10:15+01:00[Europe/Paris]")));
    // Sub-second fields cut off finer digits, so .789123456 reads as 789123 microseconds. A
    // component that the kind lacks, such as epochSeconds on a time, gives null and no error.
    h.bind("time", Value::time(*parse_time_value("12:34:56.789123456-01:30")));
    h.bind("lt", Value::local_time(*parse_local_time_value("12:34:56.789")));
    run_cases(h, {
        {"dt.timezone", "\"+01:00\""},
        {"dt.offset", "\"+01:00\""},
        {"dt.offsetMinutes", "60"},
        {"dt.offsetSeconds", "3600"},
        {"dt.year", "2024"},
        {"dt.hour", "10"},
        {"dt.epochSeconds", "1709284500"},
        {"utc.offset", "\"Z\""},
        {"ldt.epochMillis", "1500"},
        {"ldt.epochSeconds", "1"},
        {"date.week", "53"},
        {"date.Year", "null"},
        {"zoned.timezone", "\"Europe/Paris\""},
        {"zoned.offset", "\"+01:00\""},
        {"zoned.minute", "15"},
        {"time.offset", "\"-01:30\""},
        {"time.offsetMinutes", "-90"},
        {"time.microsecond", "789123"},
        {"time.epochSeconds", "null"},
        {"lt.millisecond", "789"},
        {"lt.offset", "null"},
        {"ldt.year", "1970"},
        {"ldt.second", "1"},
    });
}

TEST(EvalTemporalOperators, AddSubtractScale) {
    EvalHarness h;
    // One month after January 31 has no matching day, so the result is clamped to the last day of
    // February, the 29th in 2020.
    h.bind("date", Value::date(*parse_date("2020-01-31")));
    h.bind("month", duration_of("P1M"));
    h.bind("day", duration_of("P1D"));
    // A time without a date wraps at midnight: 23:30 plus one hour is 00:30, and the extra day is
    // dropped.
    h.bind("t", Value::local_time(*parse_local_time_value("23:30")));
    h.bind("hour", duration_of("PT1H"));
    run_cases(h, {
        {"date + month", "2020-02-29"},
        {"month + date", "2020-02-29"},
        {"date - day", "2020-01-30"},
        {"t + hour", "00:30"},
        {"month + day", "P1M1D"},
        {"month - month", "PT0S"},
        {"hour * 2", "PT2H"},
        {"2 * hour", "PT2H"},
        {"hour / 2", "PT30M"},
        {"hour / 0.0", "type error: division by zero"},
        {"date - date", "type error: numeric operation on DATE and DATE"},
        {"date + 1", "type error: cannot add DATE and INTEGER"},
        {"date < date + day", "true"},
        {"date = date", "true"},
        {"date < 1", "null"},
    });
}

TEST(EvalEntities, PropertiesThroughTheGraph) {
    EvalHarness h;
    const NodeId alive = *h.graph.create_node(std::vector<std::string>{"Person"},
                                              PV::Map{{"name", PV("Ann")}, {"age", PV(31)}});
    const NodeId gone = *h.graph.create_node(std::vector<std::string>{}, PV::Map{{"name", PV("Bob")}});
    const EdgeId e = *h.graph.create_edge(alive, gone, "KNOWS", PV::Map{{"since", PV(2001)}});
    // An edge reference carries its type as an interned id, so the id is looked up for the later
    // bind.
    const InternId knows = *h.graph.interner().lookup("KNOWS");
    // Detaching also removes the KNOWS relationship, so the references g and r bound below both
    // point at deleted entities.
    ASSERT_TRUE(h.graph.detach_delete_node(gone));
    h.bind("n", Value::node_ref(alive));
    h.bind("g", Value::node_ref(gone));
    // A full value carries its own properties. Dot access still consults the graph and reports the
    // deletion, whereas index access reads the carried map and finds Bob.
    h.bind("full_gone", Value::node(NodeValue{gone, {}, PV::Map{{"name", PV("Bob")}}}));
    // No node with this id was created, yet dot access succeeds: an id in the virtual range is
    // answered from the value itself.
    h.bind("virtual", Value::node(NodeValue{kFirstVirtualId + 5, {"V"}, PV::Map{{"name", PV("V")}}}));
    h.bind("r", Value::edge_ref(e, knows, alive, gone));
    // A missing property is null on a live node. On a deleted one direct access fails, but a
    // projection does not: .name becomes null and .* adds nothing.
    run_cases(h, {
        {"n.name", "\"Ann\""},
        {"n.age + 1", "32"},
        {"n.missing", "null"},
        {"n['age']", "31"},
        {"n{.name, .missing}", "{missing: null, name: \"Ann\"}"},
        {"n{.*}", "{age: 31, name: \"Ann\"}"},
        {"g.name", "semantic error: deleted entity access"},
        {"g['name']", "semantic error: deleted entity access"},
        {"g{.name}", "{name: null}"},
        {"g{.*, k: 1}", "{k: 1}"},
        {"full_gone.name", "semantic error: deleted entity access"},
        {"full_gone['name']", "\"Bob\""},
        {"virtual.name", "\"V\""},
        {"r.since", "semantic error: deleted entity access"},
    });
}

TEST(EvalEntities, RelationshipProperties) {
    EvalHarness h;
    const NodeId a = *h.graph.create_node(std::vector<std::string>{}, {});
    // A self-loop lets a single node serve as both ends. The weight is stored in the graph only,
    // so r.w has to be read through the reference.
    const EdgeId e = *h.graph.create_edge(a, a, "R", PV::Map{{"w", PV(2.5)}});
    h.bind("r", Value::edge_ref(e, *h.graph.interner().lookup("R"), a, a));
    run_cases(h, {
        {"r.w", "2.5"},
        {"r.none", "null"},
        {"r{.w}", "{w: 2.5}"},
    });
}

}  // namespace
}  // namespace pelmanor
