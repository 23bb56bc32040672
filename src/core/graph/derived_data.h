#pragma once
// What readers derive from a whole graph and would rather not derive again, such as a property of every
// relationship laid out for a query: kept beside the graph while it does not change. Every change of the
// graph empties it, so an entry always answers what deriving it again would. Entries are found by name
// (the name tells what the entry holds); the least recently used go first once their memory passes the
// budget.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelmanor {

class DerivedData {
  public:
    DerivedData() = default;
    // A graph moved into another takes nothing of what was derived from either: the receiving side starts
    // empty, as after a change.
    DerivedData(DerivedData&&) noexcept { note_change(); }
    DerivedData& operator=(DerivedData&&) noexcept {
        note_change();
        return *this;
    }
    DerivedData(const DerivedData&) = delete;
    DerivedData& operator=(const DerivedData&) = delete;

    // The number of the graph's state: it moves on with every change. Take it before deriving an entry.
    std::uint64_t stamp() const noexcept { return stamp_.load(std::memory_order_acquire); }
    // The entry under `name`, none where there is none.
    std::shared_ptr<const void> find(std::string_view name);
    // Keeps `entry` (taking about `bytes`) under `name`, derived from the state `stamp` numbers; nothing is
    // kept where the graph has changed since, or where the entry alone passes the budget.
    void keep(std::string_view name, std::shared_ptr<const void> entry, std::size_t bytes, std::uint64_t stamp);
    // How much memory the entries may take together.
    // Stored only when it differs: readers on every thread call it with each read of what is kept, and a
    // store each time would move the line that holds the state number between their caches.
    void set_budget(std::size_t bytes) noexcept {
        if (budget_.load(std::memory_order_relaxed) != bytes) budget_.store(bytes, std::memory_order_relaxed);
    }
    std::size_t budget() const noexcept { return budget_.load(std::memory_order_relaxed); }

    // Called by the graph with every change, on the thread that makes it (no change is made while a reader
    // uses the entries: a bulk load, whose worker stores edges beside the loading thread, has none).
    void note_change() noexcept {
        stamp_.store(stamp_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        if (held_.load(std::memory_order_relaxed)) clear();
    }

  private:
    void clear() noexcept;

    struct Entry {
        std::string name;
        std::shared_ptr<const void> value;
        std::size_t bytes = 0;
        std::uint64_t stamp = 0;  // of the state it was derived from
        std::uint64_t used = 0;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t uses_ = 0;
    std::atomic<std::uint64_t> stamp_{1};
    std::atomic<bool> held_{false};
    std::atomic<std::size_t> budget_{0};
};

}  // namespace pelmanor
