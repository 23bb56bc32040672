// The index, node-id and relationship-type rules: plan -> rewritten shape per rule, and random queries over
// graphs of mixed-kind properties that give the same rows with the indexes present or absent and the
// optimizer on or off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cypher/optimizer/filter_rules.h"
#include "cypher/optimizer/index_rules.h"
#include "cypher/optimizer/optimizer.h"
#include "cypher/optimizer/scan_fusion.h"
#include "cypher/planner/plan_dump.h"
#include "optimizer_test_util.h"
#include "query_diff_match.h"

namespace pelmanor {
namespace {

using optimizer_test::rule_shape;

// One row of the rewrite table: rule is a key for rule_named, and shape names an entry in the map
// of expected dumps, so that several queries can share one dump. The word UNCHANGED has no entry
// and means the dump must equal that of the untouched plan.
struct RuleCase {
    const char* rule;
    const char* query;
    const char* shape;
};

// A composite index is entered as one key, its part names joined by the \x1f separator. The pieces
// are concatenated because a hex escape takes every hex digit after it: written in one literal,
// \x1f followed by b would read as \x1fb. The second composite shares no part with the first, so a
// condition on a and x covers neither. There is no entry for city, which the negative cases use.
IndexCatalog test_catalog() {
    IndexCatalog c;
    c.insert("Person", "name");
    c.insert("Person", "age");
    c.insert("Person", std::string("a") + '\x1f' + "b");
    c.insert("Person", std::string("x") + '\x1f' + "zz");
    return c;
}

// The returned lambdas hold the catalog by reference, so the catalog must outlive the rule; the
// tests keep theirs in locals for the whole test. The id and relationship-type rules need no
// catalog and convert directly.
RewriteRule rule_named(const std::string& name, const IndexCatalog& catalog) {
    if (name == "seek") return [&catalog](Plan p) { return rule_index_seek_equality(std::move(p), catalog); };
    if (name == "id") return rule_node_by_id_seek;
    if (name == "idrange") return rule_node_by_id_range;
    if (name == "edge") return rule_edge_type_scan;
    if (name == "join") return [&catalog](Plan p) { return rule_index_lookup_join(std::move(p), catalog); };
    if (name == "union") return [&catalog](Plan p) { return rule_index_scan_filter(std::move(p), catalog); };
    ADD_FAILURE() << "no rule " << name;
    // An unknown name has already recorded a failure; the identity rule gives the caller something
    // it can still call.
    return [](Plan p) { return p; };
}

TEST(OptimizerIndexRules, RewrittenShapes) {
    const IndexCatalog catalog = test_catalog();
    const IndexCatalog empty;
    // Some rows pin an edge of a rule. The seek on b then a must build its key in the index's
    // order, (true, 'y'), not in the order written. Id bounds are half-open, so <= 10 becomes
    // upper = 10 + 1 and > 10 becomes lower = 10 + 1; <= 9223372036854775807 stays as it is, since
    // adding 1 would overflow a 64-bit integer.
    const std::vector<RuleCase> cases = {
        // Equality seeks: either side, literal or parameter; nothing for another variable, no label or no index.
        {"seek", "MATCH (n:Person) WHERE n.name = 'Ann' RETURN n", "SEEK_ANN"},
        {"seek", "MATCH (n:Person) WHERE 'Ann' = n.name RETURN n", "SEEK_ANN"},
        {"seek", "MATCH (n:Person) WHERE n.name = $p RETURN n", "SEEK_PARAM"},
        {"seek", "MATCH (n:Person), (m) WHERE n.name = m.name RETURN n", "UNCHANGED"},
        {"seek", "MATCH (n) WHERE n.name = 'Ann' RETURN n", "UNCHANGED"},
        {"seek", "MATCH (n:Person) WHERE n.city = 'Ann' RETURN n", "UNCHANGED"},
        // Conjunctions: an equality seeks, else bounds on one key from both sides (or one) read a range; the
        // Filter keeps every conjunct. A negated literal is a constant too.
        {"seek", "MATCH (n:Person) WHERE n.name = 'Ann' AND n.age = 3 RETURN n", "FILTERED_SEEK_ANN"},
        {"seek", "MATCH (n:Person) WHERE n.age < 5 AND n.city = 'x' AND n.age > -1 RETURN n", "FILTERED_RANGE_BOTH"},
        {"seek", "MATCH (n:Person) WHERE n.city = 'x' AND n.age >= 30 RETURN n", "FILTERED_RANGE_GTE"},
        {"seek", "MATCH (n:Person) WHERE n.age <> 3 AND n.city = 'x' RETURN n", "UNCHANGED"},
        {"seek", "MATCH (n:Person) WHERE n.age > -30 RETURN n", "RANGE_GT_NEG"},
        // Composite seeks: every part has a String or Boolean equality; the Filter keeps every conjunct.
        {"seek", "MATCH (n:Person) WHERE n.b = 'y' AND n.a = true RETURN n", "COMPOSITE_BA"},
        {"seek", "MATCH (n:Person) WHERE n.a = 'p' AND n.b = 'q' AND n.c = 3 RETURN n", "COMPOSITE_ABC"},
        {"seek", "MATCH (n:Person) WHERE n.a = 'p' AND n.a = 'q' RETURN n", "UNCHANGED"},
        {"seek", "MATCH (n:Person) WHERE n.a = 'p' AND n.x = 'q' RETURN n", "UNCHANGED"},
        {"seek", "MATCH (n:Person) WHERE n.a = 1 AND n.b = 'q' RETURN n", "UNCHANGED"},
        {"seek", "MATCH (n:Person) WHERE n.a = $p AND n.b = 'q' RETURN n", "UNCHANGED"},
        // Ranges read as property op value.
        {"seek", "MATCH (n:Person) WHERE n.age > 30 RETURN n", "RANGE_GT"},
        {"seek", "MATCH (n:Person) WHERE 30 > n.age RETURN n", "RANGE_LT"},
        {"seek", "MATCH (n:Person) WHERE n.age <= 30 RETURN n", "RANGE_LTE"},
        {"seek", "MATCH (n:Person) WHERE 30 <= n.age RETURN n", "RANGE_GTE"},
        {"seek", "MATCH (n:Person) WHERE n.age <> 30 RETURN n", "UNCHANGED"},
        {"seek", "MATCH (n:Person) WHERE 1 < n.age < 5 RETURN n", "UNCHANGED"},
        // Node-id seeks.
        {"id", "MATCH (n) WHERE id(n) = 42 RETURN n", "ID_42"},
        {"id", "MATCH (n) WHERE 42 = ID(n) RETURN n", "ID_42"},
        {"id", "MATCH (n) WHERE id(n) = $x RETURN n", "ID_PARAM"},
        {"id", "MATCH (n:Person) WHERE id(n) = 42 RETURN n", "ID_42_PERSON"},
        {"id", "MATCH (n) WHERE id(n) = 42.0 RETURN n", "UNCHANGED"},
        {"id", "MATCH (n) WHERE id(n) = '42' RETURN n", "UNCHANGED"},
        {"id", "MATCH (n), (m) WHERE id(n) = m.x RETURN n", "UNCHANGED"},
        {"id", "MATCH (n) WHERE id(n) < 42 RETURN n", "UNCHANGED"},
        // Node-id ranges: [lower, upper).
        {"idrange", "MATCH (n) WHERE id(n) < 10 RETURN n", "IDR_LT"},
        {"idrange", "MATCH (n) WHERE id(n) <= 10 RETURN n", "IDR_LTE"},
        {"idrange", "MATCH (n) WHERE id(n) > 10 RETURN n", "IDR_GT"},
        {"idrange", "MATCH (n:Person) WHERE id(n) >= 10 RETURN n", "IDR_GTE_PERSON"},
        {"idrange", "MATCH (n) WHERE 10 < id(n) RETURN n", "IDR_GT"},
        {"idrange", "MATCH (n) WHERE id(n) <> 10 RETURN n", "UNCHANGED"},
        {"idrange", "MATCH (n) WHERE id(n) = 10 RETURN n", "UNCHANGED"},
        {"idrange", "MATCH (n) WHERE id(n) > 1 AND id(n) < 5 RETURN n", "UNCHANGED"},
        {"idrange", "MATCH (n) WHERE id(n) < $x RETURN n", "UNCHANGED"},
        {"idrange", "MATCH (n) WHERE id(n) <= 9223372036854775807 RETURN n", "UNCHANGED"},
        // Typed hops from an unlabelled scan.
        {"edge", "MATCH (a)-[r:KNOWS]->(b) RETURN a, r, b", "EDGE_OUT"},
        {"edge", "MATCH (a)<-[:KNOWS]-(b) RETURN a, b", "EDGE_IN"},
        {"edge", "MATCH (a)-[:KNOWS|LIKES]-(b) RETURN a, b", "EDGE_BOTH"},
        {"edge", "MATCH (a:Person)-[:KNOWS]->(b) RETURN b", "UNCHANGED"},
        {"edge", "MATCH (a)-->(b) RETURN b", "UNCHANGED"},
        {"edge", "MATCH (a)-[:KNOWS*1..2]->(b) RETURN b", "UNCHANGED"},
        {"edge", "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN c", "EDGE_SECOND_HOP_KEPT"},
        // Lookup joins: the labelled scan on either side; other conjuncts stay above the join.
        {"join", "MATCH (a), (b:Person) WHERE b.name = a.name RETURN a, b", "JOIN"},
        {"join", "MATCH (b:Person), (a) WHERE a.name = b.name RETURN a, b", "JOIN_SWAPPED"},
        {"join", "MATCH (a), (b:Person) WHERE b.name = a.name AND a.age > 3 AND b.x = 1 RETURN a, b", "JOIN_REST"},
        {"join", "MATCH (a), (b:Person) WHERE b.name = 'x' RETURN a, b", "UNCHANGED"},
        {"join", "MATCH (a), (b:Person) WHERE b.name = b.alias RETURN a, b", "UNCHANGED"},
        {"join", "MATCH (a), (b:Person) WHERE b.city = a.name RETURN a, b", "UNCHANGED"},
        {"join", "MATCH (a:Person), (b:Person) WHERE b.city = a.name RETURN a, b", "UNCHANGED"},
        // The looked-up node starts a chain of expansions: the chain goes over the join, and a condition on
        // its far end stays above the chain.
        {"join", "MATCH (a), (b:Person)-[r:KNOWS]->(c) WHERE b.name = a.name RETURN a, c", "JOIN_CHAIN"},
        {"join", "MATCH (a), (b:Person)-[r:KNOWS]->(c) WHERE b.name = a.name AND c.x = a.x RETURN a, c",
         "JOIN_CHAIN_REST"},
        {"join", "MATCH (a), (b:Person)-[r:KNOWS*1..2]->(c) WHERE b.name = a.name RETURN a, c", "UNCHANGED"},
    };
    // A lone equality or range leaves no Filter, because the index read answers it whole, while a
    // seek taken from a conjunction keeps the full predicate above it. The lookup join instead
    // drops its own equality and keeps just the rest, as in JOIN_REST. In EDGE_SECOND_HOP_KEPT
    // only the first hop turns into a type scan; the second still lists the first under earlier,
    // since one MATCH may not use a relationship twice.
    const std::map<std::string, std::string> shapes = {
        {"SEEK_ANN", "Projection cols=[n]\n  NodeIndexScan var=n label=Person prop=name value='Ann'\n"},
        {"SEEK_PARAM", "Projection cols=[n]\n  NodeIndexScan var=n label=Person prop=name value=$p\n"},
        {"COMPOSITE_BA",
         "Projection cols=[n]\n  Filter pred=(n.b = 'y' AND n.a = true)\n"
         "    NodeIndexScan var=n label=Person prop=a\x1f" "b value=__composite_key(true, 'y')\n"},
        {"COMPOSITE_ABC",
         "Projection cols=[n]\n  Filter pred=((n.a = 'p' AND n.b = 'q') AND n.c = 3)\n"
         "    NodeIndexScan var=n label=Person prop=a\x1f" "b value=__composite_key('p', 'q')\n"},
        {"RANGE_GT", "Projection cols=[n]\n  NodeIndexRangeScan var=n label=Person prop=age op=Gt value=30\n"},
        {"RANGE_GT_NEG", "Projection cols=[n]\n  NodeIndexRangeScan var=n label=Person prop=age op=Gt value=-30\n"},
        {"FILTERED_SEEK_ANN",
         "Projection cols=[n]\n  Filter pred=(n.name = 'Ann' AND n.age = 3)\n"
         "    NodeIndexScan var=n label=Person prop=name value='Ann'\n"},
        {"FILTERED_RANGE_BOTH",
         "Projection cols=[n]\n  Filter pred=((n.age < 5 AND n.city = 'x') AND n.age > -1)\n"
         "    NodeIndexRangeScan var=n label=Person prop=age op=Gt value=-1 other_op=Lt other_value=5\n"},
        {"FILTERED_RANGE_GTE",
         "Projection cols=[n]\n  Filter pred=(n.city = 'x' AND n.age >= 30)\n"
         "    NodeIndexRangeScan var=n label=Person prop=age op=Gte value=30\n"},
        {"RANGE_LT", "Projection cols=[n]\n  NodeIndexRangeScan var=n label=Person prop=age op=Lt value=30\n"},
        {"RANGE_LTE", "Projection cols=[n]\n  NodeIndexRangeScan var=n label=Person prop=age op=Lte value=30\n"},
        {"RANGE_GTE", "Projection cols=[n]\n  NodeIndexRangeScan var=n label=Person prop=age op=Gte value=30\n"},
        {"ID_42", "Projection cols=[n]\n  NodeByIdSeek var=n id=42\n"},
        {"ID_PARAM", "Projection cols=[n]\n  NodeByIdSeek var=n id=$x\n"},
        {"ID_42_PERSON", "Projection cols=[n]\n  NodeByIdSeek var=n label=Person id=42\n"},
        {"IDR_LT", "Projection cols=[n]\n  NodeByIdRangeScan var=n upper=10\n"},
        {"IDR_LTE", "Projection cols=[n]\n  NodeByIdRangeScan var=n upper=(10 + 1)\n"},
        {"IDR_GT", "Projection cols=[n]\n  NodeByIdRangeScan var=n lower=(10 + 1)\n"},
        {"IDR_GTE_PERSON", "Projection cols=[n]\n  NodeByIdRangeScan var=n label=Person lower=10\n"},
        {"EDGE_OUT", "Projection cols=[a, r, b]\n  EdgeTypeScan from=a rel=r to=b types=[KNOWS] dir=Outgoing\n"},
        {"EDGE_IN",
         "Projection cols=[a, b]\n  EdgeTypeScan from=a rel=__anon_rel_#1 to=b types=[KNOWS] dir=Incoming\n"},
        {"EDGE_BOTH",
         "Projection cols=[a, b]\n  EdgeTypeScan from=a rel=__anon_rel_#1 to=b types=[KNOWS,LIKES] dir=Both\n"},
        {"JOIN", "Projection cols=[a, b]\n  NodeIndexLookupJoin var=b label=Person prop=name key=a.name\n"
                 "    AllNodesScan var=a\n"},
        {"JOIN_SWAPPED", "Projection cols=[a, b]\n  NodeIndexLookupJoin var=b label=Person prop=name key=a.name\n"
                         "    AllNodesScan var=a\n"},
        {"JOIN_REST",
         "Projection cols=[a, b]\n  Filter pred=(a.age > 3 AND b.x = 1)\n"
         "    NodeIndexLookupJoin var=b label=Person prop=name key=a.name\n      AllNodesScan var=a\n"},
        {"JOIN_CHAIN",
         "Projection cols=[a, c]\n  Expand(All) from=b rel=r to=c types=[KNOWS]\n"
         "    NodeIndexLookupJoin var=b label=Person prop=name key=a.name\n      AllNodesScan var=a\n"},
        {"JOIN_CHAIN_REST",
         "Projection cols=[a, c]\n  Filter pred=c.x = a.x\n    Expand(All) from=b rel=r to=c types=[KNOWS]\n"
         "      NodeIndexLookupJoin var=b label=Person prop=name key=a.name\n        AllNodesScan var=a\n"},
        {"EDGE_SECOND_HOP_KEPT",
         "Projection cols=[c]\n  Expand(All) from=b rel=__anon_rel_#2 to=c types=[KNOWS] earlier=[__anon_rel_#1]\n"
         "    EdgeTypeScan from=a rel=__anon_rel_#1 to=b types=[KNOWS] dir=Outgoing\n"},
    };
    // Running the identity rule through rule_shape dumps the plan as the planner built it, so the
    // negative cases need no dump written by hand and follow the planner when its output changes.
    const RewriteRule unchanged = [](Plan p) { return p; };
    for (const auto& c : cases) {
        const std::string want =
            std::string(c.shape) == "UNCHANGED" ? rule_shape(c.query, unchanged) : shapes.at(c.shape);
        // A shape name missing from the map makes at() throw above, so a typing slip fails the
        // test instead of passing as unchanged.
        EXPECT_EQ(rule_shape(c.query, rule_named(c.rule, catalog)), want) << c.rule << ": " << c.query;
    }
    // Without the index the seek rule changes nothing.
    for (const char* q :
         {"MATCH (n:Person) WHERE n.name = 'Ann' RETURN n", "MATCH (n:Person) WHERE n.age > 3 RETURN n"}) {
        // One equality and one range, because the seek rule handles both and each has to consult
        // the catalog.
        EXPECT_EQ(rule_shape(q, rule_named("seek", empty)), rule_shape(q, unchanged)) << q;
    }
}

// Nodes with labels from {A, B} and a property k of every kind an index must tell apart or join: absent,
// Integer and the Float equal to it, fractional and NaN floats, Strings (one that reads like a number),
// Booleans and a list; relationships of types T and U, self-loops included.
void build_mixed_graph(Graph& g, std::uint64_t seed, int nodes, int edges) {
    // The standard fixes the output sequence of mt19937_64, so a seed printed by a failing run
    // rebuilds the same graph.
    std::mt19937_64 rng(seed);
    // Gives 0 to n - 1 and needs n above 0. The modulo also avoids the standard distributions,
    // whose results differ between library implementations.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    // Equality in Cypher holds between 1 and 1.0 but not between 1 and '1', and NaN equals
    // nothing, itself included. An index that keys values by kind or by text would give other rows
    // than a scan on these.
    const std::vector<std::optional<PropertyValue>> values = {
        std::nullopt,
        PropertyValue(std::int64_t{1}),
        PropertyValue(1.0),
        PropertyValue(std::int64_t{2}),
        PropertyValue(2.5),
        PropertyValue(std::numeric_limits<double>::quiet_NaN()),
        PropertyValue(std::int64_t{-1}),
        PropertyValue(std::string("a")),
        PropertyValue(std::string("b")),
        PropertyValue(std::string("1")),
        PropertyValue(true),
        PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1})}),
    };
    // A node with both labels has to turn up under either one, and a node with none is reached by
    // unlabelled scans alone.
    const std::vector<std::vector<std::string>> label_sets = {{}, {"A"}, {"B"}, {"A", "B"}};
    for (int i = 0; i < nodes; ++i) {
        PropertyValue::Map props;
        // An empty optional tests false, so the property is left out altogether and reads as null
        // in a query. The same draw is made separately for j, which gives nodes with one key, both
        // or neither.
        if (const auto& v = values[static_cast<std::size_t>(pick(static_cast<int>(values.size())))]) {
            props.emplace("k", *v);
        }
        if (const auto& v = values[static_cast<std::size_t>(pick(static_cast<int>(values.size())))]) {
            props.emplace("j", *v);
        }
        // pick(4) has to match the number of label sets. The draws run k, j, labels; reordering
        // them changes the graph behind every seed.
        ASSERT_TRUE(g.create_node(label_sets[static_cast<std::size_t>(pick(4))], props));
    }
    for (int i = 0; i < edges; ++i) {
        // Uses the loop numbers of the nodes as ids, which relies on a fresh graph numbering its
        // nodes from 0 in creation order.
        const NodeId a = static_cast<NodeId>(pick(nodes));
        // One edge in five is forced to be a self-loop, besides those that arise by chance; it is
        // the case where an undirected hop meets the same relationship from both of its ends.
        const NodeId b = pick(5) == 0 ? a : static_cast<NodeId>(pick(nodes));
        ASSERT_TRUE(g.create_edge(a, b, pick(2) == 0 ? "T" : "U", {}));
    }
}

