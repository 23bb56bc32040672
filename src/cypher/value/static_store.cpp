// One map behind one lock, created on first use and never destroyed (readers may run during shutdown).

#include "cypher/value/static_store.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/util/registry_journal.h"

namespace pelmanor {

namespace {

struct StaticStore {
    std::shared_mutex lock;
    absl::flat_hash_map<std::string, Value> bindings;
};

// Initialisation of a function-local static happens once even when several threads make the first
// call together.
StaticStore& store() {
    static StaticStore* const instance = new StaticStore();
    return *instance;
}

}  // namespace

std::optional<Value> static_store_set(std::string_view name, const Value& value) {
    StaticStore& s = store();
    // The copy is made before the lock is taken, so readers don't wait while a large value is
    // cloned.
    Value copy = value.is_null() ? Value() : value_clone(value);
    std::unique_lock guard(s.lock);
    auto it = s.bindings.find(std::string(name));
    if (registry_journal_recording()) {
        // A failed statement puts the name back as it was: the value it held, or no value.
        Value before = it != s.bindings.end() ? value_clone(it->second) : Value();
        // The undo calls this same function and takes the same lock, so it can run only after this
        // call has let go. A name that was absent is captured as Null, which makes the undo erase
        // it.
        registry_journal_record([name = std::string(name), before = std::move(before)] {
            (void)static_store_set(name, before);
        });
    }
    std::optional<Value> previous;
    if (it != s.bindings.end()) {
        previous = std::move(it->second);
        if (copy.is_null()) {
            s.bindings.erase(it);
        } else {
            it->second = std::move(copy);
        }
    } else if (!copy.is_null()) {
        s.bindings.emplace(std::string(name), std::move(copy));
    }
    return previous;
}

std::optional<Value> apoc_static_get(std::string_view name) {
    StaticStore& s = store();
    // The clone is made while the shared lock is held: a writer could otherwise replace or erase
    // the entry during the copy.
    std::shared_lock guard(s.lock);
    auto it = s.bindings.find(std::string(name));
    if (it == s.bindings.end()) return std::nullopt;
    return value_clone(it->second);
}

std::vector<std::pair<std::string, Value>> static_store_list(std::string_view prefix) {
    StaticStore& s = store();
    std::vector<std::pair<std::string, Value>> out;
    {
        std::shared_lock guard(s.lock);
        for (const auto& [name, value] : s.bindings)
            if (name.starts_with(prefix)) out.emplace_back(name, value_clone(value));
    }
    // The hash map iterates in no fixed order, so the sort gives callers a stable one. It works on
    // the copies, after the lock is released.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

Value static_store_get_all(std::string_view prefix) {
    std::vector<ValueMap::Entry> entries;
    for (auto& [name, value] : static_store_list(prefix)) {
        // With prefix "a", both "a.x" and "ax" become "x"; "a.x" sorts first, so the value of "ax"
        // stays. A name equal to the prefix gets the empty key.
        std::string_view key = std::string_view(name).substr(prefix.size());
        while (!key.empty() && key[0] == '.') key.remove_prefix(1);
        entries.emplace_back(std::string(key), std::move(value));
    }
    return Value::map(ValueMap::from_entries(std::move(entries)));
}

}  // namespace pelmanor
