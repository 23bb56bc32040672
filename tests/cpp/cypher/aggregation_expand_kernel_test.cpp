// The expand-aggregation kernel and the two-hop path counter against the row path: which aggregates the
// kernel computes itself, small graphs with known answers, and random queries over one and two expansions
// on random graphs (self-loops, parallel relationships, both directions, bound targets, properties of mixed
// kinds or missing, labels never used) with the fast paths on and off.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "aggregation_test_util.h"
#include "core/graph/interner.h"
#include "cypher/aggregation/expand_agg_spec.h"
#include "cypher/aggregation/label_membership.h"
#include "cypher/exec/deadline.h"
#include "cypher/plan/pipeline_par.h"
#include "query_diff_util.h"

namespace pelmanor {
namespace {

using namespace aggregation_test;

std::string spec_text(const AggSpec& s) {
    static const char* names[] = {"rows", "count", "count-distinct", "sum", "avg", "min", "max", "collect"};
    std::string out = names[static_cast<int>(s.kind)];
    if (s.distinct && s.kind != AggSpecKind::CountDistinct) out += "!";
    return out;
}

// The specs of one item as "kind kind ..." ("+" marks an item evaluated over its calls), or "refused".
std::string classify_text(std::string_view item_text) {
    const std::vector<ProjectionItem> items{exec_test::item(item_text, "x")};
    NameSet never_null;
    for (const char* n : {"a", "r", "b"}) never_null.insert(n);
    Frame frame;
    auto specs = classify_aggregates(items, never_null, frame);
    if (!specs) return "refused";
    std::string out = specs->items[0].rewritten ? "+" : "";
    for (std::size_t i = 0; i < specs->specs.size(); ++i) out += (i > 0 ? " " : "") + spec_text(specs->specs[i]);
    return out;
}

// Each query takes the fast path and answers as the row path, on one thread and on the pool from the first
// row on (the pool takes large inputs only), there also in chunks of two start nodes whose partial
// aggregates are merged; even seeds run the optimizer.
void expect_fast_path_on_thread_and_pool(const std::vector<std::string>& queries, Graph& g, std::uint64_t seed) {
    PipelineTuning serial;
    serial.enabled = false;
    PipelineTuning pool;
    pool.min_seeds = 1;
    pool.threads = 4;
    PipelineTuning chunked = pool;
    chunked.chunk_seeds = 2;
    for (const std::string& text : queries) {
        for (const PipelineTuning& tuning : {serial, pool, chunked}) {
            ScopedPipelineTuning scoped(tuning);
            const Answers r = both_ways(text, g, seed % 2 == 0);
            EXPECT_TRUE(r.fast_path_taken) << text;
            EXPECT_EQ(r.fast, r.row_path) << text << " (seed " << seed << ", pool " << tuning.enabled << ")";
        }
    }
}

TEST(ExpandAggregationKernel, ClassifiesAggregationItems) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"count(*)", "rows"},
        {"count(b)", "rows"},
        {"count(r)", "rows"},
        {"count(a)", "rows"},
        {"count(x)", "count"},  // not an expansion variable: may be Null
        {"count(b.k)", "count"},
        {"count(DISTINCT b)", "count-distinct"},
        {"count(DISTINCT r.w)", "count-distinct"},
        {"sum(b.k)", "sum"},
        {"sum(DISTINCT b.k)", "sum!"},
        {"avg(a.k)", "avg"},
        {"min(b.k)", "min"},
        {"max(r.w)", "max"},
        {"collect(b)", "collect"},
        {"collect(DISTINCT b.k)", "collect!"},
        {"count(b.x) / count(b.y)", "+count count"},
        {"sum(b.x) % count(*)", "+sum rows"},
        {"sum(b.x) + 1", "+sum"},
        {"count(*) + sum(b.x)", "+rows sum"},
        {"toString(max(b.k))", "+max"},
        {"count(b.x) + b.y", "refused"},  // reads the group's first row
        {"stdev(b.k)", "refused"},
        {"percentileDisc(b.k, 0.5)", "refused"},
        {"collect(b)[0..2]", "refused"},
        {"b.k", "refused"},
        {"sum(b.x) / stdev(b.x)", "refused"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(classify_text(text), expected) << text;
}

// Nodes 0..4; 0 -> 1 twice (parallel), 0 -> 2, 1 -> 2, 2 -> 2 (self-loop) of type K, 3 -> 0 of type L.
// Properties: k on 1 (2), 2 (4.0), 3 ('s'); w on relationships 0 and 2 ('x') and 1 (1).
void build_small(Graph& g) {
    using Labels = std::vector<std::string>;
    const auto k = [](PropertyValue v) { return PropertyValue::Map{{"k", std::move(v)}}; };
    ASSERT_TRUE(g.create_node(Labels{"P"}, {}));
    ASSERT_TRUE(g.create_node(Labels{"P", "Q"}, k(PropertyValue(std::int64_t{2}))));
    ASSERT_TRUE(g.create_node(Labels{"Q"}, k(PropertyValue(4.0))));
    ASSERT_TRUE(g.create_node(Labels{"P"}, k(PropertyValue("s"))));
    ASSERT_TRUE(g.create_node(Labels{}, {}));
    const auto w = [](PropertyValue v) { return PropertyValue::Map{{"w", std::move(v)}}; };
    ASSERT_TRUE(g.create_edge(0, 1, "K", w(PropertyValue("x"))));
    ASSERT_TRUE(g.create_edge(0, 1, "K", w(PropertyValue(std::int64_t{1}))));
    ASSERT_TRUE(g.create_edge(0, 2, "K", w(PropertyValue("x"))));
    ASSERT_TRUE(g.create_edge(1, 2, "K", {}));
    ASSERT_TRUE(g.create_edge(2, 2, "K", {}));
    ASSERT_TRUE(g.create_edge(3, 0, "L", {}));
}

TEST(ExpandAggregationKernel, KnownAnswers) {
    Graph g;
    build_small(g);
    const std::vector<std::pair<std::string, Strings>> cases = {
        // one row per source with relationships, in order of first appearance
        {"MATCH (a)-[:K]->(b) RETURN a, count(*) AS c", {"n0 3", "n1 1", "n2 1"}},
        {"MATCH (a)-[r]->(b) RETURN count(*) AS c, count(DISTINCT b) AS d", {"6 3"}},
        {"MATCH (a:Nothing)-[r]->(b) RETURN count(*) AS c, avg(b.k) AS a, collect(b.k) AS l", {"0 null []"}},
        {"MATCH (a:Nothing)-[r]->(b) RETURN a, count(*) AS c", {}},
        // a self-loop under both directions is matched once
        {"MATCH (a)-[r]-(b) WHERE id(a) = 2 RETURN count(*) AS c", {"3"}},
        {"MATCH (a)-[r:K|K]->(b) RETURN count(*) AS c", {"5"}},
        {"MATCH (a)-[r]->(a) RETURN a, count(*) AS c", {"n2 1"}},
        {"MATCH (a)-[r]-(b) RETURN sum(b.k) AS s",
         {"error: type error: sum() requires numeric values, got STRING"}},
        {"MATCH (a)-[r:K]->(b) RETURN sum(b.k) AS s, avg(b.k) AS v, min(b.k) AS lo, max(b.k) AS hi",
         {"16.0 3.2 2 4.0"}},
        {"MATCH (a)-[r]->(b) RETURN count(DISTINCT r.w) AS d, count(r.w) AS c, collect(r.w) AS l",
         {"2 3 [\"x\", 1, \"x\"]"}},
        {"MATCH (a)-[r]->(b) WHERE r.w IN ['x'] RETURN count(*) AS c", {"2"}},
        {"MATCH (a)-[r]->(b) WHERE NOT r.w IN ['x'] RETURN count(*) AS c", {"1"}},
        {"MATCH (a)-[r:K]->(b) RETURN count(b.k) / count(r.w) AS q, count(*) - 1 AS m", {"1 4"}},
        // two hops: 0-1-2 twice (parallel first hops), 0-2-2, 1-2-2; the self-loop is not taken twice
        {"MATCH (a)-[:K]->(m)-[:K]->(c) RETURN count(*) AS c", {"4"}},
        {"MATCH (a)-[:K]->(m)-[:K]->(c) RETURN c.k AS k, count(*) AS n", {"4.0 4"}},
        {"MATCH (a)-[x]-(m)-[y]-(c) WHERE id(a) = 3 RETURN c, count(*) AS n", {"n1 2", "n2 1"}},
    };
    for (const auto& [text, expected] : cases) {
        const Answers a = both_ways(text, g);
        EXPECT_EQ(a.fast, expected) << text;
        EXPECT_EQ(a.row_path, expected) << text;
    }
}

// Edge cases of the two-hop counter: a relationship is never its own second hop, also when a start node
// comes in several rows; groups of equal keys show the value of their first path.
TEST(ExpandAggregationKernel, TwoHopEdgeCases) {
    Graph g;
    using Labels = std::vector<std::string>;
    ASSERT_TRUE(g.create_node(Labels{"S"}, {}));                            // 0
    ASSERT_TRUE(g.create_node(Labels{}, {}));                               // 1
    ASSERT_TRUE(g.create_node(Labels{}, {{"p", PropertyValue(1.0)}}));      // 2
    ASSERT_TRUE(g.create_node(Labels{}, {{"p", PropertyValue(std::int64_t{1})}}));  // 3
    ASSERT_TRUE(g.create_node(Labels{}, {}));                               // 4
    ASSERT_TRUE(g.create_edge(0, 1, "R", {}));
    ASSERT_TRUE(g.create_edge(1, 2, "R", {}));
    ASSERT_TRUE(g.create_edge(1, 3, "R", {}));
    ASSERT_TRUE(g.create_edge(0, 4, "R", {}));
    ASSERT_TRUE(g.create_edge(4, 4, "R", {}));
    const std::vector<std::pair<std::string, Strings>> cases = {
        {"MATCH (a:S)-[r]->(m)-[s]->(c) RETURN count(*) AS n", {"3"}},
        {"MATCH (a:S)-[r]->(m)-[s]->(c) RETURN c.p AS p, count(*) AS n", {"1.0 2", "null 1"}},
        {"MATCH (a:S)-[r]->(m)<-[s]-(c) RETURN count(*) AS n", {"1"}},
        // back over the first hop is not allowed; the self-loop counts once
        {"MATCH (a:S)-[r]-(m)-[s]-(c) RETURN count(*) AS n", {"3"}},
        {"UNWIND [1, 2, 3] AS i MATCH (a) WHERE id(a) = 0 MATCH (a)-[r]-(m)-[s]-(c) RETURN count(*) AS n", {"9"}},
        {"UNWIND [1, 2] AS i MATCH (a) WHERE id(a) = 2 MATCH (a)-[r]-(m)-[s]-(c) RETURN count(*) AS n", {"4"}},
        {"MATCH (a)-[r]->(m) MATCH (m)-[s]->(c) WHERE id(a) = 4 RETURN count(*) AS n", {"1"}},
        {"MATCH (a:Nothing)-[r]->(m)-[s]->(c) RETURN count(*) AS n", {"0"}},
        {"MATCH (a:Nothing)-[r]->(m)-[s]->(c) RETURN c.p AS p, count(*) AS n", {}},
    };
    for (const auto& [text, expected] : cases) {
        const Answers a = both_ways(text, g);
        EXPECT_EQ(a.fast, expected) << text;
        EXPECT_EQ(a.row_path, expected) << text;
        EXPECT_TRUE(a.fast_path_taken) << text;
    }
}

// The kernel takes the aggregations it can answer: the fast path counter moves for them.
TEST(ExpandAggregationKernel, TakesExpansionAggregations) {
    Graph g;
    build_small(g);
    for (const char* text : {"MATCH (a)-[r]->(b) RETURN a, count(*) AS c",
                             "MATCH (a:P)-[:K]->(b:Q) RETURN a.k AS k, count(*) AS c, collect(b) AS l",
                             "MATCH (a)-[:K]->(m)-[:K]->(c:Q) RETURN count(*) AS c",
                             "MATCH (a)-[:K]->(m:Q)-[:K]->(c) RETURN c.k AS k, count(c) AS c",
                             "MATCH (a)-[r]->(b) WHERE b.k > 1 RETURN count(DISTINCT b) AS c"}) {
        for (const bool optimized : {false, true}) {
            const Answers a = both_ways(text, g, optimized);
            EXPECT_TRUE(a.fast_path_taken) << text;
            EXPECT_EQ(a.fast, a.row_path) << text;
        }
    }
}

// A MATCH of one or two hops (sometimes in two clauses, sometimes over bound nodes), an optional WHERE, keys
// and aggregates over the pattern's variables.
std::string random_query(std::mt19937_64& rng) {
    static const std::vector<std::string> patterns = {
        "MATCH (a)-[r:T]->(b)",
        "MATCH (a)<-[r]-(b)",
        "MATCH (a)-[r:T|U]-(b)",
        "MATCH (a:A)-[r]->(b:B)",
        "MATCH (a)-[r:U|U]-(b:A)",
        "MATCH (a)-[r]-(a)",
        "MATCH (a:Never)-[r]->(b)",
        "MATCH (a)-[r]->(b:Never)",
        "MATCH (a)-[r:Never]->(b)",
        "MATCH (a:A), (b:B) MATCH (a)-[r]-(b)",
        "MATCH (b:A) MATCH (a)-[r:T]->(b)",
        "MATCH (a)-[r]->(m)-[s]->(b)",
        "MATCH (a:A)-[r:T]-(m)-[s]-(b)",
        "MATCH (a)-[r]->(m:B)<-[s:U]-(b)",
        "MATCH (a)-[r]-(m)-[s]-(b:A)",
        "MATCH (a)-[r]->(m) MATCH (m)-[s]->(b)",
        "MATCH (x)-[q]->(a)-[r]->(m)-[s]->(b)",
        "MATCH (a)-[r]->(m)-[s]->(a)",
        "MATCH (a)-[r]->(m)-[s]->(b) WITH a, r, m, s, b MATCH (b)-[t]-(m)",
        "OPTIONAL MATCH (a:B)-[r]->(b)",
        "UNWIND [0, 1, 1, null] AS i MATCH (a) WHERE id(a) = i MATCH (a)-[r]-(m)-[s]->(b)",
        "MATCH (a)-[r:T]->(m)-[s:U]-(b)",
        "MATCH (a)-[r:T|U]-(m)-[s]->(b)",
    };
    static const std::vector<std::string> filters = {
        "", "", "", "b.k > 0", "r.w = 1", "r.w IN ['x']", "NOT r.w IN ['x']", "a.k <> b.k", "b.k * 2 > 1",
        "b:A", "a.j IS NULL", "b.j = true OR r.w < 2", "b:A AND b.k >= 0", "a.k > 0", "a.k * 2 > 1",
        "a:A AND a.k = 1", "a.k", "b:B AND id(a) % 2 = 0", "a.j IN [true, 1]", "toLower(b.k) = 'a'",
        "b.k > 0 AND a.k < 2 AND b:A", "b.j = true OR b.k < 2", "a.k > 0 AND b.k * 2 > 1 AND r.w = 1"};
    static const std::vector<std::string> keys = {"a", "a.k", "b.k", "r.w", "b", "type(r)", "a.j"};
    static const std::vector<std::string> aggregates = {
        "count(*)", "count(b)", "count(b.k)", "count(DISTINCT b)", "count(DISTINCT r.w)", "sum(b.k)", "avg(b.k)",
        "min(b.k)", "max(b.j)", "collect(b.k)", "collect(DISTINCT a)", "sum(a.k)", "count(b.k) / count(b.j)",
        "sum(r.w) + count(*)", "stdev(b.k)", "count(r)", "max(r.w)", "avg(DISTINCT a.k)"};
    std::string text = pick(rng, patterns);
    const std::string filter = pick(rng, filters);
    if (!filter.empty()) {
        // The WHERE goes to the last MATCH clause.
        const bool has_where = text.rfind(" WHERE ") != std::string::npos && text.rfind(" WHERE ") > text.rfind("MATCH");
        text += (has_where ? " AND " : " WHERE ") + filter;
    }
    return text + random_return(rng, keys, aggregates);
}

TEST(ExpandAggregationKernel, AnswersAsTheRowPathOnRandomGraphs) {
    int compared = 0;
    int on_this_thread = 0;
    int fast = 0;
    int errors = 0;
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 12 + static_cast<int>(seed % 15), 20 + static_cast<int>(seed % 40));
        std::mt19937_64 rng(seed * 7919);
        // Odd seeds let the kernel count on the pool from the first row on.
        PipelineTuning tuning;
        tuning.min_seeds = 1;
        tuning.threads = 3;
        std::optional<ScopedPipelineTuning> pool;
        if (seed % 2 == 1) pool.emplace(tuning);
        for (int q = 0; q < 24; ++q) {
            const std::string text = random_query(rng);
            const Answers a = both_ways(text, g, q % 2 == 0);
            EXPECT_EQ(a.fast, a.row_path) << text << " (seed " << seed << ")";
            ++compared;
            errors += !a.row_path.empty() && a.row_path[0].starts_with("error:") ? 1 : 0;
            // With the pool, aggregations the kernel would run on one thread are fed rows from the pool.
            if (pool) continue;
            ++on_this_thread;
            fast += a.fast_path_taken ? 1 : 0;
        }
    }
    // The kernel leaves the loops it could not share out over the pool (DISTINCT sums, averages and lists,
    // computed keys, filters it cannot evaluate on a worker) to the row path, faster on one thread too; so
    // are keys on a relationship and conditions across both hops (r.w, type(r), b.j = true OR r.w < 2).
    EXPECT_GT(fast, on_this_thread / 4);
    EXPECT_GT(errors, compared / 30);
}

