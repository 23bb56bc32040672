// The filters fused into a one-hop expansion against the same filters stacked as Filter operators over the
// plain expansion: random conjunctions of string-set tests (IN, NOT IN, OR of equalities, on the new
// relationship and the new node), label tests, Null-producing and error-producing comparisons, on random
// graphs whose string properties are sometimes missing or of another kind, with and without edge indexes,
// free and with the end node already bound. Rows, their order and error texts must agree.

#include <gtest/gtest.h>

#include <random>

#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/query_state.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/filter.h"
#include "cypher/operators/fused_filter.h"
#include "cypher/optimizer/plan_inspection.h"
#include "exec_test_util.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

// The random graph of the shared harness, plus relationships whose `s` is missing, a string, an integer,
// a list or a Null-free boolean.
void build_graph(Graph& g, std::uint64_t seed, bool edge_index) {
    query_diff::build_random_graph(g, seed, 40, 60);
    std::mt19937_64 rng(seed * 31 + 7);
    const std::vector<std::optional<PropertyValue>> values = {
        std::nullopt,        PropertyValue(std::string("x")), PropertyValue(std::string("y")),
        PropertyValue(std::string("z")), PropertyValue(std::int64_t{1}),
        PropertyValue(PropertyValue::List{PropertyValue(std::string("x"))}), PropertyValue(true)};
    for (int i = 0; i < 120; ++i) {
        PropertyValue::Map props;
        if (auto v = values[rng() % values.size()]) props.emplace("s", *v);
        const NodeId a = rng() % 40, b = rng() % 6 == 0 ? a : rng() % 40;
        ASSERT_TRUE(g.create_edge(a, b, rng() % 2 == 0 ? "T" : "U", props).has_value());
    }
    if (edge_index) {
        ASSERT_TRUE(g.create_edge_index("t_s", "T", "s").has_value());
        ASSERT_TRUE(g.create_edge_index("u_s", "U", "s").has_value());
    }
}

const std::vector<std::string> kConjuncts = {
    "r.s IN ['x', 'y']",
    "r.s IN ['z', $p]",
    "NOT r.s IN ['x']",
    "NOT r.s IN ['y', 'z', 'x']",
    "r.s IN []",
    "NOT r.s IN []",
    "r.s = 'x' OR r.s = 'z'",
    "b.k IN ['a', 'b']",
    "NOT b.k IN ['c']",
    "b.k = 'a' OR b.k = 'c'",
    "b:A",
    "b:B",
    "b.j > 0",                 // Null where j is missing or of another kind
    "a.k / b.k > 0",           // fails where b.k is the integer 0, Null elsewhere
    "toInteger(r.w) >= 1",     // a Null-producing test on the relationship
    "NOT a.j IN ['a']",        // on the start node: evaluated
};

std::string text_of(const Value& v) {
    if (v.is(ValueKind::EdgeRef)) return "r" + std::to_string(v.as_edge_ref().id);
    if (v.is(ValueKind::NodeRef)) return "n" + std::to_string(*v.node_id());
    return cell_text(v);
}

Strings drain(Operator& op, GraphView& g, const Frame& frame, const std::vector<std::string>& vars) {
    Strings rows;
    for (;;) {
        auto r = op.next(g, frame);
        if (!r) return {"error: " + r.error().to_string()};
        if (!*r) return rows;
        std::string line;
        for (const std::string& v : vars) line += text_of(slot_to_value((**r)[*frame_slot_of(frame, v)])) + " ";
        rows.push_back(line);
    }
}

// The expansion: (a)-[r]->(b) from every node, or, bound, (a)-[r]-(b) over the rows of (a)-[q]->(b).
Plan expansion(bool bound, Direction dir, std::vector<std::string> types) {
    if (!bound) return expand(scan("a"), dir, "a", "r", "b", std::move(types));
    return expand(expand(scan("a"), Direction::Outgoing, "a", "q", "b"), dir, "a", "r", "b", std::move(types),
                  {"q"});
}

