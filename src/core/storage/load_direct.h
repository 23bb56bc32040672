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

#include <bitset>
#include <cstdint>
#include <span>
#include <optional>

#include "core/graph/graph.h"
#include "core/storage/catalog.h"
#include "core/storage/database.h"
#include "core/storage/page_summary.h"
#include "core/storage/page_manager.h"

namespace pelmanor {

// Calls f(key) for the key id of every entry of a block's bytes with `count` entries (already checked
// whole by the record reader).
template <typename F>
void for_each_property_key(std::span<const std::uint8_t> b, std::uint32_t count, F&& f) {
    std::size_t pos = 0;
    for (std::uint32_t left = count; left > 0 && pos < b.size(); --left) {
        // A header byte (value tag in bits 0-3, key width code in bits 4-5), the key in 1, 2 or 4 bytes
        // (little-endian), then the value, which only needs stepping over when another entry follows.
        const std::uint8_t header = b[pos++];
        const std::uint8_t width_code = (header >> 4) & 0x3;
        const std::size_t width = width_code == 0 ? 1 : width_code == 1 ? 2 : 4;
        if (b.size() - pos < width) return;
        InternId key = 0;
        for (std::size_t i = 0; i < width; ++i) key |= static_cast<InternId>(b[pos + i]) << (8 * i);
        pos += width;
        f(key);
        if (left > 1 && !CompactProps::skip_value(b, pos, header & 0x0F, static_cast<std::uint8_t>(header >> 6))) {
            return;
        }
    }
}
template <typename F>
void for_each_property_key(const CompactProps& block, F&& f) {
    for_each_property_key(std::span<const std::uint8_t>(block.bytes), block.count, std::forward<F>(f));
}

// Adds the key ids of a block (already checked whole by the record reader) to a set.
void collect_property_keys(const CompactProps& block, InternIdSet& keys);

// The property keys one worker met, with the small ids that nearly every block repeats answered from a
// bitmap before the set is asked.
class SeenKeys {
  public:
    void add(InternId key) {
        if (key < kDirect) {
            if (direct_[key]) return;
            direct_[key] = true;
        }
        keys_.insert(key);
    }
    void add_block(const CompactProps& block) {
        for_each_property_key(block, [&](InternId key) { add(key); });
    }
    void add_block(std::span<const std::uint8_t> bytes, std::uint32_t count) {
        for_each_property_key(bytes, count, [&](InternId key) { add(key); });
    }
    const InternIdSet& keys() const noexcept { return keys_; }

  private:
    static constexpr InternId kDirect = 4096;
    std::bitset<kDirect> direct_;
    InternIdSet keys_;
};

// A single-key property index of the catalog, by the ids of its label and key.
struct IndexRequest {
    InternId label = 0;
    InternId key = 0;
};

// The entries of a requested index, built from the loaded nodes (see build_property_entries) while the
// edges are decoded; Graph::create_index_with_entries takes them.
struct PrebuiltIndex {
    IndexRequest request;
    IndexEntries entries;
};

struct DirectLoad {
    LoadedGraphParts parts;  // everything but the interner and the statistics
    LocationMap node_locations;
    LocationMap edge_locations;
    std::vector<PrebuiltIndex> prebuilt;  // one per request, in request order
    RecordPageSummary pages;  // the ids of each node and edge page's records, and its room
};

// The graph parts of the file's records, or nothing when the file is not of the shape above. `names` is
// the number of interned names; `ids` the id counters of the catalog; `indexes` the property indexes whose
// entries to build ahead. Without `locations` the two location maps stay empty.
std::optional<DirectLoad> load_records_direct(const PageManager& pm, std::size_t names,
                                              const InternerSection& ids,
                                              std::span<const IndexRequest> indexes = {},
                                              bool locations = true);

}  // namespace pelmanor