// Queries aimed at the rules: property comparisons on labelled scans (either side, every operator, literals
// of every kind), id comparisons on labelled and unlabelled scans, typed hops in every direction.
std::string targeted_query(std::mt19937_64& rng) {
    // Captures the caller's generator by reference, so each draw advances it and the next call
    // continues the sequence with a new query.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static const char* kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    // The order matters: the hop queries below draw from the first five entries, which are the
    // plain numbers. The null literal makes every comparison null, so such a query has to return
    // no rows with or without an index.
    static const char* kLiterals[] = {"1", "1.0", "2", "2.5", "-1", "0", "'a'", "'b'", "'1'", "true", "null", "[1]"};
    static const char* kLabels[] = {"A", "B"};
    static const char* kKeys[] = {"k", "j"};
    // Ids around the edges of the graphs: -1 lies below every id, 100 above them all, since the
    // largest graph has 88 nodes, and 7 is inside some graphs and outside others. The last is the
    // largest id whose successor still fits in 64 bits, so <= can become an exclusive bound.
    static const char* kIds[] = {"0", "1", "3", "-1", "7", "100", "9223372036854775806"};
    // T|T names one type twice; a type scan that read the list entry by entry would return each
    // relationship twice.
    static const char* kHops[] = {"-[r:T]->", "<-[r:T]-", "-[r:T]-", "-[r:T|U]-", "-[r:T|T]-", "<-[r:U|T]-"};
    const std::string op = kOps[pick(6)];
    // Cases 0 and 1 share a body, so half of the queries compare a property and a quarter each go
    // to the other two kinds.
    switch (pick(4)) {
        case 0:
        case 1: {
            const std::string prop = std::string("n.") + kKeys[pick(2)];
            const std::string lit = kLiterals[pick(std::size(kLiterals))];
            // The operator is not turned round when the literal comes first: 2 < n.k means n.k >
            // 2, and the range rule has to mirror it itself.
            const std::string cmp = pick(2) == 0 ? prop + " " + op + " " + lit : lit + " " + op + " " + prop;
            const char* ret = pick(3) == 0 ? " RETURN DISTINCT n.k, n.j" : " RETURN n, n.k, n.j";
            return std::string("MATCH (n:") + kLabels[pick(2)] + ") WHERE " + cmp + ret;
        }
        case 2: {
            // Half of this case leaves ids aside and puts equalities on both k and j of label A,
            // the two parts of the composite index made later. The optional <> conjunct is not
            // answered by that index and must survive in the Filter.
            if (pick(2) == 0) {
                // Strings and booleans can form a composite key while the numbers cannot, so the
                // draws fall on both sides of that rule.
                static const char* kSafe[] = {"'a'", "'b'", "'1'", "true", "1", "1.0"};
                return std::string("MATCH (n:A) WHERE n.k = ") + kSafe[pick(6)] + " AND n.j = " + kSafe[pick(6)] +
                       (pick(2) == 0 ? "" : " AND n.k <> 'b'") + " RETURN n";
            }
            const std::string id = kIds[pick(std::size(kIds))];
            // Id(n) is spelt differently from id(n) on purpose of coverage: function names ignore
            // case, and the id rules must see the same function in both.
            const std::string cmp = pick(2) == 0 ? "id(n) " + op + " " + id : id + " " + op + " Id(n)";
            const std::string label = pick(2) == 0 ? "" : std::string(":") + kLabels[pick(2)];
            return "MATCH (n" + label + ") WHERE " + cmp + " RETURN n";
        }
        default: {
            const std::string hop = kHops[pick(std::size(kHops))];
            // One query in three has no condition. Otherwise the Filter on a sits above the typed
            // hop, whose start scan carries no label, as the type-scan rule requires.
            const std::string tail = pick(3) == 0 ? "" : " WHERE a.k " + op + " " + kLiterals[pick(5)];
            return "MATCH (a)" + hop + "(b)" + tail + " RETURN a, r, b";
        }
    }
}

