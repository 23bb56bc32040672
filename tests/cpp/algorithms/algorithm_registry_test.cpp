// The algorithm registry: parsing of procedure names, the 45 descriptors against the catalogue (ids in
// registration order, result kinds, write modes, column lists, parameters), per-thread registries, and
// the columns the planner learns for each procedure.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/runtime/registry.h"
#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using Names = std::vector<std::string>;

// Copies the views into owned strings, so that declared columns can be compared directly with the
// expected lists.
Names names(std::span<const std::string_view> columns) { return Names(columns.begin(), columns.end()); }

// The kind is kept as text because it serves as the key into both kKinds and kKindColumns. The
// write flag decides whether write entries and write columns must exist.
struct CatalogueRow {
    std::string_view id;
    std::string_view kind;
    bool write;
};

// Written from the catalogue, in its order.
const CatalogueRow kExpected[] = {
    {"degree", "NodeScores", true},
    {"pageRank", "NodeScores", true},
    {"articleRank", "NodeScores", true},
    {"eigenvector", "NodeScores", true},
    {"hits", "TwoNodeScores", true},
    {"closeness", "NodeScores", true},
    {"harmonicCloseness", "NodeScores", true},
    {"betweenness", "NodeScores", true},
    {"celf", "NodeScores", true},
    {"wcc", "CommunityAssignment", true},
    {"triangleCount", "TwoNodeScores", true},
    {"scc", "CommunityAssignment", true},
    {"labelPropagation", "CommunityAssignment", true},
    {"kCore", "CommunityAssignment", true},
    {"louvain", "CommunityAssignment", true},
    {"leiden", "CommunityAssignment", true},
    {"modularity", "ScalarSummary", false},
    {"conductance", "ScalarSummary", false},
    {"bfs", "PathRecord", false},
    {"dfs", "PathRecord", false},
    {"dijkstra", "PathRecord", false},
    {"aStar", "PathRecord", false},
    {"randomWalk", "PathRecord", false},
    {"bellmanFord", "PathRecord", false},
    {"yens", "PathRecord", false},
    {"allShortestPaths", "PathRecord", false},
    {"deltaStepping", "PathRecord", false},
    {"spanningTree", "TreeEdges", false},
    {"steinerTree", "TreeEdges", false},
    {"topologicalSort", "NodeScores", true},
    {"longestPath", "NodeScores", true},
    {"nodeSimilarity", "NodePairs", false},
    {"cosineSimilarity", "NodePairs", false},
    {"knn", "NodePairs", false},
    {"knnProperty", "NodePairs", false},
    {"commonNeighbors", "NodePairs", false},
    {"totalNeighbors", "NodePairs", false},
    {"preferentialAttachment", "NodePairs", false},
    {"adamicAdar", "NodePairs", false},
    {"resourceAllocation", "NodePairs", false},
    {"sameCommunity", "NodePairs", false},
    {"fastRP", "NodeEmbeddings", true},
    {"hashGnn", "NodeEmbeddings", true},
    {"node2vec", "NodeEmbeddings", true},
    {"graphSage", "NodeEmbeddings", true},
};

// Translates the kind names of the catalogue rows into the enum. It is read with at(), so a
// misspelt kind in a row throws and fails the test where operator[] would not even compile on a
// const map.
const std::map<std::string_view, ResultKind> kKinds = {
    {"NodeScores", ResultKind::NodeScores},         {"CommunityAssignment", ResultKind::CommunityAssignment},
    {"TwoNodeScores", ResultKind::TwoNodeScores},   {"NodeEmbeddings", ResultKind::NodeEmbeddings},
    {"PathRecord", ResultKind::PathRecord},         {"NodePairs", ResultKind::NodePairs},
    {"TreeEdges", ResultKind::TreeEdges},           {"ScalarSummary", ResultKind::ScalarSummary},
};

