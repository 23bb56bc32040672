#pragma once
// The checkpoint's copy of everything in the graph that is not a node or an edge: the interner's names,
// the id counters, every index and constraint definition and the statistics, as the catalog page stores
// them. Node and edge records are not copied: the checkpoint holds the writer mutex for its whole run and
// serialises them straight from the graph's maps.

#include <cstdint>
#include <string_view>

#include "core/storage/catalog.h"

namespace pelmanor {

class Graph;
struct GraphStats;

struct GraphSnapshot {
    CatalogContents catalog;

    static GraphSnapshot capture(const Graph& graph);
};

// Statistics between the graph's form and the stored one.
StatsSection stats_to_section(const GraphStats& stats);
GraphStats stats_from_section(const StatsSection& section);

// The names the catalog stores for a similarity and an analyzer code.
const char* vector_similarity_name(std::uint8_t code);
const char* fulltext_analyzer_name(std::uint8_t code);

}  // namespace pelmanor
