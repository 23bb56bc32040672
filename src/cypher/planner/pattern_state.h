#pragma once
// The working state of planning one pattern part, shared by the entry, hop and variable-length steps.

#include <memory>
#include <string>
#include <vector>

#include "cypher/planner/names.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// The relationships planned so far in a part, which every later expansion keeps clear of. The expansions
// take views of one list that grows as the part is planned.
class EarlierRels {
  public:
    void push_back(std::string name) { list_->push_back(std::move(name)); }
    // Starts over from `names` in a list of its own: the views already taken keep what they saw.
    EarlierRels& operator=(const std::vector<std::string>& names) {
        list_ = std::make_shared<std::vector<std::string>>(names);
        return *this;
    }
    RelNames view() const { return RelNames(list_, list_->size()); }

  private:
    std::shared_ptr<std::vector<std::string>> list_ = std::make_shared<std::vector<std::string>>();
};

struct PartState {
    const PatternPart& part;
    const NameSet& bound;
    const IndexCatalog& catalog;
    PatternPlan result;
    std::string current;  // the name of the node reached last
    NameSet seen_names;
    std::vector<std::string> path_nodes;
    std::vector<std::string> path_rels;
    EarlierRels earlier_rels;
    // The part's path mode as it governs the hops of the whole path, not only its variable-length
    // relationships: under Walk no hop keeps clear of another relationship; under Acyclic no node of
    // the path is reached twice (a part of fixed hops checks that hop by hop, any other part once the
    // whole path is bound).
    bool walk = false;
    bool acyclic_by_hop = false;
    bool acyclic_whole = false;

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

// Path binding, list-variable groups, the whole-path node check of an Acyclic part and the collected
// inline WHERE predicates.
void finish_part(PartState& st);
// The relationships a new expansion of the part keeps clear of: none under Walk.
RelNames uniqueness_names(const PartState& st);
// Under Acyclic with a check per hop: a Filter that `node_name` is none of the path's nodes so far.
void plan_acyclic_hop(PartState& st, const std::string& node_name);

}  // namespace pelmanor
