#pragma once
// Fills a record-location map far larger than the caches. The map is addressed by id, so locations
// entered a run at a time in ascending id order sweep it forwards and the memory keeps up, whatever order
// the records came in.

#include <cstdint>
#include <vector>

#include "core/storage/database.h"

namespace pelmanor {

class LocationSink {
  public:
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