// The two-hop counter on denser graphs, where middle nodes are reached from many start rows and groups come
// out in order of their first path; on large ones its label tests read bitmaps.
TEST(ExpandAggregationKernel, TwoHopCountsAnswerAsTheRowPath) {
    const std::vector<std::string> queries = {
        "MATCH (a)-[:T]->(m)-[:T]->(b) RETURN count(*) AS c",
        "MATCH (a)-[r]-(m)-[s]-(b) RETURN b.k AS k, count(*) AS c",
        "MATCH (a:A)-[r]->(m)<-[s]-(b) RETURN b.j AS j, count(b) AS c, count(*) AS d",
        "MATCH (a)<-[r:U]-(m:B)-[s]-(b:A) RETURN count(*) AS c",
        "MATCH (a)-[r]-(m)-[s]->(b:A:B) RETURN b.k AS k, count(*) AS c",
        "MATCH (a)-[r]->(m) MATCH (m)-[s]-(b) RETURN b.k AS k, count(*) AS c",
        "MATCH (x)-[q]-(a)-[r]-(m)-[s]-(b) RETURN count(*) AS c",
        "MATCH (a:A) WITH a MATCH (a)-[r]-(m)-[s]-(b) RETURN b.missing AS k, count(*) AS c",
        "MATCH (a)-[r]->(m:A)-[s]->(b:B) WHERE a.k >= 0 RETURN b.k AS k, count(*) AS c",
        // Conditions on the middle or the end node alone, answered once per node.
        "MATCH (a:A)-[r]->(m)-[s]->(b) WHERE a.k < 2 AND b.k = 1 RETURN count(*) AS c",
        "MATCH (a)-[r]-(m)-[s]-(b) WHERE m.k > 0 AND b:A AND b.j IS NULL RETURN b.k AS k, count(*) AS c",
        "MATCH (a)-[r]->(m)-[s]->(b) WHERE m.k = 'a' OR m.j = true RETURN b.j AS j, count(*) AS c",
        "MATCH (a)-[r:T]->(m)<-[s]-(b) WHERE NOT b.k IN [1, 'b'] RETURN count(*) AS c",
        // A typed first hop from every node is scanned by relationship type.
        "MATCH (a)-[:T]->(m)-[:U]->(b) RETURN count(*) AS c",
        "MATCH (a)-[r:T|U]-(m)-[s]-(b) WHERE b.k >= 0 RETURN count(*) AS c",
    };
    // The last two graphs are large enough for the label tests of middle and end nodes to switch to bitmaps.
    for (std::uint64_t seed = 1; seed <= 14; ++seed) {
        Graph g;
        const bool large = seed > 12;
        query_diff::build_random_graph(g, seed, large ? 1500 : 20, large ? 6000 : 80);
        for (const std::string& text : queries) {
            const Answers a = both_ways(text, g, seed % 2 == 0);
            EXPECT_TRUE(a.fast_path_taken) << text;
            EXPECT_EQ(a.fast, a.row_path) << text << " (seed " << seed << ")";
        }
    }
}

