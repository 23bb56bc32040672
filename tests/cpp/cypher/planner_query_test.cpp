// Plans of whole statements: projection shapes, UNION, schema and SHOW commands, every clause kind,
// CREATE chains, SEARCH and USING INDEX hints.

#include "cypher/planner/clauses.h"
#include "cypher/planner/names.h"
#include "planner_test_util.h"

namespace pelmanor {
namespace {

using planner_test::expect_shapes;
using planner_test::plan_shape;

// Expected plans read from the last operator down to the row source, two spaces deeper for each
// input, so rows flow upwards. In the plain ORDER BY case the Sort sits under the Projection,
// where the column name does not exist yet, so it has to print n.name. Skip lies below Limit: SKIP
// 1 LIMIT 2 drops the first sorted row and then keeps the second and third, while the reverse
// order would keep only the second.
TEST(PlannerProjection, ShapesOfWithAndReturn) {
    // An aggregation emits its keys before its aggregates. Writing count(*) first therefore needs
    // a Projection on top to put c back before l, and writing the key first needs none. The WHERE
    // of a WITH travels in the filter of a Projection that is the topmost step. Once an
    // aggregation, or a sort or limit over a distinct projection, lies on top, it becomes a Filter
    // of its own. A star projection prints an empty column list.
    expect_shapes({
        {"RETURN 1 AS x",
         "Projection cols=[1 AS x]\n"
         "  EmptyRow\n"},
        // Plain: the sort runs before the projection, on the item's expression.
        {"MATCH (n) RETURN n.name AS name ORDER BY name SKIP 1 LIMIT 2",
         "Projection cols=[n.name AS name]\n"
         "  Limit count=2\n"
         "    Skip count=1\n"
         "      Sort items=[n.name]\n"
         "        AllNodesScan var=n\n"},
        // DISTINCT: projection first, the sort then names the projected column.
        {"MATCH (n) RETURN DISTINCT n.name AS name ORDER BY name DESC",
         "Sort items=[name DESC]\n"
         "  Projection cols=[n.name AS name] distinct\n"
         "    AllNodesScan var=n\n"},
        // Aggregation after a key: the written column order is restored.
        {"MATCH (n) RETURN count(*) AS c, n.label AS l",
         "Projection cols=[c AS c, l AS l]\n"
         "  EagerAggregation keys=[n.label AS l] aggs=[count(*) AS c]\n"
         "    AllNodesScan var=n\n"},
        {"MATCH (n) RETURN n.label AS l, count(*) AS c",
         "EagerAggregation keys=[n.label AS l] aggs=[count(*) AS c]\n"
         "  AllNodesScan var=n\n"},
        // ORDER BY an aggregate after aggregation names the aggregated column.
        {"MATCH (n) RETURN n.label AS l, count(*) AS c ORDER BY count(*) DESC LIMIT 3",
         "Limit count=3\n"
         "  Sort items=[c DESC]\n"
         "    EagerAggregation keys=[n.label AS l] aggs=[count(*) AS c]\n"
         "      AllNodesScan var=n\n"},
        {"MATCH (n) WITH n, count(*) AS c WHERE c > 1 RETURN n",
         "Projection cols=[n]\n"
         "  Filter pred=c > 1\n"
         "    EagerAggregation keys=[n] aggs=[count(*) AS c]\n"
         "      AllNodesScan var=n\n"},
        {"MATCH (n) WITH DISTINCT n.x AS x WHERE x > 1 RETURN x",
         "Projection cols=[x]\n"
         "  Projection cols=[n.x AS x] distinct filter=x > 1\n"
         "    AllNodesScan var=n\n"},
        // The WHERE of a WITH applies after its ORDER BY, SKIP and LIMIT in every shape.
        {"MATCH (n) WITH DISTINCT n.x AS x ORDER BY x LIMIT 2 WHERE x > 1 RETURN x",
         "Projection cols=[x]\n"
         "  Filter pred=x > 1\n"
         "    Limit count=2\n"
         "      Sort items=[x]\n"
         "        Projection cols=[n.x AS x] distinct\n"
         "          AllNodesScan var=n\n"},
        {"MATCH (n) WITH n.x AS x ORDER BY x LIMIT 2 WHERE x > 1 RETURN x",
         "Projection cols=[x]\n"
         "  Projection cols=[n.x AS x] filter=x > 1\n"
         "    Limit count=2\n"
         "      Sort items=[n.x]\n"
         "        AllNodesScan var=n\n"},
        {"MATCH (n) WITH n.x AS x, count(*) AS c ORDER BY c SKIP 1 WHERE c > 1 RETURN x",
         "Projection cols=[x]\n"
         "  Filter pred=c > 1\n"
         "    Skip count=1\n"
         "      Sort items=[c]\n"
         "        EagerAggregation keys=[n.x AS x] aggs=[count(*) AS c]\n"
         "          AllNodesScan var=n\n"},
        {"MATCH (n) WITH * ORDER BY n.x RETURN *",
         "Projection cols=[]\n"
         "  Projection cols=[]\n"
         "    Sort items=[n.x]\n"
         "      AllNodesScan var=n\n"},
        // Aggregates are found in every expression kind, not only in calls and operators.
        {"MATCH (n) RETURN max(n.x) STARTS WITH 'a' AS s",
         "EagerAggregation keys=[] aggs=[max(n.x) STARTS WITH 'a' AS s]\n"
         "  AllNodesScan var=n\n"},
        {"MATCH (n) RETURN size(collect(n)) AS s",
         "EagerAggregation keys=[] aggs=[size(collect(n)) AS s]\n"
         "  AllNodesScan var=n\n"},
    });
}

// Whether a name is still bound shows in how the second MATCH scans it. A dropped name gets a
// plain AllNodesScan under its own name, joined by CartesianProduct. A bound name is scanned under
// a fresh __recheck_ name, and an id comparison ties that scan to the value already in the row. In
// the last query only the expression a.x + 1 passes the WITH, so a is gone and is scanned plainly.
TEST(PlannerProjection, BoundNamesAfterWith) {
    // After WITH a only a is bound, so b is matched anew; WITH * keeps every name.
    expect_shapes({
        {"MATCH (a), (b) WITH a MATCH (b) RETURN b",
         "Projection cols=[b]\n"
         "  CartesianProduct\n"
         "    Projection cols=[a]\n"
         "      CartesianProduct\n"
         "        AllNodesScan var=a\n"
         "        AllNodesScan var=b\n"
         "    AllNodesScan var=b\n"},
        {"MATCH (a) WITH * MATCH (a) RETURN a",
         "Projection cols=[a]\n"
         "  Filter pred=id(__recheck_a_#1) = id(a)\n"
         "    CartesianProduct\n"
         "      Projection cols=[]\n"
         "        AllNodesScan var=a\n"
         "      AllNodesScan var=__recheck_a_#1\n"},
        // An unaliased expression binds nothing.
        {"MATCH (a) WITH a.x + 1 MATCH (a) RETURN a",
         "Projection cols=[a]\n"
         "  CartesianProduct\n"
         "    Projection cols=[(a.x + 1)]\n"
         "      AllNodesScan var=a\n"
         "    AllNodesScan var=a\n"},
    });
}

// The nesting decides where duplicates are removed. With the rows 1, 2 and then 2 again, (1 UNION
// 2) UNION ALL 2 gives three rows, while 1 UNION (2 UNION ALL 2) would give two. The all=false
// node therefore has to be the left child of the all=true node.
TEST(PlannerProjection, UnionIsLeftDeep) {
    // In the second query both branches use n, and each scans it without a recheck: names bound in
    // one branch of a UNION do not carry over into the next.
    expect_shapes({
        {"RETURN 1 AS a UNION RETURN 2 AS a UNION ALL RETURN 3 AS a",
         "Union all=true\n"
         "  Union all=false\n"
         "    Projection cols=[1 AS a]\n"
         "      EmptyRow\n"
         "    Projection cols=[2 AS a]\n"
         "      EmptyRow\n"
         "  Projection cols=[3 AS a]\n"
         "    EmptyRow\n"},
        {"MATCH (n:A) RETURN n UNION ALL MATCH (n:B) RETURN n",
         "Union all=true\n"
         "  Projection cols=[n]\n"
         "    AllNodesScan var=n label=A\n"
         "  Projection cols=[n]\n"
         "    AllNodesScan var=n label=B\n"},
    });
}

// Schema and SHOW commands are leaves with no EmptyRow below them. Of several indexed properties
// the first goes into prop and the others into extra, so (n.name, n.age) prints prop=name
// extra=[age].
TEST(PlannerStatement, SchemaAndShowCommands) {
    // YIELD puts one Projection over the SHOW leaf and RETURN a second one. A WHERE without YIELD
    // has no Projection to carry it and becomes a Filter. In the last case the filter sits above
    // Limit, so three functions are picked by name first and the category test may then leave
    // fewer than three.
    expect_shapes({
        {"CREATE INDEX idx FOR (n:Person) ON (n.name, n.age)",
         "CreateIndex name=idx label=Person prop=name extra=[age]\n"},
        {"CREATE INDEX idx IF NOT EXISTS FOR (n:Person) ON (n.name)",
         "CreateIndex name=idx label=Person prop=name if_not_exists\n"},
        {"DROP INDEX idx IF EXISTS", "DropIndex name=idx if_exists\n"},
        {"CREATE CONSTRAINT c FOR (n:Person) REQUIRE n.email IS UNIQUE",
         "CreateConstraint name=c label=Person prop=email kind=UNIQUE\n"},
        {"SHOW INDEXES", "ShowIndexes\n"},
        {"SHOW SETTINGS", "ShowSettings\n"},
        {"SHOW INDEXES YIELD name RETURN name",
         "Projection cols=[name]\n"
         "  Projection cols=[name]\n"
         "    ShowIndexes\n"},
        {"SHOW PROCEDURES WHERE name STARTS WITH 'db'",
         "Filter pred=name STARTS WITH 'db'\n"
         "  ShowProcedures\n"},
        {"SHOW FUNCTIONS YIELD name, category ORDER BY name LIMIT 3 WHERE category = 'x' RETURN name",
         "Projection cols=[name]\n"
         "  Projection cols=[name, category] filter=category = 'x'\n"
         "    Limit count=3\n"
         "      Sort items=[name]\n"
         "        ShowFunctions\n"},
    });
}

// Compares the fields of the plan nodes themselves instead of their dump text, for a vector index
// and then for a relationship index.
TEST(PlannerStatement, SchemaFieldsAreCopied) {
    auto statement = parse_query(
        "CREATE VECTOR INDEX v IF NOT EXISTS FOR (n:Doc) ON (n.emb) OPTIONS "
        "{indexConfig: {`vector.dimensions`: 3, `vector.similarity_function`: 'euclidean'}}");
    // Stops the test here on a parse failure, with the parser's message, because the next line
    // dereferences the result.
    ASSERT_TRUE(statement.has_value()) << statement.error().to_string();
    auto plan = plan_statement(*statement, IndexCatalog());
    ASSERT_TRUE(plan.has_value());
    // This pointer comes from plan, and src below refers to the parsed statement, so both locals
    // must outlive the comparisons.
    const auto* v = plan->as<Plan::CreateVectorIndex>();
    ASSERT_NE(v, nullptr);
    const auto& src = *statement->as<Statement::CreateVectorIndex>();
    EXPECT_EQ(v->name, "v");
    EXPECT_EQ(v->label, "Doc");
    EXPECT_EQ(v->property, "emb");
    // Dimensions, similarity and quantization are compared with the parsed statement instead of
    // literals. The query text gives no quantization, so that check says only that whatever the
    // parser stored arrives unchanged in the plan.
    EXPECT_EQ(v->dimensions, src.dimensions);
    EXPECT_EQ(v->similarity, src.similarity);
    EXPECT_EQ(v->quantization, src.quantization);
    EXPECT_TRUE(v->if_not_exists);

    // The same CREATE INDEX words with a relationship pattern instead of a node pattern must lead
    // to a different plan node, CreateEdgeIndex, which holds a relationship type in place of a
    // label.
    auto edge =
        planner_test::plan_text_query("CREATE INDEX e FOR ()-[r:KNOWS]-() ON (r.since)", IndexCatalog());
    ASSERT_TRUE(edge.has_value()) << edge.error().to_string();
    const auto* ei = edge->as<Plan::CreateEdgeIndex>();
    ASSERT_NE(ei, nullptr);
    EXPECT_EQ(ei->edge_type, "KNOWS");
    // The property is compared as an optional, so an empty one fails the check just as a wrong
    // name does.
    EXPECT_EQ(ei->property, std::optional<std::string>("since"));
}

// Operators with two inputs print the outer rows first and the inner plan second. An EmptyRow at
// the bottom of an inner plan marks the place where it starts from the current outer row: after
// MATCH (a), the optional part expands from a without scanning it again. When nothing is bound
// beforehand, as in the first case, the inner plan has to scan a itself and the EmptyRow is the
// outer input.
TEST(PlannerClauses, EveryClauseKind) {
    // Clauses stack in written order, each taking the one before as its input, so SET, REMOVE,
    // DELETE prints with Delete at the root and SetProperty just above the scan. The same holds
    // inside a FOREACH body, where CREATE lies below MERGE. Unnamed pattern elements receive
    // numbered names when another operator has to refer to them: the path over MERGE
    // (a)-[:T]->(:L) lists __merge_#1 as its relationship and __merge_#2 as its end node.
    expect_shapes({
        {"OPTIONAL MATCH (a)-[r]->(b) WHERE b.x > 1 RETURN a",
         "Projection cols=[a]\n"
         "  OptionalExpand vars=[a,r,b]\n"
         "    EmptyRow\n"
         "    Filter pred=b.x > 1\n"
         "      Expand(All) from=a rel=r to=b\n"
         "        AllNodesScan var=a\n"},
        // The WHERE restricts the optional matches inside, never the outer rows.
        {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) WHERE b.x > 1 RETURN a, r, b",
         "Projection cols=[a, r, b]\n"
         "  OptionalExpand vars=[a,r,b]\n"
         "    AllNodesScan var=a\n"
         "    Filter pred=b.x > 1\n"
         "      Expand(All) from=a rel=r to=b\n"
         "        EmptyRow\n"},
        // The path variable is filled from the optional rows too.
        {"MATCH (a:A) OPTIONAL MATCH p = (a)-[:R]->(b) RETURN p",
         "Projection cols=[p]\n"
         "  OptionalExpand vars=[a,b,p]\n"
         "    AllNodesScan var=a label=A\n"
         "    BindPath var=p nodes=[a,b] rels=[__anon_rel_#1]\n"
         "      Expand(All) from=a rel=__anon_rel_#1 to=b types=[R]\n"
         "        EmptyRow\n"},
        {"MATCH (n) OPTIONAL MATCH (n:Foo) RETURN n",
         "Projection cols=[n]\n"
         "  OptionalExpand vars=[n]\n"
         "    AllNodesScan var=n\n"
         "    Filter pred=id(__recheck_n_#1) = id(n)\n"
         "      AllNodesScan var=__recheck_n_#1 label=Foo\n"},
        {"MERGE (a)-[:T]->(:L)",
         "Merge parts=1\n"
         "  EmptyRow\n"},
        {"MERGE p = (a)-[:T]->(:L) RETURN p",
         "Projection cols=[p]\n"
         "  BindPath var=p nodes=[a,__merge_#2] rels=[__merge_#1]\n"
         "    Merge parts=1\n"
         "      EmptyRow\n"},
        {"MATCH (a) MERGE (a)-[r:T]->(b) ON CREATE SET b.x = 1 ON MATCH SET b.y = 2",
         "Merge parts=1 on_create on_match\n"
         "  AllNodesScan var=a\n"},
        {"MATCH (n) SET n.x = 1, n:L REMOVE n.y DETACH DELETE n",
         "Delete exprs=[n] detach\n"
         "  Remove items=1\n"
         "    SetProperty items=2\n"
         "      AllNodesScan var=n\n"},
        {"MATCH (n) DELETE n",
         "Delete exprs=[n]\n"
         "  AllNodesScan var=n\n"},
        {"LOAD CSV WITH HEADERS FROM 'file:///x.csv' AS row FIELDTERMINATOR ';' RETURN row",
         "Projection cols=[row]\n"
         "  LoadCsv alias=row source='file:///x.csv' headers\n"
         "    EmptyRow\n"},
        {"CALL db.labels()",
         "ProcedureCall proc=db.labels args=0\n"
         "  EmptyRow\n"},
        {"CALL db.labels() YIELD label AS l RETURN l",
         "Projection cols=[l]\n"
         "  ProcedureCall proc=db.labels args=0 yields=[label:l]\n"
         "    EmptyRow\n"},
        {"MATCH (n) CALL { MATCH (m) RETURN m.name AS name, m } RETURN name, m",
         "Projection cols=[name, m]\n"
         "  CallSubquery yields=[name,m]\n"
         "    AllNodesScan var=n\n"
         "    Projection cols=[m.name AS name, m]\n"
         "      AllNodesScan var=m\n"},
        // An import list means the body's rows carry n: the body starts from it instead of scanning.
        {"MATCH (n) CALL (n) { MATCH (n)-->(m) RETURN m.name } RETURN n",
         "Projection cols=[n]\n"
         "  CallSubquery imports=[n]\n"
         "    AllNodesScan var=n\n"
         "    Projection cols=[m.name]\n"
         "      Expand(All) from=n rel=__anon_rel_#1 to=m\n"
         "        EmptyRow\n"},
        {"UNWIND [1,2] AS x CALL { CREATE (:N) } IN TRANSACTIONS OF 10 ROWS ON ERROR CONTINUE REPORT STATUS "
         "AS s "
         "RETURN s",
         "Projection cols=[s]\n"
         "  CallInTransactions status=s batch=10 on_error=CONTINUE\n"
         "    Unwind alias=x list=[1, 2]\n"
         "      EmptyRow\n"
         "    CreateNode var=__anon_create_#1 labels=[N]\n"
         "      EmptyRow\n"},
        {"FOREACH (x IN [1,2] | CREATE (:N {v: x}) MERGE (:M {v: x}))",
         "ForEach var=x list=[1, 2]\n"
         "  EmptyRow\n"
         "  Merge parts=1\n"
         "    CreateNode var=__anon_create_#1 labels=[N] props={v: x}\n"
         "      EmptyRow\n"},
    });
}

// In the first query the alias l is what becomes bound, not the procedure's own column name label,
// so the later MATCH (l) needs the recheck scan and the id comparison. In the second, x is scanned
// plainly although ForEach prints var=x, because that name ends with the loop body and WITH * has
// no x to pass on.
TEST(PlannerClauses, BoundNamesOfClauses) {
    // Names a clause binds are seen as bound by the next MATCH (a recheck of the same element).
    expect_shapes({
        {"CALL db.labels() YIELD label AS l MATCH (l) RETURN l",
         "Projection cols=[l]\n"
         "  Filter pred=id(__recheck_l_#1) = id(l)\n"
         "    CartesianProduct\n"
         "      ProcedureCall proc=db.labels args=0 yields=[label:l]\n"
         "        EmptyRow\n"
         "      AllNodesScan var=__recheck_l_#1\n"},
        // A FOREACH variable stays inside the FOREACH.
        {"FOREACH (x IN [1] | CREATE (:N)) WITH * MATCH (x) RETURN x",
         "Projection cols=[x]\n"
         "  CartesianProduct\n"
         "    Projection cols=[]\n"
         "      ForEach var=x list=[1]\n"
         "        EmptyRow\n"
         "        CreateNode var=__anon_create_#1 labels=[N]\n"
         "          EmptyRow\n"
         "    AllNodesScan var=x\n"},
    });
}

// Each case plans a whole query and reads the take_source mark off the UNWIND line. For the mark
// to be set, the source must be a plain variable, the alias must differ from it, and nothing after
// the UNWIND may read it.
TEST(PlannerClauses, UnwindTakesItsSourceOnlyWhenNothingLaterReadsIt) {
    struct Case {
        const char* query;
        // Whether the UNWIND that binds x is expected to carry the mark.
        bool take;
    };
    // Reads of xs count wherever they stand: in a RETURN item, a RETURN *, an ORDER BY, a WITH ...
    // WHERE, an inline node predicate or a second UNWIND. Reading another name does not count, so
    // UNWIND [k] leaves the mark in place. A list literal has no variable to take. A following
    // CREATE keeps the mark off even though it reads only x, whereas a following MATCH that reads
    // only x does not.
    const Case cases[] = {
        {"WITH [1] AS xs UNWIND xs AS x RETURN x", true},
        {"WITH [1] AS xs UNWIND xs AS x RETURN x, size(xs)", false},
        {"WITH [1] AS x UNWIND x AS x RETURN x", false},
        {"UNWIND [1,2] AS x RETURN x", false},
        {"WITH [1] AS xs UNWIND xs AS x CREATE (:N {v: x})", false},
        {"WITH [1] AS xs UNWIND xs AS x MATCH (n WHERE n.v IN xs) RETURN n", false},
        {"WITH [1] AS xs UNWIND xs AS x MATCH (n {v: x}) RETURN n", true},
        {"WITH [1] AS xs UNWIND xs AS x UNWIND xs AS y RETURN x, y", false},
        {"WITH [1] AS xs, 2 AS k UNWIND xs AS x UNWIND [k] AS y RETURN x, y", true},
        {"WITH [1] AS xs UNWIND xs AS x RETURN *", false},
        {"WITH [1] AS xs UNWIND xs AS x RETURN x ORDER BY size(xs)", false},
        {"WITH [1] AS xs UNWIND xs AS x WITH x WHERE x IN xs RETURN x", false},
        {"WITH [1] AS xs UNWIND xs AS x WITH x LIMIT 1 RETURN x", true},
    };
    for (const Case& c : cases) {
        // The flag of the UNWIND that binds x.
        std::string shape = plan_shape(c.query);
        // The space after x keeps a longer alias that starts with x from matching.
        std::size_t at = shape.find("Unwind alias=x ");
        // If planning failed, the text holds an error instead of an operator, and this prints it.
        // It also guards the substr below, which would throw if it were given npos as its start.
        ASSERT_NE(at, std::string::npos) << c.query << "\n" << shape;
        // Cuts out just this operator's line, so a mark on another UNWIND, such as the one binding
        // y, cannot affect the result.
        std::string line = shape.substr(at, shape.find('\n', at) - at);
        // The mark is the last thing printed on the line, which is why testing the end is enough.
        EXPECT_EQ(line.ends_with(" take_source"), c.take) << c.query << "\n" << shape;
    }
}

// Plans one lone UNWIND twice with the same bound names, changing only how the clause list is
// closed, so a difference in take_source can come only from the closing argument.
TEST(PlannerClauses, UnwindInsideForeachNeverTakesItsSource) {
    // A FOREACH body cannot be written to end in UNWIND, so the rule is checked on the clause list.
    auto statement = parse_query("WITH [1] AS xs UNWIND xs AS x CREATE (:N)");
    ASSERT_TRUE(statement.has_value());
    // The WITH ends the first part of the query, so the final part starts directly with the UNWIND
    // and front() below picks it. The CREATE is there only to make the text a valid statement and
    // is never planned.
    const auto& query = statement->as<Statement::Query>()->query;
    NameSet bound;
    // The WITH that would bind xs is not planned here, so its name is entered by hand.
    bound.insert("xs");
    // ClosingProjection::nothing() stands for a clause list that no projection closes, as in a
    // loop body. The list may be needed again there, so the mark must stay off.
    auto body = plan_clauses({query.single.final_part.clauses.front()}, Plan::empty_row(), bound,
                             IndexCatalog(), ClosingProjection::nothing());
    ASSERT_TRUE(body.has_value());
    EXPECT_FALSE(body->as<Plan::Unwind>()->take_source);
    // The same lone UNWIND closing a final part without RETURN takes it.
    NameSet bound2;
    // Uses a fresh set rather than the one given to the first call, so that names which planning
    // may have added, such as x, are not bound beforehand.
    bound2.insert("xs");
    // ret(nullptr) says that this is the final part and that it has no RETURN, so nothing can read
    // xs after the UNWIND.
    auto last = plan_clauses({query.single.final_part.clauses.front()}, Plan::empty_row(), bound2,
                             IndexCatalog(), ClosingProjection::ret(nullptr));
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->as<Plan::Unwind>()->take_source);
}

