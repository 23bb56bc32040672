// The context-row leaf of patterns evaluated inside expressions: it yields the installed row once, joined
// with the pattern's scans, and nothing without a row.

#include <gtest/gtest.h>

#include "cypher/exec/build_operator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/seed_row.h"
#include "cypher/operators/batch_plan.h"
#include "cypher/optimizer/plan_inspection.h"
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

Plan context_seed() {
    return Plan(Plan::ContextSeed{});
}

Plan product(Plan left, Plan right) {
    return Plan(Plan::CartesianProduct{PlanBox(std::move(left)), PlanBox(std::move(right))});
}

// The pattern plan of `[(a:A)-[:T]->(b) | x + b.k]` as the expression compiler shapes it: the scan joined
// with the context row that imports x.
Plan pattern_over_seed() {
    return project(expand(product(context_seed(), scan("a", "A")), Direction::Outgoing, "a", "r", "b", {"T"}),
                   {item("x"), item("a"), item("b")});
}

Row context_row(const Frame& frame, std::int64_t x) {
    Row row = row_acquire(frame.width());
    row[*frame_slot_of(frame, "x")] = Slot::integer(x);
    return row;
}

Strings rows_text(const std::vector<Row>& rows, const Frame& frame, std::initializer_list<std::string_view> names) {
    Strings out;
    for (const Row& row : rows) {
        std::string line;
        for (std::string_view name : names) {
            if (!line.empty()) line += " ";
            const Slot& cell = row[*frame_slot_of(frame, name)];
            line += cell.tag() == SlotTag::NodeRef ? "n" + std::to_string(cell.as_node_ref())
                                                   : cell_text(slot_to_value(cell));
        }
        out.push_back(line);
    }
    return out;
}

TEST(ReadopsContextSeed, YieldsTheInstalledRowOnceAndNothingWithoutOne) {
    Graph g;
    build_fixture(g);
    Plan p = pattern_over_seed();
    Frame frame;
    collect_plan_variables(p, frame);
    frame_add_variable(frame, "x", VarKind::Any);

    // No context row: the pattern has no rows at all (not one row of Nulls).
    auto none = collect_plan_rows(p, g, frame);
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->empty());

    {
        ScopedContextSeed seed(context_row(frame, 7));
        auto rows = collect_plan_rows(p, g, frame);
        ASSERT_TRUE(rows) << rows.error().to_string();
        EXPECT_EQ(sorted_rows(rows_text(*rows, frame, {"x", "a", "b"})), (Strings{"7 n0 n1", "7 n0 n1", "7 n1 n2"}));

        // An inner evaluation installs its own row; the outer one comes back when it ends.
        {
            ScopedContextSeed inner(context_row(frame, 8));
            auto inner_rows = collect_plan_rows(p, g, frame);
            ASSERT_TRUE(inner_rows);
            EXPECT_EQ(rows_text(*inner_rows, frame, {"x"}), (Strings{"8", "8", "8"}));
        }
        auto again = collect_plan_rows(p, g, frame);
        ASSERT_TRUE(again);
        EXPECT_EQ(rows_text(*again, frame, {"x"}), (Strings{"7", "7", "7"}));

        // One operator instance yields the row once, however often it is pulled.
        Plan leaf = context_seed();
        OperatorPtr op = build_operator(leaf);
        auto first = op->next(g, frame);
        ASSERT_TRUE(first && first->has_value());
        EXPECT_EQ(first->value().size(), frame.width());
        for (int i = 0; i < 2; ++i) {
            auto next = op->next(g, frame);
            ASSERT_TRUE(next);
            EXPECT_FALSE(next->has_value());
        }
    }
    EXPECT_EQ(context_seed_row(), nullptr);
    auto after = collect_plan_rows(p, g, frame);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
}

TEST(ReadopsContextSeed, BatchInterpreterJoinsTheContextRowWithItsSeed) {
    Graph g;
    build_fixture(g);
    Plan p = product(context_seed(), scan("a", "B"));
    Frame frame;
    collect_plan_variables(p, frame);
    frame_add_variable(frame, "x", VarKind::Any);
    frame_add_variable(frame, "y", VarKind::Any);
    const std::size_t y = *frame_slot_of(frame, "y");
    auto seed_with_y = [&](std::int64_t v) {
        Row row = row_acquire(frame.width());
        row[y] = Slot::integer(v);
        return row;
    };

    auto without = run_batch_plan(p, seed_with_y(1), g, frame);
    ASSERT_TRUE(without) << without.error().to_string();
    EXPECT_TRUE(without->empty());

    ScopedContextSeed context(context_row(frame, 3));
    auto rows = run_batch_plan(p, seed_with_y(1), g, frame);
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(sorted_rows(rows_text(*rows, frame, {"x", "y", "a"})), (Strings{"3 1 n1", "3 1 n2"}));
    // A context row that disagrees with the batch seed on a bound cell joins with nothing.
    Row clash = context_row(frame, 3);
    clash[y] = Slot::integer(2);
    ScopedContextSeed clashing(std::move(clash));
    auto none = run_batch_plan(p, seed_with_y(1), g, frame);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace pelmanor
