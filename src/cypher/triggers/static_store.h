#pragma once
// The process-wide store of static values: a map from key text to a value, shared by every database,
// transaction and thread of the process and kept until it ends (never written to disk, never undone by a
// rollback). Storing Null removes a key. Every read hands out a copy; listings are ordered by key.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

// Stores a copy of the value under the key (Null removes the key); hands back the value held before.
std::optional<Value> static_store_set(std::string_view key, const Value& value);
// A copy of the value stored under the key.
std::optional<Value> apoc_static_get(std::string_view key);
// Copies of every (key, value) whose key begins with the prefix, ordered by key (byte order).
std::vector<std::pair<std::string, Value>> static_store_list(std::string_view prefix);
// The same selection as one map.
Value::Map static_store_get_all(std::string_view prefix);

}  // namespace pelmanor