// Two-hop totals, whose first hops are read straight from the adjacency and whose second pass runs over the
// middle nodes on the pool: every direction, type list and end label, a label on every node (which needs
// no test) and one that all nodes but one carry, self-loops listed on both sides, relationships bound
// before the two hops, few middle nodes (counted in a hash map) and many (counted in a table over the ids),
// on one thread and on the pool.
TEST(ExpandAggregationKernel, TwoHopTotalsOnThePoolAnswerAsTheRowPath) {
    const std::vector<std::string> queries = {
        "MATCH (a)-[:T]->(m)-[:T]->(b:All) RETURN count(*) AS c",
        "MATCH (a:All)-[r]-(m:All)-[s]-(b:All) RETURN count(*) AS c",
        "MATCH (a)-[r]->(m)<-[s:U|T]-(b:Most) RETURN count(*) AS c",
        "MATCH (a {k: 1})-[r:U]-(m:A)-[s]-(b) RETURN count(*) AS c",
        "MATCH (a)<-[r]-(m)-[s:U]->(b:All:B) RETURN count(*) AS c",
        "MATCH (a)-[r]-(m)-[s:Never]-(b:All) RETURN count(*) AS c",
        "MATCH (a)-[r]->(m)-[s]->(b:Most:Never) RETURN count(*) AS c",
        "MATCH (x)-[q]->(a)-[r]->(m:Most)-[s]->(b:All) RETURN count(*) AS c",
        "MATCH (a:B)<-[r:T|Never|T]-(m)<-[s]-(b) RETURN count(*) AS c",
        "MATCH (a) WHERE id(a) < 5 MATCH (a)-[r]->(m)-[s]-(b:Most) RETURN count(*) AS c",
        "MATCH (a)-[r]->(m)-[s]->(b:Most) WHERE b.k >= 0 AND m.j IS NOT NULL RETURN count(*) AS c",
        // From every node, each hop counted per middle node from the length of one of its lists (any type,
        // every far node), the pairs of one relationship taken off: self-loops, or the whole list when both
        // hops lie in it.
        "MATCH (a)-[]->(m)-[]->(b) RETURN count(*) AS c",
        "MATCH (a:All)<-[:T|U]-(m)-[]->(b:All) RETURN count(*) AS c",
        "MATCH (a)-[:U|T]->(m)<-[]-(b) RETURN count(*) AS c",
        "MATCH (a)<-[]-(m:Most)<-[]-(b) RETURN count(*) AS c",
        "MATCH (a)-[]->(m) MATCH (m)<-[]-(b) RETURN count(*) AS c",
        "MATCH (a:Most)-[:T|U]-(m)-[:U]-(b) RETURN count(*) AS c",
        // Grouped by the end node: the middle nodes' parts counted on the pool, then added up in the
        // serial pass's group order and values.
        "MATCH (a)-[r]-(m)-[s]-(b) RETURN b.j AS j, count(*) AS c",
        "MATCH (a)-[r:T]->(m)<-[s]-(b:All) WHERE b.k <> 0 RETURN b.k AS k, count(*) AS c",
        "MATCH (a)<-[r]-(m:Most)-[s:U|Never]-(b) RETURN b.k AS k, count(*) AS c, count(b) AS d",
    };
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, seed <= 2 ? 40 : 1500, seed <= 2 ? 200 : 9000);
        for (NodeId id = 0; id < g.next_node_id(); ++id) {
            ASSERT_TRUE(g.add_label(id, "All"));
            if (id != 1) {
                ASSERT_TRUE(g.add_label(id, "Most"));
            }
        }
        expect_fast_path_on_thread_and_pool(queries, g, seed);
    }
}

