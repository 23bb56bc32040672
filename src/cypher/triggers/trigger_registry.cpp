#include "cypher/triggers/trigger_registry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace pelmanor {

namespace {

struct RegistryState {
    std::shared_mutex lock;
    std::vector<Trigger> triggers;
};

RegistryState& state() {
    static RegistryState* s = new RegistryState();  // lives for the process, also during thread exit
    return *s;
}

}  // namespace

bool TriggerRegistry::install(Trigger trigger) {
    std::unique_lock guard(state().lock);
    auto& list = state().triggers;
    auto it = std::find_if(list.begin(), list.end(), [&](const Trigger& t) { return t.name == trigger.name; });
    if (it != list.end()) {
        *it = std::move(trigger);
        return true;
    }
    list.push_back(std::move(trigger));
    return false;
}

bool TriggerRegistry::remove(std::string_view name) {
    std::unique_lock guard(state().lock);
    auto& list = state().triggers;
    auto it = std::find_if(list.begin(), list.end(), [&](const Trigger& t) { return t.name == name; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

bool TriggerRegistry::set_paused(std::string_view name, bool paused) {
    std::unique_lock guard(state().lock);
    for (Trigger& t : state().triggers) {
        if (t.name == name) {
            t.paused = paused;
            return true;
        }
    }
    return false;
}

void TriggerRegistry::clear() {
    std::unique_lock guard(state().lock);
    state().triggers.clear();
}

bool TriggerRegistry::any_active() const {
    std::shared_lock guard(state().lock);
    const auto& list = state().triggers;
    return std::any_of(list.begin(), list.end(), [](const Trigger& t) { return !t.paused; });
}

std::vector<Trigger> TriggerRegistry::snapshot() const {
    std::shared_lock guard(state().lock);
    return state().triggers;
}

TriggerRegistry& trigger_registry() {
    static TriggerRegistry registry;
    return registry;
}

}  // namespace pelmanor
