#pragma once
// CREATE patterns as a chain of CreateNode and CreateRelationship nodes. Nodes already bound are reused;
// anonymous nodes get generated names so relationships can refer to them.

#include <vector>

#include "cypher/parser/ast_pattern.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NameSet;

// Adds the created nodes' names, the variables of created relationships and path variables to `bound`. A
// part with a path variable gets a BindPath over the created path (its anonymous relationships named).
Plan plan_create(const std::vector<PatternPart>& parts, Plan current, NameSet& bound);

}  // namespace pelmanor
