// The row path of aggregation: every aggregate function over tables of values (empty results, mixed kinds,
// error texts), grouping and its order, nested aggregates and the bounded collect.

#include <gtest/gtest.h>

#include <limits>

#include "aggregation_test_util.h"
#include "cypher/aggregation/aggregate_functions.h"
#include "cypher/aggregation/eager_aggregation.h"

namespace pelmanor {
namespace {

using namespace aggregation_test;

// These wrappers fix the kind of a stored value: I(1) is an integer and F(1.0) a float. The tables
// depend on that, because equal numbers of different kinds group together but print differently,
// as 1 and 1.0.
PropertyValue I(std::int64_t i) { return PropertyValue(i); }
PropertyValue F(double d) { return PropertyValue(d); }
PropertyValue S(const char* s) { return PropertyValue(s); }
// A default-constructed PropertyValue is null. In the tables it stands for a node that exists but
// has no such property, so count(*) counts the node and count(n.x) does not.
const PropertyValue N;

// One query over one small graph. The two texts are not owned, so they must outlive the case; the
// tables pass string literals, which do.
struct FunctionCase {
    std::vector<PropertyValue> values;  // x of the :V nodes in order; null leaves it out
    const char* item;                    // returned as r
    // The single row as printed text, or the error text, which also comes back as one string. A
    // case whose query gives no row or several rows cannot be written in this form.
    const char* expected;
};

// Runs every case with the fast paths on and off; both must give the expected text.
void check_function_cases(const std::vector<FunctionCase>& cases) {
    // Both settings are held to the same literal text, so a mistake shared by the two paths still
    // fails, which comparing them with each other would miss.
    for (const bool fast : {true, false}) {
        // The switch is global state and outlives this call, so it must be set on each pass and
        // put back after the loop.
        set_aggregation_fast_paths(fast);
        for (const FunctionCase& c : cases) {
            // A new graph for each case: the query matches every node, so nodes left from an
            // earlier case would enter the result.
            Graph g;
            add_v_nodes(g, xs(c.values));
            const std::string text = std::string("MATCH (n) RETURN ") + c.item + " AS r";
            // EXPECT rather than ASSERT: an ASSERT would return from here at the first mismatch,
            // skip the remaining cases and leave the fast paths off for the tests that follow.
            EXPECT_EQ(run_query(text, g), Strings{c.expected}) << text << (fast ? "" : " (row path)");
        }
    }
    set_aggregation_fast_paths(true);
}

TEST(AggregationFunctions, CypherAggregates) {
    // The largest 64-bit integer, for the overflow cases. Adding 1 to it fails while the sum is an
    // integer. With 0.5 also in the input the sum is a float: 2^63 + 0.5 rounds to 2^63, because
    // neighbouring doubles are far more than 1 apart there.
    const auto max = std::numeric_limits<std::int64_t>::max();
    // For 2, 4, 4, 4, 5, 5, 7, 9 the mean is 5 and the squared distances add up to 32: stDevP
    // takes the root of 32/8, which is 2, and stDev that of 32/7, about 2.138. percentileCont at
    // 0.5 over 1 to 4 lies halfway between 2 and 3, hence 2.5, while percentileDisc picks the
    // value 2, shown as 2.0 once a float is among the inputs. Bad arguments go unreported when
    // there is no non-null value: the result is null. Likewise stDev accepts a single string, but
    // stDevP rejects it.
    check_function_cases({
        {{}, "count(*)", "0"},
        {{I(1), N, I(2)}, "count(*)", "3"},
        {{I(1), N, I(2)}, "count(n.x)", "2"},
        {{I(1), F(1.0), N, I(2)}, "count(DISTINCT n.x)", "2"},
        {{I(1), I(2)}, "sum(n.x)", "3"},
        {{I(1), F(2.5)}, "sum(n.x)", "3.5"},
        {{}, "sum(n.x)", "0"},
        {{N, N}, "sum(n.x)", "0"},
        {{I(max), I(1)}, "sum(n.x)", "error: type error: long overflow"},
        {{I(max), I(1), F(0.5)}, "sum(n.x)", "9223372036854775808.0"},
        {{I(1), S("a")}, "sum(n.x)", "error: type error: sum() requires numeric values, got STRING"},
        {{I(1), I(1), I(2)}, "sum(DISTINCT n.x)", "3"},
        {{}, "avg(n.x)", "null"},
        {{I(1), I(2)}, "avg(n.x)", "1.5"},
        {{I(1), N, I(2)}, "avg(n.x)", "1.5"},
        {{I(1), S("a")}, "avg(n.x)", "error: type error: avg() requires numeric values, got STRING"},
        {{}, "min(n.x)", "null"},
        {{}, "max(n.x)", "null"},
        {{I(3), S("a"), N}, "min(n.x)", "\"a\""},
        {{I(3), S("a"), N}, "max(n.x)", "3"},
        {{I(1), F(0.5), I(2)}, "min(n.x)", "0.5"},
        {{I(1), F(2.0), I(2)}, "max(n.x)", "2.0"},  // equal values keep the earlier one
        {{PropertyValue(false), PropertyValue(true)}, "min(n.x)", "false"},
        {{}, "collect(n.x)", "[]"},
        {{I(1), N, I(2)}, "collect(n.x)", "[1, 2]"},
        {{I(1), F(1.0), I(2), N}, "collect(DISTINCT n.x)", "[1, 2]"},
        {{S("s")}, "stDev(n.x)", "0.0"},
        {{}, "stDev(n.x)", "0.0"},
        {{}, "stDevP(n.x)", "0.0"},
        {{I(2), I(4), I(4), I(4), I(5), I(5), I(7), I(9)}, "stDev(n.x) > 2.138 AND stDev(n.x) < 2.139", "true"},
        {{I(2), I(4), I(4), I(4), I(5), I(5), I(7), I(9)}, "stDevP(n.x)", "2.0"},
        {{I(1), S("a")}, "stDev(n.x)", "error: type error: stDev() requires numeric values, got STRING"},
        {{S("a")}, "stDevP(n.x)", "error: type error: stDevP() requires numeric values, got STRING"},
        {{I(1), I(2), I(3), I(4)}, "percentileCont(n.x, 0.5)", "2.5"},
        {{I(1), I(2), I(3), I(4)}, "percentileDisc(n.x, 0.5)", "2"},
        {{F(1.0), I(2), I(3), I(4)}, "percentileDisc(n.x, 0.5)", "2.0"},
        {{I(1), I(2), I(3), I(4)}, "percentileDisc(n.x, 0)", "1"},
        {{I(1), I(2), I(3), I(4)}, "percentileCont(n.x, 1)", "4.0"},
        {{I(1), I(2)}, "percentileDisc(n.x, 1.5)",
         "error: semantic error: percentileDisc() percentile must be between 0.0 and 1.0"},
        {{I(1), I(2)}, "percentileCont(n.x, -0.1)",
         "error: semantic error: percentileCont() percentile must be between 0.0 and 1.0"},
        {{I(1), I(2)}, "percentileDisc(n.x, 'a')",
         "error: type error: percentileDisc() requires a numeric percentile"},
        {{I(1), S("b")}, "percentileCont(n.x, 0.5)", "error: type error: percentileCont() requires numeric values"},
        {{I(1)}, "percentileDisc(n.x)", "error: type error: percentileDisc() requires two arguments"},
        {{}, "percentileDisc(n.x, 1.5)", "null"},
        {{N}, "percentileCont(n.x)", "null"},
    });
}

TEST(AggregationFunctions, ExtendedAggregates) {
    // Four distinct values in ascending order, so a wrong offset in nth or slice shows in the
    // result.
    const std::vector<PropertyValue> tens = {I(10), I(20), I(30), I(40)};
    // nth counts from 0, gives null outside the list and treats a non-numeric index as 0. slice
    // takes an offset and a length, so (1, 2) gives [20, 30], and a negative offset starts at the
    // front. median skips the string: 1, 2, 3, 10 remain, and the middle pair gives 2.5. In
    // statistics, total is the number of values, not their sum, and stdev divides by that number:
    // for 0, 0, 5 it is the root of 50/9, about 2.357. percentiles drops the non-numeric 'a' and
    // answers 2 with the largest value.
    check_function_cases({
        {{N, I(1), I(2)}, "apoc.agg.first(n.x)", "1"},
        {{I(1), I(2), N}, "apoc.agg.last(n.x)", "2"},
        {{}, "apoc.agg.first(n.x)", "null"},
        {tens, "apoc.agg.nth(n.x, 1)", "20"},
        {tens, "apoc.agg.nth(n.x, -1)", "null"},
        {tens, "apoc.agg.nth(n.x, 4)", "null"},
        {tens, "apoc.agg.nth(n.x, 'a')", "10"},
        {{}, "apoc.agg.nth(n.x, 0)", "null"},
        {tens, "apoc.agg.slice(n.x, 1, 2)", "[20, 30]"},
        {tens, "apoc.agg.slice(n.x, 3, 5)", "[40]"},
        {tens, "apoc.agg.slice(n.x, -1)", "[10, 20, 30, 40]"},
        {tens, "apoc.agg.slice(n.x, 9)", "[]"},
        {{}, "apoc.agg.slice(n.x, 1, 2)", "[]"},
        {{I(1), S("a"), I(3), I(2), I(10)}, "apoc.agg.median(n.x)", "2.5"},
        {{S("a")}, "apoc.agg.median(n.x)", "null"},
        {{I(2), I(3)}, "apoc.agg.product(n.x)", "6"},
        {{I(2), F(1.5)}, "apoc.agg.product(n.x)", "3.0"},
        {{}, "apoc.agg.product(n.x)", "0.0"},
        {{S("a")}, "apoc.agg.product(n.x)", "1.0"},
        {{I(0), I(0), I(5)}, "apoc.agg.statistics(n.x)",
         "{0.5: 0, 0.75: 5, 0.9: 5, 0.95: 5, 0.99: 5, max: 5, mean: 1.6666666666666667, min: 0, "
         "minNonZero: 5.0, stdev: 2.357022603955158, total: 3}"},
        {{S("a")}, "apoc.agg.statistics(n.x)", "{total: 0}"},
        {{I(0), I(0)}, "apoc.agg.statistics(n.x).minNonZero = 1.7976931348623157e308", "true"},
        {{I(1), I(2), I(3), I(4)}, "apoc.agg.percentiles(n.x, [0.5, 'a', 2])", "[2, 4]"},
        {{I(1), I(2), I(3), I(4)}, "apoc.agg.percentiles(n.x)", "[2, 3, 4, 4, 4]"},
        {{F(1.5)}, "apoc.agg.percentiles(n.x, [0, 1])", "[1.5, 1.5]"},
        {{}, "apoc.agg.percentiles(n.x)", "[null, null, null, null, null]"},
        {{}, "apoc.agg.percentiles(n.x, [0.1, 0.2])", "[null, null]"},
        {{}, "apoc.agg.graph(n)", "{nodes: [], relationships: []}"},
    });
}

TEST(AggregationFunctions, ItemsByValue) {
    Graph g;
    // An absent age leaves the property out of the map, so the node is still matched but has
    // nothing to be ranked by.
    auto person = [](const char* name, std::optional<std::int64_t> age) {
        PropertyValue::Map m{{"name", PropertyValue(name)}};
        if (age) m.emplace("age", PropertyValue(*age));
        return m;
    };
    // b and d tie at 40, so maxItems must list both, in input order. c has no age and must appear
    // in neither result.
    add_v_nodes(g, {person("a", 30), person("b", 40), person("c", std::nullopt), person("d", 40)});
    EXPECT_EQ(run_query("MATCH (n) RETURN apoc.agg.maxItems(n.name, n.age) AS r", g),
              Strings{"{items: [\"b\", \"d\"], value: 40}"});
    EXPECT_EQ(run_query("MATCH (n) RETURN apoc.agg.minItems(n.name, n.age) AS r", g),
              Strings{"{items: [\"a\"], value: 30}"});
    // Without the second argument there is no value to rank by, so the result is empty although
    // four rows were read.
    EXPECT_EQ(run_query("MATCH (n) RETURN apoc.agg.maxItems(n.name) AS r", g), Strings{"{items: [], value: null}"});
}

TEST(AggregationFunctions, GraphOfNodesAndRelationships) {
    Graph g;
    // The query below tests list lengths by index: reading past the end gives null, so an entry at
    // 2 and none at 3 means exactly three nodes. This avoids depending on the order or the printed
    // form of the entries.
    exec_test::build_fixture(g);
    // Three nodes and four relationships once each, though the rows hold the nodes several times.
    EXPECT_EQ(run_query("MATCH (a)-[r:T]->(b) WITH apoc.agg.graph([a, r, b]) AS m "
                        "RETURN m.nodes[2] IS NOT NULL AND m.nodes[3] IS NULL AS n, "
                        "m.relationships[3] IS NOT NULL AND m.relationships[4] IS NULL AS r",
                        g),
              Strings{"true true"});
}

TEST(AggregationFunctions, TemporalValuesByTheirOwnOrder) {
    // Stored date-times compare by their instant, not by their stored text.
    const std::vector<FunctionCase> cases = {
        {{S("__cypher_date:2024-01-02"), S("__cypher_date:2023-11-30"), S("__cypher_date:2023-12-01")},
         "[min(n.x), max(n.x)]", "[2023-11-30, 2024-01-02]"},
        {{S("__cypher_datetime:2024-01-01T10:00:00+05:00"), S("__cypher_datetime:2024-01-01T06:00:00Z")},
         "min(n.x)", "2024-01-01T10:00+05:00"},
        {{S("__cypher_datetime:2024-01-01T10:00:00+05:00"), S("__cypher_datetime:2024-01-01T06:00:00Z")},
         "max(n.x)", "2024-01-01T06:00Z"},
    };
    // The time 10:00 at +05:00 is 05:00 in UTC, earlier than 06:00Z, so it is the minimum. As text
    // "10:00" sorts after "06:00", and comparing the stored strings would swap min and max.
    check_function_cases(cases);
}

TEST(AggregationFunctions, OverUnwoundLists) {
    // The rows come from UNWIND and the queries write nothing, so one empty graph serves all the
    // cases.
    Graph g;
    // 0.0 / 0.0 is NaN: it is not null, so count gives 2, and max ranks it above 1.0, so the
    // comparison with 0 is false. Grouping 1 and 1.0 shows the first as the key, but collect keeps
    // both values as they came: [1, 1.0].
    const std::vector<std::pair<const char*, Strings>> cases = {
        {"UNWIND [1, 2.5, null] AS x RETURN sum(x) AS s, avg(x) AS a, count(x) AS c", {"3.5 1.75 2"}},
        {"UNWIND [] AS x RETURN count(*) AS c, sum(x) AS s, collect(x) AS l", {"0 0 []"}},
        {"UNWIND [0.0 / 0.0, 1.0] AS x RETURN max(x) > 0 AS gt, count(x) AS c", {"false 2"}},
        {"UNWIND ['b', 'a', 'b', 'c'] AS k RETURN k, count(*) AS c", {"\"b\" 2", "\"a\" 1", "\"c\" 1"}},
        {"UNWIND [1, 1.0, 2] AS k RETURN k, collect(k) AS l", {"1 [1, 1.0]", "2 [2]"}},
        {"UNWIND [[1, 2], [1, 2], [2]] AS k RETURN k, count(*) AS c", {"[1, 2] 2", "[2] 1"}},
        {"UNWIND [1, 2, 3] AS x WITH x % 2 AS odd, sum(x) AS s RETURN odd, s", {"1 4", "0 2"}},
        {"UNWIND [1, 'a'] AS x RETURN sum(x) AS s", {"error: type error: sum() requires numeric values, got STRING"}},
    };
    for (const auto& [text, rows] : cases) EXPECT_EQ(run_query(text, g), rows) << text;
}

TEST(AggregationFunctions, UnknownNameIsASemanticError) {
    Graph g;
    Frame frame;
    const std::vector<Expr> args = {exec_test::expr("1")};
    // The bare name is unknown here, although apoc.agg.median is accepted above: the prefix is
    // part of the name. The call goes straight to the evaluator, without a query text.
    auto v = evaluate_aggregate("median", false, args, {}, g, frame);
    // ASSERT, because the next line reads the error, which a successful result does not hold.
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().to_string(), "semantic error: unknown aggregate function: median");
}

// Null arguments are left out of the map, so grouped(N, I(1)) stores just x, and a null key in the
// tables is really a missing property.
PropertyValue::Map grouped(PropertyValue g, PropertyValue x) {
    PropertyValue::Map m;
    if (!g.is_null()) m.emplace("g", std::move(g));
    if (!x.is_null()) m.emplace("x", std::move(x));
    return m;
}

TEST(AggregationGrouping, GroupsInFirstOccurrenceOrder) {
    // Unlike FunctionCase, this holds whole property maps and a list of rows, since grouping can
    // give no row or several, and their order is part of what is checked.
    struct Case {
        std::vector<PropertyValue::Map> nodes;
        const char* query;
        Strings rows;
    };
    // Rows are expected in the order in which their keys first appear, not sorted: b, a, b, c
    // gives b, a, c. Group c has no x, so its sum is 0. In the CASE queries the first node has id
    // 0 and the second gives the integer 0, so a key built from the bare id would merge them into
    // one group of 2. The list [1, 2] and the string "[1, 2]" must stay apart in the same way.
    const std::vector<Case> cases = {
        {{grouped(S("b"), I(1)), grouped(S("a"), I(2)), grouped(S("b"), I(3)), grouped(S("c"), N)},
         "MATCH (n) RETURN n.g AS g, count(*) AS c, sum(n.x) AS s",
         {"\"b\" 2 4", "\"a\" 1 2", "\"c\" 1 0"}},
        // 1, 1.0 and 1 are one group, shown by its first value.
        {{grouped(I(1), I(1)), grouped(F(1.0), I(1)), grouped(I(1), I(1)), grouped(F(1.5), I(1))},
         "MATCH (n) RETURN n.g AS g, count(*) AS c",
         {"1 3", "1.5 1"}},
        {{grouped(F(1.0), I(1)), grouped(I(1), I(1))}, "MATCH (n) RETURN n.g AS g, count(*) AS c", {"1.0 2"}},
        // Missing and null keys are one group, in its first-seen place.
        {{grouped(I(2), I(1)), grouped(N, I(1)), grouped(I(2), I(1))},
         "MATCH (n) RETURN n.g AS g, count(*) AS c",
         {"2 2", "null 1"}},
        // A node never equals the integer of its id; a list keys by its contents.
        {{grouped(I(0), N), grouped(I(1), N)},
         "MATCH (n) RETURN CASE WHEN n.g = 0 THEN n ELSE 0 END AS k, count(*) AS c",
         {"n0 1", "0 1"}},
        {{grouped(I(0), N), grouped(I(1), N)},
         "MATCH (n) RETURN count(DISTINCT CASE WHEN n.g = 0 THEN n ELSE 0 END) AS c, "
         "collect(DISTINCT CASE WHEN n.g = 0 THEN n ELSE 0 END)[1] IS NOT NULL AS s",
         {"2 true"}},
        {{grouped(PropertyValue(PropertyValue::List{I(1), I(2)}), N),
          grouped(PropertyValue(PropertyValue::List{I(1), I(2)}), N), grouped(S("[1, 2]"), N)},
         "MATCH (n) RETURN n.g AS g, count(*) AS c",
         {"[1, 2] 2", "\"[1, 2]\" 1"}},
        {{grouped(S("a"), I(1)), grouped(S("b"), I(1)), grouped(S("a"), I(2))},
         "MATCH (n) RETURN n.g AS g, collect(n.x) AS xs, count(DISTINCT n.x) AS d",
         {"\"a\" [1, 2] 2", "\"b\" [1] 1"}},
        // Keys with no rows give no row; no keys give one row.
        {{}, "MATCH (n) RETURN n.g AS g, count(*) AS c", {}},
        {{}, "MATCH (n) RETURN count(*) AS c, collect(n.x) AS xs, avg(n.x) AS a, min(n.x) AS m", {"0 [] null null"}},
        // Two keys.
        {{grouped(I(1), I(2)), grouped(I(1), N), grouped(I(2), I(1)), grouped(I(1), I(2))},
         "MATCH (n) RETURN n.g AS g, n.x AS x, count(*) AS c",
         {"1 2 2", "1 null 1", "2 1 1"}},
        // An error in a later group fails the whole aggregation.
        {{grouped(S("a"), I(1)), grouped(S("b"), S("oops"))}, "MATCH (n) RETURN n.g AS g, sum(n.x) AS s",
         {"error: type error: sum() requires numeric values, got STRING"}},
        {{grouped(S("a"), I(1))}, "MATCH (n) RETURN n.g AS g, sum(n.x) AS s, n.g + 'x' AS t",
         {"\"a\" 1 \"ax\""}},
    };
    for (const bool fast : {true, false}) {
        set_aggregation_fast_paths(fast);
        for (const Case& c : cases) {
            // The graph must be new for a further reason here: the expected text n0 holds a node
            // id, which relies on numbering starting from 0.
            Graph g;
            add_v_nodes(g, c.nodes);
            EXPECT_EQ(run_query(c.query, g), c.rows) << c.query << (fast ? "" : " (row path)");
        }
    }
    // Puts the global switch back on for later tests, as check_function_cases does.
    set_aggregation_fast_paths(true);
}

TEST(AggregationGrouping, NestedAggregatesAndBoundedCollect) {
    struct Case {
        std::vector<PropertyValue> values;
        const char* item;
        const char* expected;
    };
    // The aggregates are worked out first and the expression around them is applied to their
    // results, so count(*) + 1 over no rows is 1. Slice bounds count the collected values, not the
    // rows: the leading null is skipped, and [1..3] over 10, 20, 30, 40 gives [20, 30], the end
    // being excluded. A bound of -2 counts from the end of the list, and a null bound makes the
    // result null. In reduce, an aggregate can also be the start value: count(*) is 3, times 10
    // gives 30.
    const std::vector<FunctionCase> cases = {
        {{I(1), I(2)}, "count(*) + 1", "3"},
        {{I(1), I(2), N}, "sum(n.x) * 1.0 / count(n.x)", "1.5"},
        {{I(1), I(2)}, "CASE WHEN count(*) > 1 THEN 'many' ELSE 'few' END", "\"many\""},
        {{I(1), I(2)}, "[min(n.x), max(n.x)]", "[1, 2]"},
        {{I(1), I(2)}, "{lo: min(n.x), total: sum(n.x) + count(*)}", "{lo: 1, total: 5}"},
        {{I(3), I(1)}, "-max(n.x)", "-3"},
        {{}, "count(*) + 1", "1"},
        {{}, "CASE WHEN min(n.x) IS NULL THEN -1 ELSE min(n.x) END", "-1"},
        {{N, I(10), I(20), I(30), I(40)}, "collect(n.x)[1..3]", "[20, 30]"},
        {{N, I(10), I(20), I(30), I(40)}, "collect(n.x)[-2..]", "[30, 40]"},
        {{N, I(10), I(20), I(30), I(40)}, "collect(n.x)[null..2]", "null"},
        {{I(10), I(20), I(30)}, "collect(n.x)[5..]", "[]"},
        {{I(10), I(20), I(30)}, "collect(n.x)[..2]", "[10, 20]"},
        {{I(10), I(20), I(30)}, "collect(n.x)[2..1]", "[]"},
        {{}, "collect(n.x)[0..2]", "[]"},
        // The bounded collect stops once it has its values: the division by zero on the last row is
        // never evaluated. The whole collect evaluates it.
        {{I(1), I(2), I(0)}, "collect(10 / n.x)[0..2]", "[10, 5]"},
        {{I(1), I(2), I(0)}, "collect(10 / n.x)", "error: type error: division by zero"},
        // Aggregates inside the expressions that bind variables of their own, and inside type tests.
        {{I(1), I(2), I(3)}, "reduce(s = 0, x IN collect(n.x) | s + x)", "6"},
        {{I(1), I(2), I(3)}, "reduce(s = count(*), x IN [10] | s * x)", "30"},
        {{I(1), I(2), I(3)}, "reduce(s = '', x IN collect(n.x) | s + toString(x))", "\"123\""},
        {{I(1), I(2), I(3)}, "[x IN collect(n.x) WHERE x > min(n.x) | x * 2]", "[4, 6]"},
        {{I(1), I(2), I(3)}, "any(x IN collect(n.x) WHERE x > 2)", "true"},
        {{I(1), I(2), I(3)}, "collect(n.x) IS :: LIST<INTEGER>", "true"},
        {{}, "reduce(s = 0, x IN collect(n.x) | s + x)", "0"},
    };
    // Both settings must agree here too, including on the division by zero that the bounded
    // collect does not reach.
    check_function_cases(cases);
}

}  // namespace
}  // namespace pelmanor
