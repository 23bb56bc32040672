// The extended procedure chain: which stage takes which name, the answer for a name no stage takes, and the
// argument and output helpers every procedure uses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/catalog/signatures.h"
#include "cypher/exec/deadline.h"
#include "cypher/parser/parser.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "extended/procedures/degree_statistics.h"
#include "extended/procedures/dispatch.h"
#include "extended/procedures/relationship_filter.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

// Turns a route into one comparable text: the stage, the word prefix when the arm matched as a
// prefix, and the arm's name as its table spells it. Stage 0 returns before the arm is read, so a
// name without a route needs no arm.
std::string route_text(std::string_view name) {
    const ApocRoute route = route_apoc_procedure(name);
    if (route.stage == 0) return "none";
    return std::to_string(route.stage) + (route.by_prefix ? " prefix " : " ") + std::string(route.arm->name);
}

TEST(ApocDispatch, RoutesNamesToTheirStage) {
    // The expected text carries the table's spelling, so apoc.CYPHER.DoIt coming back as
    // apoc.cypher.doIt shows that case is ignored. An exact name wins over a prefix
    // (apoc.import.xml against apoc.import.), and apoc.export.arrow wins over the shorter
    // apoc.export. for apoc.export.arrow.all. The dot that ends apoc.export. keeps out both
    // apoc.exportx.y and the bare apoc.export.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"apoc.cypher.doIt", "1 apoc.cypher.doIt"},
        {"apoc.cypher.doit", "1 apoc.cypher.doIt"},
        {"apoc.CYPHER.DoIt", "1 apoc.cypher.doIt"},
        {"apoc.meta.stats", "1 apoc.meta.stats"},
        {"apoc.load.json", "1 apoc.load.json"},
        {"apoc.load.jsonArray", "2 apoc.load.jsonArray"},
        {"apoc.load.jsonarray", "2 apoc.load.jsonArray"},
        {"apoc.neighbors.tohop.count", "2 apoc.neighbors.tohop.count"},
        {"apoc.merge.node", "1 apoc.merge.node"},
        {"apoc.merge.node.eager", "3 apoc.merge.node.eager"},
        {"apoc.merge.nodewithstats.EAGER", "3 apoc.merge.nodeWithStats.eager"},
        {"apoc.path.expand", "1 apoc.path.expand"},
        {"apoc.path.expandConfig", "4 apoc.path.expandConfig"},
        {"apoc.export.arrow", "4 apoc.export.arrow"},
        {"apoc.export.arrow.all", "4 prefix apoc.export.arrow"},
        {"apoc.export.arrow.stream.query", "4 prefix apoc.export.arrow"},
        {"apoc.export.csv.all", "4 prefix apoc.export."},
        {"apoc.Export.csv.all", "4 prefix apoc.export."},
        {"apoc.import.json", "4 prefix apoc.import."},
        {"apoc.import.xml", "4 apoc.import.xml"},
        {"apoc.exportx.y", "none"},
        {"apoc.export", "none"},
        {"apoc.Nothing.Here", "none"},
        {"apoc.meta.stats2", "none"},
        {"apoc.meta.stat", "none"},
        {"", "none"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(route_text(name), expected) << name;
}

TEST(ApocDispatch, NameTablesMatchTheSignatureTable) {
    // Expected table lengths for stages 1 to 4, 176 names together. Adding an arm to a stage or
    // removing one means changing its number here.
    const std::size_t sizes[] = {30, 49, 22, 75};
    // Lives outside the stage loop and holds lower-case names, so a name listed in two stages, or
    // twice with different case, fails the insert.
    std::set<std::string> seen;
    for (int stage = 1; stage <= 4; ++stage) {
        EXPECT_EQ(apoc_stage_arms(stage).size(), sizes[stage - 1]) << stage;
        for (const ApocArm& arm : apoc_stage_arms(stage)) {
            EXPECT_TRUE(seen.insert(ascii_lower(arm.name)).second) << "listed twice: " << arm.name;
            // Each name is taken by its own stage, under both of its spellings.
            EXPECT_EQ(route_apoc_procedure(arm.name).stage, stage) << arm.name;
            // Compares addresses, not names: the lower-case spelling must lead to the very table
            // entry being visited, which is why the loop binds arm by reference.
            EXPECT_EQ(route_apoc_procedure(ascii_lower(arm.name)).arm, &arm) << arm.name;
            // The validator admits both spellings (the bare Arrow export name is reachable only directly).
            if (arm.name == "apoc.export.arrow") continue;
            EXPECT_TRUE(procedure_yield_columns(arm.name).has_value()) << arm.name;
            EXPECT_TRUE(procedure_yield_columns(ascii_lower(arm.name)).has_value()) << arm.name;
        }
    }
    // Every extended name the validator admits reaches an arm.
    std::size_t admitted = 0;
    // The opposite direction to the loop above: from the signatures to the arms. An arm reached by
    // prefix counts as well, since the check asks just for a stage other than 0.
    for (std::string_view name : procedure_signature_names()) {
        if (!name.starts_with("apoc.")) continue;
        ++admitted;
        EXPECT_NE(route_apoc_procedure(name).stage, 0) << name;
    }
    // Keeps the loop from passing emptily if the signature list lost its apoc. names.
    EXPECT_GT(admitted, 200u);
}

TEST(ApocDispatch, RelationshipFilterTexts) {
    // Writes the parsed entries as direction, then the type in brackets or * when the entry names
    // no type, each followed by a space. The brackets make blanks inside a type name visible.
    const auto text_of = [](std::string_view filter) {
        std::string out;
        for (const RelationshipFilterEntry& e : parse_relationship_filter(filter)) {
            out += e.direction == Direction::Outgoing ? "out:" : e.direction == Direction::Incoming ? "in:" : "both:";
            out += e.type_name ? "[" + *e.type_name + "]" : std::string("*");
            out += ' ';
        }
        return out;
    };
    // Parts are split at | and trimmed, Unicode blanks included, and parts left empty are dropped.
    // A closing > is looked for before an opening <, and one mark is removed, so <A> is outgoing
    // with the type <A. Trimming comes before the mark is taken off: < B becomes incoming with the
    // type name " B", its inner blank kept.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"KNOWS>", "out:[KNOWS] "},
        {"<KNOWS", "in:[KNOWS] "},
        {"KNOWS", "both:[KNOWS] "},
        {">", "out:* "},
        {"<", "in:* "},
        {"<A>", "out:[<A] "},
        {" A | < B |C\u00a0", "both:[A] in:[ B] both:[C] "},
        {"A|\u3000|B", "both:[A] both:[B] "},
        {"KNOWS|<LIKES|>", "both:[KNOWS] in:[LIKES] out:* "},
        {"|", ""},
        {"", ""},
        {"||  |", ""},
    };
    for (const auto& [filter, expected] : cases) EXPECT_EQ(text_of(filter), expected) << filter;
}

