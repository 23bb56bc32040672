#include "core/storage/location_sink.h"

#include <tbb/parallel_sort.h>

namespace pelmanor {

namespace {

constexpr std::size_t kRun = std::size_t{1} << 20;

// The table takes the bucket from the hash bits above the low seven (xor a per-table constant, which keeps
// runs of neighbouring buckets together).
std::size_t bucket_order(std::uint64_t id) {
    return IdHash{}(id) >> 7;
}

}  // namespace

LocationSink::LocationSink(LocationMap& locs) : locs_(locs) {}

void LocationSink::add(std::uint64_t id, RecordLocation loc) {
    if (run_.empty()) run_.reserve(kRun);
    run_.push_back(Pending{id, loc, added_++});
    if (run_.size() == kRun) flush();
}

void LocationSink::flush() {
    // Ties (one id added twice) keep the order they were added in, so the later location wins.
    tbb::parallel_sort(run_.begin(), run_.end(), [](const Pending& a, const Pending& b) {
        const std::size_t x = bucket_order(a.id);
        const std::size_t y = bucket_order(b.id);
        return x != y ? x < y : a.order < b.order;
    });
    for (const Pending& p : run_) locs_[p.id] = p.loc;
    run_.clear();
}

}  // namespace pelmanor
