// SKIP and LIMIT, the query deadline, the driver's classification and columns, and unbuilt operators.

#include <gtest/gtest.h>

#include "cypher/exec/query_state.h"

#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/operators/limit.h"
#include "cypher/operators/skip.h"
#include "cypher/optimizer/plan_inspection.h"
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

// Yields rows holding 0, 1, 2, ... in slot 0; fails instead of yielding row `fail_at`. Counts its pulls and
// remembers the limit hint it was given.
class ScriptedOp final : public Operator {
  public:
    ScriptedOp(std::size_t rows, std::size_t fail_at = SIZE_MAX) : rows_(rows), fail_at_(fail_at) {}
    NextRow next(GraphView&, const Frame& frame) override {
        ++pulls;
        if (produced_ == fail_at_) return cypher_fail(CypherError::runtime("scripted failure"));
        if (produced_ == rows_) return std::optional<Row>{};
        Row row = row_acquire(frame.width());
        row[0] = Slot::integer(static_cast<std::int64_t>(produced_++));
        return std::optional<Row>(std::move(row));
    }
    void set_limit_hint(std::uint64_t n) override { hint = n; }

    std::size_t pulls = 0;
    std::optional<std::uint64_t> hint;

  private:
    std::size_t rows_;
    std::size_t fail_at_;
    std::size_t produced_ = 0;
};

struct Pulled {
    std::vector<std::int64_t> values;
    std::string error;
    std::size_t pulls = 0;
    std::optional<std::uint64_t> hint;
};

template <typename Op>
Pulled pull_all(std::string_view count, std::size_t rows, std::size_t fail_at = SIZE_MAX) {
    Graph g;
    Frame frame;
    frame_add_variable(frame, "x", VarKind::Any);
    const Expr count_expr = expr(count);
    auto child = std::make_unique<ScriptedOp>(rows, fail_at);
    ScriptedOp* script = child.get();
    Op op(std::move(child), count_expr);
    Pulled out;
    auto rows_or = drain_operator(op, g, frame);
    if (rows_or) {
        for (const Row& r : *rows_or) out.values.push_back(r[0].as_int());
    } else {
        out.error = rows_or.error().to_string();
    }
    out.pulls = script->pulls;
    out.hint = script->hint;
    return out;
}

