// Plans of MATCH patterns: starting points, hops, checks, splitting at bound nodes, variable-length hops,
// quantified groups, bound relationships, shortest paths, and relationship uniqueness across parts.

#include "cypher/planner/match.h"
#include "cypher/planner/names.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/plan_dump.h"
#include "cypher/planner/split.h"
#include "planner_test_util.h"

namespace pelmanor {
namespace {

using planner_test::expect_shapes;
using planner_test::plan_shape;
using planner_test::renumber_generated;

// Wraps the pattern in a whole query, because parse_query takes a statement, and returns the first
// part of its MATCH; of several comma-separated parts the rest are ignored. The part is returned
// by value, so it outlives the parsed statement. The text must parse: EXPECT_TRUE records a
// failure without leaving the function, and the next line reads the statement.
PatternPart parse_part(std::string_view text) {
    auto statement = parse_query(std::string("MATCH ") + std::string(text) + " RETURN 1");
    EXPECT_TRUE(statement.has_value()) << text;
    return statement->as<Statement::Query>()
        ->query.single.final_part.clauses.front()
        .match()
        ->pattern.parts.front();
}

// Read a dump from the bottom up: the leaf makes rows and each line feeds the one above it. The
// label of the first node goes into its scan as label=P. Node b is reached by expanding, so its
// label and its age become filters above the expansion, label first.
TEST(PlannerPattern, WorkedExampleOfOneHop) {
    PatternPart part = parse_part("(a:P)-[r:KNOWS]->(b:P {age: 30})");
    auto planned = plan_pattern(part, NameSet(), IndexCatalog());
    ASSERT_TRUE(planned.has_value());
    // With no names bound, the part makes its own rows by scanning a. The two empty lists mean
    // that no fresh name has to be compared with a bound one and no test has to wait for another
    // part.
    EXPECT_FALSE(planned->starts_from_bound);
    EXPECT_TRUE(planned->recheck_pairs.empty());
    EXPECT_TRUE(planned->deferred_predicates.empty());
    EXPECT_EQ(plan_dump(planned->plan),
              "Filter pred=b.age = 30\n"
              "  Filter pred=__has_label(b, 'P')\n"
              "    Expand(All) from=a rel=r to=b types=[KNOWS]\n"
              "      AllNodesScan var=a label=P\n");
    // Field by field: the expansion carries no earlier relationships and no range.
    const Plan* expand = planned->plan.children()[0]->children()[0];
    // The expansion lies two steps below the root, under the age filter and the label filter. as()
    // gives null for a node of another type, so the pointer is checked before its fields are read.
    const auto* e = expand->as<Plan::Expand>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(expand->kind(), PlanKind::ExpandAll);
    EXPECT_TRUE(e->earlier_rels.empty());
    EXPECT_FALSE(e->range.has_value());
    EXPECT_EQ(e->types, std::vector<std::string>{"KNOWS"});
}

// A start node becomes an index scan, a label scan, a full scan or the incoming rows, and what
// that leaves uncovered becomes filters. For (:A:B {k: 1}) the index on A and k covers label A and
// the value 1, so only B is tested. For (:C:B {k: 1}) no index fits, so C goes into the scan and
// both k and B are left, k nearest the scan.
TEST(PlannerPattern, StartingPoints) {
    IndexCatalog catalog;
    catalog.insert("A", "k");
    // A part with an unbound start is joined to the earlier rows by CartesianProduct, and a test
    // that reads both sides, like n.k = m.x, goes above the join. MATCH (n) MATCH (n) would bind
    // one name on both sides, so the second scan uses a fresh __recheck_n name and a filter keeps
    // the rows where both ids agree. A dynamic label is tested by a filter even when it is a
    // constant string.
    expect_shapes(
        {
            {"MATCH (n) RETURN n",
             "Projection cols=[n]\n"
             "  AllNodesScan var=n\n"},
            {"MATCH (:A:B {k: 1}) RETURN 1",
             "Projection cols=[1]\n"
             "  Filter pred=__has_label(__anon_#1, 'B')\n"
             "    NodeIndexScan var=__anon_#1 label=A prop=k value=1\n"},
            {"MATCH (:C:B {k: 1}) RETURN 1",
             "Projection cols=[1]\n"
             "  Filter pred=__has_label(__anon_#1, 'B')\n"
             "    Filter pred=__anon_#1.k = 1\n"
             "      AllNodesScan var=__anon_#1 label=C\n"},
            {"MATCH (n:A {k: $p}) RETURN n",
             "Projection cols=[n]\n"
             "  NodeIndexScan var=n label=A prop=k value=$p\n"},
            // A value naming another variable is no seek value; the test waits for the join.
            {"MATCH (m) MATCH (n:A {k: m.x}) RETURN n",
             "Projection cols=[n]\n"
             "  Filter pred=n.k = m.x\n"
             "    CartesianProduct\n"
             "      AllNodesScan var=m\n"
             "      AllNodesScan var=n label=A\n"},
            {"MATCH (m) MATCH (n:A {j: 2, k: 1, i: m.x}) RETURN n",
             "Projection cols=[n]\n"
             "  Filter pred=n.i = m.x\n"
             "    CartesianProduct\n"
             "      AllNodesScan var=m\n"
             "      Filter pred=n.j = 2\n"
             "        NodeIndexScan var=n label=A prop=k value=1\n"},
            // A key written twice means its later value, on the index route as on the scan route.
            {"MATCH (n:A {k: 1, k: 2}) RETURN n",
             "Projection cols=[n]\n"
             "  NodeIndexScan var=n label=A prop=k value=2\n"},
            {"MATCH (n:C {k: 1, k: 2}) RETURN n",
             "Projection cols=[n]\n"
             "  Filter pred=n.k = 2\n"
             "    AllNodesScan var=n label=C\n"},
            {"MATCH (n) MATCH (n) RETURN n",
             "Projection cols=[n]\n"
             "  Filter pred=id(__recheck_n_#1) = id(n)\n"
             "    CartesianProduct\n"
             "      AllNodesScan var=n\n"
             "      AllNodesScan var=__recheck_n_#1\n"},
            // A bound start checks every label, then the property map, on the incoming rows.
            {"MATCH (n) MATCH (n:A:B {x: 1})-[:R]->(m) RETURN n",
             "Projection cols=[n]\n"
             "  Expand(All) from=n rel=__anon_rel_#1 to=m types=[R]\n"
             "    Filter pred=n.x = 1\n"
             "      Filter pred=__has_label(n, 'B')\n"
             "        Filter pred=__has_label(n, 'A')\n"
             "          AllNodesScan var=n\n"},
            {"MATCH p = (n) RETURN p",
             "Projection cols=[p]\n"
             "  BindPath var=p nodes=[n] rels=[]\n"
             "    AllNodesScan var=n\n"},
            // The inline WHERE of the first node is never tested inside the part: it comes last.
            {"MATCH (n {y: 2} WHERE n.x > 1)-[r]->(m) RETURN n",
             "Projection cols=[n]\n"
             "  Filter pred=n.x > 1\n"
             "    Expand(All) from=n rel=r to=m\n"
             "      Filter pred=n.y = 2\n"
             "        AllNodesScan var=n\n"},
            {"MATCH (n:$(\"L\")) RETURN n",
             "Projection cols=[n]\n"
             "  Filter pred=__has_label(n, 'L')\n"
             "    AllNodesScan var=n\n"},
        },
        catalog);
    // An empty catalog never gives an index scan.
    EXPECT_EQ(plan_shape("MATCH (n:A {k: 1}) RETURN n"),
              "Projection cols=[n]\n"
              "  Filter pred=n.k = 1\n"
              "    AllNodesScan var=n label=A\n");
}

// The word after Expand is the direction: All is outgoing, Into is incoming, Both is undirected.
// It does not tell whether the far node is bound: the hop closing the cycle (a)-[r]->(b)-[s]->(a)
// is still Expand(All). Static types go into the expansion, but one dynamic type moves the whole
// list into a filter, since expanding by X alone would lose the relationships of type t.
TEST(PlannerPattern, HopsAndChecks) {
    // A hop may not use the relationships in its earlier= list again, because one MATCH never
    // takes a relationship twice. Property tests against constants come before those that read
    // other variables: for {w: a.x} on r and {v: 1, u: r.w} on b, the order from the bottom is b.v
    // = 1, r.w = a.x, b.u = r.w. Inline WHEREs are tested relationship first, then node.
    expect_shapes({
        {"MATCH (a)<-[r]-(b) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(Into) from=a rel=r to=b\n"
         "    AllNodesScan var=a\n"},
        {"MATCH (a)-[r]-(b) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(Both) from=a rel=r to=b\n"
         "    AllNodesScan var=a\n"},
        {"MATCH (a)-[:X|Y]->(b) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(All) from=a rel=__anon_rel_#1 to=b types=[X,Y]\n"
         "    AllNodesScan var=a\n"},
        {"MATCH (a)-[r:X|$(t)]->(b) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=(type(r) = 'X' OR type(r) = t)\n"
         "    Expand(All) from=a rel=r to=b\n"
         "      AllNodesScan var=a\n"},
        // The relationship's name is drawn before the node's.
        {"MATCH (a)-->()-->(c) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(All) from=__anon_#2 rel=__anon_rel_#3 to=c earlier=[__anon_rel_#1]\n"
         "    Expand(All) from=a rel=__anon_rel_#1 to=__anon_#2\n"
         "      AllNodesScan var=a\n"},
        {"MATCH (a)-[r]->(b)-[s]->(a) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(All) from=b rel=s to=a earlier=[r]\n"
         "    Expand(All) from=a rel=r to=b\n"
         "      AllNodesScan var=a\n"},
        {"MATCH (x), (a) MATCH (a)-[r]->(x) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(All) from=a rel=r to=x\n"
         "    Filter pred=x IS NOT NULL\n"
         "      CartesianProduct\n"
         "        AllNodesScan var=x\n"
         "        AllNodesScan var=a\n"},
        // A bound relationship on a hop that is not the only one: a fresh name tied to it.
        {"MATCH (a)-[r]->(b) MATCH (c)-[r]->(d)-[s]->(e) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=id(__recheck_r_#1) = id(r)\n"
         "    CartesianProduct\n"
         "      Expand(All) from=a rel=r to=b\n"
         "        AllNodesScan var=a\n"
         "      Expand(All) from=d rel=s to=e earlier=[__recheck_r_#1]\n"
         "        Expand(All) from=c rel=__recheck_r_#1 to=d\n"
         "          AllNodesScan var=c\n"},
        {"MATCH (a:A)-[r:R]->(b:B) MATCH (a)-[r]->(b)-[:S]->(c) RETURN c",
         "Projection cols=[c]\n"
         "  Filter pred=id(__recheck_r_#1) = id(r)\n"
         "    Expand(All) from=b rel=__anon_rel_#2 to=c types=[S] earlier=[__recheck_r_#1]\n"
         "      Expand(All) from=a rel=__recheck_r_#1 to=b\n"
         "        Filter pred=b IS NOT NULL\n"
         "          Filter pred=__has_label(b, 'B')\n"
         "            Expand(All) from=a rel=r to=b types=[R]\n"
         "              AllNodesScan var=a label=A\n"},
        {"MATCH (a)-[r {w: 1}]->(b:L:M) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=__has_label(b, 'M')\n"
         "    Filter pred=__has_label(b, 'L')\n"
         "      Filter pred=r.w = 1\n"
         "        Expand(All) from=a rel=r to=b\n"
         "          AllNodesScan var=a\n"},
        {"MATCH (a)-[r {w: a.x}]->(b {v: 1, u: r.w}) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=b.u = r.w\n"
         "    Filter pred=r.w = a.x\n"
         "      Filter pred=b.v = 1\n"
         "        Expand(All) from=a rel=r to=b\n"
         "          AllNodesScan var=a\n"},
        {"MATCH (a)-[r:R WHERE r.w > 1]->(b WHERE b.v < 2) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=b.v < 2\n"
         "    Filter pred=r.w > 1\n"
         "      Expand(All) from=a rel=r to=b types=[R]\n"
         "        AllNodesScan var=a\n"},
        {"MATCH (a)-[r]->(b:$(\"X\")) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=__has_label(b, 'X')\n"
         "    Expand(All) from=a rel=r to=b\n"
         "      AllNodesScan var=a\n"},
        // The path mode does not change the plan.
        {"MATCH p = TRAIL (a)-[:R]->+(b) RETURN p",
         "Projection cols=[p]\n"
         "  BindPath var=p nodes=[a,b] rels=[__anon_rel_#1]\n"
         "    Expand(All) from=a rel=__anon_rel_#1 to=b types=[R] range=1..\n"
         "      AllNodesScan var=a\n"},
    });
}

// One part is planned twice with a growing bound set, and the start node decides the outcome. With
// a unbound the part scans for itself and cannot see the incoming x; with a bound it runs on the
// incoming rows and can expand to x directly.
TEST(PlannerPattern, HopNodeBoundElsewhereGetsARecheck) {
    // (a)-[r]->(x) with only x bound: split turns the part around at x; planned directly, the hop binds
    // a fresh name tied to x.
    PatternPart part = parse_part("(a)-[r]->(x)");
    NameSet bound;
    bound.insert("x");
    auto planned = plan_pattern(part, bound, IndexCatalog());
    ASSERT_TRUE(planned.has_value());
    ASSERT_EQ(planned->recheck_pairs.size(), 1u);
    // A pair holds the fresh name first and the bound variable second. The plan has no test tying
    // them together, so it has to be added when parts are joined; in a whole statement it shows as
    // a filter like id(__recheck_n_#1) = id(n).
    EXPECT_EQ(planned->recheck_pairs[0].second, "x");
    EXPECT_TRUE(planned->recheck_pairs[0].first.starts_with("__recheck_x_"));
    EXPECT_FALSE(planned->starts_from_bound);
    EXPECT_EQ(renumber_generated(plan_dump(planned->plan)),
              "Expand(All) from=a rel=r to=__recheck_x_#1\n"
              "  AllNodesScan var=a\n");
    // With a bound too, the part starts from the rows and ends at x itself, once rows holding Null for x
    // are left out (the expansion would take a Null end for one it binds).
    bound.insert("a");
    planned = plan_pattern(part, bound, IndexCatalog());
    ASSERT_TRUE(planned.has_value());
    EXPECT_TRUE(planned->starts_from_bound);
    EXPECT_TRUE(planned->recheck_pairs.empty());
    // The EmptyRow leaf is the place where the incoming rows are put in. The null test sits
    // between it and the expansion, so such rows are gone before the hop runs. No name here is
    // generated, so the dump needs no renumbering.
    EXPECT_EQ(plan_dump(planned->plan),
              "Expand(All) from=a rel=r to=x\n"
              "  Filter pred=x IS NOT NULL\n"
              "    EmptyRow\n");
}

// Parts are planned one by one and then joined into one tree, where two unnamed nodes under one
// name would look like the same node. Numbering therefore does not start afresh with each call,
// and dumps holding generated names are renumbered before they are compared.
TEST(PlannerPattern, GeneratedNamesDifferBetweenPlans) {
    PatternPart part = parse_part("()");
    auto first = plan_pattern(part, NameSet(), IndexCatalog());
    auto second = plan_pattern(part, NameSet(), IndexCatalog());
    ASSERT_TRUE(first && second);
    std::string a = first->plan.as<Plan::AllNodesScan>()->variable;
    std::string b = second->plan.as<Plan::AllNodesScan>()->variable;
    EXPECT_TRUE(a.starts_with("__anon_") && b.starts_with("__anon_"));
    EXPECT_NE(a, b);
}

// A part can run on the incoming rows only from its first node. Splitting rewrites parts so that a
// bound node comes first: the hops before it are reversed and their arrows flipped, which matches
// the same relationships.
TEST(PlannerPattern, SplittingAtBoundNodes) {
    // Writes the split parts back as pattern text, each followed by a space, so the expected
    // strings end in one too. Path variables, hop ranges, further types and a shortestPath wrapper
    // are not printed, which is why a [:R*] hop comes out as [:R].
    auto split_text = [](std::string_view pattern, std::initializer_list<const char*> bound_names) {
        auto statement = parse_query(std::string("MATCH ") + std::string(pattern) + " RETURN 1");
        EXPECT_TRUE(statement.has_value()) << pattern;
        NameSet bound;
        for (const char* b : bound_names) bound.insert(b);
        // parts refers into statement, which therefore has to live until the loop is done.
        const auto& parts =
            statement->as<Statement::Query>()->query.single.final_part.clauses.front().match()->pattern.parts;
        std::string out;
        for (const PatternPart& part : split_pattern_parts(parts, bound)) {
            out += "(" + part.element.node.variable.value_or("") + ")";
            for (const PatternChain& hop : part.element.chain) {
                const char* arrow = hop.rel.direction == PatternDirection::Outgoing   ? "-[%]->"
                                    : hop.rel.direction == PatternDirection::Incoming ? "<-[%]-"
                                                                                      : "-[%]-";
                std::string a(arrow);
                // The % marks the place of the type: -[%]-> becomes -[:R]-> for a typed hop and
                // -[]-> for an untyped one.
                a.replace(a.find('%'), 1, hop.rel.types.empty() ? "" : ":" + hop.rel.types.front());
                out += a + "(" + hop.node.variable.value_or("") + ")";
            }
            out += " ";
        }
        return out;
    };
    // Only the end is bound, so the part starts at b and the arrow flips with it; the relationship
    // still points from a to b.
    EXPECT_EQ(split_text("(a)-[:R]->(b)", {"b"}), "(b)<-[:R]-(a) ");
    // A bound node in the middle cuts the part in two pieces that both start at b. Only the first
    // is turned around.
    EXPECT_EQ(split_text("(a)-[:R]->(b)-[:S]->(c)", {"b"}), "(b)<-[:R]-(a) (b)-[:S]->(c) ");
    // The bound node is the last one, so there is no cut: the two hops swap places and both arrows
    // flip.
    EXPECT_EQ(split_text("(a)-[:R]->(b)-[:S]->(x)", {"x"}), "(x)<-[:S]-(b)<-[:R]-(a) ");
    EXPECT_EQ(split_text("(a)--(b)", {"b"}), "(b)-[]-(a) ");
    EXPECT_EQ(split_text("(a)-[:R]->(b)", {"a", "b"}), "(a)-[:R]->(b) ");
    // A named path lists its nodes in written order, and turning the part would make p run from b
    // to a, so it stays as written.
    EXPECT_EQ(split_text("p = (a)-[:R]->(b)", {"b"}), "(a)-[:R]->(b) ");
    // A shortest-path search is given both endpoints by its input rows, so starting at b would
    // gain nothing and the part is not turned.
    EXPECT_EQ(split_text("shortestPath((a)-[:R*]->(b))", {"b"}), "(a)-[:R]->(b) ");
    // No name is bound at the outset, but the first part binds b for the one after it, so the
    // second part is turned to start there.
    EXPECT_EQ(split_text("(a)-[:R]->(b), (c)-[:S]->(b)", {}), "(a)-[:R]->(b) (b)<-[:S]-(c) ");
    EXPECT_EQ(split_text("(a)-[:R]->(b)", {}), "(a)-[:R]->(b) ");
}

// The same rewriting seen in whole plans: b is scanned once by the first MATCH and the second
// expands from it, without a scan of a or a join. The flipped arrow of (a)-[:R]->(b) shows as
// Expand(Into) from=b.
TEST(PlannerPattern, SplitPartsPlanFromTheBoundNode) {
    // Generated numbers follow the rewritten order. In (a)-[:R]->(b)-[:S]->(x) with x bound, the S
    // hop is planned first and gets #1; the R hop gets #2 and lists #1 as earlier. Pieces cut at b
    // are stacked into one chain, so the second expansion can exclude the first relationship
    // without a filter.
    expect_shapes({
        {"MATCH (b) MATCH (a)-[:R]->(b) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(Into) from=b rel=__anon_rel_#1 to=a types=[R]\n"
         "    AllNodesScan var=b\n"},
        // The second half must not reuse the first half's relationship.
        {"MATCH (b) MATCH (a)-[:R]->(b)-[:S]->(c) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(All) from=b rel=__anon_rel_#2 to=c types=[S] earlier=[__anon_rel_#1]\n"
         "    Expand(Into) from=b rel=__anon_rel_#1 to=a types=[R]\n"
         "      AllNodesScan var=b\n"},
        {"MATCH (b {id: 1}) MATCH (a)--(b)--(c) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(Both) from=b rel=__anon_rel_#2 to=c earlier=[__anon_rel_#1]\n"
         "    Expand(Both) from=b rel=__anon_rel_#1 to=a\n"
         "      Filter pred=b.id = 1\n"
         "        AllNodesScan var=b\n"},
        {"MATCH (x) MATCH (a)-[:R]->(b)-[:S]->(x) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(Into) from=b rel=__anon_rel_#2 to=a types=[R] earlier=[__anon_rel_#1]\n"
         "    Expand(Into) from=x rel=__anon_rel_#1 to=b types=[S]\n"
         "      AllNodesScan var=x\n"},
        {"MATCH (a)-[:R]->(b), (c)-[:S]->(b) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(Into) from=b rel=__anon_rel_#2 to=c types=[S] earlier=[__anon_rel_#1]\n"
         "    Expand(All) from=a rel=__anon_rel_#1 to=b types=[R]\n"
         "      AllNodesScan var=a\n"},
    });
}

// Parts that share a node form one chain, where earlier=[r] on the second expansion is enough.
// Parts that share none are expanded on separate sides of a CartesianProduct and cannot see each
// other, so a filter above the join compares them. Its form follows the values: ids for two single
// relationships, none(...) over the list when one is variable-length, and list membership inside
// none(...) when both are.
TEST(PlannerPattern, RelationshipsStayDistinctAcrossParts) {
    // The only wrong answer to each of these reuses one relationship for two pattern relationships.
    expect_shapes({
        {"MATCH (a)-[r]->(b), (c)-[s]->(d) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=id(s) <> id(r)\n"
         "    CartesianProduct\n"
         "      Expand(All) from=a rel=r to=b\n"
         "        AllNodesScan var=a\n"
         "      Expand(All) from=c rel=s to=d\n"
         "        AllNodesScan var=c\n"},
        {"MATCH (a)-[r*]->(b), (c)-[s]->(d) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=none(__hop_#1 IN r WHERE id(__hop_#1) = id(s))\n"
         "    CartesianProduct\n"
         "      Expand(All) from=a rel=r to=b range=..\n"
         "        AllNodesScan var=a\n"
         "      Expand(All) from=c rel=s to=d\n"
         "        AllNodesScan var=c\n"},
        {"MATCH (a)-[r*]->(b), (c)-[s*]->(d) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=none(__hop_#1 IN s WHERE __hop_#1 IN r)\n"
         "    CartesianProduct\n"
         "      Expand(All) from=a rel=r to=b range=..\n"
         "        AllNodesScan var=a\n"
         "      Expand(All) from=c rel=s to=d range=..\n"
         "        AllNodesScan var=c\n"},
        {"MATCH (a)-[r]->(b), (b)-[s]->(c) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(All) from=b rel=s to=c earlier=[r]\n"
         "    Expand(All) from=a rel=r to=b\n"
         "      AllNodesScan var=a\n"},
        // A relationship bound by an earlier clause and taken again without expanding is compared too.
        {"MATCH ()-[q]->() MATCH (a)-[r]->(b), (c)-[q]->(d) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=id(q) <> id(r)\n"
         "    BindEdgeEndpoints edge=q from=c to=d dir=Outgoing\n"
         "      CartesianProduct\n"
         "        Expand(All) from=__anon_#1 rel=q to=__anon_#2\n"
         "          AllNodesScan var=__anon_#1\n"
         "        Expand(All) from=a rel=r to=b\n"
         "          AllNodesScan var=a\n"},
    });
}

// A test can run only where the variables it reads have values. The second part binds c, so a test
// of the first part that reads c.x cannot stay beside its own scan or expansion and moves above
// the CartesianProduct.
TEST(PlannerPattern, DeferredTestsWaitForLaterParts) {
    expect_shapes({
        // A variable-length property value naming a later part's variable is tested after that part.
        {"MATCH (a)-[r*1..2 {w: c.x}]->(b), (c:C) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=all(__hop_#1 IN r WHERE __hop_#1.w = c.x)\n"
         "    CartesianProduct\n"
         "      Expand(All) from=a rel=r to=b range=1..2\n"
         "        AllNodesScan var=a\n"
         "      AllNodesScan var=c label=C\n"},
        {"MATCH (a WHERE a.x = c.x), (c) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=a.x = c.x\n"
         "    CartesianProduct\n"
         "      AllNodesScan var=a\n"
         "      AllNodesScan var=c\n"},
    });
}

TEST(PlannerPattern, VariableLengthAndQuantifiedGroups) {
    // In all(r IN r WHERE r.w > 1) the r after IN is the list, and inside the test it is one
    // relationship. A quantified group becomes a ranged expansion, and BindQppGroups adds lists of
    // the inner start and end nodes, but only of those that are named or tested: (x:P)-[:R]->()
    // gives src=x without dst, and a group of two empty nodes gets no BindQppGroups.
    expect_shapes({
        {"MATCH (a)-[r*1..3 {w: 1}]->(b) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=all(__hop_#1 IN r WHERE __hop_#1.w = 1)\n"
         "    Expand(All) from=a rel=r to=b range=1..3\n"
         "      AllNodesScan var=a\n"},
        {"MATCH (a)-[*2]->(b) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(All) from=a rel=__anon_rel_#1 to=b range=2..2\n"
         "    AllNodesScan var=a\n"},
        {"MATCH (a)-[r* WHERE r.w > 1]->(b) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=all(r IN r WHERE r.w > 1)\n"
         "    Expand(All) from=a rel=r to=b range=..\n"
         "      AllNodesScan var=a\n"},
        {"MATCH (a) ((x:P)-[:R]->()){1,3} (b) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=all(__qpp_hop_#2 IN x WHERE __has_label(__qpp_hop_#2, 'P'))\n"
         "    BindQppGroups from=a rel=__anon_rel_#1 src=x\n"
         "      Expand(All) from=a rel=__anon_rel_#1 to=b types=[R] range=1..3\n"
         "        AllNodesScan var=a\n"},
        {"MATCH (a) (()-[:R]->()){1,3} (b) RETURN a",
         "Projection cols=[a]\n"
         "  Expand(All) from=a rel=__anon_rel_#1 to=b types=[R] range=1..3\n"
         "    AllNodesScan var=a\n"},
        {"MATCH (a) ((:P)-[:R]->(:Q {v: 1})){1,3} (b) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=all(__qpp_hop_#6 IN __qpp_dst_#3 WHERE __qpp_hop_#6.v = 1)\n"
         "    Filter pred=all(__qpp_hop_#5 IN __qpp_dst_#3 WHERE __has_label(__qpp_hop_#5, 'Q'))\n"
         "      Filter pred=all(__qpp_hop_#4 IN __qpp_src_#2 WHERE __has_label(__qpp_hop_#4, 'P'))\n"
         "        BindQppGroups from=a rel=__anon_rel_#1 src=__qpp_src_#2 dst=__qpp_dst_#3\n"
         "          Expand(All) from=a rel=__anon_rel_#1 to=b types=[R] range=1..3\n"
         "            AllNodesScan var=a\n"},
        {"MATCH (a) ((x WHERE x.v > 1)-[:R]->(y)){1,3} (b) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=all(x IN x WHERE x.v > 1)\n"
         "    BindQppGroups from=a rel=__anon_rel_#1 src=x dst=y\n"
         "      Expand(All) from=a rel=__anon_rel_#1 to=b types=[R] range=1..3\n"
         "        AllNodesScan var=a\n"},
    });
}

// When the only hop of a part is an already bound relationship, nothing is scanned or expanded for
// it: its end nodes are read off the value, by BindEdgeEndpoints for a single relationship and
// BindPathEndpoints for a list. Label tests on a and b sit above that node because neither has a
// value before it.
TEST(PlannerPattern, BoundRelationships) {
    // Without an expansion to apply them, types and properties written on the bound hop become
    // filters. For <-[r:X|$(t) {w: 2}]- the type test comes first, then r.w = 2, and the arrow
    // goes into dir=Incoming. BindPath for a named path goes on top, after the tests.
    expect_shapes({
        {"MATCH ()-[r]->() MATCH (a:A)-[r]->(b) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=__has_label(a, 'A')\n"
         "    BindEdgeEndpoints edge=r from=a to=b dir=Outgoing\n"
         "      Expand(All) from=__anon_#1 rel=r to=__anon_#2\n"
         "        AllNodesScan var=__anon_#1\n"},
        {"MATCH ()-[r]->() MATCH (a:A)-[r]->() RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=__has_label(a, 'A')\n"
         "    BindEdgeEndpoints edge=r from=a to=__anon_#3 dir=Outgoing\n"
         "      Expand(All) from=__anon_#1 rel=r to=__anon_#2\n"
         "        AllNodesScan var=__anon_#1\n"},
        {"MATCH ()-[r]->() MATCH p = (a:A)-[r]->(b) RETURN p",
         "Projection cols=[p]\n"
         "  BindPath var=p nodes=[a,b] rels=[r]\n"
         "    Filter pred=__has_label(a, 'A')\n"
         "      BindEdgeEndpoints edge=r from=a to=b dir=Outgoing\n"
         "        Expand(All) from=__anon_#1 rel=r to=__anon_#2\n"
         "          AllNodesScan var=__anon_#1\n"},
        {"MATCH ()-[r*]->() MATCH (a)-[r*]->(b:B) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=__has_label(b, 'B')\n"
         "    BindPathEndpoints rel=r from=a to=b dir=Outgoing\n"
         "      Expand(All) from=__anon_#1 rel=r to=__anon_#2 range=..\n"
         "        AllNodesScan var=__anon_#1\n"},
        {"MATCH ()-[r*]->() MATCH (x)-[s]->(a)-[r*]->(b:B) RETURN a",
         "Projection cols=[a]\n"
         "  CartesianProduct\n"
         "    Expand(All) from=__anon_#1 rel=r to=__anon_#2 range=..\n"
         "      AllNodesScan var=__anon_#1\n"
         "    Filter pred=__has_label(b, 'B')\n"
         "      BindPathEndpoints rel=r from=a to=b dir=Outgoing\n"
         "        Expand(All) from=x rel=s to=a\n"
         "          AllNodesScan var=x\n"},
        {"MATCH ()-[r:T]->() MATCH (a)<-[r:X|$(t) {w: 2}]-(b) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=r.w = 2\n"
         "    Filter pred=(type(r) = 'X' OR type(r) = t)\n"
         "      BindEdgeEndpoints edge=r from=a to=b dir=Incoming\n"
         "        Expand(All) from=__anon_#1 rel=r to=__anon_#2 types=[T]\n"
         "          AllNodesScan var=__anon_#1\n"},
    });
}

// The search runs between two endpoints that its input rows already hold. Unbound endpoints are
// scanned and paired below it, with labels and constant properties tested there, so that fewer
// pairs are searched.
TEST(PlannerPattern, ShortestPaths) {
    // A plain [:R] gives hops=1..1, and * or + without an upper limit prints the largest unsigned
    // 32-bit number as its upper end. Relationship tests must act inside the search, as
    // rel_filter: run afterwards, they could throw out the shortest path when a longer one would
    // have passed. A test on endpoints alone has one result for all paths of a pair, so it can
    // follow the search.
    expect_shapes({
        {"MATCH p = shortestPath((a)-[*]-(b)) RETURN p",
         "error: semantic error: shortest-path pattern with both endpoints fully unbound is not supported: "
         "bind or "
         "label at least one endpoint, or add inline property predicates"},
        {"MATCH p = shortestPath((a:Person {name: 'x'})-[*]-(b)) RETURN p",
         "Projection cols=[p]\n"
         "  ShortestPath from=a to=b dir=Both hops=1..4294967295 path=p\n"
         "    CartesianProduct\n"
         "      Filter pred=a.name = 'x'\n"
         "        AllNodesScan var=a label=Person\n"
         "      AllNodesScan var=b\n"},
        {"MATCH (a), (b) MATCH p = shortestPath((a)-[*2..5]->(b)) RETURN p",
         "Projection cols=[p]\n"
         "  ShortestPath from=a to=b dir=Outgoing hops=2..5 path=p\n"
         "    CartesianProduct\n"
         "      AllNodesScan var=a\n"
         "      AllNodesScan var=b\n"},
        {"MATCH p = allShortestPaths((a:A)-[:R*]-(b:B)) RETURN p",
         "Projection cols=[p]\n"
         "  AllShortestPaths from=a to=b dir=Both types=[R] hops=1..4294967295 path=p\n"
         "    CartesianProduct\n"
         "      AllNodesScan var=a label=A\n"
         "      AllNodesScan var=b label=B\n"},
        {"MATCH p = SHORTEST 3 GROUPS (a:A)-[:R]-+(b:B) RETURN p",
         "Projection cols=[p]\n"
         "  ShortestPath from=a to=b dir=Both types=[R] hops=1..4294967295 path=p groups count=3\n"
         "    CartesianProduct\n"
         "      AllNodesScan var=a label=A\n"
         "      AllNodesScan var=b label=B\n"},
        // ANY k: any k paths per pair of endpoints, found as the k shortest.
        {"MATCH p = ANY 2 (a:A)-[:R]->(b) RETURN p",
         "Projection cols=[p]\n"
         "  ShortestPath from=a to=b dir=Outgoing types=[R] hops=1..1 path=p count=2\n"
         "    CartesianProduct\n"
         "      AllNodesScan var=a label=A\n"
         "      AllNodesScan var=b\n"},
        {"MATCH p = ANY (a:A)-[:R]->(b)-->(c) RETURN p",
         "error: semantic error: ANY path selector over more than one relationship is not supported"},
        {"MATCH p = shortestPath((a:A:B)-[*]-(b)) RETURN p",
         "Projection cols=[p]\n"
         "  ShortestPath from=a to=b dir=Both hops=1..4294967295 path=p\n"
         "    CartesianProduct\n"
         "      Filter pred=__has_label(a, 'B')\n"
         "        AllNodesScan var=a label=A\n"
         "      AllNodesScan var=b\n"},
        // A bound endpoint's labels are tested too, before the search.
        {"MATCH (a) MATCH p = shortestPath((a:Person)-[*]-(b:City)) RETURN p",
         "Projection cols=[p]\n"
         "  ShortestPath from=a to=b dir=Both hops=1..4294967295 path=p\n"
         "    CartesianProduct\n"
         "      Filter pred=__has_label(a, 'Person')\n"
         "        AllNodesScan var=a\n"
         "      AllNodesScan var=b label=City\n"},
        // Both ends one variable: scanned once.
        {"MATCH p = shortestPath((a:A)-[*]-(a)) RETURN p",
         "Projection cols=[p]\n"
         "  ShortestPath from=a to=a dir=Both hops=1..4294967295 path=p\n"
         "    AllNodesScan var=a label=A\n"},
        {"MATCH p = shortestPath((:A)-[*]-()) RETURN p",
         "Projection cols=[p]\n"
         "  ShortestPath from=__anon_#1 to=__anon_#2 dir=Both hops=1..4294967295 path=p\n"
         "    CartesianProduct\n"
         "      AllNodesScan var=__anon_#1 label=A\n"
         "      AllNodesScan var=__anon_#2\n"},
        // Relationship properties and inline WHERE restrict the search; endpoint tests that name the other
        // endpoint, and endpoint inline WHEREs, follow the path node.
        {"MATCH p = shortestPath((a:A {x: b.y})-[r:R* {w: 1}]->(b:B WHERE b.z > 1)) RETURN p",
         "Projection cols=[p]\n"
         "  Filter pred=b.z > 1\n"
         "    Filter pred=a.x = b.y\n"
         "      ShortestPath from=a to=b dir=Outgoing types=[R] hops=1..4294967295 path=p rel=r "
         "rel_filter=r.w = 1\n"
         "        CartesianProduct\n"
         "          AllNodesScan var=a label=A\n"
         "          AllNodesScan var=b label=B\n"},
        {"MATCH p = shortestPath((a:A)-[* {w: 1}]->(b)) RETURN p",
         "Projection cols=[p]\n"
         "  ShortestPath from=a to=b dir=Outgoing hops=1..4294967295 path=p rel_filter=__hop_#1.w = 1\n"
         "    CartesianProduct\n"
         "      AllNodesScan var=a label=A\n"
         "      AllNodesScan var=b\n"},
    });
}

TEST(PlannerPattern, WeightedShortestPath) {
    // Of (x, y | e.weight) only the property name is left, as weight=weight. The name after it,
    // total, becomes the cost column, which is why RETURN can read it. Both endpoints come from
    // the first MATCH, so the second adds no scans.
    expect_shapes({
        {"MATCH (a:A), (b:B) MATCH p = (a)-[r:R *wShortest (x, y | e.weight) total]->(b) RETURN p, total",
         "Projection cols=[p, total]\n"
         "  WeightedShortestPath from=a to=b dir=Outgoing types=[R] weight=weight path=p rel=r cost=total\n"
         "    CartesianProduct\n"
         "      AllNodesScan var=a label=A\n"
         "      AllNodesScan var=b label=B\n"},
    });
}

// Calls plan_shortest_path directly to reach inputs the query cases above do not give: an empty
// list of parts, and parts whose selector is set by hand after parsing.
TEST(PlannerPattern, AssemblyEdgeCases) {
    // No parts: the input comes back, an EmptyRow input as a new EmptyRow.
    Plan input = Plan::AllNodesScan{"n", std::nullopt};
    auto same = plan_shortest_path({}, input, NameSet(), IndexCatalog());
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(plan_dump(*same), "AllNodesScan var=n\n");
    auto empty = plan_shortest_path({}, Plan::empty_row(), NameSet(), IndexCatalog());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->is<Plan::EmptyRow>());