// A relationship can be created only when both of its end nodes exist, so the CreateNode operators
// for new ends lie below it. The arrow is resolved into from and to: (a)<-[:T]-(b) prints from=b
// to=a, although the nodes are still created in written order, a before b.
TEST(PlannerCreate, ChainsInEveryDirection) {
    // Names already bound are not created again, whether they come from a MATCH or from an earlier
    // part of the same CREATE. With a and b matched, (a)<-[:T]-(b)-[r:U]->(c) creates the first
    // relationship straight over the matched rows, then only c, then the second relationship.
    // Unnamed end nodes get generated names because the relationship must refer to them. A type
    // given as an expression leaves type empty and appears as dyn_type.
    expect_shapes({
        {"CREATE (a:A)-[:T]->(b:B)",
         "CreateRelationship from=a to=b type=T\n"
         "  CreateNode var=b labels=[B]\n"
         "    CreateNode var=a labels=[A]\n"
         "      EmptyRow\n"},
        {"MATCH (a) CREATE (a)-[:T]->(b)",
         "CreateRelationship from=a to=b type=T\n"
         "  CreateNode var=b\n"
         "    AllNodesScan var=a\n"},
        {"CREATE (a)<-[:T]-(b)",
         "CreateRelationship from=b to=a type=T\n"
         "  CreateNode var=b\n"
         "    CreateNode var=a\n"
         "      EmptyRow\n"},
        {"MATCH (a), (b) CREATE (a)<-[:T {w: 1}]-(b)-[r:U]->(c)",
         "CreateRelationship from=b to=c type=U var=r\n"
         "  CreateNode var=c\n"
         "    CreateRelationship from=b to=a type=T props={w: 1}\n"
         "      CartesianProduct\n"
         "        AllNodesScan var=a\n"
         "        AllNodesScan var=b\n"},
        {"CREATE ()-[:T]->()",
         "CreateRelationship from=__anon_create_#1 to=__anon_create_#2 type=T\n"
         "  CreateNode var=__anon_create_#2\n"
         "    CreateNode var=__anon_create_#1\n"
         "      EmptyRow\n"},
        {"CREATE (a), (a)-[:T]->(b)",
         "CreateRelationship from=a to=b type=T\n"
         "  CreateNode var=b\n"
         "    CreateNode var=a\n"
         "      EmptyRow\n"},
        {"CREATE (a:$(\"L\") {x: 1})",
         "CreateNode var=a props={x: 1}\n"
         "  EmptyRow\n"},
        {"CREATE (a)-[:$(\"T\")]->(b)",
         "CreateRelationship from=a to=b type= dyn_type='T'\n"
         "  CreateNode var=b\n"
         "    CreateNode var=a\n"
         "      EmptyRow\n"},
    });
}

