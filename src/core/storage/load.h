#pragma once
// Loading a data file into memory: the pages are read and checked, the node and edge records decoded on
// the worker pool, the graph rebuilt (record maps, label and edge-type indexes, adjacency, the key
// registry) and every stored index and constraint re-created from its definition.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/catalog.h"
#include "core/storage/database.h"
#include "core/storage/page_manager.h"

namespace pelmanor {

// One live record of a Node or Edge page, borrowed from the page manager's buffers.
struct RawRecord {
    std::uint64_t page = 0;
    std::uint16_t slot = 0;
    std::span<const std::uint8_t> bytes;
};

struct DecodedNode {
    NodeRecord record;
    RecordLocation location;
};

// An edge whose stored entry count is 0 is compact (its property block stays empty).
struct DecodedEdge {
    EdgeRecord record;
    RecordLocation location;
    bool compact() const noexcept { return record.properties.count == 0; }
};

// Decodes the records on the worker pool, keeping the input order. The first error recorded stops the
// others and is returned.
CoreResult<std::vector<DecodedNode>> decode_node_records_parallel(std::span<const RawRecord> raw);
CoreResult<std::vector<DecodedEdge>> decode_edge_records_parallel(std::span<const RawRecord> raw);

struct RebuiltGraph {
    Graph graph;
    LocationMap node_locations;
    LocationMap edge_locations;
    RecordPageSummary pages;  // filled by the direct way only
};

// Builds the graph from decoded records and the catalog, then re-creates the stored indexes through the
// graph's create operations (an index definition that fails is left out) and registers the stored
// constraints as they were (Graph::restore_constraint). Fails with InvalidFormat only for contents no
// checkpoint writes: repeated interned names, ids of 2^32 and above, an edge whose end is not a loaded
// node, a constraint that cannot be registered.
CoreResult<RebuiltGraph> rebuild_graph_from_sections(std::vector<DecodedNode> nodes,
                                                     std::vector<DecodedEdge> edges, CatalogContents catalog);

// The same from a data file's pages and catalog, decoded on the pool straight into the graph's maps,
// when the file has the shape checkpoints write: every record with an id of its own below the catalog's
// counters, every edge between stored nodes, every record decoding and checking (see load_direct.h).
// Nothing for a file of any other shape; rebuild_graph_from_sections then builds its graph from the
// decoded records and reports what is wrong with it. The adjacency keeps the order of the pages. Without
// `locations` the location maps stay empty.
std::optional<CoreResult<RebuiltGraph>> rebuild_graph_direct(const PageManager& pm,
                                                             const CatalogContents& catalog,
                                                             bool locations = true);

struct LoadedDatabase {
    Graph graph;
    PageManager page_manager;
    LocationMap node_locations;
    LocationMap edge_locations;
    // The location maps were not built: every record's location is to be read from the data file's pages
    // when a checkpoint first needs it.
    bool locations_on_file = false;
    std::vector<std::uint8_t> aux;
    // With locations_on_file: the ids of each page's records, to find a record's page by, and each
    // page's room.
    RecordPageSummary pages{};
};

// Reads the data file at `path` (which must exist and be non-empty) into a LoadedDatabase.
CoreResult<LoadedDatabase> load_sections(const std::string& path);

}  // namespace pelmanor