    // A counted shortest-path part without a relationship cannot be planned: an error, not a crash.
    PatternPart lone = parse_part("(a:A)");
    lone.shortest_path = {ShortestPathKindTag::Counted, 2};
    auto counted = plan_shortest_path({lone}, Plan::empty_row(), NameSet(), IndexCatalog());
    ASSERT_FALSE(counted.has_value());
    EXPECT_EQ(counted.error().category(), CypherErrorCategory::Semantic);
    // This part does have a relationship, but of fixed length, and a group count over it is
    // refused too. The GROUPS query that plans in ShortestPaths has -[:R]-+, whose length can
    // vary.
    PatternPart fixed = parse_part("(a:A)-[:R]->(b)");
    fixed.shortest_path = {ShortestPathKindTag::CountedGroups, 1};
    EXPECT_FALSE(plan_shortest_path({fixed}, Plan::empty_row(), NameSet(), IndexCatalog()).has_value());
}

// A part starting from bound nodes is planned over an EmptyRow leaf, and grafting swaps that leaf
// for the plan that makes the incoming rows. Here the scan of a goes below Filter and Expand,
// which stay as they are, so the expansion finds its a in the scanned rows.
TEST(PlannerPattern, GraftingKeepsTheIncomingRows) {
    Plan part = Plan::Filter{
        Expr::variable("p"),
        Plan(Plan::Expand{Direction::Outgoing, "a", "r", "b", {}, {}, std::nullopt, Plan::empty_row()})};
    auto grafted = graft_plan_input(part, Plan::AllNodesScan{"a", std::nullopt});
    ASSERT_TRUE(grafted.has_value());
    EXPECT_EQ(plan_dump(*grafted),
              "Filter pred=p\n"
              "  Expand(All) from=a rel=r to=b\n"
              "    AllNodesScan var=a\n");
    // A chain that cannot take the rows is an error rather than a plan that silently drops them.
    Plan other = Plan::Projection{{}, std::nullopt, false, Plan::empty_row()};
    // Grafting does not go through a Projection, even with an EmptyRow directly below it.
    EXPECT_FALSE(graft_plan_input(other, Plan::AllNodesScan{"a", std::nullopt}).has_value());
}

}  // namespace
}  // namespace pelmanor