TEST(FusedFilterDiff, AnswersAsFiltersOverThePlainExpansion) {
    QueryParameters params;
    params.emplace("p", Value::string("y"));
    set_query_parameters(std::move(params));
    std::mt19937_64 rng(17);
    std::size_t answered = 0, errors = 0, rows_seen = 0;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        Graph g;
        build_graph(g, seed, seed % 2 == 0);
        for (int q = 0; q < 40; ++q) {
            const bool bound = rng() % 4 == 0;
            const Direction dir = static_cast<Direction>(rng() % 3);
            std::vector<std::string> types;
            if (rng() % 3 != 0) types.push_back(rng() % 2 == 0 ? "T" : "U");
            if (rng() % 4 == 0) types.push_back("T");
            // One to three stacked filters, each a conjunction of one to four tests.
            std::vector<std::string> predicates;
            const std::size_t filters = 1 + rng() % 3;
            for (std::size_t f = 0; f < filters; ++f) {
                std::string text;
                const std::size_t n = 1 + rng() % 4;
                for (std::size_t i = 0; i < n; ++i)
                    text += (i == 0 ? "" : " AND ") + ("(" + kConjuncts[rng() % kConjuncts.size()] + ")");
                predicates.push_back(text);
            }
            Plan plan = expansion(bound, dir, types);
            for (const std::string& p : predicates) plan = filter(std::move(plan), p);
            Frame frame;
            collect_plan_variables(plan, frame);

            OperatorPtr fused = build_operator(plan);
            ASSERT_NE(dynamic_cast<ExpandOp*>(fused.get()), nullptr) << "the filters are fused";

            // The reference: the filters as operators over the expansion without any.
            std::vector<const Plan*> chain;
            const Plan* at = &plan;
            while (const auto* f = at->as<Plan::Filter>()) {
                chain.push_back(at);
                at = f->input.get();
            }
            const auto& e = *at->as<Plan::Expand>();
            OperatorPtr reference = std::make_unique<ExpandOp>(build_operator(*e.input), e);
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                reference = std::make_unique<FilterOp>(std::move(reference), (*it)->as<Plan::Filter>()->predicate);

            const std::vector<std::string> vars = {"a", "r", "b"};
            const Strings want = drain(*reference, g, frame, vars);
            const Strings got = drain(*fused, g, frame, vars);
            std::string description = bound ? "bound; " : "free; ";
            for (const std::string& p : predicates) description += "WHERE " + p + "; ";
            EXPECT_EQ(got, want) << "seed " << seed << ": " << description;
            // The evaluated conjuncts by the tree walk instead of their compiled programs.
            set_compiled_predicates(false);
            OperatorPtr walked = build_operator(plan);
            EXPECT_EQ(drain(*walked, g, frame, vars), want) << "tree walk, seed " << seed << ": " << description;
            set_compiled_predicates(true);
            if (!want.empty() && want[0].starts_with("error:")) ++errors;
            rows_seen += want.size();

            std::vector<const Expr*> exprs;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                exprs.push_back(&(*it)->as<Plan::Filter>()->predicate);
            FusedFilter probe(std::move(exprs));
            probe.prepare(e, g);
            answered += probe.answered_conjuncts();
        }
    }
    clear_query_parameters();
    // The random queries exercise the answered tests, errors and rows alike.
    EXPECT_GT(answered, 100U);
    EXPECT_GT(errors, 5U);
    EXPECT_GT(rows_seen, 1000U);
}