// The path lists its elements from left to right as written, even where an arrow points back: the
// second relationship runs from c to the middle node, yet c comes last in nodes. An unnamed
// relationship now also needs a generated name, since BindPath has to refer to it; without a path
// variable it is created with no var at all.
TEST(PlannerCreate, PathVariableBindsTheCreatedPath) {
    expect_shapes({
        {"CREATE p = (a)-[:T]->(:B)<-[r:U]-(c) RETURN p",
         "Projection cols=[p]\n"
         "  BindPath var=p nodes=[a,__anon_create_#1,c] rels=[__anon_create_#2,r]\n"
         "    CreateRelationship from=c to=__anon_create_#1 type=U var=r\n"
         "      CreateNode var=c\n"
         "        CreateRelationship from=a to=__anon_create_#1 type=T var=__anon_create_#2\n"
         "          CreateNode var=__anon_create_#1 labels=[B]\n"
         "            CreateNode var=a\n"
         "              EmptyRow\n"},
    });
}

// WITH * keeps r bound, so the MATCH needs no scan and no Expand. BindEdgeEndpoints reads x and y
// off the ends of r itself, and with the outgoing direction x is the node created as a and y the
// one created as b.
TEST(PlannerCreate, CreatedRelationshipIsBoundForLaterMatches) {
    // A later MATCH on the created relationship checks that very relationship instead of matching any.
    expect_shapes({
        {"CREATE (a)-[r:T]->(b) WITH * MATCH (x)-[r]->(y) RETURN x",
         "Projection cols=[x]\n"
         "  BindEdgeEndpoints edge=r from=x to=y dir=Outgoing\n"
         "    Projection cols=[]\n"
         "      CreateRelationship from=a to=b type=T var=r\n"
         "        CreateNode var=b\n"
         "          CreateNode var=a\n"
         "            EmptyRow\n"},
    });
}

