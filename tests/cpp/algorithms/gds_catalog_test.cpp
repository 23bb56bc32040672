// Materialized graphs (native and query builds, their arrays and AlgorithmGraph answers), the counting
// sort of the builders, and the gds name table with the columns each gds procedure yields.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "algorithms/catalog/cypher_projection.h"
#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/catalog/materialized_graph.h"
#include "algorithms/procedures/gds_mappings.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using CatalogGraph = session_test::SessionFixture;

// Neighbour store ids of every node of one direction, sorted (the multiset per node).
std::map<NodeId, std::vector<NodeId>> neighbours(const MaterializedGraph& g, bool outgoing) {
    std::map<NodeId, std::vector<NodeId>> out;
    const auto ids = g.stored_node_ids();
    for (NodeId i = 0; i < g.node_count(); ++i) {
        // Indexing the map creates the entry even when nothing is visited, so a node without
        // neighbours appears with an empty list and still takes part in the comparison.
        std::vector<NodeId>& list = out[ids[i]];
        // The visitor receives positions inside the graph; they are turned into store ids so that
        // graphs built in different ways can be compared.
        const auto visit = [&](NodeId n, EdgeId, double) { list.push_back(ids[n]); };
        outgoing ? g.for_each_out_neighbor(i, visit) : g.for_each_in_neighbor(i, visit);
        // Neighbour order is not part of the comparison, but duplicates stay, so a lost or doubled
        // parallel relationship shows up.
        std::sort(list.begin(), list.end());
    }
    return out;
}

TEST_F(CatalogGraph, NativeBuildEqualsQueryBuildOfTheSameSubgraph) {
    // A fixed seed gives the same relationships on every run.
    std::mt19937 rng(11);
    run("UNWIND range(0, 39) AS i CREATE (:V {i: i})");
    run("MATCH (n:V) WHERE n.i % 7 = 0 DELETE n");  // ids with gaps
    run("UNWIND range(0, 9) AS i CREATE (:Other)");
    for (int e = 0; e < 120; ++e) {
        // Ids are drawn from 0 to 49, some of them freed by the DELETE. If either id names no
        // node, MATCH finds nothing and no relationship is created.
        const int a = static_cast<int>(rng() % 50), b = static_cast<int>(rng() % 50);
        const char* type = rng() % 3 == 0 ? "S" : "R";
        run(fmt::format("MATCH (a), (b) WHERE id(a) = {} AND id(b) = {} CREATE (a)-[:{}]->(b)", a, b, type));
    }
    // Relationships of type S, and those with an end outside V, must drop out of both builds.
    NativeProjection projection;
    projection.labels = {"V"};
    projection.types = {{"R", Orientation::Natural}};
    auto native = build_materialized_graph(*tx, projection);
    ASSERT_TRUE(native) << native.error();
    // The label on both ends of the pattern matters: a target row that the node query does not
    // return would make the build fail.
    auto query = project_cypher_graph(*tx, "MATCH (n:V) RETURN id(n) AS id",
                                      "MATCH (a:V)-[:R]->(b:V) RETURN id(a) AS source, id(b) AS target");
    ASSERT_TRUE(query) << query.error().to_string();
    const MaterializedGraph& a = **native;
    const MaterializedGraph& b = **query;
    // Of the 40 V nodes, the six with i = 0, 7, 14, 21, 28 and 35 were deleted.
    EXPECT_EQ(a.node_count(), 34u);
    EXPECT_TRUE(std::ranges::equal(a.stored_node_ids(), b.stored_node_ids()));
    EXPECT_EQ(a.outgoing().offsets, b.outgoing().offsets);
    EXPECT_EQ(a.incoming().offsets, b.incoming().offsets);
    EXPECT_EQ(a.relationship_count(), b.relationship_count());
    EXPECT_EQ(neighbours(a, true), neighbours(b, true));
    EXPECT_EQ(neighbours(a, false), neighbours(b, false));
    EXPECT_EQ(a.size_in_bytes(), b.size_in_bytes());
    // Native relationship ids are store ids; query ones are row positions.
    std::vector<std::uint64_t> positions = b.outgoing().relationship_ids;
    std::sort(positions.begin(), positions.end());
    // After sorting, finding value i at index i means that each row position occurs exactly once.
    for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], i);
}

