#pragma once
// Equality of runtime values: the three-valued equality of the query language, and the two-valued
// structural equality used wherever the engine must decide whether two values are the same value.

#include "cypher/value/value.h"

namespace pelmanor {

// The `=` of the query language: Bool or Null. Null on either side gives Null; a NaN float gives false;
// lists compare pairwise and maps by key set then per key, where an unequal pair decides false and a Null
// pair makes the answer Null unless another pair is unequal. Everything else is value_equals_full.
Value values_equal(const Value& left, const Value& right);

// Structural equality, never null: Null equals Null; Integer and Float compare through the 64-bit float;
// NaN equals nothing; lists element by element, maps entry by entry; a Node equals a NodeRef with the same
// id and an Edge an EdgeRef with the same id; paths by their nodes then edges; temporal values by the day,
// time or instant they denote (zone names ignored); durations by months, days and exact nanoseconds; byte
// strings by their bytes. Allocates nothing.
bool value_equals_full(const Value& lhs, const Value& rhs) noexcept;
// The same answer, with the common scalar cases inline.
inline bool value_equals(const Value& lhs, const Value& rhs) noexcept {
    if (lhs.is_null()) return rhs.is_null();
    const ValueKind k = rhs.kind();
    if (k == ValueKind::Null) return false;
    if (lhs.kind() == k) {
        switch (k) {
            case ValueKind::Bool: return lhs.as_bool() == rhs.as_bool();
            case ValueKind::Integer: return lhs.as_int() == rhs.as_int();
            case ValueKind::Float: return lhs.as_float() == rhs.as_float();
            case ValueKind::String: return lhs.as_string() == rhs.as_string();
            default: break;
        }
    }
    return value_equals_full(lhs, rhs);
}

}  // namespace pelmanor
