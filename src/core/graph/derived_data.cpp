/*
 * Caches results derived from a graph under a mutex, each marked with the state number it came
 * from. A caller reads `stamp`, derives, then hands that number to `keep`, which refuses the entry
 * if the state has since moved on.
 */
#include "core/graph/derived_data.h"

#include <algorithm>

namespace pelmanor {

std::shared_ptr<const void> DerivedData::find(std::string_view name) {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = stamp_.load(std::memory_order_acquire);
    for (Entry& entry : entries_) {
        // An entry of an earlier state (kept while a change was under way) is never given out.
        if (entry.name != name || entry.stamp != now) continue;
        entry.used = ++uses_;
        return entry.value;
    }
    return nullptr;
}

void DerivedData::keep(std::string_view name, std::shared_ptr<const void> entry, std::size_t bytes,
                       std::uint64_t stamp) {
    const std::size_t budget = budget_.load(std::memory_order_relaxed);
    if (entry == nullptr || bytes > budget) return;
    std::lock_guard lock(mutex_);
    if (stamp_.load(std::memory_order_acquire) != stamp) return;
    std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
    std::size_t held = bytes;
    for (const Entry& e : entries_) held += e.bytes;
    // Stops before the list runs dry, since `bytes` alone fits: with budget 100, entries of 60
    // (older) and 30 and a new 50, `held` goes from 140 to 80.
    while (held > budget) {
        const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                             [](const Entry& a, const Entry& b) { return a.used < b.used; });
        held -= oldest->bytes;
        entries_.erase(oldest);
    }
    entries_.push_back(Entry{std::string(name), std::move(entry), bytes, stamp, ++uses_});
    held_.store(true, std::memory_order_relaxed);
}

void DerivedData::clear() noexcept {
    // Outlives the locked block, so entries are destroyed after the mutex is released.
    std::vector<Entry> gone;
    {
        std::lock_guard lock(mutex_);
        gone.swap(entries_);
        held_.store(false, std::memory_order_relaxed);
    }
}

}  // namespace pelmanor