// Queries aimed at the lookup-join and index-union rules: a labelled scan joined on a property of another
// node, and a disjunction over both ends of one anonymous hop (nulls, 1 and 1.0, missing properties).
std::string join_or_union_query(std::mt19937_64& rng) {
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static const char* kLabels[] = {"A", "B"};
    static const char* kKeys[] = {"k", "j"};
    // The inequality on m.j below draws from the first six entries, which leaves out null and -1.
    static const char* kLiterals[] = {"1", "1.0", "2.5", "'a'", "'1'", "true", "null", "-1"};
    // No hop binds a name, since the union rule leaves a named relationship alone.
    static const char* kHops[] = {"-->", "<--", "--", "-[:T]->", "<-[:U|T]-"};
    const std::string ln = kLabels[pick(2)];
    const std::string lm = kLabels[pick(2)];
    if (pick(2) == 0) {
        const std::string key = std::string("a.") + kKeys[pick(2)];
        // The second form makes the lookup key a computed expression instead of a bare property,
        // and puts the indexed property on the right of the equality.
        const std::string eq = pick(2) == 0 ? "m.k = " + key : key + " + 0 = m.k";
        const std::string rest = pick(2) == 0 ? "" : std::string(" AND m.j <> ") + kLiterals[pick(6)];
        // Both orders of the two scans, because the labelled one may stand on either side of the
        // product that the join replaces.
        const std::string scans = pick(2) == 0 ? "(a), (m:" + lm + ")" : "(m:" + lm + "), (a)";
        return "MATCH " + scans + " WHERE " + eq + rest + " RETURN a, m";
    }
    const std::string x = std::string("n.k = ") + kLiterals[pick(std::size(kLiterals))];
    // Only some label and key pairs get an index. When m has label B and the key is j there is
    // none, so the union must not be built and the plain plan has to answer.
    const std::string y = std::string("m.") + kKeys[pick(2)] + " = " + kLiterals[pick(std::size(kLiterals))];
    const std::string disjunction = pick(2) == 0 ? x + " OR " + y : y + " OR " + x;
    // There are no brackets round the disjunction, and AND binds tighter than OR: x OR y AND n.j
    // IS NULL means x OR (y AND n.j IS NULL). One side is then a conjunction and not a bare
    // equality.
    const std::string rest = pick(3) == 0 ? " AND n.j IS NULL" : "";
    return "MATCH (n:" + ln + ")" + kHops[pick(std::size(kHops))] + "(m:" + lm + ") WHERE " + disjunction +
           rest + " RETURN n, m";
}