TEST(ApocDispatch, NearestRankPercentiles) {
    const std::vector<std::uint64_t> one = {7};
    const std::vector<std::uint64_t> two = {3, 9};
    std::vector<std::uint64_t> hundred;
    for (std::uint64_t i = 1; i <= 100; ++i) hundred.push_back(i * 10);
    const std::vector<std::uint64_t> four = {1, 2, 3, 10};
    // Holds a reference to the sample, so the vectors above must outlive the case table.
    struct Case {
        const std::vector<std::uint64_t>& sorted;
        double q;
        std::uint64_t expected;
    };
    // The rank is q times the size, rounded up and held between 1 and the size. For four values,
    // 0.75 gives rank 3 and the value 3, while 0.9 gives 3.6, so rank 4 and the value 10. A q of
    // 0.0 still picks the first value, and 1e300 picks the last, though the product fits no
    // integer type.
    const Case cases[] = {
        {one, 0.5, 7},       {one, 0.99, 7},      {one, 0.0, 7},        {two, 0.5, 3},       {two, 0.99, 9},
        {hundred, 0.5, 500}, {hundred, 0.99, 990}, {hundred, 0.999, 1000}, {hundred, 0.9, 900}, {four, 0.75, 3},
        {four, 0.9, 10},     {four, 1e300, 10},
    };
    for (const Case& c : cases) EXPECT_EQ(nearest_rank(c.sorted, c.q), c.expected) << c.sorted.size() << " " << c.q;
}