TEST(FusedFilterDiff, MissingPropertiesAndEmptyListsAnswerAsTheEvaluator) {
    // r0 has s = 'x', r1 has s = 1, r2 has no s; all of type T, indexed in the second round.
    for (bool indexed : {false, true}) {
        Graph g;
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(g.create_node({}, {}).has_value());
        ASSERT_TRUE(g.create_edge(0, 1, "T", {{"s", PropertyValue(std::string("x"))}}).has_value());
        ASSERT_TRUE(g.create_edge(0, 2, "T", {{"s", PropertyValue(std::int64_t{1})}}).has_value());
        ASSERT_TRUE(g.create_edge(0, 3, "T", {}).has_value());
        if (indexed) {
            ASSERT_TRUE(g.create_edge_index("t_s", "T", "s").has_value());
        }
        struct Case {
            const char* predicate;
            Strings rows;
        };
        const std::vector<Case> cases = {
            {"r.s IN ['x']", {"r0"}},
            {"NOT r.s IN ['x']", {"r1"}},  // the missing property is Null, and so is its negation
            {"r.s IN []", {}},
            {"NOT r.s IN []", {"r0", "r1", "r2"}},
            {"r.s = 'x' OR r.s = 'y'", {"r0"}},
            {"NOT r.s IN ['x'] OR r.s IS NULL", {"r1", "r2"}},
        };
        for (const Case& c : cases) {
            Plan plan = filter(expand(scan("a"), Direction::Outgoing, "a", "r", "b", {"T"}), c.predicate);
            Frame frame;
            collect_plan_variables(plan, frame);
            OperatorPtr op = build_operator(plan);
            Strings rows = drain(*op, g, frame, {"r"});
            for (std::string& r : rows) r.pop_back();
            EXPECT_EQ(rows, c.rows) << c.predicate << (indexed ? " (indexed)" : "");
        }
        // After a Null test the later conjuncts are still evaluated, so their error surfaces; after a false
        // one they are not.
        for (const auto& [predicate, error] :
             std::vector<std::pair<const char*, bool>>{{"r.s IN ['x'] AND 1 / 0 = 1", true},
                                                       {"r.s IN ['q'] AND 1 / 0 = 1", true},
                                                       {"r.s IN [] AND 1 / 0 = 1", false}}) {
            Plan plan = filter(expand(scan("a"), Direction::Outgoing, "a", "r", "b", {"T"}), predicate);
            EXPECT_EQ(run_error(plan, g) != "no error", error) << predicate << (indexed ? " (indexed)" : "");
        }
    }
}

TEST(FusedFilterDiff, IndexAnswersFollowWritesOfTheSameStatement) {
    // Every relationship starts with s = 'y'; the statement first sets s = 'x' on all of them, then filters
    // on s through the fused expansion, whose test is answered from the edge index.
    Graph g;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(g.create_node({}, {}).has_value());
    for (NodeId b = 1; b < 4; ++b)
        ASSERT_TRUE(g.create_edge(0, b, "T", {{"s", PropertyValue(std::string("y"))}}).has_value());
    ASSERT_TRUE(g.create_edge_index("t_s", "T", "s").has_value());
    const std::vector<std::pair<std::string, Strings>> cases = {
        {"MATCH ()-[q:T]->() SET q.s = 'x' WITH count(*) AS c MATCH (a)-[r:T]->(b) WHERE r.s IN ['x'] "
         "RETURN count(r)",
         {"3"}},
        {"MATCH ()-[q:T]->() SET q.s = 'z' WITH count(*) AS c MATCH (a)-[r:T]->(b) WHERE NOT r.s IN ['x'] "
         "RETURN count(r)",
         {"3"}},
        // A writing subquery above takes every matched row before its first write, so all three match.
        {"MATCH (a)-[r:T]->(b) WHERE r.s IN ['z'] CALL { WITH a MATCH (a)-[q:T]->() SET q.s = 'w' } "
         "RETURN count(r)",
         {"3"}},
    };
    for (const auto& [query, rows] : cases) EXPECT_EQ(run_cypher(query, g), rows) << query;
    // A label first used by a write below the expansion.
    const std::string labelled = "MATCH (n) SET n:Fresh WITH n MATCH (n)-[r:T]->(b) WHERE b:Fresh RETURN count(r)";
    EXPECT_EQ(run_cypher(labelled, g), Strings{"3"});
    // Every node now carries Fresh, so the label test passes every candidate untested: until a write below
    // the expansion adds a node without it, or takes it from one.
    const std::string tail = " WITH count(*) AS c MATCH (a)-[r:T]->(b) WHERE b:Fresh RETURN id(b) ORDER BY id(b)";
    const std::vector<std::pair<std::string, Strings>> label_writes = {
        {"MATCH (n) RETURN id(n) ORDER BY id(n)", {"0", "1", "2", "3"}},
        {"MATCH (n) WHERE id(n) = 0 CREATE (n)-[:T]->(:Other)" + tail, {"1", "2", "3"}},
        {"MATCH (n) WHERE id(n) = 1 REMOVE n:Fresh" + tail, {"2", "3"}},
        {"MATCH (n) SET n:Fresh" + tail, {"1", "2", "3", "4"}},
    };
    for (const auto& [query, rows] : label_writes) EXPECT_EQ(run_cypher(query, g), rows) << query;
}

}  // namespace
}  // namespace pelmanor
