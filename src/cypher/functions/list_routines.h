#pragma once
// List routines shared with the list concatenation of the evaluator and the extended function library.

#include <cstdint>
#include <optional>
#include <span>

#include "cypher/cypher_error.h"
#include "cypher/exec/deadline.h"
#include "cypher/value/value.h"

namespace pelmanor {

// Deep copies of the values in reverse order.
Value::List reverse_values_cloned(std::span<const Value> values);
// Appends deep copies of the values, in order, reserving room for all of them first.
void extend_values_cloned(Value::List& list, std::span<const Value> values);

// Long computations of the list and text routines (quadratic scans, edit distances) count their work with
// the thread's work counter (long_work_stopped, take_long_work_error).

// The distinct values in order of first occurrence by structural equality (an Integer equals a Float of the
// same value; the first occurrence is kept), each a copy. Quadratic: every element is compared with every
// value kept so far, without hashing.
Value::List distinct_values(std::span<const Value> values);
// Deep copies of the values sorted ascending by the value order; equal values keep their order.
Value::List sorted_values_cloned(std::span<const Value> values);
// The first least (`minimum`) or greatest value by the value order, Nulls skipped; null when there is none.
const Value* extreme_value(std::span<const Value> values, bool minimum) noexcept;

}  // namespace pelmanor