// Every query gives the same rows four ways: indexes absent or present, optimizer off or on.
TEST(OptimizerIndexRules, RandomQueriesAgreeWithIndexesPresentOrAbsentAndPassesOnOrOff) {
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& g, const IndexCatalog& c) {
        return optimize_plan(std::move(p), g, c);
    };
    // Counts over all seeds of plans that one of the rules really changed, checked at the end.
    int rewritten = 0;
    int joins = 0;
    int unions = 0;
    for (std::uint64_t seed = 1; seed <= 28; ++seed) {
        Graph g;
        // The last graphs are large enough for scan fusion.
        const int nodes = seed > 24 ? 60 + static_cast<int>(seed) : 6 + static_cast<int>(seed % 13);
        // Seeds 1 to 24 give 6 to 18 nodes and seeds 25 to 28 give 85 to 88, past the fifty that
        // scan fusion needs. Edge counts run from 0, at seed 20, to 19.
        build_mixed_graph(g, seed, nodes, static_cast<int>(seed * 3 % 20));
        std::mt19937_64 rng(seed * 104729);
        query_diff::MatchQueryGenerator random_queries(seed * 31);
        // The texts are drawn once and kept, so the runs before and after the indexes are made
        // compare the same 70 queries on the same graph.
        std::vector<std::string> queries;
        for (int i = 0; i < 40; ++i) queries.push_back(targeted_query(rng));
        for (int i = 0; i < 15; ++i) queries.push_back(random_queries.next());
        for (int i = 0; i < 15; ++i) queries.push_back(join_or_union_query(rng));
        std::vector<query_diff::RunOutcome> plain;
        std::vector<query_diff::RunOutcome> optimized_without;
        // Both runs without indexes have to finish here, before create_index below changes the
        // graph for good; their results are stored by position for the later loop.
        for (const auto& q : queries) {
            plain.push_back(query_diff::run_query(q, g));
            optimized_without.push_back(query_diff::run_query(q, g, optimize));
        }
        ASSERT_TRUE(g.create_index("ak", "A", "k"));
        ASSERT_TRUE(g.create_index("bk", "B", "k"));
        ASSERT_TRUE(g.create_index("aj", "A", "j"));
        const std::vector<std::string> parts = {"k", "j"};
        // Covers k and j in that order, so a query with equalities on both has a choice between
        // this index and the two single ones on A.
        ASSERT_TRUE(g.create_composite_index("akj", "A", parts, false));
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const auto& q = queries[i];
            // The optimizer is off, but the planner gets the index catalog too, so this run shows
            // whether its own plans still agree once indexes exist.
            const auto indexed = query_diff::run_query(q, g);
            const auto indexed_optimized = query_diff::run_query(q, g, optimize);
            // All three variants are compared with the one plain run, so agreement with it means
            // that the four agree among themselves. The seed and query in the message are enough
            // to repeat a failure.
            EXPECT_TRUE(query_diff::compare_runs(plain[i], optimized_without[i])) << "seed " << seed << ": " << q;
            EXPECT_TRUE(query_diff::compare_runs(plain[i], indexed)) << "seed " << seed << ": " << q;
            EXPECT_TRUE(query_diff::compare_runs(plain[i], indexed_optimized)) << "seed " << seed << ": " << q;
            // The runs above return rows and not plans, so the query is planned and optimized once
            // more to see which operators it ends up with.
            auto parsed = parse_query(q);
            ASSERT_TRUE(parsed);
            const IndexCatalog catalog = IndexCatalog::from_graph(g);
            auto planned = plan_statement(*parsed, catalog);
            ASSERT_TRUE(planned);
            const std::string dump = plan_dump(optimize_plan(std::move(*planned), g, catalog));
            if (dump.find("NodeIndexLookupJoin") != std::string::npos) ++joins;
            if (dump.find("Union all=true") != std::string::npos) ++unions;
            // The break counts a query once, however many of these operators its plan holds.
            for (const char* kind : {"NodeIndexScan", "NodeIndexRangeScan", "NodeByIdSeek", "NodeByIdRangeScan",
                                     "EdgeTypeScan", "ScanFilterProject", "NodeIndexLookupJoin", "Union"}) {
                if (dump.find(kind) != std::string::npos) {
                    ++rewritten;
                    break;
                }
            }
        }
    }
    // The comparisons must exercise the rules, not only the plans they leave alone.
    EXPECT_GT(rewritten, 400);
    // Joins and unions have their own floors because the total could be reached by seeks and scans
    // alone.
    EXPECT_GT(joins, 50) << "lookup joins";
    EXPECT_GT(unions, 50) << "index unions";
}

