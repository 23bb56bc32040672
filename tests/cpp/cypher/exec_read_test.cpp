// Scans, expansions, filters and projections run through execute_plan on a small fixture graph.

#include <gtest/gtest.h>

#include <algorithm>

#include "cypher/exec/drain.h"
#include "cypher/exec/morsel_cell.h"
#include "cypher/operators/expand.h"
#include "cypher/optimizer/plan_inspection.h"
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

class ExecRead : public ::testing::Test {
  protected:
    void SetUp() override { build_fixture(g); }
    Graph g;
};

Strings sorted(Strings rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

Strings first_occurrences(const Strings& rows) {
    Strings out;
    for (const std::string& r : rows)
        if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    return out;
}

Plan ret(Plan input, std::vector<std::string> vars) {
    std::vector<ProjectionItem> items;
    for (const std::string& v : vars) items.push_back(item(v));
    return project(std::move(input), std::move(items));
}

TEST_F(ExecRead, ScansWithAndWithoutLabels) {
    struct Case {
        std::optional<std::string> label;
        Strings rows;
    };
    const Case cases[] = {
        {std::nullopt, {"n0", "n1", "n2", "n3"}},
        {"A", {"n0", "n1"}},
        {"B", {"n1", "n2"}},
        {"Nobody", {}},
    };
    for (const Case& c : cases) {
        auto rows = run(ret(scan("n", c.label), {"n"}), g);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows) << c.label.value_or("(no label)");
    }
    Graph empty;
    EXPECT_EQ(run(ret(scan("n"), {"n"}), empty), Strings{});
}

TEST_F(ExecRead, ScanTakesTheMorselHandedToItsThread) {
    // The first scan on the thread yields the morsel as it is (order kept, labels not checked); the cell is
    // empty afterwards, so the next scan reads the whole graph.
    set_morsel(std::vector<NodeId>{2, 0});
    EXPECT_EQ(run(ret(scan("n", "A"), {"n"}), g), (Strings{"n2", "n0"}));
    EXPECT_EQ(run(ret(scan("n"), {"n"}), g).size(), 4u);
}

TEST_F(ExecRead, ScannedNodesComeBackWholeAndOtherSlotsStayNull) {
    auto rs = execute_plan(project(scan("n", "A"), {item("n"), item("m")}), g);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->columns, (Strings{"n", "m"}));
    ASSERT_EQ(rs->rows.size(), 2u);
    for (const auto& row : rs->rows) {
        ASSERT_TRUE(row[0].is(ValueKind::Node));
        EXPECT_EQ(row[0].as_node().labels[0], "A");
        EXPECT_FALSE(row[0].as_node().properties.empty());
        EXPECT_TRUE(row[1].is_null());  // not in the Frame: Null
    }
    EXPECT_EQ(rs->query_type, QueryType::ReadOnly);
}

TEST_F(ExecRead, ExpansionInEachDirection) {
    struct Case {
        Direction dir;
        std::vector<std::string> types;
        Strings rows;  // sorted "a r b"
    };
    const Case cases[] = {
        {Direction::Outgoing, {}, {"n0 r0 n1", "n0 r2 n2", "n0 r4 n1", "n1 r1 n2", "n2 r3 n2"}},
        {Direction::Incoming, {}, {"n1 r0 n0", "n1 r4 n0", "n2 r1 n1", "n2 r2 n0", "n2 r3 n2"}},
        // Both: the self-loop once, every other relationship from each end.
        {Direction::Both,
         {},
         {"n0 r0 n1", "n0 r2 n2", "n0 r4 n1", "n1 r0 n0", "n1 r1 n2", "n1 r4 n0", "n2 r1 n1", "n2 r2 n0",
          "n2 r3 n2"}},
        {Direction::Outgoing, {"U"}, {"n0 r2 n2"}},
        // A type named twice lists each relationship once.
        {Direction::Outgoing, {"T", "T"}, {"n0 r0 n1", "n0 r4 n1", "n1 r1 n2", "n2 r3 n2"}},
        {Direction::Both, {"U", "T"}, {"n0 r0 n1", "n0 r2 n2", "n0 r4 n1", "n1 r0 n0", "n1 r1 n2", "n1 r4 n0",
                                       "n2 r1 n1", "n2 r2 n0", "n2 r3 n2"}},
        {Direction::Outgoing, {"Never"}, {}},
    };
    for (const Case& c : cases) {
        auto rows = run(ret(expand(scan("a"), c.dir, "a", "r", "b", c.types), {"a", "r", "b"}), g);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows) << static_cast<int>(c.dir);
    }
}

