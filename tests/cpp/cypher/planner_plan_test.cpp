/*
 * Checks the plan tree itself: how a node reports its kind, name and children, and whether a
 * copied tree is independent of its source. Trees are built by hand or planned from a query, then
 * copied; the source is changed in place and the copy must stay as it was. Taking a child leaves
 * an EmptyRow behind, so the slot stays readable during a rewrite. The last test is separate and
 * looks for aggregate calls in parsed expressions.
 */
#include "cypher/planner/plan.h"

#include <gtest/gtest.h>

#include "cypher/parser/parser.h"
#include "cypher/planner/catalog.h"
#include "cypher/planner/plan_dump.h"
#include "cypher/planner/statement.h"
#include "cypher/semantic/aggregate_detect.h"

namespace pelmanor {
namespace {

Plan filter_over(Plan input, std::string var) {
    return Plan::Filter{Expr::variable(std::move(var)), std::move(input)};
}

TEST(PlannerPlanTree, KindNumbersAndNames) {
    EXPECT_EQ(Plan::empty_row().kind(), PlanKind::EmptyRow);
    EXPECT_EQ(plan_kind_name(Plan::empty_row()), "EmptyRow");
    for (Direction d : {Direction::Outgoing, Direction::Incoming, Direction::Both}) {
        // One struct serves three kinds: the kind number is 2 plus the direction's number.
        // Reordering Direction, or inserting a PlanKind before these three, breaks that sum.
        Plan p = Plan::Expand{d, "a", "r", "b", {}, {}, std::nullopt, Plan::empty_row()};
        EXPECT_EQ(static_cast<int>(p.kind()), 2 + static_cast<int>(d));
    }
    Plan into = Plan::Expand{Direction::Incoming, "a", "r", "b", {}, {}, std::nullopt, Plan::empty_row()};
    EXPECT_EQ(plan_kind_name(into), "Expand(Into)");
    EXPECT_EQ(Plan(Plan::ShowSettings{}).kind(), PlanKind::ShowSettings);
    EXPECT_EQ(Plan(Plan::ContextSeed{}).kind(), PlanKind::ContextSeed);
    EXPECT_EQ(Plan(Plan::CallInTransactions{{}, {}, {}, OnError::Fail, Plan::empty_row(), Plan::empty_row()})
                  .kind(),
              PlanKind::CallInTransactions);
    EXPECT_EQ(Plan(Plan::NodeIndexScan{"n", "L", "k", Expr::integer(1)}).kind(), PlanKind::NodeIndexScan);
    EXPECT_EQ(plan_kind_name(PlanKind::NodePointIndexScan), "NodePointIndexScan");
    EXPECT_EQ(plan_kind_name(PlanKind::CreateIndex), "CreateIndex");

    Plan::ShortestPath sp{"a",
                          "b",
                          {},
                          Direction::Both,
                          1,
                          Plan::kUnboundedHops,
                          std::nullopt,
                          std::nullopt,
                          false,
                          true,
                          3,
                          Plan::empty_row(),
                          {},
                          {}};
    Plan single = sp;
    EXPECT_EQ(plan_kind_name(single), "ShortestPath");
    // The flag changes the printed name but not the kind, so code that must tell the two searches
    // apart has to read all. The plan in single was copied earlier and keeps its name.
    sp.all = true;
    Plan all = sp;
    EXPECT_EQ(plan_kind_name(all), "AllShortestPaths");
    EXPECT_EQ(all.kind(), PlanKind::ShortestPath);
}

TEST(PlannerPlanTree, CopyIsDeepAndTakingAChildLeavesEmptyRow) {
    Plan left = filter_over(Plan(Plan::AllNodesScan{"a", std::string("A")}), "x");
    Plan right = Plan::AllNodesScan{"b", std::nullopt};
    Plan u = Plan::Union{false, std::move(left), std::move(right)};
    Plan copy = plan_clone(u);

    // Changing the source afterwards leaves the copy alone.
    auto* src_union = u.as<Plan::Union>();
    src_union->left->as<Plan::Filter>()->predicate = Expr::variable("changed");
    // Moves the scan out of the union; the slot then holds an EmptyRow and not a null pointer, so
    // its kind can still be read.
    Plan taken = take_child(src_union->right);
    EXPECT_EQ(taken.kind(), PlanKind::AllNodesScan);
    EXPECT_EQ(src_union->right->kind(), PlanKind::EmptyRow);

    const auto* cu = copy.as<Plan::Union>();
    ASSERT_NE(cu, nullptr);
    EXPECT_EQ(cu->right->kind(), PlanKind::AllNodesScan);
    const auto* f = cu->left->as<Plan::Filter>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->predicate.as<Expr::Variable>()->name, "x");
    ASSERT_EQ(copy.children().size(), 2u);
    EXPECT_EQ(copy.children()[0]->kind(), PlanKind::Filter);
    // A Union has two children of equal standing, hence no single input slot.
    EXPECT_EQ(copy.input_slot(), nullptr);
    EXPECT_NE(f->input->as<Plan::AllNodesScan>(), nullptr);
}

TEST(PlannerPlanTree, ChildOrderPutsInputBeforeBodyAndInner) {
    Plan fe = Plan::ForEach{"x", Expr::variable("xs"), Plan(Plan::AllNodesScan{"n", std::nullopt}),
                            Plan::empty_row()};
    auto kids = fe.children();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0]->kind(), PlanKind::AllNodesScan);
    EXPECT_EQ(kids[1]->kind(), PlanKind::EmptyRow);
    EXPECT_TRUE(Plan(Plan::ShowIndexes{}).children().empty());
    EXPECT_TRUE(Plan(Plan::NodeIndexScan{"n", "L", "k", Expr::integer(1)}).children().empty());
}