// The declared columns of a kind, as the catalogue lists them.
struct KindColumns {
    // There is no list for write mode, because the descriptor test derives it from the stats
    // columns.
    Names stream, stats;
};
// TwoNodeScores and ScalarSummary have no entry here. Their algorithms, namely hits,
// triangleCount, modularity and conductance, each have their own columns in kSpecialColumns. A new
// algorithm of either kind needs an entry there too, or the lookup by kind throws.
const std::map<std::string_view, KindColumns> kKindColumns = {
    {"NodeScores", {{"nodeId", "score"}, {"nodeCount", "min", "max", "mean", "computeMillis"}}},
    {"CommunityAssignment",
     {{"nodeId", "communityId"},
      {"nodeCount", "communityCount", "largestCommunitySize", "smallestCommunitySize", "computeMillis"}}},
    {"NodeEmbeddings", {{"nodeId", "embedding"}, {"nodeCount", "dimension", "computeMillis"}}},
    {"PathRecord",
     {{"sourceNodeId", "targetNodeId", "totalCost", "nodeIds", "edgeIds", "costs"}, {"pathCount", "computeMillis"}}},
    {"NodePairs", {{"sourceNodeId", "targetNodeId", "score"}, {"pairCount", "meanSimilarity", "computeMillis"}}},
    {"TreeEdges", {{"nodeIds", "relationshipIds"}, {"nodeCount", "edgeCount", "computeMillis"}}},
};
// Keyed by algorithm id and consulted before kKindColumns. The two summaries have an empty stream
// list, since they yield no row per node.
const std::map<std::string_view, KindColumns> kSpecialColumns = {
    {"hits", {{"nodeId", "auth", "hub"}, {"nodeCount", "fieldCount", "computeMillis"}}},
    {"triangleCount",
     {{"nodeId", "triangleCount", "localClusteringCoefficient"}, {"nodeCount", "fieldCount", "computeMillis"}}},
    {"modularity", {{}, {"modularity", "communityCount", "computeMillis"}}},
    {"conductance",
     {{}, {"communityCount", "minConductance", "maxConductance", "meanConductance", "computeMillis"}}},
};

TEST(AlgorithmRegistry, TheDescriptorsFollowTheCatalogue) {
    ensure_algorithms_registered();
    // Equal counts, together with a successful lookup of each distinct id below, show that the
    // registry holds exactly the catalogue's algorithms and nothing besides. The check is fatal
    // because the remaining comparisons mean little if the sizes differ.
    ASSERT_EQ(registered_algorithm_count(), std::size(kExpected));
    EXPECT_EQ(std::size(kExpected), 45u);
    std::size_t writes = 0;
    for (const CatalogueRow& row : kExpected) {
        auto d = lookup_algorithm(row.id);
        ASSERT_TRUE(d) << row.id;
        EXPECT_EQ(d->name, row.id);
        EXPECT_EQ(d->result_kind, kKinds.at(row.kind)) << row.id;
        // A missing write entry is how a descriptor says that it has no write mode, so the pointer
        // must be null exactly for the rows marked false.
        EXPECT_EQ(d->entries.live_write != nullptr, row.write) << row.id;
        // Every algorithm with write mode can also write from a materialized graph.
        EXPECT_EQ(d->entries.graph_write != nullptr, row.write) << row.id;
        EXPECT_TRUE(d->entries.live_stream && d->entries.live_stats && d->entries.graph_stream &&
                    d->entries.graph_stats)
            << row.id;
        const KindColumns& expected =
            kSpecialColumns.contains(row.id) ? kSpecialColumns.at(row.id) : kKindColumns.at(row.kind);
        EXPECT_EQ(names(d->stream_columns), expected.stream) << row.id;
        EXPECT_EQ(names(d->stats_columns), expected.stats) << row.id;
        // Stays empty for an algorithm without write mode. Otherwise it is the stats list followed
        // by three write columns: fastRP gets nodeCount, dimension, computeMillis, writeMillis,
        // nodePropertiesWritten, propertiesWritten.
        Names write;
        if (row.write) {
            write = expected.stats;
            for (const char* c : {"writeMillis", "nodePropertiesWritten", "propertiesWritten"}) write.push_back(c);
        }
        EXPECT_EQ(names(d->write_columns), write) << row.id;
        writes += row.write;
        for (const AlgorithmParameter& p : d->parameters) {
            // The flag and the wording of the description must agree in both directions. A
            // required parameter must also have a null default, but a null default does not make a
            // parameter required.
            EXPECT_EQ(p.required, p.description.starts_with("Required.")) << row.id << "." << p.name;
            if (p.required) {
                EXPECT_TRUE(p.default_value.is_null()) << row.id << "." << p.name;
            }
        }
    }
    // A separate total catches a write flag changed by mistake in both the table and the
    // descriptor. It is made up of 16 centrality and community algorithms, topologicalSort,
    // longestPath and the four embeddings.
    EXPECT_EQ(writes, 22u);
}

