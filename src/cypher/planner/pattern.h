#pragma once
// Planning of one ordinary pattern part (no shortest-path selector): its starting point (a scan, an index
// seek, or the rows that already bind its first node), one expansion per hop, the label, type, property
// and inline-WHERE checks, variable-length hops, quantified groups, bound relationships, and the bindings
// of a path variable and of list-variable groups. The result is self-contained; match assembly joins it to
// the rows that already exist.

#include <string>
#include <utility>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_pattern.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class NameSet;
class IndexCatalog;

// A relationship name the part's rows carry, and whether it holds a list of relationships.
struct PlannedRel {
    std::string name;
    bool is_list = false;
    // Checked against the relationships of earlier parts by its expansion (false for relationships the
    // part binds without expanding: bound relationships, bound relationship lists).
    bool checked_by_expand = false;
};

struct PatternPlan {
    // (generated "__recheck_" name, bound name): rows must bind both to the same element.
    std::vector<std::pair<std::string, std::string>> recheck_pairs;
    Plan plan;
    // The bottom of `plan` is an EmptyRow placeholder for the incoming rows.
    bool starts_from_bound = false;
    // Applied as Filters, in order, after the part is joined with the incoming rows.
    std::vector<Expr> deferred_predicates;
    // The relationships the part binds, in pattern order.
    std::vector<PlannedRel> rels;
};

// Plans one part. `bound` holds the names the incoming rows carry. `prior_rels` names the relationships
// that earlier parts of the same MATCH bound: when the part starts from the incoming rows (which carry
// them) its expansions keep clear of them; a part with a scan of its own is compared with them by the
// caller after the join (see `rels`).
CypherResult<PatternPlan> plan_pattern(const PatternPart& part, const NameSet& bound,
                                       const IndexCatalog& catalog,
                                       const std::vector<std::string>& prior_rels = {});

// The property map of `name` as two predicates: the entries whose values use no variable but `name`, and
// the others; each a left-nested conjunction of name.key = value, or the literal true when empty. A map
// that is absent or not a map literal gives true twice.
std::pair<Expr, Expr> node_property_predicate(std::string_view name, const std::optional<Expr>& properties);

}  // namespace pelmanor