TEST(ExecSkipLimit, CountsHintsAndPulls) {
    auto limit0 = pull_all<LimitOp>("0", 5);
    EXPECT_TRUE(limit0.values.empty());
    EXPECT_EQ(limit0.pulls, 0u);
    EXPECT_EQ(limit0.hint, 0u);

    auto limit2 = pull_all<LimitOp>("2", 5);
    EXPECT_EQ(limit2.values, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(limit2.pulls, 2u);
    EXPECT_EQ(limit2.hint, 2u);

    // The third row would fail, but it is never pulled.
    auto limit_before_failure = pull_all<LimitOp>("2", 5, 2);
    EXPECT_EQ(limit_before_failure.values, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(limit_before_failure.error, "");

    auto skip0 = pull_all<SkipOp>("0", 3);
    EXPECT_EQ(skip0.values, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_FALSE(skip0.hint);

    auto skip5 = pull_all<SkipOp>("5", 3);
    EXPECT_TRUE(skip5.values.empty());
    EXPECT_EQ(skip5.pulls, 4u);  // three rows and the end

    EXPECT_EQ(pull_all<SkipOp>("1 + 1", 4).values, (std::vector<std::int64_t>{2, 3}));
}

TEST(ExecSkipLimit, CountErrors) {
    struct Case {
        const char* count;
        bool skip;
        const char* error;
    };
    const Case cases[] = {
        {"-1", false, "semantic error: LIMIT must be a non-negative integer"},
        {"-1", true, "semantic error: SKIP must be a non-negative integer"},
        {"1.5", false, "type error: expected integer, got FLOAT"},
        {"2.0", true, "type error: expected integer, got FLOAT"},
        {"null", false, "type error: expected integer, got NULL"},
        {"'3'", true, "type error: expected integer, got STRING"},
        {"x", false, "type error: expected integer, got NULL"},  // variables are not visible to a count
        {"$missing", false, "semantic error: Expected parameter(s): missing"},
    };
    for (const Case& c : cases) {
        auto r = c.skip ? pull_all<SkipOp>(c.count, 3) : pull_all<LimitOp>(c.count, 3);
        EXPECT_EQ(r.error, c.error) << c.count;
        EXPECT_EQ(r.pulls, 0u) << c.count;
    }
}

TEST(ExecSkipLimit, ParameterCounts) {
    QueryParameters params;
    params.emplace("n", Value::integer(2));
    set_query_parameters(std::move(params));
    Graph g;
    build_fixture(g);
    auto rows = run(project(limit(skip(scan("n"), "$n"), "$n"), {item("n")}), g);
    clear_query_parameters();
    EXPECT_EQ(rows.size(), 2u);
}

TEST(ExecSkipLimit, LimitOverWritesRunsTheWholeInput) {
    Graph g;
    // The write below the limit runs even for LIMIT 0.
    Plan create = Plan(Plan::CreateNode{std::nullopt, {"N"}, {}, std::nullopt, PlanBox(Plan::empty_row())});
    EXPECT_EQ(run_error(limit(std::move(create), "0"), g), "no error");
    EXPECT_EQ(g.nodes_with_label("N").size(), 1u);
    // A read-only input under LIMIT 0 is never pulled.
    Plan sort = Plan(Plan::Sort{{}, PlanBox(scan("n"))});
    EXPECT_EQ(run_error(project(limit(std::move(sort), "0"), {item("n")}), g), "no error");
    // Also a write hidden below an expansion runs: the limit never cuts a writing input short.
    Plan hidden = expand(Plan(Plan::CreateNode{std::string("a"), {"N"}, {}, std::nullopt, PlanBox(Plan::empty_row())}),
                         Direction::Outgoing, "a", "r", "b");
    EXPECT_EQ(run_error(project(limit(std::move(hidden), "0"), {item("b")}), g), "no error");
    EXPECT_EQ(g.nodes_with_label("N").size(), 2u);
    // So does the input of a constant-false filter when it writes.
    Plan filtered = Plan(Plan::CreateNode{std::string("n"), {"N"}, {}, std::nullopt, PlanBox(Plan::empty_row())});
    EXPECT_EQ(run_error(project(filter(std::move(filtered), "false"), {item("n")}), g), "no error");
    EXPECT_EQ(g.nodes_with_label("N").size(), 3u);
    // An invalid count fails before the input runs.
    Plan create2 = Plan(Plan::CreateNode{std::nullopt, {"N"}, {}, std::nullopt, PlanBox(Plan::empty_row())});
    EXPECT_EQ(run_error(limit(std::move(create2), "-1"), g), "semantic error: LIMIT must be a non-negative integer");
}

TEST(ExecDeadline, DrainFailsAtThe4096thRowOnceTheDeadlinePassed) {
    Graph g;
    for (int i = 0; i < 4095; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{}, {}));
    const Plan plan = project(scan("n"), {item("n")});
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(run(plan, g).size(), 4095u);
    ASSERT_TRUE(g.create_node(std::vector<std::string>{}, {}));
    EXPECT_EQ(run_error(plan, g), "runtime error: query timed out (exceeded PELMANOR_QUERY_TIMEOUT)");
    // Expand checks before any graph access of its first input row.
    Graph small;
    build_fixture(small);
    EXPECT_EQ(run_error(project(expand(scan("a"), Direction::Outgoing, "a", "r", "b"), {item("b")}), small),
              "runtime error: query timed out (exceeded PELMANOR_QUERY_TIMEOUT)");
    clear_query_deadline();
    EXPECT_EQ(run_error(plan, g), "no error");
    // A deadline in the future does not stop anything.
    set_query_deadline(3600, 0);
    EXPECT_EQ(run_error(plan, g), "no error");
    clear_query_deadline();
    EXPECT_FALSE(query_deadline());
}

TEST(ExecDeadline, WorkIsCheckedOnceEnoughOfItIsCharged) {
    // A passed deadline: nothing fails until the charges reach a check, whatever their sizes.
    for (std::uint64_t step : {std::uint64_t{1}, std::uint64_t{1000}, kWorkCheckUnits - 1}) {
        install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
        std::uint64_t charged = 0;
        while (charged + step < kWorkCheckUnits) {
            ASSERT_TRUE(charge_work(step)) << step << " after " << charged;
            charged += step;
        }
        auto stopped = charge_work(step);
        ASSERT_FALSE(stopped) << step;
        EXPECT_EQ(stopped.error().message(), kQueryTimeoutMessage);
    }
    // One charge larger than the check interval checks at once.
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    EXPECT_FALSE(charge_work(10 * kWorkCheckUnits));

    // A routine that cannot fail sees the stop until its caller takes it, once.
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    EXPECT_TRUE(long_work_stopped(kWorkCheckUnits));
    EXPECT_TRUE(long_work_stopped(1));
    auto taken = take_long_work_error();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->message(), kQueryTimeoutMessage);
    EXPECT_FALSE(take_long_work_error());

    // Without a deadline any amount of work goes on; a new deadline forgets a stop nobody took.
    clear_query_deadline();
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(charge_work(kWorkCheckUnits));
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    EXPECT_TRUE(long_work_stopped(kWorkCheckUnits));
    set_query_deadline(3600, 0);
    EXPECT_FALSE(take_long_work_error());
    EXPECT_FALSE(long_work_stopped(kWorkCheckUnits));
    clear_query_deadline();
}

TEST(ExecDriver, ClassificationColumnsAndStatistics) {
    Graph g;
    build_fixture(g);
    statistics_zero();
    // A plan that returns no rows: no columns, no rows.
    auto bare = execute_plan(scan("n"), g);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->columns.empty());
    EXPECT_TRUE(bare->rows.empty());
    EXPECT_EQ(bare->query_type, QueryType::ReadOnly);

    // A projection without items exposes the variables bound in some row, without internal names.
    Plan star = project(expand(scan("a", "A"), Direction::Outgoing, "a", "__anon", "b", {"U"}), {});
    auto rs = execute_plan(star, g);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->columns, (Strings{"a", "b"}));
    EXPECT_EQ(row_texts(*rs), (Strings{"n0 n2"}));
    // ... and the same variables when there are no rows.
    auto none = execute_plan(project(filter(scan("a"), "false"), {}), g);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->columns, (Strings{"a"}));

    // A counted change makes a statement a writing one, with or without rows.
    statistics_add(StatCounter::NodesCreated, 2);
    auto counted = execute_plan(project(scan("n", "A"), {item("n")}), g);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->query_type, QueryType::ReadWrite);
    EXPECT_EQ(counted->statistics.get(StatCounter::NodesCreated), 2u);
    EXPECT_EQ(statistics_read().get(StatCounter::NodesCreated), 2u);  // read, not reset
    statistics_zero();

    // Writes and schema commands classify by the plan alone.
    const Plan create = Plan(Plan::CreateNode{std::nullopt, {"N"}, {}, std::nullopt, PlanBox(Plan::empty_row())});
    EXPECT_EQ(classify_plan(create, {}), QueryType::Write);
    EXPECT_EQ(classify_plan(project(plan_clone(create), {item("1", "one")}), {}), QueryType::ReadWrite);
    EXPECT_EQ(classify_plan(Plan(Plan::ShowIndexes{}), {}), QueryType::Schema);
    EXPECT_EQ(classify_plan(Plan(Plan::DropIndex{"i", false}), {}), QueryType::Schema);
    EXPECT_EQ(classify_plan(Plan(Plan::AnalyzeGraph{}), {}), QueryType::Schema);
    EXPECT_FALSE(plan_contains_writes(Plan(Plan::AnalyzeGraph{})));
}