TEST(AlgorithmRegistry, DocumentedParameters) {
    ensure_algorithms_registered();
    auto count = [](std::string_view id) { return lookup_algorithm(id)->parameters.size(); };
    EXPECT_EQ(count("degree"), 0u);
    EXPECT_EQ(count("wcc"), 0u);
    EXPECT_EQ(count("node2vec"), 11u);
    auto page_rank = lookup_algorithm("pageRank");
    // Fatal, because the lines that follow index into the list up to position 2.
    ASSERT_EQ(page_rank->parameters.size(), 3u);
    EXPECT_EQ(page_rank->parameters[0].name, "dampingFactor");
    // Exact comparison of floating-point numbers works here because the default must be the same
    // literal, with no arithmetic in between.
    EXPECT_EQ(page_rank->parameters[0].default_value.as_float(), 0.85);
    EXPECT_EQ(page_rank->parameters[2].default_value.as_float(), 1e-7);
    EXPECT_TRUE(page_rank->parameters[2].tuning);
    auto fast_rp = lookup_algorithm("fastRP");
    EXPECT_EQ(fast_rp->parameters[1].param_type, ParameterType::String);
    EXPECT_EQ(fast_rp->parameters[1].default_value.as_string(), "0,1,1");
    EXPECT_EQ(lookup_algorithm("steinerTree")->parameters[1].param_type, ParameterType::IntegerList);
    EXPECT_EQ(lookup_algorithm("knnProperty")->parameters[0].param_type, ParameterType::StringList);
    EXPECT_EQ(lookup_algorithm("graphSage")->parameters[3].param_type, ParameterType::StringList);
    EXPECT_TRUE(lookup_algorithm("closeness")->parameters[1].default_value.is_null());
    EXPECT_EQ(lookup_algorithm("degree")->display_name, "Degree Centrality");
    EXPECT_EQ(lookup_algorithm("degree")->description, "Count of incident edges per node in the projection's orientation.");
}

TEST(AlgorithmRegistry, ProcedureNames) {
    struct Case {
        std::string_view name;
        // An empty optional means that the parser must refuse the name.
        std::optional<std::pair<std::string_view, RunMode>> parsed;
    };
    // The mode is what follows the last dot and the algorithm is what lies between it and the
    // prefix, so a.b.stats splits into a.b and stats. Parsing does not consult the registry, which
    // is why a.b and even an empty algorithm name are accepted. Prefix and mode must match
    // exactly, including case, and a trailing space spoils the mode.
    const Case cases[] = {
        {"pelmanor.pageRank.stream", {{"pageRank", RunMode::Stream}}},
        {"pelmanor.degree.stats", {{"degree", RunMode::Stats}}},
        {"pelmanor.degree.write", {{"degree", RunMode::Write}}},
        {"pelmanor.a.b.stats", {{"a.b", RunMode::Stats}}},
        {"pelmanor..stream", {{"", RunMode::Stream}}},
        {"pelmanor.pageRank.Stream", std::nullopt},
        {"pelmanor.pageRank.mutate", std::nullopt},
        {"pelmanor.pageRank", std::nullopt},
        {"pelmanor.", std::nullopt},
        {"pelmanor", std::nullopt},
        {"Pelmanor.degree.stream", std::nullopt},
        {"gds.degree.stream", std::nullopt},
        {"pelmanor.degree.stream ", std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_algorithm_procedure_name(c.name);
        // Both sides must agree on presence before either is read. After this check, an empty
        // parsed result means the expected one is empty as well and there is nothing more to
        // compare.
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->algorithm, c.parsed->first) << c.name;
        EXPECT_EQ(parsed->mode, c.parsed->second) << c.name;
    }
}