// The planner stacks the label check of m under the disjunction; the optimizer merges them before the
// union rule looks, and so does this test.
TEST(OptimizerIndexRules, IndexUnionAcrossOneAnonymousHop) {
    const IndexCatalog catalog = test_catalog();
    const RewriteRule merged_then_union = [&catalog](Plan p) {
        return rule_index_scan_filter(rule_merge_adjacent_filters(std::move(p)), catalog);
    };
    // The baseline for the negative cases merges filters as well, so any difference that remains
    // comes from the union rule.
    const RewriteRule merged_only = [](Plan p) { return rule_merge_adjacent_filters(std::move(p)); };
    struct Case {
        const char* query;
        const char* shape;  // empty: unchanged
    };
    // Each empty shape breaks one condition: a named relationship, a label missing at either end,
    // a key without an index, a seek value read from the other node, a variable-length hop, or
    // both ends being the same node.
    const Case cases[] = {
        {"MATCH (n:Person)-->(m:Person) WHERE n.name = 'a' OR m.age = 2 RETURN n, m", "UNION"},
        {"MATCH (n:Person)-->(m:Person) WHERE m.age = 2 OR n.name = 'a' RETURN n, m", "UNION_SWAPPED"},
        {"MATCH (n:Person)<--(m:Person) WHERE n.name = $p OR m.age = 2 RETURN n, m", "UNION_IN"},
        {"MATCH (n:Person)-[r]->(m:Person) WHERE n.name = 'a' OR m.age = 2 RETURN n, m", ""},
        {"MATCH (n:Person)-->(m) WHERE n.name = 'a' OR m.age = 2 RETURN n, m", ""},
        {"MATCH (n)-->(m:Person) WHERE n.name = 'a' OR m.age = 2 RETURN n, m", ""},
        {"MATCH (n:Person)-->(m:Person) WHERE n.name = 'a' OR m.city = 2 RETURN n, m", ""},
        {"MATCH (n:Person)-->(m:Person) WHERE n.name = m.age OR m.age = 2 RETURN n, m", ""},
        {"MATCH (n:Person)-[*1..2]->(m:Person) WHERE n.name = 'a' OR m.age = 2 RETURN n, m", ""},
        {"MATCH (n:Person)-->(n:Person) WHERE n.name = 'a' OR n.age = 2 RETURN n", ""},
    };
    // The first branch seeks n and expands to m, the second seeks m and expands back, so it must
    // check n's label itself. Union all removes no duplicates, so the second branch excludes what
    // the first returned: a pair matching both conditions comes from the first alone. The coalesce
    // matters for a missing name: n.name = 'a' is then null, NOT null is null too, and a row that
    // only m.age = 2 matches would be lost.
    const std::map<std::string, std::string> shapes = {
        {"UNION",
         "Projection cols=[n, m]\n  Union all=true\n"
         "    Filter pred=(__has_label(m, 'Person') AND (n.name = 'a' OR m.age = 2))\n"
         "      Expand(All) from=n rel=__anon_rel_#1 to=m\n"
         "        NodeIndexScan var=n label=Person prop=name value='a'\n"
         "    Filter pred=(((__has_label(m, 'Person') AND (n.name = 'a' OR m.age = 2)) AND NOT coalesce(n.name = 'a', false)) AND __has_label(n, 'Person'))\n"
         "      Expand(Into) from=m rel=__anon_rel_#1 to=n\n"
         "        NodeIndexScan var=m label=Person prop=age value=2\n"},
        {"UNION_SWAPPED",
         "Projection cols=[n, m]\n  Union all=true\n"
         "    Filter pred=(__has_label(m, 'Person') AND (m.age = 2 OR n.name = 'a'))\n"
         "      Expand(All) from=n rel=__anon_rel_#1 to=m\n"
         "        NodeIndexScan var=n label=Person prop=name value='a'\n"
         "    Filter pred=(((__has_label(m, 'Person') AND (m.age = 2 OR n.name = 'a')) AND NOT coalesce(n.name = 'a', false)) AND __has_label(n, 'Person'))\n"
         "      Expand(Into) from=m rel=__anon_rel_#1 to=n\n"
         "        NodeIndexScan var=m label=Person prop=age value=2\n"},
        {"UNION_IN",
         "Projection cols=[n, m]\n  Union all=true\n"
         "    Filter pred=(__has_label(m, 'Person') AND (n.name = $p OR m.age = 2))\n"
         "      Expand(Into) from=n rel=__anon_rel_#1 to=m\n"
         "        NodeIndexScan var=n label=Person prop=name value=$p\n"
         "    Filter pred=(((__has_label(m, 'Person') AND (n.name = $p OR m.age = 2)) AND NOT coalesce(n.name = $p, false)) AND __has_label(n, 'Person'))\n"
         "      Expand(All) from=m rel=__anon_rel_#1 to=n\n"
         "        NodeIndexScan var=m label=Person prop=age value=2\n"},
    };
    for (const Case& c : cases) {
        const std::string got = rule_shape(c.query, merged_then_union);
        if (std::string(c.shape).empty()) {
            EXPECT_EQ(got, rule_shape(c.query, merged_only)) << c.query;
        } else {
            EXPECT_EQ(got, shapes.at(c.shape)) << c.query;
        }
    }
}

