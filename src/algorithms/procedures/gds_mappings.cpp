/*
 * Ties gds procedure names to native algorithms and works out the columns each procedure returns.
 * gds_procedure_columns joins the parts: it tries the catalog names, then the estimate suffix,
 * then splits the name into algorithm and mode, takes the native columns from the registry and
 * renames, filters and extends them. The tables are compile-time constants, so pointers and spans
 * into them stay valid for the whole run. The column lists of the catalog procedures repeat the
 * record keys their handlers use, so the two have to change together.
 */
#include "algorithms/procedures/gds_mappings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "algorithms/runtime/registry.h"

namespace pelmanor {

namespace {

using R = GdsColumnRename;
using namespace std::string_view_literals;

// Each pair is the native column followed by its gds name, so the order inside the braces matters:
// communityId of wcc and scc comes out as componentId.
constexpr std::array kComponent{R{"communityId", "componentId"}};
constexpr std::array kPairs{R{"sourceNodeId", "node1"}, R{"targetNodeId", "node2"}, R{"score", "similarity"}};
constexpr std::array kSource{R{"sourceNodeId", "sourceNode"}};
constexpr std::array kCore{R{"communityId", "coreValue"}};
constexpr std::array kEnds{R{"sourceNodeId", "sourceNode"}, R{"targetNodeId", "targetNode"}};
// Renames are looked up once and not chained: score becomes totalCost here, and the totalCost
// rename in the next table belongs to another algorithm.
constexpr std::array kLongestPath{R{"nodeId", "targetNode"}, R{"score", "totalCost"}};
constexpr std::array kDistance{R{"totalCost", "distance"}};
constexpr std::array kTopological{R{"score", "maxDistanceFromSource"}};
constexpr std::array kSpread{R{"score", "spread"}};

// This and the following lists name gds columns to append after the native ones.
// gds_procedure_columns leaves out a name that is already there.
constexpr std::array kPath{"path"sv};
constexpr std::array kValues{"values"sv};
constexpr std::array kIntermediate{"intermediateCommunityIds"sv};
constexpr std::array kBellmanFord{"index"sv, "route"sv, "isNegativeCycle"sv};
constexpr std::array kLongestPathAdded{"index"sv, "sourceNode"sv, "nodeIds"sv, "costs"sv, "path"sv};
constexpr std::array kIndexPath{"index"sv, "path"sv};

constexpr std::span<const R> kNoRenames{};
constexpr std::span<const std::string_view> kNoAdded{};

// A row holds the gds name without "gds." and without the mode, the registry id, the renames and
// the added columns. The two names can differ in case (hashgnn, hashGnn) or entirely
// (closeness.harmonic, harmonicCloseness), so neither can be derived from the other. Gds names
// must be unique, as the search stops at the first match.
constexpr std::array kMappings{
    GdsAlgorithmMapping{"wcc", "wcc", kComponent, kNoAdded},
    GdsAlgorithmMapping{"scc", "scc", kComponent, kNoAdded},
    GdsAlgorithmMapping{"knn", "knn", kPairs, kNoAdded},
    GdsAlgorithmMapping{"bfs", "bfs", kSource, kPath},
    GdsAlgorithmMapping{"dfs", "dfs", kSource, kPath},
    GdsAlgorithmMapping{"hits", "hits", kNoRenames, kValues},
    GdsAlgorithmMapping{"kcore", "kCore", kCore, kNoAdded},
    GdsAlgorithmMapping{"degree", "degree", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"fastRP", "fastRP", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"leiden", "leiden", kNoRenames, kIntermediate},
    GdsAlgorithmMapping{"louvain", "louvain", kNoRenames, kIntermediate},
    GdsAlgorithmMapping{"hashgnn", "hashGnn", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"pageRank", "pageRank", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"node2vec", "node2vec", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"closeness", "closeness", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"randomWalk", "randomWalk", kNoRenames, kPath},
    GdsAlgorithmMapping{"betweenness", "betweenness", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"articleRank", "articleRank", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"eigenvector", "eigenvector", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"bellmanFord", "bellmanFord", kEnds, kBellmanFord},
    GdsAlgorithmMapping{"triangleCount", "triangleCount", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"nodeSimilarity", "nodeSimilarity", kPairs, kNoAdded},
    GdsAlgorithmMapping{"dag.longestPath", "longestPath", kLongestPath, kLongestPathAdded},
    GdsAlgorithmMapping{"allShortestPaths", "allShortestPaths", kDistance, kNoAdded},
    GdsAlgorithmMapping{"labelPropagation", "labelPropagation", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"shortestPath.yens", "yens", kEnds, kIndexPath},
    GdsAlgorithmMapping{"closeness.harmonic", "harmonicCloseness", kNoRenames, kNoAdded},
    GdsAlgorithmMapping{"shortestPath.astar", "aStar", kEnds, kIndexPath},
    GdsAlgorithmMapping{"dag.topologicalSort", "topologicalSort", kTopological, kNoAdded},
    GdsAlgorithmMapping{"allShortestPaths.delta", "deltaStepping", kEnds, kIndexPath},
    GdsAlgorithmMapping{"shortestPath.dijkstra", "dijkstra", kEnds, kIndexPath},
    GdsAlgorithmMapping{"influenceMaximization.celf", "celf", kSpread, kNoAdded},
};

// Shared by project, list and drop, whose handlers all build their rows with catalog_graph_record.
constexpr std::array kCatalogRowColumns{
    "graphName"sv,  "nodeProjection"sv, "relationshipProjection"sv, "nodeCount"sv,   "relationshipCount"sv,
    "projectMillis"sv, "database"sv,    "configuration"sv,          "schema"sv,      "degreeDistribution"sv,
    "memoryUsage"sv, "sizeInBytes"sv,   "creationTime"sv,           "modificationTime"sv};
constexpr std::array kProjectCypherColumns{"graphName"sv, "nodeQuery"sv,         "relationshipQuery"sv,
                                           "nodeCount"sv, "relationshipCount"sv, "projectMillis"sv};
constexpr std::array kExistsColumns{"graphName"sv, "exists"sv};
constexpr std::array kWriteColumns{"writeMillis"sv, "graphName"sv, "nodeProperties"sv, "propertiesWritten"sv};
constexpr std::array kStreamColumns{"nodeId"sv, "nodeProperty"sv, "propertyValue"sv, "nodeLabels"sv};
// The same as the list above without nodeProperty, matching the flag that stream_properties is
// called with.
constexpr std::array kStreamOneColumns{"nodeId"sv, "propertyValue"sv, "nodeLabels"sv};
constexpr std::array kDropPropertiesColumns{"graphName"sv, "nodeProperties"sv, "propertiesRemoved"sv};

// Used for mutate on every algorithm; the native columns are not consulted in that mode.
constexpr std::array kMutateColumns{"nodePropertiesWritten"sv, "mutateMillis"sv,  "nodeCount"sv,
                                    "preProcessingMillis"sv,   "postProcessingMillis"sv, "computeMillis"sv,
                                    "configuration"sv};
constexpr std::array kEstimateColumns{"requiredMemory"sv, "treeView"sv,          "mapView"sv,
                                      "bytesMin"sv,       "bytesMax"sv,          "nodeCount"sv,
                                      "relationshipCount"sv, "heapPercentageMin"sv, "heapPercentageMax"sv};
// Closes the column list of the stream, stats and write modes.
constexpr std::array kTailColumns{"configuration"sv, "preProcessingMillis"sv, "postProcessingMillis"sv};

}  // namespace

const GdsAlgorithmMapping* find_gds_mapping(std::string_view gds_name) {
    // The match is exact, case included: "pagerank" finds nothing. The pointer leads into the
    // constant table and is not the caller's to free.
    for (const GdsAlgorithmMapping& m : kMappings)
        if (m.gds_name == gds_name) return &m;
    return nullptr;
}

std::span<const GdsAlgorithmMapping> gds_algorithm_mappings() { return kMappings; }

// Accepts the lower-case names alone. "estimate" is not a mode, so callers have to deal with that
// suffix before they come here.
std::optional<GdsMode> parse_gds_mode(std::string_view text) {
    if (text == "stream") return GdsMode::Stream;
    if (text == "stats") return GdsMode::Stats;
    if (text == "write") return GdsMode::Write;
    if (text == "mutate") return GdsMode::Mutate;
    return std::nullopt;
}

std::string_view gds_mode_name(GdsMode mode) {
    switch (mode) {
        case GdsMode::Stream: return "stream";
        case GdsMode::Stats: return "stats";
        case GdsMode::Write: return "write";
        case GdsMode::Mutate: return "mutate";
    }
    // The switch covers the four modes; this return is reached just for a value outside the enum.
    return "stream";
}

std::string_view gds_column_name(const GdsAlgorithmMapping& mapping, std::string_view native) {
    for (const GdsColumnRename& r : mapping.renames)
        if (r.native == native) return r.gds;
    // A column without a rename keeps its name. The view returned is then the caller's own, valid
    // as long as the string behind native, so copy it if it has to outlive that.
    return native;
}

// None means the name is no catalog procedure. The spans are built explicitly because the arrays
// differ in length and so in type.
std::optional<std::span<const std::string_view>> gds_catalog_procedure_columns(std::string_view name) {
    if (name == "gds.graph.project" || name == "gds.graph.list" || name == "gds.graph.drop")
        return std::span<const std::string_view>(kCatalogRowColumns);
    if (name == "gds.graph.project.cypher") return std::span<const std::string_view>(kProjectCypherColumns);
    if (name == "gds.graph.exists") return std::span<const std::string_view>(kExistsColumns);
    if (name == "gds.graph.nodeProperties.write") return std::span<const std::string_view>(kWriteColumns);
    if (name == "gds.graph.nodeProperties.stream") return std::span<const std::string_view>(kStreamColumns);
    if (name == "gds.graph.nodeProperty.stream") return std::span<const std::string_view>(kStreamOneColumns);
    if (name == "gds.graph.nodeProperties.drop") return std::span<const std::string_view>(kDropPropertiesColumns);
    return std::nullopt;
}

std::span<const std::string_view> gds_mutate_columns() { return kMutateColumns; }
std::span<const std::string_view> gds_estimate_columns() { return kEstimateColumns; }
std::span<const std::string_view> gds_record_tail_columns() { return kTailColumns; }

std::optional<std::vector<std::string>> gds_procedure_columns(std::string_view name) {
    const auto strings = [](std::span<const std::string_view> columns) {
        return std::vector<std::string>(columns.begin(), columns.end());
    };
    // Goes first because some catalog names look like algorithm and mode:
    // "gds.graph.nodeProperties.write" would split into "graph.nodeProperties" and "write", find
    // no mapping and end as none.
    if (auto columns = gds_catalog_procedure_columns(name)) return strings(*columns);
    // The prefix is optional from here on, so "pageRank.stream" gets the same answer as
    // "gds.pageRank.stream". The catalog names above do need it.
    const std::string_view rest = name.starts_with("gds.") ? name.substr(4) : name;
    // The part before the suffix is not checked, so any name with this ending gets the estimate
    // columns. "gds.estimate" does not: what remains, "estimate", has 8 characters and no dot, and
    // ends as none below.
    if (rest.size() >= 9 && rest.ends_with(".estimate")) return strings(kEstimateColumns);
    // The last dot is the one that counts, since gds names may hold dots themselves:
    // "shortestPath.dijkstra.stream" splits into "shortestPath.dijkstra" and "stream".
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto mode = parse_gds_mode(rest.substr(dot + 1));
    const GdsAlgorithmMapping* mapping = find_gds_mapping(rest.substr(0, dot));
    if (!mode || mapping == nullptr) return std::nullopt;
    if (*mode == GdsMode::Mutate) return strings(kMutateColumns);

    // The registry is asked by registry id and not by gds name: gds.kcore.stream is looked up
    // under kCore with the mode stream.
    const std::string native = fmt::format("pelmanor.{}.{}", mapping->registry_id, gds_mode_name(*mode));
    auto native_columns = algorithm_procedure_columns(native);
    // A mapping alone is not enough; a mode the registry has no columns for makes the whole name
    // unknown.
    if (!native_columns) return std::nullopt;
    std::vector<std::string> out;
    for (std::string_view column : *native_columns) {
        // Streaming hits drops the two separate score columns, and a single values column is
        // appended after the loop in their place. Stats and write keep whatever the registry
        // lists.
        if (*mode == GdsMode::Stream && mapping->gds_name == "hits" && (column == "hub" || column == "auth")) continue;
        if (*mode == GdsMode::Stream && mapping->gds_name == "triangleCount" && column == "localClusteringCoefficient")
            continue;
        // Renaming happens in place, so the native column order is kept.
        out.emplace_back(gds_column_name(*mapping, column));
    }
    if (*mode == GdsMode::Stream && mapping->gds_name == "hits") out.emplace_back("values");
    // An added name is checked against both lists. The native list stops a column that was renamed
    // or dropped above from returning under its old name; out stops a second copy, such as values,
    // which the line above has already appended when hits is streamed.
    for (std::string_view added : mapping->added_columns)
        if (std::find(native_columns->begin(), native_columns->end(), added) == native_columns->end() &&
            std::find(out.begin(), out.end(), added) == out.end())
            out.emplace_back(added);
    for (std::string_view tail : kTailColumns) out.emplace_back(tail);
    return out;
}

}  // namespace pelmanor