// Label tests through the bitmap (filled on the first test) and through the view answer alike, for one
// label, two, and a label never interned; labels changed after the graph was built are seen.
TEST(ExpandAggregationKernel, LabelBitmapsAnswerAsTheView) {
    Graph g;
    query_diff::build_random_graph(g, 5, 300, 10);
    const auto a = g.interner().lookup("A");
    const auto b = g.interner().lookup("B");
    ASSERT_TRUE(a && b);
    // One node gains B and one loses A after the graph is built.
    NodeId gains = 0, loses = 0;
    while (*g.node_has_label(gains, *b)) ++gains;
    while (!*g.node_has_label(loses, *a)) ++loses;
    ASSERT_TRUE(g.add_label(gains, "B"));
    ASSERT_TRUE(g.remove_label(loses, "A"));
    const std::vector<std::vector<std::optional<InternId>>> sets = {{a}, {b}, {a, b}, {b, std::nullopt}, {}};
    for (const auto& labels : sets) {
        LabelMembership bitmap(g, labels, 0);
        LabelMembership view(g, labels, std::uint64_t{1} << 40);
        int members = 0;
        for (NodeId id = 0; id < g.next_node_id() + 3; ++id) {
            if (id >= g.next_node_id()) {
                // Past the last node: the bitmap answers false without reading the view.
                auto x = bitmap.test(id);
                EXPECT_TRUE(!labels.empty() ? x && !*x : true) << id;
                continue;
            }
            auto x = bitmap.test(id);
            auto y = view.test(id);
            ASSERT_TRUE(x && y) << id;
            EXPECT_EQ(*x, *y) << id;
            members += *x ? 1 : 0;
        }
        if (labels.size() == 1) {
            EXPECT_GT(members, 0);
        }
    }
}

