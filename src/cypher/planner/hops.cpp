// The hop loop of pattern planning: per hop the names under which the relationship and the node are
// bound, the expansion, the relationship-type alternatives, relationship uniqueness and the checks of the
// relationship and the node.

#include "cypher/planner/expr_build.h"
#include "cypher/planner/name_gen.h"
#include "cypher/planner/pattern_state.h"

namespace pelmanor {

// For [r:A|$(x)] this adds type(r) = 'A' OR type(r) = x. Without a dynamic type nothing is added,
// because the Expand then carries the static types itself.
void plan_type_alternatives(PartState& st, const std::string& rel_name, const RelPattern& rel) {
    if (rel.dynamic_types.empty()) return;
    std::vector<Expr> alternatives;
    for (const std::string& t : rel.types)
        alternatives.push_back(equals(call_on_variable("type", rel_name), Expr::string(t)));
    for (const Expr& e : rel.dynamic_types)
        alternatives.push_back(equals(call_on_variable("type", rel_name), e));
    st.filter(or_all(std::move(alternatives)));
}

void plan_hops(PartState& st) {
    for (const PatternChain& hop : st.part.element.chain) {
        const RelPattern& rel = hop.rel;
        const NodePattern& node = hop.node;
        bool var_length = rel.range.has_value();

        std::string rel_name;
        if (!rel.variable) {
            rel_name = generate_name("__anon_rel_");
        } else if (st.bound.contains(*rel.variable)) {
            if (var_length) {
                // This helper plans the bound variable-length hop in full: the continue skips
                // everything below, including the advance of st.current.
                plan_bound_var_length_hop(st, hop);
                continue;
            }
            // The expansion binds a fresh name, and plan_shortest_path later turns the pair into
            // id(fresh) = id(original).
            rel_name = generate_recheck_name(*rel.variable);
            st.result.recheck_pairs.emplace_back(rel_name, *rel.variable);
        } else {
            rel_name = *rel.variable;
        }

        std::string node_name;
        if (!node.variable) {
            node_name = generate_name("__anon_");
        } else if (st.seen_names.contains(*node.variable)) {
            // Tested before the bound set: in (x)-->(b)-->(c)-->(b) the last hop targets b under
            // its own name. A name known only from outside this part takes the recheck branch
            // instead.
            node_name = *node.variable;
        } else if (st.bound.contains(*node.variable)) {
            node_name = generate_recheck_name(*node.variable);
            st.result.recheck_pairs.emplace_back(node_name, *node.variable);
        } else {
            node_name = *node.variable;
        }

        std::vector<std::string> types;
        // Expanding by the static types alone would lose relationships that match only a dynamic
        // one, so the list stays empty and the filter tests both kinds.
        if (rel.dynamic_types.empty()) types = rel.types;
        st.result.plan = Plan::Expand{to_direction(rel.direction),
                                      st.current,
                                      rel_name,
                                      node_name,
                                      std::move(types),
                                      uniqueness_names(st),
                                      rel.range,
                                      std::move(st.result.plan),
                                      static_cast<std::uint8_t>(st.part.path_mode)};
        plan_type_alternatives(st, rel_name, rel);
        if (var_length && rel.qpp_group) plan_qpp_group(st, rel_name, **rel.qpp_group);
        // Recorded after the Expand is built, so the uniqueness names computed for it could not
        // include this hop's own relationship.
        st.earlier_rels.push_back(rel_name);

        if (var_length) {
            plan_var_length_properties(st, rel_name, rel);
        } else {
            st.filter_or_defer(node_property_predicate(rel_name, rel.properties));
        }
        // The last flag says the expansion has already compared this relationship with earlier
        // ones; plan_shortest_path relies on it only for a part that starts from a bound node.
        st.result.rels.push_back({rel_name, var_length, true});

        st.path_rels.push_back(rel_name);
        // Runs before the new node joins path_nodes, while that list does not yet hold this hop's
        // node.
        plan_acyclic_hop(st, node_name);
        st.path_nodes.push_back(node_name);
        plan_node_checks(st, node_name, node);
        if (node.variable) st.seen_names.insert(*node.variable);
        // The next hop expands from the name actually used here, which may be a generated one.
        st.current = node_name;
    }
}

}  // namespace pelmanor
