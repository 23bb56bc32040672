// Variable-length hops, quantified path groups and relationships that the incoming rows already bind.

#include "cypher/planner/expr_build.h"
#include "cypher/planner/name_gen.h"
#include "cypher/planner/pattern_state.h"

namespace pelmanor {

// Each property-map entry of a relationship list r becomes all(h IN r WHERE h.key = value). An entry whose
// value names no variable but r is tested at once; one that names other variables waits until the part is
// joined with the rows that bind them.
void plan_var_length_properties(PartState& st, const std::string& rel_name, const RelPattern& rel) {
    if (!rel.properties) return;
    const auto* map = rel.properties->as<Expr::MapLiteral>();
    // Only a literal map can be taken apart into entries, so for any other expression no predicate
    // is planned here.
    if (map == nullptr) return;
    NameSet only_rel;
    only_rel.insert(rel_name);
    for (const auto* entry : map_entries(*map)) {
        const auto& [key, value] = *entry;
        // A fresh name per entry keeps the loop variable from clashing with a name used inside the
        // value.
        std::string h = generate_name("__hop_");
        Expr pred = all_in(h, Expr::variable(rel_name), equals(property_of(h, key), value));
        if (uses_only(value, only_rel)) {
            st.filter(std::move(pred));
        } else {
            st.result.deferred_predicates.push_back(std::move(pred));
        }
    }
}

namespace {

// A bare () inside the group is neither referred to nor tested, so no list has to be collected for
// it.
bool needs_group_variable(const NodePattern& n) {
    return n.variable || !n.labels.empty() || !n.dynamic_labels.empty() || n.properties;
}

// The group variable stands for a list with one node per repetition, so a check on the node
// pattern must hold for all elements. With (a:A {k: 1}) as the start, this adds all(x IN a WHERE x
// has label A) and all(x IN a WHERE x.k = 1). These tests go straight into the filter and are not
// deferred.
void plan_group_boundary(PartState& st, const std::string& group_var, const NodePattern& n) {
    for (const std::string& label : n.labels) {
        std::string x = generate_name("__qpp_hop_");
        Expr pred = has_label_predicate(x, label);
        st.filter(all_in(x, Expr::variable(group_var), std::move(pred)));
    }
    for (const Expr& dyn : n.dynamic_labels) {
        std::string x = generate_name("__qpp_hop_");
        Expr pred = has_dynamic_label(x, dyn);
        st.filter(all_in(x, Expr::variable(group_var), std::move(pred)));
    }
    if (!n.properties) return;
    const auto* map = n.properties->as<Expr::MapLiteral>();
    if (map == nullptr) return;
    for (const auto* entry : map_entries(*map)) {
        const auto& [key, value] = *entry;
        std::string x = generate_name("__qpp_hop_");
        Expr pred = equals(property_of(x, key), value);
        st.filter(all_in(x, Expr::variable(group_var), std::move(pred)));
    }
}

}  // namespace

// The lists must be bound before plan_group_boundary runs, since its filters read them. When
// neither end needs a list, the plan stays as it was. A node that has checks but no name gets a
// generated one.
void plan_qpp_group(PartState& st, const std::string& rel_name, const QppGroupInner& group) {
    std::optional<std::string> src;
    std::optional<std::string> dst;
    if (needs_group_variable(group.start))
        src = group.start.variable ? *group.start.variable : generate_name("__qpp_src_");
    if (needs_group_variable(group.end))
        dst = group.end.variable ? *group.end.variable : generate_name("__qpp_dst_");
    if (!src && !dst) return;
    st.result.plan = Plan::BindQppGroups{st.current, rel_name, src, dst, std::move(st.result.plan)};
    if (src) plan_group_boundary(st, *src, group.start);
    if (dst) plan_group_boundary(st, *dst, group.end);
}

// Continues a part through a relationship list that is already bound. The caller must make sure
// that the relationship has a variable, as it is dereferenced unchecked. The endpoint node is
// bound first and only then tested, because the checks read its name.
void plan_bound_var_length_hop(PartState& st, const PatternChain& hop) {
    const std::string& r = *hop.rel.variable;
    std::string node_name = hop.node.variable ? *hop.node.variable : generate_name("__anon_");
    st.result.plan = Plan::BindPathEndpoints{r, st.current, node_name, std::move(st.result.plan),
                                             to_direction(hop.rel.direction)};
    st.earlier_rels.push_back(r);
    st.path_rels.push_back(r);
    st.path_nodes.push_back(node_name);
    // Only a name written in the pattern is recorded; a generated one cannot occur elsewhere in
    // the query.
    if (hop.node.variable) st.seen_names.insert(*hop.node.variable);
    st.result.rels.push_back({r, true, false});
    plan_var_length_properties(st, r, hop.rel);
    plan_node_checks(st, node_name, hop.node);
    // Moved on last, because BindPathEndpoints above needs the node where this hop begins.
    st.current = node_name;
}

// Plans a part from its bound relationship instead of scanning for a first node. It reads only the
// first hop, which must exist and have a variable. The plan starts on an empty row, so predicates
// go through filter_or_defer, which can hold back those that need names from elsewhere.
void plan_bound_relationship_part(PartState& st) {
    const NodePattern& first = st.part.element.node;
    const PatternChain& hop = st.part.element.chain.front();
    const std::string& r = *hop.rel.variable;
    st.result.starts_from_bound = true;

    std::string from = first.variable ? *first.variable : generate_name("__anon_");
    std::string to = hop.node.variable ? *hop.node.variable : generate_name("__anon_");
    Direction dir = to_direction(hop.rel.direction);
    bool var_length = hop.rel.range.has_value();
    if (var_length) {
        st.result.plan = Plan::BindPathEndpoints{r, from, to, Plan::empty_row(), dir};
    } else {
        std::vector<std::string> types;
        // With dynamic types present the static list stays empty, so the bind step is given no
        // types to restrict by.
        if (hop.rel.dynamic_types.empty()) types = hop.rel.types;
        st.result.plan = Plan::BindEdgeEndpoints{r, from, to, std::move(types), Plan::empty_row(), dir};
        plan_type_alternatives(st, r, hop.rel);
    }
    st.result.rels.push_back({r, var_length, false});

    plan_label_filters(st, from, first, 0);
    plan_label_filters(st, to, hop.node, 0);
    st.filter_or_defer(node_property_predicate(from, first.properties));
    st.filter_or_defer(node_property_predicate(to, hop.node.properties));
    if (var_length) {
        plan_var_length_properties(st, r, hop.rel);
    } else {
        st.filter_or_defer(node_property_predicate(r, hop.rel.properties));
    }

    st.path_nodes = {from};
    // At this point path_nodes holds only the first node; the second is appended after the call.
    if (!var_length) plan_acyclic_hop(st, to);
    st.path_nodes.push_back(to);
    st.path_rels = {r};
}

}  // namespace pelmanor