// Fixture for calling procedure helpers without planning a query. It starts with one input row
// where x is 5, no argument list at all, no yields and an empty graph; tests change these members
// before they build a call.
struct ApocFrame : ::testing::Test {
    Graph graph;
    Frame frame;
    std::optional<std::vector<Expr>> args;
    std::vector<std::pair<std::string, std::string>> yields;
    std::vector<std::string> unyielded;
    std::vector<Row> rows;

    void SetUp() override {
        frame_add_variable(frame, "x", VarKind::Any);
        frame_add_variable(frame, "n", VarKind::Any);
        frame_add_variable(frame, "node", VarKind::Any);
        // The width is read after the three variables are added, so the row has a slot for each.
        // Slots follow the order of adding: x is 0, n is 1 and node is 2.
        Row row = row_acquire(frame.width());
        row.set(0, Slot::integer(5));
        rows.push_back(std::move(row));
    }
    // Replaces the whole list. An empty input gives a present but empty argument list, which
    // differs from args holding nothing. The texts are parsed here and not evaluated, so 1 / 0 is
    // accepted and fails later, when its value is asked for. Each text must parse, because the
    // result is dereferenced directly.
    void set_args(std::vector<std::string_view> texts) {
        args.emplace();
        for (std::string_view text : texts) args->push_back(*parse_expression(text));
    }
    ProcedureInvocation call(std::string_view name) {
        return ProcedureInvocation{name, args, yields, unyielded, rows, graph, frame};
    }
};

TEST_F(ApocFrame, RequiredArgumentsNameTheProcedureAsWritten) {
    // No argument list has been set yet, and that counts as a missing argument too. Indexes start
    // at 0 but the message counts from 1, so index 2 below is reported as argument 3.
    EXPECT_EQ(procedure_argument(args, "apoc.Periodic.cancel", 0).error().to_string(),
              "semantic error: apoc.Periodic.cancel is missing argument 1");
    set_args({"x + 1", "'b'"});
    EXPECT_EQ(procedure_argument(args, "p", 2).error().to_string(), "semantic error: p is missing argument 3");
    auto second = procedure_argument_value(call("p"), 1, rows[0]);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->as_string(), "b");
    auto first = procedure_argument_value(call("p"), 0, rows[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->as_int(), 6);
    set_args({"1 / 0"});
    // For a required argument the evaluation error reaches the caller unchanged; the optional form
    // tested next turns the same failure into absence.
    EXPECT_EQ(procedure_argument_value(call("p"), 0, rows[0]).error().to_string(), "type error: division by zero");
}

TEST_F(ApocFrame, OptionalArgumentsAreAbsentRatherThanFailing) {
    set_args({"null", "1 / 0", "x * 2"});
    const auto value = [&](std::size_t i) { return optional_argument_value(args, frame, i, rows[0], graph); };
    ASSERT_TRUE(value(0).has_value());
    // A written null is a present value, unlike an argument that fails to evaluate (index 1) or
    // lies past the end of the list (index 3).
    EXPECT_TRUE(value(0)->is_null());
    EXPECT_FALSE(value(1).has_value());
    ASSERT_TRUE(value(2).has_value());
    EXPECT_EQ(value(2)->as_int(), 10);
    EXPECT_FALSE(value(3).has_value());
    args.reset();
    EXPECT_FALSE(value(0).has_value());
}

TEST_F(ApocFrame, YieldColumnSlots) {
    // With YIELD: the alias of the first item naming the column, nothing for a column not yielded.
    yields = {{"node", "n"}, {"node", "x"}};
    // A yield pair is the column followed by its alias. Two items name the column node, and the
    // first one, n, decides the slot.
    EXPECT_EQ(yield_column_slot(call("p"), "node"), frame_slot_of(frame, "n"));
    // x is an alias in the list above, not a column, so it finds nothing although the frame has a
    // variable x.
    EXPECT_EQ(yield_column_slot(call("p"), "x"), std::nullopt);
    yields = {{"value", "missing"}};
    // The column is yielded, but its alias is no variable of the frame, so there is no slot to
    // write to.
    EXPECT_EQ(yield_column_slot(call("p"), "value"), std::nullopt);
    // Without YIELD: only the columns the plan made variables of the call.
    yields.clear();
    // A frame variable that happens to share the column's name is not enough; the column must also
    // be listed in unyielded, as it is below.
    EXPECT_EQ(yield_column_slot(call("p"), "node"), std::nullopt);
    unyielded = {"node"};
    EXPECT_EQ(yield_column_slot(call("p"), "node"), frame_slot_of(frame, "node"));
}

