#pragma once
// List routines shared with the list concatenation of the evaluator and the extended function library.

#include <span>

#include "cypher/value/value.h"

namespace pelmanor {

// Deep copies of the values in reverse order.
Value::List reverse_values_cloned(std::span<const Value> values);
// Appends deep copies of the values, in order, reserving room for all of them first.
void extend_values_cloned(Value::List& list, std::span<const Value> values);

}  // namespace pelmanor
