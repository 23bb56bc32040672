// Differential test of the projection's property-read paths (integer columns, the DISTINCT integer column,
// grouped reads and the entity memo) against plain evaluation of every item on every input row.

#include <gtest/gtest.h>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/key_value.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/value/materialize.h"
#include "exec_test_util.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

// The projection as plain evaluation: every item evaluated on every input row, then DISTINCT.
CypherResult<std::vector<std::vector<Value>>> reference(const Plan& projection, GraphView& g) {
    const auto& p = *projection.as<Plan::Projection>();
    Frame frame;
    collect_plan_variables(projection, frame);
    auto input = collect_plan_rows(*p.input, g, frame);
    if (!input) return cypher_fail(std::move(input.error()));
    std::vector<Row> projected;
    for (const Row& in : *input) {
        Row out = row_acquire(p.columns.size());
        for (std::size_t i = 0; i < p.columns.size(); ++i) {
            auto v = eval_expr(p.columns[i].expr, in, g, frame);
            if (!v) return cypher_fail(std::move(v.error()));
            out[i] = value_to_slot(std::move(*v));
        }
        projected.push_back(std::move(out));
    }
    if (p.distinct) {
        auto distinct = distinct_rows(std::move(projected));
        if (!distinct) return cypher_fail(std::move(distinct.error()));
        projected = std::move(*distinct);
    }
    std::vector<std::vector<Value>> rows;
    for (const Row& r : projected) {
        std::vector<Value> values;
        for (const Slot& s : r) values.push_back(materialize_value(slot_to_value(s), g));
        rows.push_back(std::move(values));
    }
    return rows;
}

TEST(ExecProjectionDiff, PropertyReadPathsAnswerAsPlainEvaluation) {
    const std::vector<std::string> node_items = {"n.k", "n.j", "n.k + 1", "n", "n.missing"};
    const std::vector<std::string> path_items = {"m.k", "r.w", "m.j", "r", "n.k", "m"};
    int compared = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 30, 60);
        std::mt19937_64 rng(seed * 7919);
        for (int q = 0; q < 12; ++q) {
            const bool with_expand = rng() % 2 == 0;
            const auto& pool = with_expand ? path_items : node_items;
            std::vector<std::string> chosen;
            const std::size_t count = 1 + rng() % 3;
            while (chosen.size() < count) {
                const std::string& it = pool[rng() % pool.size()];
                if (std::find(chosen.begin(), chosen.end(), it) == chosen.end()) chosen.push_back(it);
            }
            std::vector<ProjectionItem> items;
            for (const std::string& it : chosen) items.push_back(item(it));
            Plan base = scan("n", rng() % 3 == 0 ? std::optional<std::string>("A") : std::nullopt);
            if (with_expand)
                base = expand(std::move(base), static_cast<Direction>(rng() % 3), "n", "r", "m");
            const bool distinct = rng() % 2 == 0;
            const Plan plan = project(std::move(base), std::move(items), distinct);

            auto expected = reference(plan, g);
            auto actual = execute_plan(plan, g);
            std::string what = "seed " + std::to_string(seed) + " query " + std::to_string(q);
            ASSERT_EQ(expected.has_value(), actual.has_value()) << what;
            if (!expected) {
                EXPECT_EQ(actual.error().to_string(), expected.error().to_string()) << what;
                continue;
            }
            EXPECT_EQ(query_diff::table_texts(actual->rows), query_diff::table_texts(*expected)) << what;
            ++compared;
        }
    }
    EXPECT_GT(compared, 300);
}

}  // namespace
}  // namespace pelmanor