TEST_F(CatalogGraph, NativeBuildAnswers) {
    // 0:A, 1:A:B, 2:B, 3:C; R 0->1, 1->1 (self-loop), 1->2 twice, 2->3 (3 outside A,B); weights vary.
    run("CREATE (a:A), (b:A:B), (c:B), (d:C), (a)-[:R {w: 3}]->(b), (b)-[:R {w: 'x'}]->(b), "
        "(b)-[:R]->(c), (b)-[:R {w: 0.5}]->(c), (c)-[:R {w: 9}]->(d)");
    NativeProjection p;
    p.labels = {"A", "B"};
    p.types = {{"R", Orientation::Natural}};
    p.weight_property = "w";
    auto built = build_materialized_graph(*tx, p);
    ASSERT_TRUE(built);
    const MaterializedGraph& g = **built;
    EXPECT_EQ(g.node_count(), 3u);  // node 1 carries both labels and stands once
    // Five relationships were created, but 2->3 ends at a node with neither label and is left out.
    EXPECT_EQ(g.relationship_count(), 4u);
    EXPECT_FALSE(g.is_unweighted());
    // The self-loop counts once in each direction: going out it joins the two parallel
    // relationships to node 2, coming in it joins the one from node 0.
    EXPECT_EQ(g.out_degree(1), 3u);
    EXPECT_EQ(g.in_degree(1), 2u);
    // Positions beyond the graph's three nodes answer 0 instead of failing, whether the store has
    // such a node (3) or not (99).
    EXPECT_EQ(g.out_degree(3), 0u);
    EXPECT_EQ(g.in_degree(99), 0u);
    std::vector<std::pair<NodeId, double>> seen;
    g.for_each_out_neighbor(1, [&](NodeId n, EdgeId, double w) { seen.emplace_back(n, w); });
    // Pairs sort by neighbour and then by weight, which puts (2, 0.5) before (2, 1.0).
    std::sort(seen.begin(), seen.end());
    // The String weight and the missing one weigh 1.0; an Integer 3 weighs 3.0.
    EXPECT_EQ(seen, (std::vector<std::pair<NodeId, double>>{{1, 1.0}, {2, 0.5}, {2, 1.0}}));
    // The list is not cleared, so the two incoming neighbours add to the three outgoing ones,
    // giving the 5 checked below.
    g.for_each_in_neighbor(1, [&](NodeId n, EdgeId, double w) { seen.emplace_back(n, w); });
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), std::pair<NodeId, double>{0, 3.0}) != seen.end());
    bool called = false;
    g.for_each_out_neighbor(3, [&](NodeId, EdgeId, double) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(g.node_ids(), (std::vector<NodeId>{0, 1, 2}));
    EXPECT_EQ(g.index_of(2), std::optional<std::uint32_t>(2));
    // Node 3 exists in the store but was not projected, so it has no position.
    EXPECT_EQ(g.index_of(3), std::nullopt);

    // With no labels and no types named, the projection takes the whole store: 4 nodes and 5
    // relationships, the numbers in the size formulas below.
    NativeProjection plain;
    auto unweighted = build_materialized_graph(*tx, plain);
    ASSERT_TRUE(unweighted);
    EXPECT_TRUE((*unweighted)->is_unweighted());
    EXPECT_EQ((*unweighted)->size_in_bytes(), 32u * 4 + 24u * 5 + 8);
    // Naming a weight property makes the graph weighted even if no relationship has that property.
    // This costs 16 bytes more per relationship: 336 bytes in total against 256.
    plain.weight_property = "absent";
    auto weighted = build_materialized_graph(*tx, plain);
    ASSERT_TRUE(weighted);
    EXPECT_FALSE((*weighted)->is_unweighted());
    EXPECT_EQ((*weighted)->size_in_bytes(), 32u * 4 + 40u * 5 + 8);
}