// The index search produces d first. The label, the inline properties and the WHERE of the node
// pattern then become Filters above it, so LIMIT 3 counts rows before those tests and fewer than
// three may remain. A WHERE written inside SEARCH is handed to VectorSearch as its filter instead.
TEST(PlannerSearch, VectorSearchAndItsChecks) {
    // The query vector may not read d, because d has no value until the search has produced it. It
    // may read names from outer rows: the optional case uses q.v, and its inner plan starts from
    // EmptyRow instead of scanning q again. There the score s is listed in vars along with d, so
    // both are filled by the optional part.
    expect_shapes({
        {"MATCH (d:Doc) SEARCH d IN (VECTOR INDEX docs FOR $v LIMIT 3) RETURN d",
         "Projection cols=[d]\n"
         "  Filter pred=__has_label(d, 'Doc')\n"
         "    VectorSearch var=d index=docs limit=3\n"
         "      EmptyRow\n"},
        {"MATCH (d:Doc {lang: 'en', year: 2020} WHERE d.ok) SEARCH d IN (VECTOR INDEX docs FOR $v WHERE d.x "
         "> 1 "
         "LIMIT 3) SCORE AS s RETURN d, s",
         "Projection cols=[d, s]\n"
         "  Filter pred=d.ok\n"
         "    Filter pred=d.year = 2020\n"
         "      Filter pred=d.lang = 'en'\n"
         "        Filter pred=__has_label(d, 'Doc')\n"
         "          VectorSearch var=d index=docs limit=3 score=s filter=d.x > 1\n"
         "            EmptyRow\n"},
        {"MATCH (a)-[:R]->(b) SEARCH a IN (VECTOR INDEX i FOR $v LIMIT 3) RETURN a",
         "error: semantic error: SEARCH requires a single-node MATCH pattern (no relationships or extra "
         "pattern parts)"},
        {"MATCH (a), (b) SEARCH a IN (VECTOR INDEX i FOR $v LIMIT 3) RETURN a",
         "error: semantic error: SEARCH requires a single-node MATCH pattern (no relationships or extra "
         "pattern parts)"},
        {"MATCH (:Doc) SEARCH d IN (VECTOR INDEX i FOR $v LIMIT 3) RETURN 1",
         "error: semantic error: SEARCH binding variable `d` is not defined by the MATCH pattern"},
        {"MATCH (d:Doc) SEARCH x IN (VECTOR INDEX i FOR $v LIMIT 3) RETURN d",
         "error: semantic error: SEARCH binding variable `x` must be the variable bound by the MATCH pattern "
         "(found `d`)"},
        {"MATCH (d:Doc) SEARCH d IN (VECTOR INDEX i FOR d.embedding LIMIT 3) RETURN d",
         "error: semantic error: the query vector expression in the SEARCH clause may not depend on the "
         "search clause "
         "binding variable `d`"},
        {"MATCH (q) OPTIONAL MATCH (d) SEARCH d IN (VECTOR INDEX i FOR q.v LIMIT 2) SCORE AS s RETURN q, d, "
         "s",
         "Projection cols=[q, d, s]\n"
         "  OptionalExpand vars=[d,s]\n"
         "    AllNodesScan var=q\n"
         "    VectorSearch var=d index=i limit=2 score=s\n"
         "      EmptyRow\n"},
    });
}