TEST(ExecDriver, ContextSeedOutsideAnExpressionYieldsNoRows) {
    Graph g;
    build_fixture(g);
    EXPECT_EQ(run(Plan(Plan::ContextSeed{}), g), Strings{});
    EXPECT_EQ(run(Plan(Plan::CartesianProduct{PlanBox(Plan(Plan::ContextSeed{})), PlanBox(scan("n"))}), g), Strings{});
}

TEST(ExecPlanInspection, FrameLayoutAndColumns) {
    Plan::Expand var = *expand(scan("a"), Direction::Outgoing, "a", "r", "b").as<Plan::Expand>();
    var.range = HopRange{1, 1};
    Frame fixed;
    collect_plan_variables(Plan(var), fixed);
    EXPECT_EQ(fixed.names, (Strings{"a", "r", "b"}));
    EXPECT_EQ(fixed.kinds, (std::vector<VarKind>{VarKind::Node, VarKind::Relationship, VarKind::Node}));
    var.range = HopRange{1, 2};
    Frame ranged;
    collect_plan_variables(Plan(var), ranged);
    EXPECT_EQ(ranged.kinds[1], VarKind::List);

    // Items are named by alias, source text, or display text, and the Frame slot carries the same name.
    Plan p = project(scan("n"), {ProjectionItem{expr("n.k"), std::string("k"), std::string("n.k")},
                                 ProjectionItem{expr("-n.k"), std::nullopt, std::nullopt},
                                 ProjectionItem{expr("[x IN [1] | x]"), std::nullopt, std::string("[x IN [1] | x]")}});
    Frame frame;
    collect_plan_variables(p, frame);
    const Strings columns = plan_output_columns(p);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0], "k");
    EXPECT_EQ(columns[2], "[x IN [1] | x]");
    for (const std::string& c : columns) EXPECT_TRUE(frame_slot_of(frame, c)) << c;
    EXPECT_TRUE(frame_slot_of(frame, "x"));  // bound inside the comprehension
    EXPECT_TRUE(plan_returns_rows(limit(plan_clone(p), "1")));
    EXPECT_FALSE(plan_returns_rows(scan("n")));

    Graph g;
    ASSERT_TRUE(g.create_node(std::vector<std::string>{}, {{"k", PropertyValue(std::int64_t{4})}}));
    auto rs = execute_plan(p, g);
    ASSERT_TRUE(rs);
    EXPECT_EQ(row_texts(*rs), (Strings{"4 -4 [1]"}));
}

TEST(ExecPlanInspection, ProcedureColumnsComeFromTheSignatureTable) {
    // A standalone CALL without YIELD exposes the procedure's declared columns; an unknown one none.
    const auto call = [](const char* name) {
        Plan::ProcedureCall p{name, std::vector<Expr>{}, {}, PlanBox(Plan::empty_row())};
        return plan_output_columns(Plan(std::move(p)));
    };
    EXPECT_EQ(call("db.labels"), (Strings{"label"}));
    EXPECT_EQ(call("no.such.procedure"), Strings{});
}

}  // namespace
}  // namespace pelmanor
