#pragma once
// The process-wide static value store: names to values, shared by every database opened in the process and
// kept for the life of the process (nothing is written to disk). Created on first use; a reader-writer lock
// lets readers proceed together. Values go in and come out as copies. A change made inside a statement is
// recorded in the thread's registry journal and taken back when the statement fails.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

// A Null value removes the name; any other value replaces what the name held. Answers the previous value.
std::optional<Value> static_store_set(std::string_view name, const Value& value);
// A copy of the value stored under the name, or none.
std::optional<Value> apoc_static_get(std::string_view name);
// Copies of every (name, value) whose name begins with the prefix, sorted by name.
std::vector<std::pair<std::string, Value>> static_store_list(std::string_view prefix);
// The entries under the prefix as one Map: each key without the prefix and without the dots that then lead
// it. Of two names that become one key, the later in name order stays.
Value static_store_get_all(std::string_view prefix);

}  // namespace pelmanor
