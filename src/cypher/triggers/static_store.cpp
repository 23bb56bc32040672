/*
 * Guards one process-wide key-to-value map with a reader-writer lock: setting takes it
 * exclusively, reads share it. Results are copied out under the lock, so callers never hold
 * references into the map. The map-shaped listing is built from the sorted list.
 */
#include "cypher/triggers/static_store.h"

#include "cypher/exec/row.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace pelmanor {

namespace {

struct StoreState {
    std::shared_mutex lock;
    Bindings bindings;
};

StoreState& state() {
    static StoreState* s = new StoreState();  // lives for the process, also during thread exit
    return *s;
}

}  // namespace

std::optional<Value> static_store_set(std::string_view key, const Value& value) {
    StoreState& s = state();
    std::unique_lock guard(s.lock);
    auto it = s.bindings.find(key);
    std::optional<Value> before;
    if (it != s.bindings.end()) {
        // Moving leaves the stored value hollow, so both paths below erase or overwrite it before
        // the lock is released.
        before = std::move(it->second);
        if (value.is_null()) {
            s.bindings.erase(it);
            return before;
        }
        it->second = value;
        return before;
    }
    // Null under an absent key adds no entry, so Null is never stored.
    if (!value.is_null()) s.bindings.emplace(std::string(key), value);
    return before;
}

std::optional<Value> apoc_static_get(std::string_view key) {
    StoreState& s = state();
    std::shared_lock guard(s.lock);
    auto it = s.bindings.find(key);
    if (it == s.bindings.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, Value>> static_store_list(std::string_view prefix) {
    std::vector<std::pair<std::string, Value>> out;
    {
        StoreState& s = state();
        std::shared_lock guard(s.lock);
        for (const auto& [key, value] : s.bindings)
            if (key.starts_with(prefix)) out.emplace_back(key, value);
    }
    // Orders the result whatever order the map iterates in; the lock is already released.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

Value::Map static_store_get_all(std::string_view prefix) {
    Value::Map map;
    // Relies on the list arriving in ascending key order, as the sorted append expects.
    for (auto& [key, value] : static_store_list(prefix)) map.push_back_sorted(std::move(key), std::move(value));
    return map;
}

}  // namespace pelmanor