TEST(AlgorithmRegistry, LookupIsExact) {
    ensure_algorithms_registered();
    for (std::string_view id : {"kCore", "hashGnn", "aStar", "yens", "pageRank"}) EXPECT_TRUE(lookup_algorithm(id)) << id;
    // The empty name and a.b get through the name parser, so this exact lookup is what turns them
    // away. Differences in case or a trailing space are not forgiven either.
    for (std::string_view id : {"kcore", "pagerank", "PageRank", "", "a.b", "degree "})
        EXPECT_FALSE(lookup_algorithm(id)) << id;
}

TEST(AlgorithmRegistry, EachThreadBuildsItsOwnRegistry) {
    ensure_algorithms_registered();
    const void* mine = lookup_algorithm("degree").get();
    // The starting values are the opposite of what the assertions expect, so a thread that failed
    // to store its counts could not pass unnoticed.
    std::size_t other_before = 1;
    std::size_t other_after = 0;
    const void* theirs = nullptr;
    std::thread t([&] {
        // Taken before this thread registers anything. A count of 0 here shows that the
        // registration done by the main thread is not visible to it.
        other_before = registered_algorithm_count();
        ensure_algorithms_registered();
        other_after = registered_algorithm_count();
        theirs = lookup_algorithm("degree").get();
    });
    // Joining makes the values written by the thread safe to read. The address in theirs is
    // compared but never dereferenced, since that thread's registry may be gone by now.
    t.join();
    EXPECT_EQ(other_before, 0u);
    EXPECT_EQ(other_after, 45u);
    EXPECT_NE(mine, theirs);
}

TEST(AlgorithmRegistry, ReinsertingReplaces) {
    ensure_algorithms_registered();
    // Registers the whole set a second time on purpose. Insertion is keyed by name, so the count
    // stays at 45.
    register_all_algorithms();
    EXPECT_EQ(registered_algorithm_count(), 45u);
    // Carries a name and a display name and nothing else, which is enough to show that the whole
    // descriptor stored under that name is exchanged.
    AlgorithmDescriptor replacement;
    replacement.name = "degree";
    replacement.display_name = "Replaced";
    registry_insert(std::move(replacement));
    EXPECT_EQ(lookup_algorithm("degree")->display_name, "Replaced");
    EXPECT_EQ(registered_algorithm_count(), 45u);
    // Puts the real descriptor back. The tests run one after another on the same thread and share
    // its registry, and WriteAnswersAndUnhandledNames later runs degree, which needs its entries.
    register_all_algorithms();
    EXPECT_EQ(lookup_algorithm("degree")->display_name, "Degree Centrality");
}