TEST_F(ExecRead, OutputOrderFollowsInputThenAdjacencyThenTypeOrder) {
    Plan start = filter(scan("a"), "a.k = 1");
    auto rows = run(ret(expand(std::move(start), Direction::Outgoing, "a", "r", "b", {"U", "T"}), {"r"}), g);
    EXPECT_EQ(rows, (Strings{"r2", "r0", "r4"}));
}

TEST_F(ExecRead, IntoRowsKeepOnlyJoiningRelationshipsAndUniqueness) {
    // (a)-[r]->(b), then (a)-[s]->(b) with b bound: the parallel relationship, never r again.
    Plan first = expand(scan("a", "A"), Direction::Outgoing, "a", "r", "b", {"T"});
    Plan second = expand(std::move(first), Direction::Outgoing, "a", "s", "b", {"T"}, {"r"});
    auto rows = run(ret(std::move(second), {"a", "r", "s", "b"}), g);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (Strings{"n0 r0 r4 n1", "n0 r4 r0 n1"}));

    // Into with both directions over a self-loop: once; with types never interned: nothing.
    Plan loop = expand(expand(scan("a", "B"), Direction::Outgoing, "a", "r", "b", {"T"}), Direction::Both, "b",
                       "s", "b");
    EXPECT_EQ(run(ret(std::move(loop), {"b", "s"}), g), (Strings{"n2 r3", "n2 r3"}));
    Plan never = expand(expand(scan("a"), Direction::Outgoing, "a", "r", "b"), Direction::Outgoing, "a", "s", "b",
                        {"Never"});
    EXPECT_EQ(run(ret(std::move(never), {"s"}), g), Strings{});
}

TEST_F(ExecRead, ExpansionStartNodes) {
    // A Null start node gives no rows and no error.
    Plan from_null = expand(project(Plan::empty_row(), {item("null", "a")}), Direction::Outgoing, "a", "r", "b");
    EXPECT_EQ(run(ret(std::move(from_null), {"b"}), g), Strings{});
    // A start variable holding an integer is a type error.
    Plan from_int = expand(project(Plan::empty_row(), {item("1", "a")}), Direction::Outgoing, "a", "r", "b");
    EXPECT_EQ(run_error(ret(std::move(from_int), {"b"}), g), "type error: expected node, got INTEGER");
}