// Graphs large enough for the label tests of the counting path to switch to bitmaps, and every direction,
// type list and label combination the counting path takes, against the row path.
TEST(ExpandAggregationKernel, PerRowCountsAnswerAsTheRowPath) {
    const std::vector<std::string> queries = {
        "MATCH (a:A)-[:T]->(b:B) RETURN a.k AS k, count(*) AS c",
        "MATCH (a)-[r]-(b:A) RETURN a AS n, count(b) AS c",
        "MATCH (a)<-[r:U|T]-(b:A:B) RETURN a.j AS j, count(*) AS c, count(r) AS d",
        "MATCH (a:B)-[r]-(b:Never) RETURN a AS n, count(*) AS c",
        "MATCH (a)-[r:T]-(b) WHERE a.k > 0 AND b:A RETURN a.k AS k, count(*) AS c",
        "MATCH (a)-[r]->(m)-[s:U]-(b:B) RETURN a.k AS k, count(*) AS c",
        "MATCH (a:A), (b:B) MATCH (a)-[r]-(b) RETURN a AS n, count(*) AS c",
        // Conditions on the far node alone, answered for every node before the pool counts.
        "MATCH (a)-[r:T]->(b) WHERE b.k > 0 RETURN a.k AS k, count(*) AS c",
        "MATCH (a)-[r]-(b:A) WHERE b.j IS NULL OR b.k = 1 RETURN a AS n, count(*) AS c",
    };
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 1500, 12000);
        expect_fast_path_on_thread_and_pool(queries, g, seed);
    }
}

