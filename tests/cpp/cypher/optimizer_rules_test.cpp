// Plan -> rewritten plan shape for each optimizer rule, and the driver's two paths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/optimizer/filter_rules.h"
#include "cypher/optimizer/hash_join_rule.h"
#include "cypher/optimizer/join_order.h"
#include "cypher/optimizer/pushdown.h"
#include "optimizer_test_util.h"

namespace pelmanor {
namespace {

using optimizer_test::optimized_shape;
using optimizer_test::rule_shape;

struct RewriteCase {
    const char* rule;
    const char* query;
    const char* shape;
};

RewriteRule rule_named(const std::string& name) {
    if (name == "fold") return rule_fold_filter;
    if (name == "split") return rule_split_filter_conjuncts;
    if (name == "merge") return rule_merge_adjacent_filters;
    if (name == "label") return rule_infer_scan_label;
    if (name == "push") return rule_push_filter_down;
    if (name == "hash") return rule_cartesian_to_hash_join;
    ADD_FAILURE() << "no rule " << name;
    return [](Plan p) { return p; };
}

TEST(OptimizerRules, RewrittenShapes) {
    const std::vector<RewriteCase> cases = {
        // Folding: literal comparisons, mixed numbers as floats, three-valued And/Or, no arithmetic.
        {"fold", "MATCH (n) WHERE 1 = 1.0 AND 'a' < 'b' RETURN n",
         "Projection cols=[n]\n  AllNodesScan var=n\n"},
        {"fold", "MATCH (n) WHERE NOT NOT true RETURN n", "Projection cols=[n]\n  AllNodesScan var=n\n"},
        {"fold", "MATCH (n) WHERE n.x > 1 AND false RETURN n",
         "Projection cols=[n]\n  Filter pred=false\n    AllNodesScan var=n\n"},
        {"fold", "MATCH (n) WHERE (null AND true) OR n.x = 1 RETURN n",
         "Projection cols=[n]\n  Filter pred=(null OR n.x = 1)\n    AllNodesScan var=n\n"},
        {"fold", "MATCH (n) WHERE (null AND false) OR n.x = 1 RETURN n",
         "Projection cols=[n]\n  Filter pred=n.x = 1\n    AllNodesScan var=n\n"},
        {"fold", "MATCH (n) WHERE 1 + 1 = 2 OR null RETURN n",
         "Projection cols=[n]\n  Filter pred=((1 + 1) = 2 OR null)\n    AllNodesScan var=n\n"},
        {"fold", "MATCH (n) WHERE 1 < 2 < 3 RETURN n",
         "Projection cols=[n]\n  Filter pred=1 < 2 < 3\n    AllNodesScan var=n\n"},
        {"fold", "MATCH (n) WHERE null = null RETURN n",
         "Projection cols=[n]\n  Filter pred=null = null\n    AllNodesScan var=n\n"},
        {"fold", "MATCH (n) WHERE 1 = 'a' RETURN n",
         "Projection cols=[n]\n  Filter pred=1 = 'a'\n    AllNodesScan var=n\n"},
        {"fold", "MATCH (n) WHERE 'ab' > 'a' AND true < false RETURN n",
         "Projection cols=[n]\n  Filter pred=true < false\n    AllNodesScan var=n\n"},
        // Split and merge.
        {"split", "MATCH (n) WHERE n.a = 1 AND n.b = 2 AND n.c = 3 RETURN n",
         "Projection cols=[n]\n  Filter pred=n.c = 3\n    Filter pred=n.b = 2\n      Filter pred=n.a = 1\n"
         "        AllNodesScan var=n\n"},
        {"merge", "MATCH (a:A)-[r]->(b:B:C) RETURN b",
         "Projection cols=[b]\n  Filter pred=(__has_label(b, 'B') AND __has_label(b, 'C'))\n"
         "    Expand(All) from=a rel=r to=b\n      AllNodesScan var=a label=A\n"},
        // Label inference keeps the whole predicate.
        {"label", "MATCH (n) WHERE n:Person AND n.x = 1 RETURN n",
         "Projection cols=[n]\n  Filter pred=(__has_label(n, 'Person') AND n.x = 1)\n"
         "    AllNodesScan var=n label=Person\n"},
        {"label", "MATCH (n) WHERE n:B OR n:A OR n:B RETURN n",
         "Projection cols=[n]\n"
         "  Filter pred=((__has_label(n, 'B') OR __has_label(n, 'A')) OR __has_label(n, 'B'))\n"
         "    Union all=false\n      AllNodesScan var=n label=A\n      AllNodesScan var=n label=B\n"},
        {"label", "MATCH (n) WHERE n:B OR n.x = 1 RETURN n",
         "Projection cols=[n]\n  Filter pred=(__has_label(n, 'B') OR n.x = 1)\n    AllNodesScan var=n\n"},
        {"label", "MATCH (n:X) WHERE n:Y RETURN n",
         "Projection cols=[n]\n  Filter pred=__has_label(n, 'Y')\n    AllNodesScan var=n label=X\n"},
        // Pushdown below expansions and into one side of a product.
        {"push", "MATCH (a)-[r]->(b) WHERE a.x = 1 RETURN a",
         "Projection cols=[a]\n  Expand(All) from=a rel=r to=b\n    Filter pred=a.x = 1\n"
         "      AllNodesScan var=a\n"},
        {"push", "MATCH (a)-[r]->(b) WHERE b.x = 1 RETURN a",
         "Projection cols=[a]\n  Filter pred=b.x = 1\n    Expand(All) from=a rel=r to=b\n"
         "      AllNodesScan var=a\n"},
        {"push", "MATCH (a), (b) WHERE b.x = 1 RETURN a",
         "Projection cols=[a]\n  CartesianProduct\n    AllNodesScan var=a\n    Filter pred=b.x = 1\n"
         "      AllNodesScan var=b\n"},
        {"push", "MATCH (a), (b) WHERE $p = 1 RETURN a",
         "Projection cols=[a]\n  CartesianProduct\n    Filter pred=$p = 1\n      AllNodesScan var=a\n"
         "    AllNodesScan var=b\n"},
        {"push", "MATCH (a), (b) WHERE a.x = b.x RETURN a",
         "Projection cols=[a]\n  Filter pred=a.x = b.x\n    CartesianProduct\n      AllNodesScan var=a\n"
         "      AllNodesScan var=b\n"},
        // A node scan never binds a Null: a Null test of its variable goes, one of its property stays.
        {"push", "MATCH (a), (b) WHERE b IS NOT NULL RETURN a",
         "Projection cols=[a]\n  CartesianProduct\n    AllNodesScan var=a\n    AllNodesScan var=b\n"},
        {"push", "MATCH (a), (b) WHERE b.x IS NOT NULL RETURN a",
         "Projection cols=[a]\n  CartesianProduct\n    AllNodesScan var=a\n    Filter pred=b.x IS NOT NULL\n"
         "      AllNodesScan var=b\n"},
        // Hash joins from cross-part equalities; everything else stays a filter.
        {"hash", "MATCH (a), (b) WHERE b.y = a.x RETURN a",
         "Projection cols=[a]\n  HashJoin left=[a.x] right=[b.y]\n    AllNodesScan var=a\n"
         "    AllNodesScan var=b\n"},
        {"hash", "MATCH (a), (b) WHERE a.x = b.y AND a.w = b.v RETURN a",
         "Projection cols=[a]\n  HashJoin left=[a.x,a.w] right=[b.y,b.v]\n    AllNodesScan var=a\n"
         "    AllNodesScan var=b\n"},
        {"hash", "MATCH (a), (b) WHERE a.x = b.y AND a.z > 3 RETURN a",
         "Projection cols=[a]\n  Filter pred=a.z > 3\n    HashJoin left=[a.x] right=[b.y]\n"
         "      AllNodesScan var=a\n      AllNodesScan var=b\n"},
        {"hash", "MATCH (a), (b) WHERE a.x = 1 RETURN a",
         "Projection cols=[a]\n  Filter pred=a.x = 1\n    CartesianProduct\n      AllNodesScan var=a\n"
         "      AllNodesScan var=b\n"},
        {"hash", "MATCH (a), (b) WHERE a.x + b.x = 3 RETURN a",
         "Projection cols=[a]\n  Filter pred=(a.x + b.x) = 3\n    CartesianProduct\n      AllNodesScan var=a\n"
         "      AllNodesScan var=b\n"},
        {"hash", "MATCH (a), (b) WHERE a.p AND b.q AND a.r RETURN a",
         "Projection cols=[a]\n  Filter pred=a.r\n    Filter pred=b.q\n      Filter pred=a.p\n"
         "        CartesianProduct\n          AllNodesScan var=a\n          AllNodesScan var=b\n"},
    };
    for (const RewriteCase& c : cases) EXPECT_EQ(rule_shape(c.query, rule_named(c.rule)), c.shape) << c.query;
}

// A Filter folded away exposes its input to the parent in the same pass; a Filter inside a subquery body
// or the inner plan of an optional match is rewritten like any other.
TEST(OptimizerRules, TraversalReachesEveryChild) {
    EXPECT_EQ(rule_shape("MATCH (a) OPTIONAL MATCH (a)-->(b) WHERE true RETURN a", rule_fold_filter),
              rule_shape("MATCH (a) OPTIONAL MATCH (a)-->(b) RETURN a", rule_fold_filter));
    EXPECT_EQ(rule_shape("MATCH (a) RETURN a UNION MATCH (a) WHERE 1 = 1 RETURN a", rule_fold_filter),
              rule_shape("MATCH (a) RETURN a UNION MATCH (a) RETURN a", rule_fold_filter));
    // Post-order, the first child's subtree before the second; a node a rule builds is not visited again.
    auto plan = planner_test::plan_text_query("MATCH (a), (b) WHERE a.x = b.x RETURN a", IndexCatalog());
    ASSERT_TRUE(plan);
    std::vector<std::string> order;
    Plan wrapped = transform_plan_up(std::move(*plan), [&](Plan p) {
        order.push_back(std::string(plan_kind_name(p)));
        if (p.is<Plan::AllNodesScan>()) return Plan(Plan::Filter{Expr(Literal::boolean(true)), std::move(p)});
        return p;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"AllNodesScan", "AllNodesScan", "CartesianProduct", "Filter",
                                               "Projection"}));
    EXPECT_EQ(plan_dump(wrapped),
              "Projection cols=[a]\n  Filter pred=a.x = b.x\n    CartesianProduct\n      Filter pred=true\n"
              "        AllNodesScan var=a\n      Filter pred=true\n        AllNodesScan var=b\n");
    std::vector<PlanKind> seen;
    Plan leaf = Plan::ShowIndexes{};
    transform_plan_up(std::move(leaf), [&](Plan p) {
        seen.push_back(p.kind());
        return p;
    });
    EXPECT_EQ(seen, std::vector<PlanKind>{PlanKind::ShowIndexes});
}

// A rule that names its kinds sees only nodes of those kinds, still children first, and whatever it returns
// stands in the plan; every other node stays where it is, not moved out of its box and back.
TEST(OptimizerRules, TraversalHandsTheRuleOnlyItsKinds) {
    auto plan =
        planner_test::plan_text_query("MATCH (a), (b) WHERE a.x = b.x AND a.y = 1 RETURN a", IndexCatalog());
    ASSERT_TRUE(plan);
    const Plan* product_before = nullptr;
    plan->for_each_child([&](const PlanBox& slot) {
        slot->for_each_child([&](const PlanBox& below) { product_before = below.get(); });
    });
    ASSERT_NE(product_before, nullptr);
    ASSERT_TRUE(product_before->is<Plan::CartesianProduct>());
    std::vector<std::string> order;
    const PlanKindMask triggers = plan_kind_mask({PlanKind::AllNodesScan, PlanKind::Filter});
    Plan out = transform_plan_up(
        std::move(*plan),
        [&](Plan p) {
            order.push_back(std::string(plan_kind_name(p)));
            if (p.is<Plan::AllNodesScan>()) return Plan(Plan::Filter{Expr(Literal::boolean(true)), std::move(p)});
            return p;
        },
        triggers);
    EXPECT_EQ(order, (std::vector<std::string>{"AllNodesScan", "AllNodesScan", "Filter"}));
    const Plan* product_after = nullptr;
    out.for_each_child([&](const PlanBox& slot) {
        slot->for_each_child([&](const PlanBox& below) { product_after = below.get(); });
    });
    EXPECT_EQ(product_after, product_before);
    EXPECT_EQ(plan_dump(out),
              "Projection cols=[a]\n  Filter pred=(a.x = b.x AND a.y = 1)\n    CartesianProduct\n"
              "      Filter pred=true\n        AllNodesScan var=a\n      Filter pred=true\n        AllNodesScan var=b\n");
    EXPECT_EQ(plan_kinds_present(out), plan_kind_mask({PlanKind::Projection, PlanKind::Filter,
                                                       PlanKind::CartesianProduct,
                                                       PlanKind::AllNodesScan}));
    // Nothing of the named kinds: the rule is never called and the plan comes back as it was.
    std::size_t calls = 0;
    Plan again = transform_plan_up(
        plan_clone(out),
        [&](Plan p) {
            ++calls;
            return p;
        },
        kExpandKinds);
    EXPECT_EQ(calls, 0U);
    EXPECT_EQ(plan_dump(again), plan_dump(out));
}

// A plan as deep as planning accepts (a union of thousands of arms nests that deep) is rewritten whole:
// every node once, children first, without running out of stack on the way down.
TEST(OptimizerRules, TraversalTakesThePlanDepthPlanningAllows) {
    // Filters numbered from the leaf up by their predicate: true on even levels.
    Plan plan = Plan::empty_row();
    for (std::size_t i = 1; i < kMaxPlanDepth; ++i)
        plan = Plan(Plan::Filter{Expr(Literal::boolean(i % 2 == 0)), std::move(plan)});
    std::vector<PlanKind> kinds;
    std::vector<bool> predicates;
    Plan out = transform_plan_up(std::move(plan), [&](Plan p) {
        kinds.push_back(p.kind());
        if (const auto* f = p.as<Plan::Filter>()) predicates.push_back(f->predicate.as<Literal>()->bool_value);
        return p;
    });
    ASSERT_EQ(kinds.size(), kMaxPlanDepth);
    EXPECT_EQ(kinds.front(), PlanKind::EmptyRow);
    ASSERT_EQ(predicates.size(), kMaxPlanDepth - 1);
    for (std::size_t i = 1; i < kMaxPlanDepth; ++i) ASSERT_EQ(predicates[i - 1], i % 2 == 0) << i;
    EXPECT_EQ(plan_depth(out), kMaxPlanDepth);
}

// Fixture: 100 nodes :A, 2 nodes :Rare:X, 30 nodes :C; no statistics, so label counts are list lengths.
class OptimizerGraph : public ::testing::Test {
  protected:
    void SetUp() override {
        using Labels = std::vector<std::string>;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(g.create_node(Labels{"A"}, {}));
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(g.create_node(Labels{"Rare", "X"}, {}));
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(g.create_node(Labels{"C"}, {}));
    }
    Graph g;
};

TEST_F(OptimizerGraph, ReversalFromARareEndKeepsEveryLabelCheck) {
    const std::vector<planner_test::ShapeCase> cases = {
        {"MATCH (a)-[r:T]->(b) WHERE b.k = 1 AND b:Rare RETURN a",
         "Projection cols=[a]\n  Expand(Into) from=b rel=r to=a types=[T]\n    Filter pred=b.k = 1\n"
         "      AllNodesScan var=b label=Rare\n"},
        // Both labels of each end are still checked after the walk is turned around.
        {"MATCH (a:A)-[r]->(b:Rare:X) RETURN a, b",
         "Projection cols=[a, b]\n  Filter pred=__has_label(a, 'A')\n    Expand(Into) from=b rel=r to=a\n"
         "      Filter pred=__has_label(b, 'Rare')\n        AllNodesScan var=b label=X\n"},
        {"MATCH (a)<-[r]-(m)<-[s]-(b:Rare) WHERE a.k = b.k RETURN a",
         "Projection cols=[a]\n  Filter pred=a.k = b.k\n    Expand(All) from=m rel=r to=a earlier=[s]\n"
         "      Expand(All) from=b rel=s to=m\n        AllNodesScan var=b label=Rare\n"},
        // The start is already the rare side: nothing changes.
        {"MATCH (a:Rare)-[r]->(b:A) RETURN a",
         "Projection cols=[a]\n  Filter pred=__has_label(b, 'A')\n    Expand(All) from=a rel=r to=b\n"
         "      AllNodesScan var=a label=Rare\n"},
        // No condition on the far end: nothing changes, however large the start.
        {"MATCH (a)-[r]->(b) RETURN a",
         "Projection cols=[a]\n  Expand(All) from=a rel=r to=b\n    AllNodesScan var=a\n"},
        // A condition on the start node passes the label check of the new node over it and sinks below
        // the expansion, a fixed or a variable-length one; one on the new node stays above it.
        {"MATCH (a:A)-[r]->(b:A) WHERE a.k = 1 AND b.k = 2 RETURN a",
         "Projection cols=[a]\n  Filter pred=b.k = 2\n    Filter pred=__has_label(b, 'A')\n"
         "      Expand(All) from=a rel=r to=b\n        Filter pred=a.k = 1\n          AllNodesScan var=a label=A\n"},
        {"MATCH (a:A)-[r*1..2]->(b:A) WHERE a.k = 1 RETURN a",
         "Projection cols=[a]\n  Filter pred=__has_label(b, 'A')\n    Expand(All) from=a rel=r to=b range=1..2\n"
         "      Filter pred=a.k = 1\n        AllNodesScan var=a label=A\n"},
        {"MATCH (a:A)-[r]->(b:A)-[s]->(c:A) WHERE a.k = 1 AND c.k = 2 RETURN a",
         "Projection cols=[a]\n  Filter pred=(__has_label(c, 'A') AND c.k = 2)\n"
         "    Expand(All) from=b rel=s to=c earlier=[r]\n      Filter pred=__has_label(b, 'A')\n"
         "        Expand(All) from=a rel=r to=b\n          Filter pred=a.k = 1\n"
         "            AllNodesScan var=a label=A\n"},
        // A label check on a pattern's start sinks onto the start scan instead.
        {"MATCH (a)-[r]->(b)-[s]->(a) WHERE a:Rare RETURN a",
         "Projection cols=[a]\n  Expand(All) from=b rel=s to=a earlier=[r]\n    Expand(All) from=a rel=r to=b\n"
         "      Filter pred=__has_label(a, 'Rare')\n        AllNodesScan var=a label=Rare\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(optimized_shape(c.query, g), c.shape) << c.query;
}

TEST_F(OptimizerGraph, EqualEstimatesDoNotReverse) {
    // f_end = 2 (Rare), s = 1, f_start = 4 nodes of :S: 2 < 0.5 * 4 is false.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(g.create_node(std::vector<std::string>{"S"}, {}));
    EXPECT_EQ(optimized_shape("MATCH (a:S)-[r]->(b:Rare) RETURN a", g),
              "Projection cols=[a]\n  Filter pred=__has_label(b, 'Rare')\n    Expand(All) from=a rel=r to=b\n"
              "      AllNodesScan var=a label=S\n");
    ASSERT_TRUE(g.create_node(std::vector<std::string>{"S"}, {}));
    EXPECT_EQ(optimized_shape("MATCH (a:S)-[r]->(b:Rare) RETURN a", g),
              "Projection cols=[a]\n  Filter pred=__has_label(a, 'S')\n    Expand(Into) from=b rel=r to=a\n"
              "      AllNodesScan var=b label=Rare\n");
}

TEST_F(OptimizerGraph, JoinReorderingAndHashJoins) {
    const std::vector<planner_test::ShapeCase> cases = {
        // The merged condition names all three inputs: it goes on top of the cheapest product tree, where
        // its cross-part equality becomes the key of the join at the top; the equality of b and c then
        // sinks past it into their product and keys the join there.
        {"MATCH (a:A), (b:Rare), (c:C) WHERE a.k = c.k AND b.k = c.k RETURN a",
         "Projection cols=[a]\n  HashJoin left=[a.k] right=[c.k]\n    AllNodesScan var=a label=A\n"
         "    HashJoin left=[b.k] right=[c.k]\n      AllNodesScan var=b label=Rare\n"
         "      AllNodesScan var=c label=C\n"},
        // Two inputs keep their order; the single-input condition moves onto its input.
        {"MATCH (a:A), (c:C) WHERE c.k = 1 RETURN a",
         "Projection cols=[a]\n  CartesianProduct\n    AllNodesScan var=a label=A\n    Filter pred=c.k = 1\n"
         "      AllNodesScan var=c label=C\n"},
        // A condition over a comprehension variable is never ready inside the tree.
        {"MATCH (a:A), (c:C) WHERE any(x IN a.list WHERE x = c.v) RETURN a",
         "Projection cols=[a]\n  Filter pred=any(x IN a.list WHERE x = c.v)\n    CartesianProduct\n"
         "      AllNodesScan var=a label=A\n      AllNodesScan var=c label=C\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(optimized_shape(c.query, g), c.shape) << c.query;
}

// Three inputs with conditions A-C and B-C, each its own Filter: every two-input subset is costed with
// its condition applied, and the cheapest tree joins the small B-C pair first (costs by hand: 324 against
// 3804 and 7544).
TEST_F(OptimizerGraph, ExhaustiveSearchPlacesEachConditionOnItsLowestJoin) {
    auto plan = planner_test::plan_text_query(
        "MATCH (a:A), (b:Rare), (c:C) WHERE a.k = c.k AND b.k = c.k RETURN a", IndexCatalog());
    ASSERT_TRUE(plan);
    Plan split = transform_plan_up(std::move(*plan), rule_split_filter_conjuncts);
    EXPECT_EQ(plan_dump(reorder_joins(std::move(split), g)),
              "Projection cols=[a]\n  Filter pred=a.k = c.k\n    CartesianProduct\n"
              "      AllNodesScan var=a label=A\n      Filter pred=b.k = c.k\n        CartesianProduct\n"
              "          AllNodesScan var=b label=Rare\n          AllNodesScan var=c label=C\n");
}

// A product below Unwind is not part of any cluster the walk reaches.
TEST_F(OptimizerGraph, ReorderingStopsAtOtherKinds) {
    auto plan = planner_test::plan_text_query(
        "MATCH (a:A), (b:Rare) WHERE b.k = 1 UNWIND [1] AS x RETURN a", IndexCatalog());
    ASSERT_TRUE(plan);
    const std::string before = plan_dump(*plan);
    EXPECT_NE(before.find("Unwind"), std::string::npos);
    EXPECT_EQ(plan_dump(reorder_joins(std::move(*plan), g)), before);
    // The same product without the Unwind above it is ordered: the condition moves onto its input.
    auto bare = planner_test::plan_text_query("MATCH (a:A), (b:Rare) WHERE b.k = 1 RETURN a", IndexCatalog());
    ASSERT_TRUE(bare);
    EXPECT_EQ(plan_dump(reorder_joins(std::move(*bare), g)),
              "Projection cols=[a]\n  CartesianProduct\n    AllNodesScan var=a label=A\n"
              "    Filter pred=b.k = 1\n      AllNodesScan var=b label=Rare\n");
}

TEST_F(OptimizerGraph, ManyInputsTakeTheGreedySearch) {
    // Nine inputs: the greedy search starts from the cheapest input (the two :Rare nodes).
    std::string q = "MATCH (r:Rare)";
    for (int i = 0; i < 8; ++i) q = "MATCH (a" + std::to_string(i) + ":A) " + q;
    q += " RETURN r";
    auto plan = planner_test::plan_text_query(q, IndexCatalog());
    ASSERT_TRUE(plan);
    std::vector<Plan> inputs;
    std::vector<Expr> conditions;
    ASSERT_TRUE(collect_join_cluster(*plan->as<Plan::Projection>()->input, inputs, conditions));
    ASSERT_EQ(inputs.size(), 9u);
    Plan ordered = reorder_joins(std::move(*plan), g);
    const Plan* p = ordered.as<Plan::Projection>()->input.get();
    while (const auto* cp = p->as<Plan::CartesianProduct>()) p = cp->left.get();
    ASSERT_TRUE(p->is<Plan::AllNodesScan>());
    EXPECT_EQ(p->as<Plan::AllNodesScan>()->variable, "r");
}

TEST_F(OptimizerGraph, UpdatingPlansTakeTheSpinePath) {
    const std::vector<planner_test::ShapeCase> cases = {
        // The reading part below the writes is folded.
        {"MATCH (n) WHERE n.x = 1 AND true SET n.y = 2",
         "SetProperty items=1\n  Filter pred=n.x = 1\n    AllNodesScan var=n\n"},
        // No reordering for a product below a write; its equality joins by hash with the product's
        // right input as the build side, so rows keep the product's order.
        {"MATCH (a), (b) WHERE a.x = b.x CREATE (a)-[:R]->(b)",
         "CreateRelationship from=a to=b type=R\n  HashJoin left=[b.x] right=[a.x]\n"
         "    AllNodesScan var=b\n    AllNodesScan var=a\n"},
        {"MATCH (a), (b) WHERE a.x > b.x CREATE (a)-[:R]->(b)",
         "CreateRelationship from=a to=b type=R\n  Filter pred=a.x > b.x\n    CartesianProduct\n"
         "      AllNodesScan var=a\n      AllNodesScan var=b\n"},
        // Each part's equality with the unwound row joins that part by hash, innermost product first.
        {"UNWIND $pairs AS p MATCH (a:V {k: p[0]}), (b:V {k: p[1]}) CREATE (a)-[:E]->(b)",
         "CreateRelationship from=a to=b type=E\n  HashJoin left=[b.k] right=[p[1]]\n"
         "    AllNodesScan var=b label=V\n    HashJoin left=[a.k] right=[p[0]]\n"
         "      AllNodesScan var=a label=V\n      Unwind alias=p list=$pairs\n        EmptyRow\n"},
        // Writes always run: a constant-false filter above a write keeps the write below it.
        {"CREATE (n) WITH n WHERE false RETURN n",
         "Projection cols=[n]\n  Projection cols=[n] filter=false\n    CreateNode var=n\n      EmptyRow\n"},
        // A ForEach is a spine node: its input is optimized, its body left alone.
        {"MATCH (a) WHERE true FOREACH (x IN [1] | CREATE (b))",
         "ForEach var=x list=[1]\n  AllNodesScan var=a\n  CreateNode var=b\n    EmptyRow\n"},
        // A Union with a writing branch stops the walk: no pass touches either branch.
        {"MATCH (a) WHERE 1 = 1 CREATE (b) RETURN a UNION MATCH (a) WHERE true RETURN a",
         "Union all=false\n  Projection cols=[a]\n    CreateNode var=b\n      Filter pred=1 = 1\n"
         "        AllNodesScan var=a\n  Projection cols=[a]\n    Filter pred=true\n      AllNodesScan var=a\n"},
        {"MATCH (n) WHERE n:A SET n.y = 2 WITH n WHERE 1 = 2 RETURN n",
         "Projection cols=[n]\n  Projection cols=[n] filter=1 = 2\n    SetProperty items=1\n"
         "      Filter pred=__has_label(n, 'A')\n        AllNodesScan var=n label=A\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(optimized_shape(c.query, g), c.shape) << c.query;
}

TEST(OptimizerDriver, WritePredicates) {
    auto plan = planner_test::plan_text_query("MATCH (a) CALL { CREATE (b) } RETURN a", IndexCatalog());
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan_has_writes(*plan));
    auto read = planner_test::plan_text_query("MATCH (a), (b) RETURN a", IndexCatalog());
    ASSERT_TRUE(read);
    EXPECT_FALSE(plan_has_writes(*read));
    EXPECT_TRUE(plan_has_cartesian_product(*read));
    auto schema = planner_test::plan_text_query("CREATE INDEX i FOR (n:L) ON (n.p)", IndexCatalog());
    ASSERT_TRUE(schema);
    EXPECT_TRUE(plan_has_writes(*schema));
    EXPECT_FALSE(plan_has_writes(Plan(Plan::ShowIndexes{})));
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// A chain that comes back to its own start is not reversed, whatever the estimates say.
TEST_F(OptimizerGraph, ReversalNeedsDistinctChainNodes) {
    auto expr = [](std::string_view text) { return *parse_expression(text); };
    Plan scan = Plan::AllNodesScan{"a", std::nullopt};
    Plan first = Plan::Expand{Direction::Outgoing, "a", "r", "b", {}, {}, std::nullopt, std::move(scan)};
    Plan second = Plan::Expand{Direction::Outgoing, "b", "s", "a", {}, {"r"}, std::nullopt, std::move(first)};
    Plan plan = Plan::Filter{expr("__has_label(a, 'Rare')"), std::move(second)};
    const std::string before = plan_dump(plan);
    EXPECT_EQ(plan_dump(rule_filter_over_expand(std::move(plan), g)), before);
}

}  // namespace
}  // namespace pelmanor