TEST_F(ExecRead, FiltersDropNullAndFalseKeepOtherValues) {
    struct Case {
        const char* predicate;
        Strings rows;
    };
    const Case cases[] = {
        {"n.k > 1", {"n1"}},  // 'x' > 1 and a missing k are null
        {"n.k IS NULL", {"n3"}},
        {"n.k", {"n0", "n1", "n2"}},  // non-Boolean values keep the row
        {"1", {"n0", "n1", "n2", "n3"}},
        {"'x'", {"n0", "n1", "n2", "n3"}},
        {"null", {}},
        {"n.k = 1 OR n.k = 'x'", {"n0", "n2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sorted(run(ret(filter(scan("n"), c.predicate), {"n"}), g)), c.rows) << c.predicate;
    EXPECT_EQ(run_error(ret(filter(scan("n"), "n.k + 'a' > 1 / 0"), {"n"}), g), "type error: division by zero");
}

TEST_F(ExecRead, LiteralFalseFilterNeverRunsItsInput) {
    // The input would fail on its first row.
    Plan failing = expand(project(Plan::empty_row(), {item("1", "a")}), Direction::Outgoing, "a", "r", "b");
    EXPECT_EQ(run(ret(filter(std::move(failing), "false"), {"b"}), g), Strings{});
}

TEST_F(ExecRead, ProjectionColumnNames) {
    Plan plan = project(scan("n", "A"), {ProjectionItem{expr("n.k"), std::string("key"), std::string("n.k")},
                                         ProjectionItem{expr("n.k  +  1"), std::nullopt, std::string("n.k  +  1")},
                                         ProjectionItem{expr("n.k * 2"), std::nullopt, std::nullopt}});
    auto rs = execute_plan(plan, g);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->columns, (Strings{"key", "n.k  +  1", "n.k * 2"}));
    EXPECT_EQ(sorted(row_texts(*rs)), (Strings{"1 2 2", "2 3 4"}));
}

TEST_F(ExecRead, StreamingAndBlockingProjectionsAgree) {
    // Plain variables stream; a DISTINCT or a filter that passes everything takes the blocking path.
    auto base = [] { return expand(scan("a"), Direction::Outgoing, "a", "r", "b"); };
    const auto items = [] { return std::vector<ProjectionItem>{item("a"), item("b", "c")}; };
    const auto streamed = run(project(base(), items()), g);
    EXPECT_EQ(streamed.size(), 5u);
    EXPECT_EQ(run(project(base(), items(), false, expr("true")), g), streamed);
    EXPECT_EQ(sorted(run(project(base(), items(), true), g)), (Strings{"n0 n1", "n0 n2", "n1 n2", "n2 n2"}));
    EXPECT_EQ(run(project(base(), items(), true), g), first_occurrences(streamed));
}

TEST_F(ExecRead, PropertyProjectionPathsAgreeWithGeneralEvaluation) {
    // k holds integers on some nodes and a string on another: the integer column reads must not turn the
    // string or a missing value into something else.
    auto general = [&](bool distinct) {
        return run(project(scan("n"), {item("n.k")}, distinct, expr("true")), g);
    };
    EXPECT_EQ(sorted(run(project(scan("n"), {item("n.k")}), g)), (Strings{"\"x\"", "1", "2", "null"}));
    EXPECT_EQ(run(project(scan("n"), {item("n.k")}), g), general(false));
    EXPECT_EQ(run(project(scan("n"), {item("n.k")}, true), g), general(true));
    // Two keys of one variable, and a relationship property.
    ASSERT_TRUE(g.set_node_properties(3, {{"k", PropertyValue(std::int64_t{1})}, {"j", PropertyValue(2.5)}}));
    EXPECT_EQ(sorted(run(project(scan("n"), {item("n.k"), item("n.j")}), g)),
              (Strings{"\"x\" null", "1 2.5", "1 null", "2 null"}));
    const auto plain = run(project(scan("n"), {item("n.k")}), g);
    EXPECT_EQ(run(project(scan("n"), {item("n.k")}, true), g), first_occurrences(plain));
    EXPECT_EQ(first_occurrences(plain).size(), 3u);
    ASSERT_TRUE(g.set_edge_properties(4, {{"w", PropertyValue(std::int64_t{7})}}));
    EXPECT_EQ(sorted(run(project(expand(scan("a", "A"), Direction::Outgoing, "a", "r", "b"), {item("r.w")}), g)),
              (Strings{"7", "null", "null", "null"}));
}

TEST_F(ExecRead, ProjectionFilterSeesProjectedValuesIncludingNull) {
    // WITH n.missing AS n WHERE n IS NULL: the filter tests the projected Null, not the scanned node.
    Plan plan = project(scan("n", "A"), {item("n.missing", "n")}, false, expr("n IS NULL"));
    EXPECT_EQ(run(plan, g), (Strings{"null", "null"}));
}

TEST_F(ExecRead, DistinctKeepsFirstOccurrencesOfMixedKinds) {
    // One column per case, values taken from a list literal through list indexes.
    Plan plan = project(project(scan("n"), {item("n.k", "v")}), {item("v")}, true);
    const auto plain = run(project(scan("n"), {item("n.k")}), g);
    EXPECT_EQ(run(plan, g), first_occurrences(plain));
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

using namespace exec_test;

// Yields one row per listed node id (slot 0), counting its pulls.
class NodeRows final : public Operator {
  public:
    explicit NodeRows(std::vector<NodeId> ids) : ids_(std::move(ids)) {}
    NextRow next(GraphView&, const Frame& frame) override {
        ++pulls;
        if (next_ == ids_.size()) return std::optional<Row>{};
        Row row = row_acquire(frame.width());
        row[0] = Slot::node_ref(ids_[next_++]);
        return std::optional<Row>(std::move(row));
    }
    std::size_t pulls = 0;

  private:
    std::vector<NodeId> ids_;
    std::size_t next_ = 0;
};

TEST(ExecExpand, LimitHintsAndMissingStartNodes) {
    Graph g;
    build_fixture(g);
    const Plan plan = expand(scan("a"), Direction::Outgoing, "a", "r", "b");
    const auto& node = *plan.as<Plan::Expand>();
    Frame frame;
    collect_plan_variables(plan, frame);

    auto source = std::make_unique<NodeRows>(std::vector<NodeId>{0, 1});
    NodeRows* rows = source.get();
    ExpandOp zero(std::move(source), node);
    zero.set_limit_hint(0);
    auto none = zero.next(g, frame);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(rows->pulls, 0u);

    source = std::make_unique<NodeRows>(std::vector<NodeId>{0, 1});
    rows = source.get();
    ExpandOp two(std::move(source), node);
    two.set_limit_hint(2);
    auto drained = drain_operator(two, g, frame);
    ASSERT_TRUE(drained);
    EXPECT_EQ(drained->size(), 2u);
    EXPECT_EQ(rows->pulls, 1u);  // node 0 has three relationships; node 1 is never pulled

    // A start node that no longer exists is the store's error.
    ExpandOp missing(std::make_unique<NodeRows>(std::vector<NodeId>{99}), node);
    auto failed = missing.next(g, frame);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().category(), CypherErrorCategory::Graph);
}

}  // namespace
}  // namespace pelmanor