// Float totals of relationship and end-node values, whose plain addition would depend on the order (values
// of very different sizes, integers beside them): the totals read in id order on the pool, the end nodes'
// values weighted by their paths, and the chunks merged answer as the row path, bit for bit.
TEST(ExpandAggregationKernel, FloatTotalsAnswerAsTheRowPath) {
    const std::vector<std::string> queries = {
        "MATCH (a)-[r]->(b) RETURN a.j AS j, sum(r.f) AS s, avg(r.f) AS v",
        "MATCH (a)-[r]-(b) RETURN a.j AS j, sum(r.f) AS s, count(*) AS c",
        "MATCH (a)-[r]-(b) RETURN sum(r.f) AS s, avg(r.f) AS v",
        "MATCH (a)-[r]-(m)-[s]-(b) RETURN b.j AS j, sum(b.f) AS s, avg(b.f) AS v",
        "MATCH (a)-[r:T]->(m)<-[s]-(b) RETURN sum(b.f) AS s, count(*) AS c",
        "MATCH (a)-[r]->(m)-[s]->(b) RETURN a.j AS j, sum(r.f) AS s, avg(b.f) AS v",
    };
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 rng(seed);
        const auto value = [&]() -> PropertyValue {
            if (rng() % 5 == 0) return PropertyValue(static_cast<std::int64_t>(rng() % 1000) - 500);
            const double mantissa = static_cast<double>(rng() % 1000000) / 1000.0 - 500.0;
            return PropertyValue(std::ldexp(mantissa, static_cast<int>(rng() % 120) - 60));
        };
        Graph g;
        const int nodes = seed == 1 ? 50 : 1500;
        for (int i = 0; i < nodes; ++i) {
            PropertyValue::Map props;
            props.emplace("j", PropertyValue(static_cast<std::int64_t>(rng() % 4)));
            props.emplace("f", value());
            ASSERT_TRUE(g.create_node({}, props));
        }
        for (int i = 0; i < nodes * 6; ++i) {
            PropertyValue::Map props;
            props.emplace("f", value());
            ASSERT_TRUE(g.create_edge(static_cast<NodeId>(rng() % nodes), static_cast<NodeId>(rng() % nodes),
                                      rng() % 2 == 0 ? "T" : "U", props));
        }
        expect_fast_path_on_thread_and_pool(queries, g, seed);
    }
}