TEST_F(ApocFrame, ChainRefusesANameNoStageKnows) {
    set_args({});
    for (std::string_view name : {"apoc.Nothing.Here", "apoc.exportx.y"}) {
        auto out = dispatch_apoc_procedure(call(name));
        ASSERT_FALSE(out.has_value()) << name;
        // This message gives the name in lower case, whereas the missing-argument message keeps
        // the caller's spelling.
        EXPECT_EQ(out.error().to_string(), "semantic error: Unknown procedure: " + ascii_lower(name) +
                                                " (not in Pelmanor's extended library)");
    }
    // A listed name reaches its arm whatever its case: here the example data set, created once for the one
    // input row.
    auto created = dispatch_apoc_procedure(call("apoc.Example.Movies"));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    EXPECT_EQ(created->size(), 1u);
    // The fixture's graph starts empty, so these totals are exactly what the call created, and
    // they also show that the refused calls before it added nothing.
    EXPECT_EQ(graph.node_count(), 169u);
    EXPECT_EQ(graph.edge_count(), 250u);
}

// The driver: a body's records become rows input row by input row; an error leaves no rows, and no input row
// after it is looked at.
TEST_F(ApocFrame, PerRowDriver) {
    Row second = row_acquire(frame.width());
    second.set(0, Slot::integer(7));
    rows.push_back(std::move(second));
    Row third = row_acquire(frame.width());
    third.set(0, Slot::integer(9));
    rows.push_back(std::move(third));
    yields = {{"value", "n"}};
    std::vector<std::int64_t> seen;
    // Makes three records for x = 5 (50, 51, 52), one for x = 9 (90) and an error for x = 7. It
    // notes each x it is given, so the test can tell which input rows were visited.
    auto body = [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        const std::int64_t x = row[0].as_int();
        seen.push_back(x);
        if (x == 7) return cypher_fail(CypherError::runtime("seven"));
        std::vector<ProcedureRecord> records;
        for (std::int64_t i = 0; i < (x == 5 ? 3 : 1); ++i) records.push_back({{"value", Value::integer(x * 10 + i)}});
        return records;
    };
    auto failed = run_procedure_per_row(call("p"), body);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "runtime error: seven");
    // The row with 9 is missing here: the driver stopped at the first error.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{5, 7}));

    rows.erase(rows.begin() + 1);
    auto out = run_procedure_per_row(call("p"), body);
    ASSERT_TRUE(out.has_value());
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    // Slot 0 still holds the input row's x and slot 1 the yielded value, so each output row is its
    // input row extended by one record.
    for (const Row& row : *out) got.emplace_back(row[0].as_int(), row[1].as_int());
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 50}, {5, 51}, {5, 52}, {9, 90}}));

    // No input rows is a success with no output, and the body is not called at all.
    rows.clear();
    seen.clear();
    auto none = run_procedure_per_row(call("p"), body);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

using ApocWalks = session_test::SessionFixture;

// A depth-first walk without a level limit over a complete graph has more paths than can be listed; it ends
// at the query's deadline with the time-out error instead of running on or answering in part.
TEST_F(ApocWalks, EndlessWalkStopsAtTheDeadline) {
    run("UNWIND range(1, 9) AS i CREATE (:V {i: i})");
    // The condition a.i < b.i joins each pair once and leaves out self-loops: 9 nodes give 36
    // relationships.
    run("MATCH (a:V), (b:V) WHERE a.i < b.i CREATE (a)-[:K]->(b)");
    // Installed after the graph is built, so the 200 milliseconds are spent on the walk and not on
    // the set-up.
    install_query_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    const std::string answer = run("MATCH (s:V {i: 1}) CALL apoc.path.expand(s, '', '', 1, -1) YIELD path "
                                   "RETURN count(*)");
    // Cleared before the check, so that the expired deadline cannot stop queries that run later.
    clear_query_deadline();
    // Comparing the whole answer rules out a partial count as well as a different error.
    EXPECT_EQ(answer, fmt::format("error: runtime error: {}", kQueryTimeoutMessage));
}

}  // namespace
}  // namespace pelmanor
