#include "cypher/planner/pattern.h"

#include <algorithm>

#include "cypher/planner/catalog.h"
#include "cypher/planner/expr_build.h"
#include "cypher/planner/name_gen.h"
#include "cypher/planner/pattern_state.h"

namespace pelmanor {

void PartState::filter(Expr predicate) {
    result.plan = Plan::Filter{std::move(predicate), std::move(result.plan)};
}

void PartState::filter_or_defer(std::pair<Expr, Expr> predicates) {
    if (!is_true_literal(predicates.first)) filter(std::move(predicates.first));
    if (!is_true_literal(predicates.second))
        result.deferred_predicates.push_back(std::move(predicates.second));
}

std::pair<Expr, Expr> node_property_predicate(std::string_view name, const std::optional<Expr>& properties) {
    std::vector<Expr> own;
    std::vector<Expr> other;
    if (properties) {
        if (const auto* map = properties->as<Expr::MapLiteral>()) {
            NameSet only_name;
            only_name.insert(name);
            for (const auto* entry : map_entries(*map)) {
                const auto& [key, value] = *entry;
                bool local = uses_only(value, only_name);
                (local ? own : other).push_back(equals(property_of(name, key), value));
            }
        }
    }
    return {and_all(std::move(own)), and_all(std::move(other))};
}

void plan_label_filters(PartState& st, const std::string& name, const NodePattern& node,
                        std::size_t first_label) {
    for (std::size_t i = first_label; i < node.labels.size(); ++i)
        st.filter(has_label_predicate(name, node.labels[i]));
    for (const Expr& dyn : node.dynamic_labels) st.filter(has_dynamic_label(name, dyn));
}

void plan_node_checks(PartState& st, const std::string& name, const NodePattern& node) {
    if (!node.labels.empty()) st.filter(has_label_predicate(name, node.labels.front()));
    st.filter_or_defer(node_property_predicate(name, node.properties));
    plan_label_filters(st, name, node, 1);
}

namespace {

bool is_seek_value(const Expr& e) {
    return e.kind() == ExprKind::Literal || e.kind() == ExprKind::Parameter;
}

// The start of a part that begins with its own scan: an index seek when the catalog has the first label
// with a key of the property map whose value is a literal or a parameter, an AllNodesScan otherwise.
void plan_scan_start(PartState& st, const std::string& name) {
    const NodePattern& first = st.part.element.node;
    const Expr::MapLiteral* map = first.properties ? first.properties->as<Expr::MapLiteral>() : nullptr;
    const std::pair<std::string, Expr>* chosen = nullptr;
    if (!first.labels.empty() && map != nullptr) {
        for (const auto* entry : map_entries(*map)) {
            if (st.catalog.contains(first.labels.front(), entry->first) && is_seek_value(entry->second)) {
                chosen = entry;
                break;
            }
        }
    }
    if (chosen != nullptr) {
        st.result.plan = Plan::NodeIndexScan{name, first.labels.front(), chosen->first, chosen->second};
        NameSet only_name;
        only_name.insert(name);
        for (const auto* entry : map_entries(*map)) {
            const auto& [key, value] = *entry;
            if (key == chosen->first) continue;
            Expr pred = equals(property_of(name, key), value);
            if (uses_only(pred, only_name)) {
                st.filter(std::move(pred));
            } else {
                st.result.deferred_predicates.push_back(std::move(pred));
            }
        }
    } else {
        std::optional<std::string> label;
        if (!first.labels.empty()) label = first.labels.front();
        st.result.plan = Plan::AllNodesScan{name, std::move(label)};
        st.filter_or_defer(node_property_predicate(name, first.properties));
    }
    plan_label_filters(st, name, first, 1);
}

}  // namespace

namespace {

// The longest chain of fixed hops whose Acyclic mode is checked hop by hop.
constexpr std::size_t kAcyclicChecksPerHop = 32;

}  // namespace

CypherResult<PatternPlan> plan_pattern(const PatternPart& part, const NameSet& bound,
                                       const IndexCatalog& catalog,
                                       const std::vector<std::string>& prior_rels) {
    PartState st{part, bound, catalog, {}, {}, {}, {}, {}, {}};
    const NodePattern& first = part.element.node;
    const auto& chain = part.element.chain;
    st.walk = part.path_mode == PathMode::Walk;
    if (part.path_mode == PathMode::Acyclic) {
        const bool var_length =
            std::ranges::any_of(chain, [](const PatternChain& hop) { return hop.rel.range.has_value(); });
        // A check per hop lists the nodes before it, so a long chain is checked once as a whole instead.
        st.acyclic_by_hop = !var_length && chain.size() <= kAcyclicChecksPerHop;
        // A lone variable-length relationship is the expansion's own path, which keeps to the mode itself.
        st.acyclic_whole = !st.acyclic_by_hop && (!var_length || chain.size() > 1);
    }

    if (chain.size() == 1 && chain.front().rel.variable && bound.contains(*chain.front().rel.variable)) {
        plan_bound_relationship_part(st);
        finish_part(st);
        return std::move(st.result);
    }

    std::string name;
    if (!chain.empty() && first.variable && bound.contains(*first.variable)) {
        st.result.starts_from_bound = true;
        name = *first.variable;
        st.result.plan = Plan::empty_row();
        plan_label_filters(st, name, first, 0);
        st.filter_or_defer(node_property_predicate(name, first.properties));
        // A later node of the part that the rows already bind shares their cell, and the expansion into
        // it reads a Null there as "not bound yet": a row holding Null for it (an OPTIONAL MATCH that found
        // nothing) must match nothing instead of everything.
        for (const PatternChain& hop : chain) {
            const auto& v = hop.node.variable;
            if (v && *v != name && bound.contains(*v)) st.filter(Expr::IsNotNull{Expr::variable(*v)});
        }
    } else {
        if (!first.variable) {
            name = generate_name("__anon_");
        } else if (!bound.contains(*first.variable)) {
            name = *first.variable;
        } else {
            name = generate_recheck_name(*first.variable);
            st.result.recheck_pairs.emplace_back(name, *first.variable);
        }
        plan_scan_start(st, name);
    }

    // Rows that enter from the bound start carry the earlier parts' relationships, so the expansions can
    // keep clear of them; a part with a scan of its own is compared after the join instead.
    if (st.result.starts_from_bound) st.earlier_rels = prior_rels;
    st.path_nodes.push_back(name);
    st.seen_names.insert(name);
    if (first.variable) st.seen_names.insert(*first.variable);
    if (st.result.starts_from_bound)
        for (const std::string& b : bound) st.seen_names.insert(b);
    st.current = name;

    plan_hops(st);
    finish_part(st);
    return std::move(st.result);
}

namespace {

void collect_inline(std::vector<Expr>& out, const NodePattern& node) {
    if (!node.where_pred) return;
    if (node.variable) {
        out.push_back(all_in(*node.variable, Expr::variable(*node.variable), **node.where_pred));
    } else {
        out.push_back(**node.where_pred);
    }
}

}  // namespace

RelNames uniqueness_names(const PartState& st) {
    if (st.walk) return {};
    return st.earlier_rels.view();
}

void plan_acyclic_hop(PartState& st, const std::string& node_name) {
    if (!st.acyclic_by_hop) return;
    Expr::ListLiteral earlier;
    earlier.elements.reserve(st.path_nodes.size());
    for (const std::string& n : st.path_nodes) earlier.elements.push_back(Expr::variable(n));
    st.filter(Expr::UnaryOp{UnaryOpKind::Not, Expr(Expr::In{Expr::variable(node_name), Expr(std::move(earlier))})});
}

namespace {

// all(i IN range(1, size(nodes(p)) - 1) WHERE NOT nodes(p)[i] IN nodes(p)[..i]): no node of path p
// comes twice.
Expr path_nodes_distinct(const std::string& path) {
    const std::string i = generate_name("__acyclic_i_");
    auto nodes = [&] { return call_on_variable("nodes", path); };
    std::vector<Expr> size_args;
    size_args.push_back(nodes());
    std::vector<Expr> range_args;
    range_args.push_back(Expr::integer(1));
    range_args.push_back(Expr::binary(Expr::call("size", std::move(size_args)), BinaryOpKind::Sub, Expr::integer(1)));
    Expr node_at = Expr::ListIndex{nodes(), Expr::variable(i)};
    Expr before = Expr::ListSlice{nodes(), std::nullopt, Box<Expr>(Expr::variable(i))};
    Expr repeated = Expr::In{std::move(node_at), std::move(before)};
    return all_in(i, Expr::call("range", std::move(range_args)), Expr::UnaryOp{UnaryOpKind::Not, std::move(repeated)});
}

}  // namespace

void finish_part(PartState& st) {
    const PatternPart& part = st.part;
    std::optional<std::string> path = part.variable;
    if (!path && st.acyclic_whole) path = generate_name("__acyclic_path_");
    if (path) {
        st.result.plan = Plan::BindPath{*path, st.path_nodes, st.path_rels, std::move(st.result.plan)};
        if (st.acyclic_whole) st.filter(path_nodes_distinct(*path));
    }
    if (!part.qpp_list_groups.empty()) {
        st.result.plan = Plan::BindVarLists{part.qpp_list_groups, std::move(st.result.plan)};
    }
    std::vector<Expr> inline_preds;
    if (part.element.node.where_pred) inline_preds.push_back(**part.element.node.where_pred);
    for (const PatternChain& hop : part.element.chain) {
        if (hop.rel.where_pred) {
            if (hop.rel.range && hop.rel.variable) {
                inline_preds.push_back(
                    all_in(*hop.rel.variable, Expr::variable(*hop.rel.variable), **hop.rel.where_pred));
            } else {
                inline_preds.push_back(**hop.rel.where_pred);
            }
        }
        if (hop.rel.qpp_group) {
            collect_inline(inline_preds, (*hop.rel.qpp_group)->start);
            collect_inline(inline_preds, (*hop.rel.qpp_group)->end);
        }
        if (hop.node.where_pred) inline_preds.push_back(**hop.node.where_pred);
    }
    for (Expr& p : inline_preds) st.result.deferred_predicates.push_back(std::move(p));
}

}  // namespace pelmanor