// Plans one query with and without the index it names, then looks at hints that are not tested and
// at a hint inside a subquery.
TEST(PlannerHints, UsingIndexNeedsTheIndex) {
    IndexCatalog catalog;
    // Enters exactly the label and property named by the hint; nothing else in the query depends
    // on the catalog.
    catalog.insert("Person", "name");
    const char* query = "MATCH (n:Person) USING INDEX n:Person(name) WHERE n.name = $x RETURN n";
    auto missing = planner_test::plan_text_query(query, IndexCatalog());
    // A hint for an index that does not exist makes planning fail; it is not silently dropped.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().category(), CypherErrorCategory::Syntax);
    // The error carries position 0, the start of the statement, and not the place of the hint in
    // the text.
    EXPECT_EQ(missing.error().position(), 0u);
    EXPECT_EQ(missing.error().message(), "USING INDEX hint refers to a non-existent index `Person(name)`");
    // With the index present the hint passes, but the shape stays a label scan with a Filter above
    // it: the hint is only checked here and does not choose another operator.
    EXPECT_EQ(plan_shape(query, catalog),
              "Projection cols=[n]\n"
              "  Filter pred=n.name = $x\n"
              "    AllNodesScan var=n label=Person\n");
    // Letter case matters; USING SCAN and OPTIONAL MATCH hints are not tested against the catalog.
    EXPECT_EQ(plan_shape("MATCH (n:Person) USING INDEX n:Person(Name) RETURN n", catalog).rfind("error:", 0),
              0u);
    // No catalog is passed here, and the scan hint still plans and leaves no trace in the shape.
    EXPECT_EQ(plan_shape("MATCH (n:Person) USING SCAN n:Person RETURN n"),
              "Projection cols=[n]\n"
              "  AllNodesScan var=n label=Person\n");
    // The same index hint that fails under a plain MATCH passes under OPTIONAL MATCH, again with
    // no catalog given.
    EXPECT_EQ(plan_shape("OPTIONAL MATCH (n:Person) USING INDEX n:Person(name) RETURN n"),
              "Projection cols=[n]\n"
              "  OptionalExpand vars=[n]\n"
              "    EmptyRow\n"
              "    AllNodesScan var=n label=Person\n");
    // Inside a CALL subquery the hint is checked too.
    EXPECT_EQ(
        plan_shape("CALL { MATCH (n:Person) USING INDEX n:Person(name) RETURN n } RETURN n"),
        "error: syntax error at position 0: USING INDEX hint refers to a non-existent index `Person(name)`");
}

TEST(PlannerStatement, HugeStatementsEndInAnError) {
    // Tens of thousands of clauses would make a plan deeper than later stages can walk; planning refuses it
    // with an error instead of building it (and dropping the partial plan does not recurse).
    std::string query = "MATCH (n)";
    // Each SET becomes one operator over the previous one, so this text would need 12000
    // SetProperty nodes plus the scan, a depth of 12001 against the limit of 10000.
    for (int i = 0; i < 12000; ++i) query += " SET n.x = " + std::to_string(i);
    auto plan = planner_test::plan_text_query(query, IndexCatalog());
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().to_string(),
              "semantic error: query is too large to plan: its plan would be more than 10000 operators deep");
    // Somewhat smaller statements plan.
    std::string fits = "MATCH (n)";
    // There is no RETURN and hence no Projection, which is what makes the depth exactly the number
    // of SET clauses plus one for the scan.
    for (int i = 0; i < 5000; ++i) fits += " SET n.x = " + std::to_string(i);
    auto ok = planner_test::plan_text_query(fits, IndexCatalog());
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(plan_depth(*ok), 5001u);  // 5000 SetProperty nodes over the scan
}

}  // namespace
}  // namespace pelmanor
