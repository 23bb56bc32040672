/*
 * Keeps triggers in one process-wide list, in registration order, beside an atomic count of the
 * unpaused ones. Methods that change the list take the write lock, journal the affected names as
 * they stand, edit the list and then update the count. An undo runs through restore, which puts
 * one name back without journalling again. Readers get copies under the shared lock, except the
 * active check, which reads only the count.
 */
#include "cypher/triggers/trigger_registry.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "core/util/registry_journal.h"

namespace pelmanor {

namespace {

struct RegistryState {
    std::shared_mutex lock;
    std::vector<Trigger> triggers;  // registration order
    std::atomic<std::size_t> active{0};  // unpaused entries; written under the write lock only
};

RegistryState& registry_state() {
    static RegistryState* s = new RegistryState();  // lives for the process, also during thread exit
    return *s;
}

// Generic over the list so that a const registry yields a const iterator and a mutable one an
// iterator that can edit or erase.
template <typename List>
auto find_named(List& list, std::string_view name) {
    return std::find_if(list.begin(), list.end(), [&](const Trigger& t) { return t.name == name; });
}

// Records, before the named trigger changes, how to put the name back as it stands now (lock held).
void record_name(const RegistryState& s, std::string_view name) {
    if (!registry_journal_recording()) return;
    // Stays empty when the name is not registered, which makes the undo a plain removal.
    std::optional<TriggerRegistry::Entry> before;
    auto it = find_named(s.triggers, name);
    if (it != s.triggers.end()) before = TriggerRegistry::Entry{*it, static_cast<std::size_t>(it - s.triggers.begin())};
    registry_journal_record(
        [name = std::string(name), before = std::move(before)] { trigger_registry().restore(name, before); });
}

void recount(RegistryState& s) {
    // Counting afresh costs a pass over the list on each change, but the count cannot drift from
    // the paused flags.
    const auto n = static_cast<std::size_t>(
        std::count_if(s.triggers.begin(), s.triggers.end(), [](const Trigger& t) { return !t.paused; }));
    s.active.store(n, std::memory_order_release);
}

}  // namespace

std::optional<Trigger> TriggerRegistry::upsert(Trigger trigger) {
    RegistryState& s = registry_state();
    std::unique_lock guard(s.lock);
    // Recorded even for a new name, since undoing an insertion means removing it. Must come before
    // the trigger is moved from.
    record_name(s, trigger.name);
    std::optional<Trigger> removed;
    if (auto it = find_named(s.triggers, trigger.name); it != s.triggers.end()) {
        removed = std::move(*it);
        s.triggers.erase(it);
    }
    // A replacement goes to the end: upserting B into A, B, C gives A, C, B. The journalled place
    // 1 lets restore bring back A, B, C.
    s.triggers.push_back(std::move(trigger));
    recount(s);
    return removed;
}

std::optional<Trigger> TriggerRegistry::remove(std::string_view name) {
    RegistryState& s = registry_state();
    std::unique_lock guard(s.lock);
    auto it = find_named(s.triggers, name);
    if (it == s.triggers.end()) return std::nullopt;
    // Recorded only once the name is known to exist, and before the move below empties the entry.
    record_name(s, name);
    Trigger removed = std::move(*it);
    s.triggers.erase(it);
    recount(s);
    return removed;
}

std::optional<Trigger> TriggerRegistry::set_paused(std::string_view name, bool paused) {
    RegistryState& s = registry_state();
    std::unique_lock guard(s.lock);
    auto it = find_named(s.triggers, name);
    if (it == s.triggers.end()) return std::nullopt;
    record_name(s, name);
    it->paused = paused;
    recount(s);
    // The copy handed back already carries the new paused state.
    return *it;
}

std::vector<Trigger> TriggerRegistry::take_all() {
    RegistryState& s = registry_state();
    std::unique_lock guard(s.lock);
    // Put back oldest first, each at its place, so the list comes back in its order.
    for (auto t = s.triggers.rbegin(); t != s.triggers.rend(); ++t) record_name(s, t->name);
    // The names must be journalled before this move, because recording looks each one up in the
    // list.
    std::vector<Trigger> all = std::move(s.triggers);
    s.triggers.clear();
    s.active.store(0, std::memory_order_release);
    return all;
}

std::optional<TriggerRegistry::Entry> TriggerRegistry::entry(std::string_view name) const {
    RegistryState& s = registry_state();
    std::shared_lock guard(s.lock);
    auto it = find_named(s.triggers, name);
    if (it == s.triggers.end()) return std::nullopt;
    return Entry{*it, static_cast<std::size_t>(it - s.triggers.begin())};
}

void TriggerRegistry::restore(std::string_view name, const std::optional<Entry>& before) {
    RegistryState& s = registry_state();
    std::unique_lock guard(s.lock);
    // Whatever now holds the name goes first, so names stay unique and the place is applied to a
    // list without it.
    if (auto it = find_named(s.triggers, name); it != s.triggers.end()) s.triggers.erase(it);
    if (before) {
        // Capped because the list may be shorter than when the place was noted: place 4 with two
        // triggers left becomes 2, the end.
        const std::size_t place = std::min(before->place, s.triggers.size());
        s.triggers.insert(s.triggers.begin() + static_cast<std::ptrdiff_t>(place), before->trigger);
    }
    recount(s);
}

bool TriggerRegistry::has_active() const noexcept {
    // Takes no lock, so it is cheap to call often, but the answer can be outdated as soon as it
    // returns.
    return registry_state().active.load(std::memory_order_acquire) != 0;
}

std::vector<Trigger> TriggerRegistry::snapshot() const {
    std::vector<Trigger> copy;
    {
        std::shared_lock guard(registry_state().lock);
        copy = registry_state().triggers;
    }
    std::sort(copy.begin(), copy.end(), [](const Trigger& a, const Trigger& b) { return a.name < b.name; });
    return copy;
}

TriggerRegistry& trigger_registry() {
    static TriggerRegistry registry;
    return registry;
}

}  // namespace pelmanor
