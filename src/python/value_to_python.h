#pragma once
// Runtime values of a query result turned into plain Python data: None, bool, int, float, str, bytes,
// list and dict. Nodes, relationships and paths become dicts with reserved underscore keys; temporal
// values become their ISO-8601 text. Called with the interpreter lock held.

#include "cypher/value/value.h"
#include "python/py_ref.h"

namespace pelmanor::python {

// A new reference, or null with a Python exception set (memory exhaustion, or RecursionError for a value
// nested deeper than the interpreter's recursion limit allows).
PyRef value_to_python(const Value& value);

// The parameters handed to `execute`, already checked by the binding's own conversion, as runtime values:
// every kind maps to its runtime twin, and texts stay texts; Bytes carry a temporal value (see to_value.h).
Value parameter_value(const PropertyValue& p);

}  // namespace pelmanor::python
