#pragma once
// The process-wide registry of triggers: statements that run after every statement whose changes produced
// change events, inside the same write transaction. Created on first use, guarded by a reader-writer
// lock; readers take snapshots and never hold the lock while a trigger runs.

#include <string>
#include <string_view>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

struct Trigger {
    std::string name;
    std::string query;
    ValueMap selector;  // {phase: "before" | "after" | "rollback" | ...}
    ValueMap params;    // parameters the trigger's statement sees on top of the change parameters
    bool paused = false;
};

class TriggerRegistry {
  public:
    // Adds the trigger, or replaces the one of the same name in its place; hands back whether it replaced.
    bool install(Trigger trigger);
    // Removes the trigger of that name; false when there was none.
    bool remove(std::string_view name);
    // Sets the paused flag of the named trigger; false when there is none.
    bool set_paused(std::string_view name, bool paused);
    void clear();

    // Whether some trigger is not paused.
    bool any_active() const;
    // A copy of every trigger, in registry order.
    std::vector<Trigger> snapshot() const;
};

// The one registry of the process.
TriggerRegistry& trigger_registry();

}  // namespace pelmanor
