#pragma once
// Planning of all the parts of one MATCH or OPTIONAL MATCH pattern onto the current plan: ordinary parts
// through the pattern planner, joined to what was planned before, and shortest-path parts into
// ShortestPath or WeightedShortestPath nodes over scans of their unbound endpoints.

#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_pattern.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NameSet;
class IndexCatalog;

// `bound` holds the names the incoming rows carry; later parts see earlier parts' variables as bound.
// Relationships stay distinct across all the parts; a deferred test that names a variable of a later part
// waits until that part is joined. Shortest-path parts, and ANY k parts (planned as the k shortest),
// become path nodes. An EmptyRow input counts as no input.
CypherResult<Plan> plan_shortest_path(const std::vector<PatternPart>& parts, Plan current,
                                      const NameSet& bound, const IndexCatalog& catalog);

// The same with an empty index catalog (OPTIONAL MATCH inner plans and run-time pattern plans).
CypherResult<Plan> plan_pattern_standalone(const std::vector<PatternPart>& parts, Plan current,
                                           const NameSet& bound);

// Puts `input` in place of the EmptyRow leaf at the bottom of the plan's input chain, walking through
// expansions, filters, the binding kinds and the shortest-path kinds. A chain that ends in another kind
// cannot take the input: that is an error rather than a silently dropped input.
CypherResult<Plan> graft_plan_input(Plan plan, Plan input);

namespace detail {
// A shortest-path part onto the current plan (null: none yet); `local` grows with its names.
CypherResult<void> plan_shortest_part(const PatternPart& part, std::optional<Plan>& current, NameSet& local);
}  // namespace detail

}  // namespace pelmanor