// Holds the graph by reference and looks at it when the rule runs, so each call sees the nodes and
// statistics present at that moment.
RewriteRule fusion_rule(const GraphView& g) {
    return [&g](Plan p) { return rule_fuse_scan_filter_project(std::move(p), g); };
}

TEST(OptimizerIndexRules, ScanFusionNeedsFiftyNodesAndFoldsPositiveLimits) {
    Graph g;
    const std::vector<std::string> a = {"A"};
    // One node short of the threshold, with k from 0 to 48.
    for (int i = 0; i < 49; ++i) {
        PropertyValue::Map props;
        props.emplace("k", PropertyValue(std::int64_t{i}));
        ASSERT_TRUE(g.create_node(a, props));
    }
    const RewriteRule unchanged = [](Plan p) { return p; };
    const char* q = "MATCH (n:A) WHERE n.k > 3 RETURN n.k";
    EXPECT_EQ(rule_shape(q, fusion_rule(g)), rule_shape(q, unchanged));
    ASSERT_TRUE(g.create_node(std::vector<std::string>{}, PropertyValue::Map{}));  // the fiftieth node, without the label: no statistics, total count
    // Scan, filter and projection become one operator, and the label does not narrow the count
    // here: 50 nodes in all are enough although 49 carry A.
    EXPECT_EQ(rule_shape(q, fusion_rule(g)),
              "ScanFilterProject var=n label=A cols=[n.k] filter=n.k > 3\n");
    // A limit moves into the scan only as a positive literal; 0 and $c keep the plan unfused. With
    // DISTINCT it stays above, because it has to count rows after duplicates are gone: cutting at
    // 3 input rows could leave fewer than 3 distinct ones.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"MATCH (n) RETURN DISTINCT n.k", "ScanFilterProject var=n cols=[n.k] distinct\n"},
        {"MATCH (n:A) WHERE n.k > 3 RETURN n LIMIT 10",
         "ScanFilterProject var=n label=A cols=[n] filter=n.k > 3 limit=10\n"},
        {"MATCH (n:A) RETURN n LIMIT 10", "ScanFilterProject var=n label=A cols=[n] limit=10\n"},
        {"MATCH (n:A) RETURN n LIMIT 0", "Projection cols=[n]\n  Limit count=0\n    AllNodesScan var=n label=A\n"},
        {"MATCH (n:A) RETURN n LIMIT $c",
         "Projection cols=[n]\n  Limit count=$c\n    AllNodesScan var=n label=A\n"},
        {"MATCH (n:A) RETURN DISTINCT n.k LIMIT 3",
         "Limit count=3\n  ScanFilterProject var=n label=A cols=[n.k] distinct\n"},
    };
    for (const auto& [query, shape] : cases) EXPECT_EQ(rule_shape(query, fusion_rule(g)), shape) << query;
    // Statistics that list the label decide for it: 49 A nodes are too few.
    g.refresh_stats({});
    // The same query was fused a moment ago; the only change is that the label's own count of 49
    // now replaces the total of 50.
    EXPECT_EQ(rule_shape(q, fusion_rule(g)), rule_shape(q, unchanged));
    // Without a label the total decides, and it still reaches fifty.
    EXPECT_EQ(rule_shape("MATCH (n) RETURN n.k", fusion_rule(g)), "ScanFilterProject var=n cols=[n.k]\n");
}

