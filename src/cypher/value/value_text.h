#pragma once
// The one text form of a runtime value, used by messages that quote a value, string conversion in functions
// and procedures, text exports and the stored form of temporal values.

#include <string>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

// Appends the text form: null, true, 42, 2.0, "text" (quoted, not escaped), [1, "a"], {a: 1},
// (id=3:Person {age: 31}), [id=7:KNOWS 1->2], (id=5), [id=7:etype#4 1->2], <(id=1)-[...]-(id=2)>,
// 0AFF for bytes, and ISO-8601 forms for the temporal kinds.
void display_value(const Value& v, std::string& out);
std::string display_value(const Value& v);

// The text of a String without quotes; the display text of every other value.
std::string value_to_string(const Value& v);
std::vector<std::string> values_to_strings(const std::vector<Value>& values);

// A float as display_value writes it: an integral finite value exactly with ".0" (3.0, -0.0,
// 99999999999999991611392.0), every other value in the shortest decimal form that reads back to the same
// number, never with an exponent (0.1, 0.00000015); NaN, inf and -inf.
void float_display_into(std::string& out, double d);
// The shortest decimal form without exponent and without a forced fractional part (1.0 gives 1, 2.5 gives
// 2.5, -0.0 gives -0); NaN, inf and -inf.
std::string float_plain_text(double d);

}  // namespace pelmanor
