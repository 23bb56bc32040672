#pragma once
// The process-wide registry of triggers: statements that run after every statement whose changes produced
// change events, inside the same write transaction. Created on first use and shared by every database the
// process opens; held in memory only. A reader-writer lock guards the list, held only inside one operation:
// nobody holds it while a trigger runs or while rows are built, so a trigger may itself manage triggers.
//
// The list keeps registration order (a name registered again leaves its place and goes to the end); every
// listing for firing or display is by name. The count of unpaused triggers is kept in an atomic, so the
// check made before every statement takes no lock.
//
// Every change made inside a statement is recorded in the thread's registry journal first: a statement
// that fails leaves each name it touched as it found it (`restore`).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

struct Trigger {
    std::string name;
    std::string query;
    ValueMap selector;  // only the key "phase" means something: "rollback" keeps the trigger from firing
    ValueMap params;    // parameters the trigger's statement sees on top of the change parameters
    bool paused = false;
};

class TriggerRegistry {
  public:
    // Removes the trigger of the same name (the others keep their order), appends the new one at the end and
    // hands back the removed one.
    std::optional<Trigger> upsert(Trigger trigger);
    // Removes the trigger of that name and hands it back.
    std::optional<Trigger> remove(std::string_view name);
    // Sets the paused flag of the named trigger and hands back a copy of it as changed.
    std::optional<Trigger> set_paused(std::string_view name, bool paused);
    // Empties the registry; the triggers in registration order.
    std::vector<Trigger> take_all();

    // A trigger as registered now, with its place in registration order; none when the name is not registered.
    struct Entry {
        Trigger trigger;
        std::size_t place = 0;
    };
    std::optional<Entry> entry(std::string_view name) const;
    // Puts the name back as an earlier `entry` found it: the trigger registered under the name now is
    // removed, and the earlier one (when there was one) returns to its place. Takes back what a failed
    // statement changed; records nothing.
    void restore(std::string_view name, const std::optional<Entry>& before);

    // Whether some trigger is not paused: one atomic load.
    bool has_active() const noexcept;
    // A copy of every trigger, ordered by name (byte order).
    std::vector<Trigger> snapshot() const;
};

// The one registry of the process.
TriggerRegistry& trigger_registry();

}  // namespace pelmanor