TEST(OptimizerIndexRules, FoldedLimitGivesThatManyOfTheUnlimitedRows) {
    Graph g;
    query_diff::build_random_graph(g, 7, 80, 0);
    const query_diff::PlanTransform optimize = [](Plan p, GraphView& gv, const IndexCatalog& c) {
        return optimize_plan(std::move(p), gv, c);
    };
    // Runs without the optimizer and without a limit, to give the full set from which the limited
    // rows must come.
    const auto all = query_diff::run_query("MATCH (n) WHERE n.k IS NOT NULL RETURN n, n.k", g);
    ASSERT_TRUE(all.ok) << all.error;
    // With 12 rows or fewer the limit would cut nothing and the checks below would prove little.
    ASSERT_GT(all.rows.size(), 12u);
    const char* q = "MATCH (n) WHERE n.k IS NOT NULL RETURN n, n.k LIMIT 12";
    // Makes sure that the limit is folded into the scan; otherwise the rows below would only test
    // an ordinary Limit.
    ASSERT_EQ(optimizer_test::optimized_shape(q, g),
              "ScanFilterProject var=n cols=[n, n.k] filter=n.k IS NOT NULL limit=12\n");
    const auto limited = query_diff::run_query(q, g, optimize);
    ASSERT_TRUE(limited.ok) << limited.error;
    EXPECT_EQ(limited.rows.size(), 12u);
    // LIMIT without ORDER BY may return any 12 rows, so they are checked for membership and not
    // against a fixed list. std::includes needs both ranges sorted and respects repeats: a row
    // given twice must occur at least twice in the full result.
    EXPECT_TRUE(std::includes(all.rows.begin(), all.rows.end(), limited.rows.begin(), limited.rows.end()));
}

