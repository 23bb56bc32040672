#pragma once
// Python objects handed to the module turned into engine values. Accepted: None, bool, int, float,
// str, list and dict with str keys (subclasses of the last five included); nothing else.

#include <optional>
#include <span>

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "python/py_ref.h"

namespace pelmanor::python {

// What the value is for; it names the target in the error for an unsupported type:
// "cannot convert {} to property value" or "cannot convert {} to Cypher value".
enum class ValueTarget { Property, Cypher };

// One value. Returns nothing with a Python exception set: TypeError for an unsupported type or a
// non-str dict key (noted with `arg`), OverflowError for an int outside the signed 64-bit range,
// the interpreter's encoding error for a lone surrogate, ValueError for a list or dict that
// contains itself or nests deeper than kMaxValueDepth; for a property value, PelmanorError
// "record too large" as soon as the data is more than any record could ever hold (checked as the
// conversion goes, before the memory for it is spent).
std::optional<PropertyValue> python_to_property_value(PyObject* obj, const char* arg,
                                                      ValueTarget target = ValueTarget::Property);

// A dict of properties or query parameters, entry by entry in the dict's order; the first failure
// raises and discards the rest.
std::optional<PropertyValue::Map> python_to_property_map(PyObject* dict, const char* arg, ValueTarget target);

// The same conversion of a dict of properties, encoded straight into a block builder (cleared first):
// the same checks in the same order and the same errors as python_to_property_map with the Property
// target, without building a map. The builder's names borrow the text of the dict's keys, valid while
// the dict is unchanged.
bool python_to_property_block(PyObject* dict, const char* arg, CompactPropsBuilder& out);

// python_to_property_block for a dict expected to have the key objects `keys`, in this order, which the
// builder's last record (ordered by finish_order) was made from: the builder is refilled with the new
// values (CompactPropsBuilder::refill), and the key texts are not read. NotSame, with nothing raised
// and nothing encoded, when the keys are other objects, in another order or another number (or the
// builder holds no ordered record); Failed with the exception python_to_property_block would raise.
// The caller keeps the key objects alive, as the builder's names borrow their text.
enum class PropertyRefill { Done, NotSame, Failed };
PropertyRefill python_to_property_refill(PyObject* dict, const char* arg, std::span<const PyRef> keys,
                                         CompactPropsBuilder& out);

}  // namespace pelmanor::python
