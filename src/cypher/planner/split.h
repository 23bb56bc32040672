#pragma once
// Rewrites the parts of a MATCH pattern so that a part whose first node is new, but which passes through a
// node that is already bound, starts at that bound node: the part becomes a part walking back from the
// bound node to its first node (relationships reversed), followed by the rest of the path.

#include <vector>

#include "cypher/parser/ast_pattern.h"

namespace pelmanor {

class NameSet;

std::vector<PatternPart> split_pattern_parts(const std::vector<PatternPart>& parts, const NameSet& bound);

}  // namespace pelmanor
