#pragma once
// Fills a record-location map far larger than the caches. Entered one by one in the order the records
// were placed, the inserts jump about the map; entered a run at a time in id order (the map's own
// order), they sweep it forwards and the memory keeps up.

#include <cstdint>
#include <vector>

#include "core/storage/database.h"

namespace pelmanor {

class LocationSink {
  public:
    // The map must already have room for everything that will be added, so that no insert moves the
    // buckets while a run is entered.
    explicit LocationSink(LocationMap& locs);
    // A later location for an id replaces an earlier one, as with one-by-one inserts.
    void add(std::uint64_t id, RecordLocation loc);
    // Enters what is still pending; the map is complete only after this.
    void flush();

  private:
    struct Pending {
        std::uint64_t id;
        RecordLocation loc;
        std::uint64_t order;
    };
    LocationMap& locs_;
    std::vector<Pending> run_;
    std::uint64_t added_ = 0;
};

}  // namespace pelmanor
