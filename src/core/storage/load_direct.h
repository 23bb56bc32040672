#pragma once
// The load of a data file as checkpoints write it, straight from the pages into the graph's own maps.
//
// Every record has an id of its own, below the id counters of the catalog, and every edge joins stored
// nodes. Then each id's place in the record and location maps is known once the ids are read, and the
// pages can be decoded on the pool straight into those places, with no list of records in between:
//   1. the ids are read on the pool into bitmaps (a repeated id shows itself there), and each node's
//      degree in each block of edge pages is counted;
//   2. the maps are given every id at once, directory by directory on the pool;
//   3. the records are decoded on the pool into their places;
//   4. the adjacency is filled by blocks of edge pages, each block writing its entries at offsets
//      counted in step 1, so that a node's entries keep the order of the pages;
//   5. the label and edge-type index sets are filled in the order of their tables' buckets.
// A file of any other shape (a record that replaces an earlier one of the same id, an id past the
// counters, a record that does not decode or check) is left to the general load, which also tells what
// is wrong with it.

#include <cstdint>
#include <optional>

#include "core/graph/graph.h"
#include "core/storage/catalog.h"
#include "core/storage/database.h"
#include "core/storage/page_manager.h"

namespace pelmanor {

// Adds the key ids of a block (already checked whole by the record reader) to a set.
void collect_property_keys(const CompactProps& block, InternIdSet& keys);

struct DirectLoad {
    LoadedGraphParts parts;  // everything but the interner and the statistics
    LocationMap node_locations;
    LocationMap edge_locations;
};

// The graph parts of the file's records, or nothing when the file is not of the shape above. `names` is
// the number of interned names; `ids` the id counters of the catalog.
std::optional<DirectLoad> load_records_direct(const PageManager& pm, std::size_t names,
                                              const InternerSection& ids);

}  // namespace pelmanor
