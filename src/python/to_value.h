#pragma once
// Python objects handed to the module turned into engine values. Accepted: None, bool, int, float,
// str, list and dict with str keys (subclasses of the last five included); objects with `__index__`
// (numpy integers) as integers and numpy floats as floats; and the datetime module's values as
// temporal values: date as a date, a naive datetime as a local datetime, an aware one as a datetime
// with its offset (and its zone when the tzinfo is a zoneinfo.ZoneInfo), a naive time as a local
// time, an aware one as a time with its offset, and timedelta as a duration. Nothing else. A temporal
// property value is its stored text ("__cypher_date:2019-03-01"); a temporal Cypher value is Bytes
// holding that text, which parameter_value reads back as the temporal value.

#include <absl/container/inlined_vector.h>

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
// contains itself or nests deeper than kMaxValueDepth, or a temporal value the engine cannot hold
// (a zone it does not know, an offset that is not whole seconds); for a property value, PelmanorError
// "record too large" as soon as the data is more than any record could ever hold (checked as the
// conversion goes, before the memory for it is spent).
std::optional<PropertyValue> python_to_property_value(PyObject* obj, const char* arg,
                                                      ValueTarget target = ValueTarget::Property);

// A dict of properties or query parameters, entry by entry in the dict's order; the first failure
// raises and discards the rest.
std::optional<PropertyValue::Map> python_to_property_map(PyObject* dict, const char* arg, ValueTarget target);

// The key objects of a dict of properties, held in the order they were encoded.
using PropertyKeys = absl::InlinedVector<PyRef, 8>;

// The same conversion of a dict of properties, encoded straight into a block builder (cleared first):
// the same checks in the same order and the same errors as python_to_property_map with the Property
// target, without building a map. The builder's names borrow the text of the dict's keys, which `keys`
// holds (refilled with them, in the builder's order), so they stay valid even when converting a value
// runs Python code that changes the dict.
bool python_to_property_block(PyObject* dict, const char* arg, CompactPropsBuilder& out, PropertyKeys& keys);

// python_to_property_block for a dict expected to have the key objects `keys`, in this order, which the
// builder's last record (ordered by finish_order) was made from: the builder is refilled with the new
// values (CompactPropsBuilder::refill), and the key texts are not read. NotSame, with nothing raised
// and nothing encoded, when the keys are other objects, in another order or another number (or the
// builder holds no ordered record); Failed with the exception python_to_property_block would raise, or
// RuntimeError when converting a value ran Python code that changed the dict's keys.
// The caller keeps the key objects alive, as the builder's names borrow their text.
enum class PropertyRefill { Done, NotSame, Failed };
PropertyRefill python_to_property_refill(PyObject* dict, const char* arg, std::span<const PyRef> keys,
                                         CompactPropsBuilder& out);

}  // namespace pelmanor::python