TEST(AlgorithmRegistry, ColumnsThePlannerLearns) {
    // Keeps two answers apart: no value for a procedure that is not known or has no such mode, and
    // an empty list for one that is known but yields no columns.
    auto cols = [](std::string_view name) -> std::optional<Names> {
        auto c = algorithm_procedure_columns(name);
        if (!c) return std::nullopt;
        return names(*c);
    };
    EXPECT_EQ(cols("pelmanor.degree.stream"), (Names{"nodeId", "score"}));
    // The planner sees stats columns in alphabetical order and not as declared, where nodeCount
    // comes first. In write mode the algorithm's own columns are sorted, then computeMillis and
    // the three write columns follow in a fixed order.
    EXPECT_EQ(cols("pelmanor.degree.stats"), (Names{"computeMillis", "max", "mean", "min", "nodeCount"}));
    EXPECT_EQ(cols("pelmanor.pageRank.write"), (Names{"max", "mean", "min", "nodeCount", "computeMillis",
                                                      "writeMillis", "nodePropertiesWritten", "propertiesWritten"}));
    EXPECT_EQ(cols("pelmanor.fastRP.stats"), (Names{"computeMillis", "dimension", "nodeCount"}));
    EXPECT_EQ(cols("pelmanor.graphSage.write"), (Names{"dimension", "nodeCount", "computeMillis", "writeMillis",
                                                       "nodePropertiesWritten", "propertiesWritten"}));
    EXPECT_EQ(cols("pelmanor.dijkstra.stream"),
              (Names{"sourceNodeId", "targetNodeId", "totalCost", "nodeIds", "edgeIds", "costs"}));
    EXPECT_EQ(cols("pelmanor.dijkstra.stats"), (Names{"computeMillis", "pathCount"}));
    EXPECT_FALSE(cols("pelmanor.dijkstra.write"));
    // The planner's columns for a tree stream differ from the descriptor's, which declares nodeIds
    // and relationshipIds.
    EXPECT_EQ(cols("pelmanor.spanningTree.stream"), (Names{"kind", "id"}));
    EXPECT_EQ(cols("pelmanor.steinerTree.stats"), (Names{"computeMillis", "edgeCount", "nodeCount"}));
    // Known to the planner with no columns, which is different from the missing answer for
    // conductance.write below.
    EXPECT_EQ(cols("pelmanor.modularity.stream"), Names{});
    EXPECT_EQ(cols("pelmanor.modularity.stats"), (Names{"communityCount", "computeMillis", "modularity"}));
    EXPECT_EQ(cols("pelmanor.conductance.stats"), (Names{"communityCount", "computeMillis", "maxConductance",
                                                         "meanConductance", "minConductance"}));
    EXPECT_FALSE(cols("pelmanor.conductance.write"));
    // Adds modularity and ranLevels to the columns of its kind, sorted in among the others. The
    // leiden case further down has the same kind without these additions.
    EXPECT_EQ(cols("pelmanor.louvain.stats"),
              (Names{"communityCount", "computeMillis", "largestCommunitySize", "modularity", "nodeCount",
                     "ranLevels", "smallestCommunitySize"}));
    EXPECT_EQ(cols("pelmanor.louvain.write"),
              (Names{"communityCount", "largestCommunitySize", "modularity", "nodeCount", "ranLevels",
                     "smallestCommunitySize", "computeMillis", "writeMillis", "nodePropertiesWritten",
                     "propertiesWritten"}));
    EXPECT_EQ(cols("pelmanor.leiden.stats"), (Names{"communityCount", "computeMillis", "largestCommunitySize",
                                                    "nodeCount", "smallestCommunitySize"}));
    EXPECT_FALSE(cols("pelmanor.knn.write"));
    EXPECT_FALSE(cols("pelmanor.pagerank.stream"));
    EXPECT_FALSE(cols("pelmanor.degree"));
    EXPECT_FALSE(cols("gds.degree.stream"));
}

TEST(AlgorithmRegistry, WriteAnswersAndUnhandledNames) {
    ensure_algorithms_registered();
    Graph graph;
    // Runs with no configuration and no requested columns, and reduces the three possible outcomes
    // to a string. An unhandled name is an outcome of its own and not an error.
    auto run = [&](std::string_view name) -> std::string {
        auto outcome = run_registered_algorithm(name, nullptr, graph, std::nullopt);
        if (std::holds_alternative<AlgorithmNotHandled>(outcome)) return "not handled";
        if (auto* e = std::get_if<AlgoError>(&outcome)) return e->to_string();
        return "rows";
    };
    EXPECT_EQ(run("pelmanor.hashGnn.write"), "invalid algorithm config: writeProperty is required for .write mode");
    // The missing writeProperty would apply here as well, since the configuration is null. The
    // unsupported mode is reported first, so the user is not asked for a setting that could not
    // help.
    EXPECT_EQ(run("pelmanor.modularity.write"), "algorithm `modularity` does not support .write mode");
    // An empty graph still counts as a successful run.
    EXPECT_EQ(run("pelmanor.louvain.stats"), "rows");
    EXPECT_EQ(run("pelmanor.fastRP.write"), "invalid algorithm config: writeProperty is required for .write mode");
    EXPECT_EQ(run("pelmanor.bfs.write"), "algorithm `bfs` does not support .write mode");
    EXPECT_EQ(run("pelmanor.conductance.write"), "algorithm `conductance` does not support .write mode");
    EXPECT_EQ(run("pelmanor.degree.stream"), "rows");
    EXPECT_EQ(run("pelmanor.wcc.stream"), "rows");
    EXPECT_EQ(run("pelmanor.pagerank.stream"), "not handled");
    // This name parses, with an empty algorithm, but finds no descriptor. It ends the same way as
    // the next two, which the parser refuses.
    EXPECT_EQ(run("pelmanor..stream"), "not handled");
    EXPECT_EQ(run("pelmanor.degree.mutate"), "not handled");
    EXPECT_EQ(run("apoc.degree.stream"), "not handled");
}

}  // namespace
}  // namespace pelmanor
