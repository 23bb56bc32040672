#include "core/storage/location_sink.h"

#include <tbb/parallel_sort.h>

namespace pelmanor {

namespace {

constexpr std::size_t kRun = std::size_t{1} << 20;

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
        return a.id != b.id ? a.id < b.id : a.order < b.order;
    });
    for (const Pending& p : run_) locs_[p.id] = p.loc;
    run_.clear();
}

}  // namespace pelmanor
