#pragma once
// An XML document as one nested map: each element a map with "_type" (its name), its attributes, its
// children and "_text" (its direct text, trimmed). Children stand in "_children" (element maps, and the
// trimmed non-blank text pieces that follow the first child element) or, in the simple form, in one list
// per child name under "_" + name. Of several top-level elements the last completed one is the document.
//
// Errors (Runtime): "apoc.xml.parse: XML parse error: {}" for malformed markup, "xml: {}" for a reference
// that cannot be replaced, "apoc.xml.parse: empty document" when no top-level element was completed.

#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

CypherResult<Value> parse_xml(std::string_view text, bool simple);

}  // namespace pelmanor