TEST_F(CatalogGraph, OrientationsMatchTheLiveProjection) {
    run("CREATE (a), (b), (c), (a)-[:R]->(b), (b)-[:R]->(b), (c)-[:S]->(a)");
    NativeProjection p;
    p.types = {{"R", Orientation::Undirected}, {"S", Orientation::Reverse}};
    auto built = build_materialized_graph(*tx, p);
    ASSERT_TRUE(built);
    const MaterializedGraph& g = **built;
    // One type that is not undirected is enough to make the whole graph count as directed.
    EXPECT_FALSE(g.is_undirected());  // S is not undirected
    // Counts relationships, not adjacency entries: the undirected a-b stands in two outgoing
    // lists, so those lists hold 4 entries for 3 relationships.
    EXPECT_EQ(g.relationship_count(), 3u);
    // a: R out to b, S reversed out to c; b: R back to a, the self-loop once; c: nothing out.
    EXPECT_EQ(neighbours(g, true), (std::map<NodeId, std::vector<NodeId>>{{0, {1, 2}}, {1, {0, 1}}, {2, {}}}));
    // The reversed S runs from a to c, so c has a as its incoming neighbour and a keeps only b.
    EXPECT_EQ(neighbours(g, false), (std::map<NodeId, std::vector<NodeId>>{{0, {1}}, {1, {0, 1}}, {2, {0}}}));
}

// A run on a catalog copy watches the query deadline like a live run and says so in the gds wrapper.
TEST_F(CatalogGraph, PassedDeadlineCancelsACatalogRun) {
    run("CREATE (a)-[:R]->(b)");
    // The projection runs before a deadline is set, so only the algorithm calls below are subject
    // to one.
    EXPECT_EQ(run("CALL gds.graph.project('g', '*', '*') YIELD nodeCount RETURN nodeCount"), "[2]");
    // The first call names the stored graph, the second passes a configuration map instead; both
    // must report the same error.
    for (const char* call : {"CALL gds.degree.stream('g') YIELD nodeId RETURN nodeId",
                             "CALL gds.degree.stream({}) YIELD nodeId RETURN nodeId"}) {
        // A deadline already one second in the past cancels the run without depending on how fast
        // the machine is.
        install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
        const std::string answer = run(call);
        // Cleared before the check, so that the passed deadline does not stay installed for later
        // queries.
        clear_query_deadline();
        EXPECT_EQ(answer, "error: runtime error: gds.degree.stream: algorithm cancelled: timeout") << call;
    }
}

TEST(MaterializedRows, BuildFromRows) {
    struct Case {
        std::vector<NodeId> nodes;
        std::vector<RelationshipRow> rows;
        std::vector<NodeId> ids;
        // Holds one entry more than there are nodes, so even the empty graph has {0}.
        std::vector<std::uint32_t> out_offsets;
        // False as soon as one row carries a weight: in the third case the first row has none and
        // the second has 3.0.
        bool unweighted;
        // Empty when the build must succeed; otherwise the exact message, and the expected arrays
        // above are not looked at.
        std::string error;
    };
    // In the first case the nodes 42, 7, 7, 19 are sorted and the duplicate is dropped, giving
    // positions 0, 1, 2 for 7, 19, 42. Node 7 has no outgoing row and the other two have one each,
    // hence the offsets 0, 0, 1, 2.
    const std::vector<Case> cases = {
        {{42, 7, 7, 19}, {{42, 7, {}}, {19, 42, {}}}, {7, 19, 42}, {0, 0, 1, 2}, true, ""},
        {{}, {}, {}, {0}, true, ""},
        {{1, 2}, {{1, 2, {}}, {2, 1, 3.0}}, {1, 2}, {0, 1, 2}, false, ""},
        {{5}, {{5, 9, {}}}, {}, {}, true, "relationship (5)->(9) references a node outside the node query"},
    };
    for (const Case& c : cases) {
        auto g = build_materialized_graph_from_rows(c.nodes, c.rows);
        if (!c.error.empty()) {
            ASSERT_FALSE(g);
            EXPECT_EQ(g.error(), c.error);
            continue;
        }
        ASSERT_TRUE(g) << g.error();
        EXPECT_TRUE(std::ranges::equal((*g)->stored_node_ids(), c.ids));
        EXPECT_EQ((*g)->outgoing().offsets, c.out_offsets);
        EXPECT_EQ((*g)->is_unweighted(), c.unweighted);
    }
}

