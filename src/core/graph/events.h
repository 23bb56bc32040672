#pragma once
// Change events collected per thread while capture is on, and the per-thread before-lists of the change
// hooks. Everything here is thread-local: nothing is shared and nothing is locked.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph/property_value.h"
#include "core/graph/types.h"

namespace pelmanor {

using NamedProperties = std::vector<std::pair<std::string, PropertyValue>>;

struct NodeCreatedEvent {
    NodeId id = 0;
};
struct EdgeCreatedEvent {
    EdgeId id = 0;
};
struct NodeDeletedEvent {
    NodeId id = 0;
    std::vector<std::string> labels;  // in the node's label order
    NamedProperties properties;       // in block order
};
struct EdgeDeletedEvent {
    EdgeId id = 0;
    NodeId source = 0;
    NodeId target = 0;
    std::string edge_type;
    NamedProperties properties;  // empty for a compact edge
};
struct LabelAddedEvent {
    NodeId id = 0;
    std::string label;
};
struct LabelRemovedEvent {
    NodeId id = 0;
    std::string label;
};
// A missing old value means the property was assigned; a missing new value means it was removed.
struct NodePropertyChangedEvent {
    NodeId id = 0;
    OptValue old_value;
    OptValue new_value;
    std::string key;
};
struct EdgePropertyChangedEvent {
    EdgeId id = 0;
    OptValue old_value;
    OptValue new_value;
    std::string key;
};

// The kind number is the variant index: 0 node created ... 7 edge property changed.
using ChangeEvent =
    std::variant<NodeCreatedEvent, EdgeCreatedEvent, NodeDeletedEvent, EdgeDeletedEvent, LabelAddedEvent,
                 LabelRemovedEvent, NodePropertyChangedEvent, EdgePropertyChangedEvent>;

enum class ChangeEventKind : std::uint8_t {
    NodeCreated = 0,
    EdgeCreated = 1,
    NodeDeleted = 2,
    EdgeDeleted = 3,
    LabelAdded = 4,
    LabelRemoved = 5,
    NodePropertyChanged = 6,
    EdgePropertyChanged = 7,
};

inline ChangeEventKind change_event_kind(const ChangeEvent& e) {
    return static_cast<ChangeEventKind>(e.index());
}

// The calling thread's capture flag (false on a new thread).
bool change_capture_enabled() noexcept;
void set_change_capture(bool on) noexcept;

// Appends the event to the calling thread's buffer while capture is on; drops it otherwise.
void queue_change_event(ChangeEvent event);

// Takes the whole buffer of the calling thread, leaving it empty.
std::vector<ChangeEvent> take_change_events();

// Empties both before-lists of the calling thread (entries whose after hook never came are dropped).
void clear_change_before_lists();

// Before-lists of the change hooks: push the captured (name, value) list of an entity, and take back the
// newest entry of an id (searching from the newest backwards; the others keep their order).
void push_node_before_state(NodeId id, NamedProperties props);
void push_edge_before_state(EdgeId id, NamedProperties props);
bool take_node_before_state(NodeId id, NamedProperties& out);
bool take_edge_before_state(EdgeId id, NamedProperties& out);
std::size_t node_before_state_count();
std::size_t edge_before_state_count();

// Compares a captured list with the current one and queues property-changed events: first for each current
// pair in order (assigned or changed), then for each captured name that is gone (removed).
void queue_property_diff(bool edge, std::uint64_t id, const NamedProperties& before,
                         const NamedProperties& after);

}  // namespace pelmanor