// A plan holds its batch through the base class, so a copy must go through clone, which copies the
// derived object with its rows.
struct SeedRows : SeededRowBatch {
    std::vector<int> rows;
    std::unique_ptr<SeededRowBatch> clone() const override { return std::make_unique<SeedRows>(*this); }
    std::size_t size() const override { return rows.size(); }
};

TEST(PlannerPlanTree, SeededRowsCopyClonesTheBatch) {
    auto batch = std::make_unique<SeedRows>();
    batch->rows = {1, 2, 3};
    Plan p = Plan::SeededRows{SeededRowsHolder(std::move(batch))};
    Plan copy = p;
    // The cast is valid because the batch was made as SeedRows above. Clearing the source must
    // leave 3 rows in the copy and 0 here.
    static_cast<SeedRows*>(p.as<Plan::SeededRows>()->rows.get())->rows.clear();
    EXPECT_EQ(copy.as<Plan::SeededRows>()->rows.size(), 3u);
    EXPECT_EQ(p.as<Plan::SeededRows>()->rows.size(), 0u);
}

TEST(PlannerPlanTree, PlannedTreeCopiesDeeply) {
    auto statement = parse_query(
        "MATCH (a:A)-[r:R]->(b) WHERE b.x > 1 WITH a, count(b) AS c ORDER BY c DESC RETURN a.name AS n, c");
    ASSERT_TRUE(statement.has_value());
    auto plan = plan_statement(*statement, IndexCatalog());
    ASSERT_TRUE(plan.has_value());
    std::string before = plan_dump(*plan);
    Plan copy = plan_clone(*plan);
    EXPECT_EQ(plan_dump(copy), before);
    // Rewriting the source in place (as the optimizer does) leaves the copy as it was.
    for (PlanBox* slot : plan->child_slots()) (void)take_child(*slot);
    EXPECT_NE(plan_dump(*plan), before);
    EXPECT_EQ(plan_dump(copy), before);
    plan = Plan::empty_row();
    EXPECT_EQ(plan_dump(copy), before);
}

TEST(PlannerPlanTree, LongChainsCopyAndDrop) {
    Plan p = Plan::empty_row();
    // Each step moves the chain into a new Filter that becomes p, so it grows at the top. Copying
    // it, and dropping both chains at the end of the test, has to cope with 5000 levels of
    // nesting.
    for (int i = 0; i < 5000; ++i) p = Plan::Filter{Expr::variable("x"), std::move(p)};
    Plan copy = p;
    int depth = 0;
    // The EmptyRow at the bottom has no input slot, which ends the walk without being counted.
    for (const Plan* cur = &copy; cur->input_slot() != nullptr; cur = cur->input_slot()->get()) ++depth;
    EXPECT_EQ(depth, 5000);
}

// Text that does not parse records a failure and gives false; e is tested first so that an empty
// result is not dereferenced.
bool aggregates(std::string_view text) {
    auto e = parse_expression(text);
    EXPECT_TRUE(e.has_value()) << text;
    return e && expr_contains_aggregate(*e);
}

TEST(PlannerAggregateDetect, NamesAndPositions) {
    EXPECT_TRUE(is_aggregate_function("count"));
    EXPECT_TRUE(is_aggregate_function("percentilecont"));
    EXPECT_TRUE(is_aggregate_function("apoc.agg.percentiles"));
    // Names match in lower case only, so a caller has to lower a function name before asking.
    EXPECT_FALSE(is_aggregate_function("COUNT"));
    EXPECT_FALSE(is_aggregate_function("size"));

    struct Case {
        const char* text;
        bool expected;
    };
    // An aggregate call is found at any depth shown here, even in the list of a comprehension.
    // Subqueries stand apart: count(m) inside EXISTS aggregates the subquery's own rows, and COUNT
    // { ... } is itself a subquery, not a call of count.
    const Case cases[] = {
        {"count(*)", true},
        {"size(collect(n))", true},
        {"n.x + sum(n.y)", true},
        {"max(n.x) STARTS WITH 'a'", true},
        {"count(n) IS NOT NULL", true},
        {"[count(*)]", true},
        {"{a: avg(n.x)}", true},
        {"CASE WHEN count(*) > 1 THEN 1 END", true},
        {"reduce(s = 0, x IN collect(n.v) | s + x)", true},
        {"n {.a, c: count(*)}", true},
        {"[x IN collect(n) WHERE x.a > 1]", true},
        {"all(x IN collect(n) WHERE x.a > 1)", true},
        {"n.x + 1", false},
        {"size(n.list)", false},
        {"EXISTS { MATCH (n)-->(m) RETURN count(m) AS c }", false},
        {"COUNT { (n)-->() }", false},
        {"[(n)-->(m) | m.x]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(aggregates(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace pelmanor
