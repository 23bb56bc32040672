#pragma once
// An XML document as nested maps: each element a map with "_type" (its name), its attributes, its trimmed
// text under "_text" and its child elements under "_children" (or, in simple mode, grouped by name under
// "_" + name). No DTD, external entity or entity declaration is resolved: a document that declares entities
// is refused.

#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

CypherResult<Value> parse_xml(std::string_view text, bool simple);

}  // namespace pelmanor