// A MATCH on an indexed property after a write: the lookup join when the earlier writes only change
// properties (the labelled nodes stay the same), the product when they create, delete or relabel nodes.
TEST(OptimizerIndexRules, LookupJoinAfterAWriteOnlyWhenTheLabelledNodesStay) {
    // The graph stays empty, since only plan shapes are compared; the index exists just as an
    // entry in the catalog.
    Graph g;
    IndexCatalog catalog;
    catalog.insert("B", "i");
    // SET and REMOVE of properties keep the join, even when the write touches i, the indexed key
    // itself. Setting or removing a label, CREATE and DETACH DELETE prevent it, and so does MERGE,
    // which creates the node when it finds none.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"UNWIND $is AS k MATCH (n:B {i: k}) SET n.x = 1 WITH count(*) AS c MATCH (m:Meta) SET m.marker = 1", true},
        {"MATCH (m:Meta) SET m.y = 1 WITH m UNWIND $is AS k MATCH (n:B {i: k}) SET n.x = k", true},
        {"MATCH (m:Meta) REMOVE m.y WITH m UNWIND $is AS k MATCH (n:B {i: k}) RETURN n", true},
        {"MATCH (m:Meta) SET m += {i: 1} WITH m UNWIND $is AS k MATCH (n:B {i: k}) RETURN n", true},
        {"MATCH (m:Meta) SET m:B WITH m UNWIND $is AS k MATCH (n:B {i: k}) RETURN n", false},
        {"MATCH (m:Meta) REMOVE m:B WITH m UNWIND $is AS k MATCH (n:B {i: k}) RETURN n", false},
        {"UNWIND $is AS k CREATE (:B {i: k}) WITH k MATCH (n:B {i: k}) RETURN n", false},
        {"MATCH (m:Meta) DETACH DELETE m WITH count(*) AS c UNWIND $is AS k MATCH (n:B {i: k}) RETURN n", false},
        {"MERGE (m:Meta) WITH m UNWIND $is AS k MATCH (n:B {i: k}) RETURN n", false},
    };
    for (const auto& [query, join] : cases) {
        const std::string shape = optimizer_test::optimized_shape(query, g, catalog);
        EXPECT_EQ(shape.find("NodeIndexLookupJoin") != std::string::npos, join) << query << "\n" << shape;
        // A query that fails to plan gives a text without the join, which would satisfy the rows
        // that expect false; this check rules that out.
        EXPECT_EQ(shape.find("error:"), std::string::npos) << query << "\n" << shape;
    }
}

}  // namespace
}  // namespace pelmanor