// Keys held as integers on the pool: the first row's key decides, and rows whose key is of another kind
// (string, float, list) or absent among integer keys are done the ordinary way in their place, so groups and
// their order are those of the row path; with a first key that is not an integer, every key is a value.
// Integer and null keys alone are grouped through a table over their range when it is narrow (keys in row
// order or shuffled), through the hash index when it is wide; under an ORDER BY over the key and the counts
// with a LIMIT, only the groups that can make the head are made.
TEST(ExpandAggregationKernel, IntegerKeysOnThePoolAnswerAsTheRowPath) {
    using KeyOf = std::function<std::optional<PropertyValue>(int)>;
    const auto integer = [](std::int64_t v) { return std::optional<PropertyValue>(PropertyValue(v)); };
    const std::vector<std::pair<std::string, KeyOf>> variants = {
        {"mixed kinds, integer first",
         [&](int i) -> std::optional<PropertyValue> {
             if (i % 50 == 7) return PropertyValue(std::string(1, static_cast<char>('a' + i % 3)));
             if (i % 77 == 5) return PropertyValue(1.0);
             if (i % 91 == 3) return PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1})});
             if (i % 13 == 4) return std::nullopt;
             return integer(i % 400 - 200);
         }},
        {"mixed kinds, string first",
         [&](int i) -> std::optional<PropertyValue> {
             if (i == 0) return PropertyValue(std::string("first"));
             return integer(i % 400 - 200);
         }},
        {"integers and nulls in row order", [&](int i) { return i % 13 == 4 ? std::nullopt : integer(i - 1000); }},
        {"integers and nulls shuffled",
         [&](int i) { return i % 17 == 4 ? std::nullopt : integer((i * 7919) % 2000 - 1000); }},
        {"integers far apart", [&](int i) { return integer(static_cast<std::int64_t>(i % 500) * 1000003 - 7); }},
        {"integers at both ends of the range",
         [&](int i) {
             return integer(i % 2 == 0 ? std::numeric_limits<std::int64_t>::max() - i % 5
                                       : std::numeric_limits<std::int64_t>::min() + i % 3);
         }},
    };
    const std::vector<std::string> queries = {
        "MATCH (a)-[r]->(b) RETURN a.k AS k, count(*) AS c",
        "MATCH (a)-[r]-(b) RETURN a.k AS k, count(*) AS c ORDER BY c DESC, k LIMIT 3",
        "MATCH (a)-[r]->(b) RETURN a.k AS k, count(*) AS c ORDER BY k DESC LIMIT 4",
        "MATCH (a)<-[r]-(b) RETURN a.k AS k, count(r) AS c, count(*) AS d ORDER BY d, k SKIP 2 LIMIT 5",
        "MATCH (a)-[r]->(b) RETURN a.k AS k, count(*) AS c ORDER BY c LIMIT 7",
        "MATCH (a)-[r]-(b) RETURN a.k AS k, count(*) AS c ORDER BY c DESC LIMIT 100000",
    };
    PipelineTuning pool;
    pool.min_seeds = 1;
    pool.threads = 4;
    for (const auto& [name, key_of] : variants) {
        Graph g;
        std::mt19937_64 rng(name.size());
        for (int i = 0; i < 3000; ++i) {
            PropertyValue::Map props;
            if (auto k = key_of(i)) props.emplace("k", *k);
            ASSERT_TRUE(g.create_node(std::vector<std::string>{}, props));
        }
        for (int e = 0; e < 12000; ++e) ASSERT_TRUE(g.create_edge(rng() % 3000, rng() % 3000, "T", {}));
        for (const std::string& text : queries) {
            ScopedPipelineTuning scoped(pool);
            const Answers r = both_ways(text, g);
            EXPECT_TRUE(r.fast_path_taken) << text;
            EXPECT_EQ(r.fast, r.row_path) << text << " (" << name << ")";
            EXPECT_FALSE(r.row_path.empty() || r.row_path[0].starts_with("error")) << text;
        }
    }
}

