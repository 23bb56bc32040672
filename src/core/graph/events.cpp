/*
 * Collects change events and captured property lists in one thread-local state, so the buffers
 * need no lock; only the count of capturing threads is shared. Turning capture on lets
 * `queue_change_event` fill the buffer until `take_change_events` empties it. The before-lists
 * work whether or not capture is on: a captured list is pushed, taken back by id, and can then be
 * given to `queue_property_diff`, which turns the differences into events.
 */
#include "core/graph/events.h"

#include <atomic>
#include <cassert>

namespace pelmanor {

namespace {

using BeforeList = std::vector<std::pair<std::uint64_t, NamedProperties>>;

// How many threads have capture on. Every creation asks whether its thread captures; while no thread
// does, the answer comes from this count without reaching the thread's state (a call into the TLS
// resolver in a shared library, a large part of the cost of creating an edge).
std::atomic<std::uint32_t> g_capturing_threads{0};

struct ThreadEventState {
    bool capture = false;
    std::vector<ChangeEvent> buffer;
    BeforeList node_before;
    BeforeList edge_before;

    ThreadEventState() = default;
    ThreadEventState(const ThreadEventState&) = delete;
    ThreadEventState& operator=(const ThreadEventState&) = delete;
    // A thread that ends with capture on must leave the count, or it would never return to zero
    // and the other threads would lose their shortcut.
    ~ThreadEventState() {
        if (capture) g_capturing_threads.fetch_sub(1, std::memory_order_relaxed);
    }
};

ThreadEventState& state() {
    thread_local ThreadEventState s;
    return s;
}

bool take_before(BeforeList& list, std::uint64_t id, NamedProperties& out) {
    // The test reads `i` before lowering it, so three entries are visited as 2, 1, 0 and an empty
    // list not at all. Without a match `out` is left untouched.
    for (std::size_t i = list.size(); i-- > 0;) {
        if (list[i].first == id) {
            out = std::move(list[i].second);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

}  // namespace

bool change_capture_enabled() noexcept {
    // Relaxed order is enough: a thread sees its own increment, so zero proves that this thread is
    // not capturing.
    if (g_capturing_threads.load(std::memory_order_relaxed) == 0) return false;
    return state().capture;
}
void set_change_capture(bool on) noexcept {
    ThreadEventState& s = state();
    // The count moves only when the flag flips. Without this, turning capture off twice would wrap
    // the unsigned count below zero.
    if (s.capture == on) return;
    s.capture = on;
    if (on) {
        g_capturing_threads.fetch_add(1, std::memory_order_relaxed);
    } else {
        g_capturing_threads.fetch_sub(1, std::memory_order_relaxed);
    }
}

void queue_change_event(ChangeEvent event) {
    if (g_capturing_threads.load(std::memory_order_relaxed) == 0) return;
    ThreadEventState& s = state();
    if (!s.capture) return;
    s.buffer.push_back(std::move(event));
}

std::vector<ChangeEvent> take_change_events() {
    // Turning capture off does not empty the buffer, so events queued earlier can still be taken
    // here.
    std::vector<ChangeEvent> out;
    out.swap(state().buffer);
    return out;
}

void clear_change_before_lists() {
    ThreadEventState& s = state();
    s.node_before.clear();
    s.edge_before.clear();
}

void push_node_before_state(NodeId id, NamedProperties props) {
    state().node_before.emplace_back(id, std::move(props));
}
void push_edge_before_state(EdgeId id, NamedProperties props) {
    state().edge_before.emplace_back(id, std::move(props));
}
bool take_node_before_state(NodeId id, NamedProperties& out) {
    return take_before(state().node_before, id, out);
}
bool take_edge_before_state(EdgeId id, NamedProperties& out) {
    return take_before(state().edge_before, id, out);
}
std::size_t node_before_state_count() {
    return state().node_before.size();
}
std::size_t edge_before_state_count() {
    return state().edge_before.size();
}

namespace {

void queue_changed(bool edge, std::uint64_t id, OptValue old_value, OptValue new_value,
                   const std::string& key) {
    if (edge) {
        queue_change_event(EdgePropertyChangedEvent{id, std::move(old_value), std::move(new_value), key});
    } else {
        queue_change_event(NodePropertyChangedEvent{id, std::move(old_value), std::move(new_value), key});
    }
}

const PropertyValue* find_named(const NamedProperties& list, const std::string& name) {
    for (const auto& [n, v] : list) {
        if (n == name) return &v;
    }
    return nullptr;
}

}  // namespace

// With before {a: 1, b: 2} and after {b: 3, c: 4}, it queues b from 2 to 3, c from none to 4, then
// a from 1 to none. Equal values queue nothing. Each name is looked up by a linear scan, so the
// cost grows with the product of the two lengths.
void queue_property_diff(bool edge, std::uint64_t id, const NamedProperties& before,
                         const NamedProperties& after) {
    for (const auto& [name, value] : after) {
        const PropertyValue* old = find_named(before, name);
        if (old == nullptr) {
            queue_changed(edge, id, std::nullopt, value, name);
        } else if (!(*old == value)) {
            queue_changed(edge, id, *old, value, name);
        }
    }
    for (const auto& [name, value] : before) {
        if (find_named(after, name) == nullptr) queue_changed(edge, id, value, std::nullopt, name);
    }
}

}  // namespace pelmanor
