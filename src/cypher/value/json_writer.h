#pragma once
// Runtime values to JSON: the document tree of a value, and the compact text of a document tree.

#include <string>

#include "cypher/value/value.h"
#include "cypher/value/value_json.h"

namespace pelmanor {

// Null, Bool, Integer and finite Float as themselves (a NaN or infinite Float as null), String as a string,
// List as an array, Map as an object with its member names in byte order, Bytes as padded standard Base64
// text, and every other kind (nodes, relationships, paths, temporal values) as its display text. Never fails.
JsonDocument value_to_json(const Value& v);

// A string document.
JsonDocument json_string(std::string text);

// Appends the compact text of the tree: no blanks, strings escaped as JSON requires (quote, backslash and
// the control characters; everything else as UTF-8), integers in decimal, floats in the shortest form that
// reads back to the same number (plain for decimal exponents -5 to 15 with at least one fraction digit,
// scientific otherwise). False, with the buffer partly written, when the tree nests deeper than the
// engine lets a value nest.
bool json_to_text(const JsonDocument& doc, std::string& out);

// Appends the text as a JSON string, quotes included, escaped as json_to_text escapes.
void json_string_text(std::string_view text, std::string& out);

// The float form of json_to_text.
void json_float_text(double d, std::string& out);

}  // namespace pelmanor