TEST(MaterializedRows, CountingSortKeepsRecordOrderWithinANode) {
    // Each record is a relationship id, source, target and weight; the ids rise in record order,
    // which makes the order kept within a node visible.
    const std::vector<RelationshipRecord> records = {{10, 1, 0, 1.0}, {11, 0, 2, 2.0}, {12, 1, 2, 3.0}, {13, 0, 0, 4.0}};
    auto out = build_csr_adjacency(records, 3, false, true);
    ASSERT_TRUE(out);
    // Nodes 0 and 1 have two outgoing records each and node 2 has none, so its range 4 to 4 is
    // empty.
    EXPECT_EQ(out->offsets, (std::vector<std::uint32_t>{0, 2, 4, 4}));
    // Node 0 lists 2 before 0 because record 11 comes before record 13: entries are grouped by
    // node but not sorted by neighbour. The ids and weights below follow the same order.
    EXPECT_EQ(out->neighbors, (std::vector<std::uint32_t>{2, 0, 0, 2}));
    EXPECT_EQ(out->relationship_ids, (std::vector<std::uint64_t>{11, 13, 10, 12}));
    EXPECT_EQ(*out->weights, (std::vector<double>{2.0, 4.0, 1.0, 3.0}));
    // The third argument groups by target instead of source, and the last one says whether weights
    // are stored. Node 0 is now reached by records 10 and 13, from nodes 1 and 0.
    auto in = build_csr_adjacency(records, 3, true, false);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->offsets, (std::vector<std::uint32_t>{0, 2, 2, 4}));
    EXPECT_EQ(in->neighbors, (std::vector<std::uint32_t>{1, 0, 0, 1}));
    EXPECT_FALSE(in->weights);
    // With only two nodes allowed, target 2 is out of range and the build fails, although every
    // source is valid.
    EXPECT_FALSE(build_csr_adjacency(records, 2, false, false));
}

TEST(MaterializedRows, PropertyColumns) {
    auto g = build_materialized_graph_from_rows({3, 4}, {});
    ASSERT_TRUE(g);
    (*g)->put_property_column("p", {Value::integer(5)});
    // Columns are addressed by position in the graph, not by store id: position 0 is node 3.
    EXPECT_EQ((*g)->node_property(0, "p"), std::optional<PropertyValue>(PropertyValue(std::int64_t{5})));
    EXPECT_EQ((*g)->node_property(1, "p"), std::nullopt);  // beyond the column
    EXPECT_EQ((*g)->node_property(0, "q"), std::nullopt);
    const std::vector<std::string> names = {"p", "p", "q"};
    // The result counts columns actually removed: the repeated "p" counts once and the unknown "q"
    // not at all.
    EXPECT_EQ((*g)->remove_property_columns(names), 1u);
}

TEST(GraphCatalogStore, EntriesPerDatabaseSortedAndShared) {
    // The store is reached through free functions and keyed by database number, so the two numbers
    // keep their entries apart.
    const std::uint64_t db = 1'000'001, other = 1'000'002;
    auto make = [](std::string name, std::uint64_t nodes) {
        GraphCatalogEntry e;
        e.name = std::move(name);
        // Set independently of the graph, which has a single node in every entry; a different
        // number therefore tells a replaced entry from the old one.
        e.node_count = nodes;
        e.graph = *build_materialized_graph_from_rows({1}, {});
        return e;
    };
    for (const char* name : {"g2", "g", "G"}) catalog_put(db, make(name, 1));
    catalog_put(db, make("g", 7));  // replaces
    catalog_put(other, make("x", 1));
    std::vector<std::string> names;
    for (const auto& e : catalog_list(db)) names.push_back(e.name);
    // Names sort by character code, so the capital G comes first, and the replaced "g" is listed
    // once.
    EXPECT_EQ(names, (std::vector<std::string>{"G", "g", "g2"}));
    EXPECT_EQ(catalog_get(db, "g")->node_count, 7u);
    EXPECT_FALSE(catalog_get(other, "g"));
    auto copy = catalog_get(db, "g2");
    ASSERT_TRUE(catalog_remove(db, "g2"));
    // Removing a name that is no longer there reports false.
    EXPECT_FALSE(catalog_remove(db, "g2"));
    EXPECT_EQ(copy->graph->node_count(), 1u);  // the copy keeps its graph alive
    catalog_release_database(db);
    EXPECT_TRUE(catalog_list(db).empty());
    EXPECT_EQ(catalog_list(other).size(), 1u);
    // Entries outlive the test body unless released, so the second database is emptied as well.
    catalog_release_database(other);

    GraphCatalogEntry entry;
    entry.node_labels = {"A"};
    entry.relationship_types = {"R", "S"};
    entry.relationship_weight_property = "w";
    Value::Map config;
    // The key is present with a Null value, which counts as given: the entry's labels must not
    // overwrite it, while the two absent keys are filled in from the entry.
    config.insert("nodeLabels", Value());
    apply_catalog_projection_to_config(entry, config);
    EXPECT_TRUE(config.find("nodeLabels")->is_null());
    EXPECT_EQ(config.find("relationshipTypes")->as_list().size(), 2u);
    EXPECT_EQ(config.find("relationshipWeightProperty")->as_string(), "w");
}