// An ORDER BY and LIMIT right above the aggregation let the kernel hand out only the groups that can be
// among the first rows: ties (many groups share a count), both directions, keys of mixed kinds (the kernel
// then hands out every group), SKIP, and orders the kernel cannot follow.
TEST(ExpandAggregationKernel, OrderedLimitsAnswerAsTheRowPath) {
    const std::vector<std::string> queries = {
        "MATCH (a)-[r]->(b) RETURN a AS n, count(*) AS c ORDER BY c DESC LIMIT 3",
        "MATCH (a)-[r]->(b) RETURN a AS n, count(*) AS c ORDER BY c LIMIT 5",
        "MATCH (a:A)-[r:T]-(b) RETURN id(a) AS i, count(*) AS c ORDER BY c DESC, i LIMIT 4",
        "MATCH (a)-[r]-(b:B) RETURN a.k AS k, count(*) AS c ORDER BY c DESC, k DESC LIMIT 6",
        "MATCH (a)-[r]->(b) RETURN a.j AS j, count(*) AS c ORDER BY j, c LIMIT 2",
        "MATCH (a)<-[r]-(b) RETURN a AS n, count(*) AS c, count(r) AS d ORDER BY d DESC, c SKIP 2 LIMIT 3",
        "MATCH (a)-[r]->(b) RETURN a AS n, count(*) AS c ORDER BY c DESC LIMIT 0",
        "MATCH (a)-[r]->(b) RETURN a AS n, count(*) AS c ORDER BY c * -1 LIMIT 3",
        "MATCH (a)-[r]->(b) RETURN a AS n, count(*) AS c ORDER BY c DESC LIMIT 100000",
    };
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        Graph g;
        query_diff::build_random_graph(g, seed, 60, 200);
        for (const std::string& text : queries) {
            const Answers r = both_ways(text, g, seed % 2 == 0);
            // Under LIMIT 0 nothing is aggregated at all.
            if (text.find("LIMIT 0") == std::string::npos) {
                EXPECT_TRUE(r.fast_path_taken) << text;
            }
            EXPECT_EQ(r.fast, r.row_path) << text << " (seed " << seed << ")";
        }
    }
}

TEST(ExpandAggregationKernel, StopsAtTheQueryDeadline) {
    Graph g;
    query_diff::build_random_graph(g, 3, 200, 6000);
    set_query_deadline(0, 0);
    for (const char* text : {"MATCH (a)-[r]-(b) RETURN a, count(*) AS c",
                             "MATCH (a)-[r]-(m)-[s]-(b) RETURN count(*) AS c"}) {
        const Strings rows = run_query(text, g);
        ASSERT_EQ(rows.size(), 1U) << text;
        EXPECT_TRUE(rows[0].starts_with("error: runtime error: query timed out")) << rows[0];
    }
    clear_query_deadline();
}

}  // namespace
}  // namespace pelmanor
