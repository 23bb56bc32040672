#pragma once
// The working state of planning one pattern part, shared by the entry, hop and variable-length steps.

#include <string>
#include <vector>

#include "cypher/planner/names.h"
#include "cypher/planner/pattern.h"

namespace pelmanor {

struct PartState {
    const PatternPart& part;
    const NameSet& bound;
    const IndexCatalog& catalog;
    PatternPlan result;
    std::string current;  // the name of the node reached last
    NameSet seen_names;
    std::vector<std::string> path_nodes;
    std::vector<std::string> path_rels;
    std::vector<std::string> earlier_rels;

    // Wraps the current plan in a Filter on the predicate.
    void filter(Expr predicate);
    // Filters on the first predicate and defers the second, each unless it is the literal true.
    void filter_or_defer(std::pair<Expr, Expr> predicates);
};

// The label, property-map, further-label and dynamic-label checks of a hop's node, in that order.
void plan_node_checks(PartState& st, const std::string& name, const NodePattern& node);
// Every label, then every dynamic label, each a Filter on `name`.
void plan_label_filters(PartState& st, const std::string& name, const NodePattern& node,
                        std::size_t first_label);
// The hops of the part's chain, in order.
void plan_hops(PartState& st);
// A Filter on the relationship-type alternatives of a hop that has dynamic types.
void plan_type_alternatives(PartState& st, const std::string& rel_name, const RelPattern& rel);

// Variable-length hops, quantified groups and bound relationships.
void plan_var_length_properties(PartState& st, const std::string& rel_name, const RelPattern& rel);
void plan_qpp_group(PartState& st, const std::string& rel_name, const QppGroupInner& group);
void plan_bound_var_length_hop(PartState& st, const PatternChain& hop);
void plan_bound_relationship_part(PartState& st);

// Path binding, list-variable groups and the collected inline WHERE predicates.
void finish_part(PartState& st);

}  // namespace pelmanor