TEST(GdsNames, MappingTable) {
    struct Case {
        const char* gds;
        const char* id;
    };
    const Case cases[] = {
        {"wcc", "wcc"},       {"kcore", "kCore"},          {"hashgnn", "hashGnn"},
        {"closeness.harmonic", "harmonicCloseness"},       {"dag.longestPath", "longestPath"},
        {"shortestPath.astar", "aStar"},                   {"allShortestPaths.delta", "deltaStepping"},
        {"influenceMaximization.celf", "celf"},            {"dag.topologicalSort", "topologicalSort"},
    };
    // The gds name and the registry id can differ in case or entirely, so the lookup result is
    // checked against the table instead of being derived from the name.
    for (const Case& c : cases) {
        const GdsAlgorithmMapping* m = find_gds_mapping(c.gds);
        ASSERT_NE(m, nullptr) << c.gds;
        EXPECT_EQ(m->registry_id, c.id);
    }
    // Pins the size of the table, so adding or removing a mapping means changing this number too.
    EXPECT_EQ(gds_algorithm_mappings().size(), 32u);
    // Lookup is exact: registry spellings such as kCore, names in another case and the empty name
    // all find nothing.
    for (const char* unmapped : {"kCore", "hashGnn", "modularity", "knnProperty", "graphSage", "PageRank", ""})
        EXPECT_EQ(find_gds_mapping(unmapped), nullptr) << unmapped;
    EXPECT_EQ(parse_gds_mode("mutate"), GdsMode::Mutate);
    // Modes are matched by case as well, so a capital letter gives no mode.
    EXPECT_EQ(parse_gds_mode("Stream"), std::nullopt);
}

TEST(GdsNames, ColumnsOfEachProcedure) {
    using Names = std::vector<std::string>;
    // These three follow the result columns of the algorithm stream procedures; the mutate,
    // estimate and graph procedures list their columns in full below.
    const Names tail = {"configuration", "preProcessingMillis", "postProcessingMillis"};
    // Takes its list by value, so the append changes a copy and the shared tail can be reused for
    // each case.
    const auto with_tail = [&](Names n) {
        n.insert(n.end(), tail.begin(), tail.end());
        return n;
    };
    // Order matters in these lists, since they are compared as vectors. std::nullopt stands for a
    // name that is not a procedure at all, which is different from a procedure without columns.
    const std::vector<std::pair<const char*, std::optional<Names>>> cases = {
        {"gds.wcc.stream", with_tail({"nodeId", "componentId"})},
        {"gds.kcore.stream", with_tail({"nodeId", "coreValue"})},
        {"gds.hits.stream", with_tail({"nodeId", "values"})},
        {"gds.triangleCount.stream", with_tail({"nodeId", "triangleCount"})},
        {"gds.nodeSimilarity.stream", with_tail({"node1", "node2", "similarity"})},
        {"gds.shortestPath.dijkstra.stream",
         with_tail({"sourceNode", "targetNode", "totalCost", "nodeIds", "edgeIds", "costs", "index", "path"})},
        {"gds.influenceMaximization.celf.stream", with_tail({"nodeId", "spread"})},
        {"gds.degree.mutate", Names{"nodePropertiesWritten", "mutateMillis", "nodeCount", "preProcessingMillis",
                                     "postProcessingMillis", "computeMillis", "configuration"}},
        {"gds.graph.exists", Names{"graphName", "exists"}},
        {"gds.graph.nodeProperty.stream", Names{"nodeId", "propertyValue", "nodeLabels"}},
        {"gds.x.estimate", Names{"requiredMemory", "treeView", "mapView", "bytesMin", "bytesMax", "nodeCount",
                                  "relationshipCount", "heapPercentageMin", "heapPercentageMax"}},
        {"gds.kCore.stream", std::nullopt},
        {"gds.pageRank.Stream", std::nullopt},
        {"gds.knn.write", std::nullopt},  // knn has no write mode
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(gds_procedure_columns(name), expected) << name;
}

}  // namespace
}  // namespace pelmanor
