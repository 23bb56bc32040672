#include "cypher/optimizer/index_rules.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/index_key.h"
#include "cypher/optimizer/filter_rules.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan_vars.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// The comparison's operator when it has exactly one link.
const Expr::Comparison* single_comparison(const Expr& e) {
    const auto* c = e.as<Expr::Comparison>();
    return c != nullptr && c->chain.size() == 1 ? c : nullptr;
}

// The key of n.key, or nothing.
const std::string* property_of(const Expr& e, const std::string& variable) {
    const auto* p = e.as<Expr::Property>();
    if (p == nullptr) return nullptr;
    const auto* base = p->base->as<Expr::Variable>();
    return base != nullptr && base->name == variable ? &p->key : nullptr;
}

// A literal, a parameter, or a negated one (`-7` reaches the planner as the negation of 7).
bool is_constant_side(const Expr& e) {
    if (const auto* u = e.as<Expr::UnaryOp>(); u != nullptr && u->op == UnaryOpKind::Neg) {
        return is_constant_side(*u->operand);
    }
    return e.as<Literal>() != nullptr || e.as<Expr::Parameter>() != nullptr;
}

struct PropertyComparison {
    std::string key;
    ComparisonKind op;
    const Expr* value;
};

// `n.key op constant` in either order, the operator read with the property on the left.
std::optional<PropertyComparison> match_property_comparison(const Expr::Comparison& c, const std::string& n) {
    const auto& [op, other] = c.chain.front();
    if (const std::string* key = property_of(*c.first, n); key != nullptr && is_constant_side(other)) {
        return PropertyComparison{*key, op, &other};
    }
    if (const std::string* key = property_of(other, n); key != nullptr && is_constant_side(*c.first)) {
        return PropertyComparison{*key, mirrored(op), c.first.get()};
    }
    return std::nullopt;
}

// The scan under a Filter, or nothing.
const Plan::AllNodesScan* filtered_scan(const Plan& plan, const Plan::Filter*& filter) {
    filter = plan.as<Plan::Filter>();
    if (filter == nullptr) return nullptr;
    return filter->input->as<Plan::AllNodesScan>();
}

bool is_id_call(const Expr& e, const std::string& variable) {
    const auto* call = e.as<Expr::FunctionCall>();
    if (call == nullptr || call->distinct || call->args.size() != 1 || !ascii_iequals(call->name, "id")) {
        return false;
    }
    const auto* var = call->args[0].as<Expr::Variable>();
    return var != nullptr && var->name == variable;
}

bool is_integer_literal(const Expr& e) {
    const auto* lit = e.as<Literal>();
    return lit != nullptr && lit->kind == LiteralKind::Integer;
}

struct IdComparison {
    ComparisonKind op;
    const Expr* bound;
};

// `id(n) op bound` in either order, the operator read with the id on the left.
std::optional<IdComparison> match_id_comparison(const Expr::Comparison& c, const std::string& n,
                                                bool (*bound_ok)(const Expr&)) {
    const auto& [op, other] = c.chain.front();
    if (is_id_call(*c.first, n) && bound_ok(other)) return IdComparison{op, &other};
    if (is_id_call(other, n) && bound_ok(*c.first)) return IdComparison{mirrored(op), c.first.get()};
    return std::nullopt;
}

bool is_seek_bound(const Expr& e) { return is_integer_literal(e) || e.as<Expr::Parameter>() != nullptr; }

// A value the composite index is sure to find under the encoding it stores: a String or Boolean literal.
// Numbers are left to the filter, as the stored key tells 1 from 1.0 where equality does not.
bool is_composite_safe(const Expr& e) {
    const auto* lit = e.as<Literal>();
    return lit != nullptr && (lit->kind == LiteralKind::String || lit->kind == LiteralKind::Bool);
}

// The equalities n.key = constant of an And tree, left to right; the first one for a key wins.
using Equalities = std::vector<std::pair<std::string, const Expr*>>;

void collect_equalities(const Expr& e, const std::string& n, Equalities& out) {
    if (const auto* b = e.as<Expr::BinaryOp>(); b != nullptr && b->op == BinaryOpKind::And) {
        collect_equalities(*b->left, n, out);
        collect_equalities(*b->right, n, out);
        return;
    }
    const auto* c = single_comparison(e);
    if (c == nullptr || c->chain.front().first != ComparisonKind::Eq) return;
    auto match = match_property_comparison(*c, n);
    if (!match) return;
    for (const auto& [key, value] : out) {
        if (key == match->key) return;
    }
    out.emplace_back(match->key, match->value);
}

std::vector<std::string> split_composite(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = name.find(kCompositeKeySeparator, start);
        parts.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Filter(n.a = x AND n.b = y ...) over a labelled scan becomes the same Filter over a seek of a composite
// index whose every part has an equality; the Filter keeps every conjunct.
Plan composite_seek(Plan plan, const IndexCatalog& catalog) {
    auto* filter = plan.as<Plan::Filter>();
    const auto* scan = filter->input->as<Plan::AllNodesScan>();
    Equalities equalities;
    collect_equalities(filter->predicate, scan->variable, equalities);
    if (equalities.size() < 2) return plan;
    const auto value_of = [&](const std::string& key) -> const Expr* {
        for (const auto& [k, v] : equalities) {
            if (k == key) return v;
        }
        return nullptr;
    };
    for (const std::string& property : catalog.properties_of(*scan->label)) {
        if (property.find(kCompositeKeySeparator) == std::string::npos) continue;
        std::vector<Expr> args;
        bool usable = true;
        for (const std::string& part : split_composite(property)) {
            const Expr* v = value_of(part);
            if (v == nullptr || !is_composite_safe(*v)) {
                usable = false;
                break;
            }
            args.push_back(*v);
        }
        if (!usable) continue;
        Plan seek = Plan::NodeIndexScan{scan->variable, *scan->label, property,
                                        Expr::call("__composite_key", std::move(args))};
        return Plan::Filter{std::move(filter->predicate), std::move(seek)};
    }
    return plan;
}

bool is_lower_op(ComparisonKind op) { return op == ComparisonKind::Gt || op == ComparisonKind::Gte; }
bool is_upper_op(ComparisonKind op) { return op == ComparisonKind::Lt || op == ComparisonKind::Lte; }

// Filter(p1 AND p2 ...) over a labelled scan, where some conjuncts compare an indexed property with a
// constant: an equality becomes a seek; otherwise a lower and an upper bound on one key (or one of them)
// become a range lookup. The Filter keeps every conjunct, so the lookup only narrows what it reads.
Plan conjunct_seek(Plan plan, const IndexCatalog& catalog) {
    auto* filter = plan.as<Plan::Filter>();
    const auto* scan = filter->input->as<Plan::AllNodesScan>();
    std::vector<Expr> conjuncts;
    collect_conjuncts(filter->predicate, conjuncts);
    std::vector<PropertyComparison> usable;
    for (const Expr& e : conjuncts) {
        const auto* c = single_comparison(e);
        if (c == nullptr) continue;
        auto match = match_property_comparison(*c, scan->variable);
        if (!match || match->op == ComparisonKind::Neq || !catalog.contains(*scan->label, match->key)) continue;
        usable.push_back(std::move(*match));
    }
    if (usable.empty()) return plan;
    const auto seek_over = [&](Plan seek) {
        return Plan{Plan::Filter{std::move(filter->predicate), std::move(seek)}};
    };
    for (const PropertyComparison& m : usable) {
        if (m.op == ComparisonKind::Eq) return seek_over(Plan::NodeIndexScan{scan->variable, *scan->label, m.key, *m.value});
    }
    // The first key with bounds on both sides, else the first bound.
    for (const PropertyComparison& low : usable) {
        if (!is_lower_op(low.op)) continue;
        for (const PropertyComparison& high : usable) {
            if (high.key != low.key || !is_upper_op(high.op)) continue;
            Plan::NodeIndexRangeScan range{scan->variable, *scan->label, low.key, *low.value, low.op};
            range.other_value = *high.value;
            range.other_op = high.op;
            return seek_over(std::move(range));
        }
    }
    const PropertyComparison& first = usable.front();
    return seek_over(Plan::NodeIndexRangeScan{scan->variable, *scan->label, first.key, *first.value, first.op});
}

}  // namespace

Plan rule_index_seek_equality(Plan plan, const IndexCatalog& catalog) {
    if (catalog.empty()) return plan;
    const Plan::Filter* filter = nullptr;
    const Plan::AllNodesScan* scan = filtered_scan(plan, filter);
    if (scan == nullptr || !scan->label) return plan;
    const auto* c = single_comparison(filter->predicate);
    if (c == nullptr) {
        plan = composite_seek(std::move(plan), catalog);
        const Plan::Filter* still = nullptr;
        if (filtered_scan(plan, still) == nullptr) return plan;
        return conjunct_seek(std::move(plan), catalog);
    }
    auto match = match_property_comparison(*c, scan->variable);
    if (!match || !catalog.contains(*scan->label, match->key)) return plan;
    switch (match->op) {
        case ComparisonKind::Eq:
            return Plan::NodeIndexScan{scan->variable, *scan->label, match->key, *match->value};
        case ComparisonKind::Lt:
        case ComparisonKind::Lte:
        case ComparisonKind::Gt:
        case ComparisonKind::Gte:
            return Plan::NodeIndexRangeScan{scan->variable, *scan->label, match->key, *match->value,
                                            match->op};
        case ComparisonKind::Neq:
            break;
    }
    return plan;
}

Plan rule_node_by_id_seek(Plan plan) {
    const Plan::Filter* filter = nullptr;
    const Plan::AllNodesScan* scan = filtered_scan(plan, filter);
    if (scan == nullptr) return plan;
    const auto* c = single_comparison(filter->predicate);
    if (c == nullptr || c->chain.front().first != ComparisonKind::Eq) return plan;
    auto match = match_id_comparison(*c, scan->variable, is_seek_bound);
    if (!match) return plan;
    return Plan::NodeByIdSeek{scan->variable, scan->label, *match->bound};
}

Plan rule_node_by_id_range(Plan plan) {
    const Plan::Filter* filter = nullptr;
    const Plan::AllNodesScan* scan = filtered_scan(plan, filter);
    if (scan == nullptr) return plan;
    const auto* c = single_comparison(filter->predicate);
    if (c == nullptr) return plan;
    // Only Integer literals: a parameter may hold a Float, for which bound + 1 is not the next id.
    auto match = match_id_comparison(*c, scan->variable, is_integer_literal);
    if (!match) return plan;
    const std::int64_t b = match->bound->as<Literal>()->int_value;
    const bool needs_next = match->op == ComparisonKind::Lte || match->op == ComparisonKind::Gt;
    if (needs_next && b == std::numeric_limits<std::int64_t>::max()) return plan;
    const auto next = [&] { return Expr::binary(*match->bound, BinaryOpKind::Add, Expr::integer(1)); };
    std::optional<Expr> lower;
    std::optional<Expr> upper;
    switch (match->op) {
        case ComparisonKind::Lt: upper = *match->bound; break;
        case ComparisonKind::Lte: upper = next(); break;
        case ComparisonKind::Gt: lower = next(); break;
        case ComparisonKind::Gte: lower = *match->bound; break;
        default: return plan;
    }
    return Plan::NodeByIdRangeScan{scan->variable, scan->label, std::move(lower), std::move(upper)};
}

Plan rule_edge_type_scan(Plan plan) {
    auto* e = plan.as<Plan::Expand>();
    if (e == nullptr || e->range || !e->earlier_rels.empty() || e->types.empty() || e->from == e->to) {
        return plan;
    }
    const auto* scan = e->input->as<Plan::AllNodesScan>();
    if (scan == nullptr || scan->label || scan->variable != e->from) return plan;
    return Plan::EdgeTypeScan{std::move(e->from), std::move(e->rel), std::move(e->to), std::move(e->types),
                              e->direction};
}

namespace {

struct PropertyEquality {
    std::string key;
    const Expr* value;
};

// `v.key = other` with exactly one link, the first operand tried as the property first; any other side.
std::optional<PropertyEquality> equality_on(const Expr& e, const std::string& v) {
    const auto* c = single_comparison(e);
    if (c == nullptr || c->chain.front().first != ComparisonKind::Eq) return std::nullopt;
    const Expr& other = c->chain.front().second;
    if (const std::string* key = property_of(*c->first, v)) return PropertyEquality{*key, &other};
    if (const std::string* key = property_of(other, v)) return PropertyEquality{*key, c->first.get()};
    return std::nullopt;
}

// The lookup join with the labelled scan `lookup` as the looked-up side, or nothing.
std::optional<Plan> lookup_join(const Plan::Filter& filter, const Plan& outer, const Plan::AllNodesScan& lookup,
                                const IndexCatalog& catalog) {
    const std::string& m = lookup.variable;
    NameSet outer_vars;
    plan_output_variables(outer, outer_vars);
    std::vector<Expr> conjuncts;
    collect_conjuncts(filter.predicate, conjuncts);
    for (std::size_t i = 0; i < conjuncts.size(); ++i) {
        auto eq = equality_on(conjuncts[i], m);
        if (!eq || !catalog.contains(*lookup.label, eq->key)) continue;
        NameSet key_vars;
        collect_expr_variables(*eq->value, key_vars);
        if (key_vars.empty() || key_vars.contains(m) || !key_vars.is_subset(outer_vars)) continue;
        Plan join = Plan::NodeIndexLookupJoin{m, *lookup.label, eq->key, *eq->value, PlanBox(Plan(outer))};
        conjuncts.erase(conjuncts.begin() + static_cast<std::ptrdiff_t>(i));
        if (conjuncts.empty()) return join;
        return Plan(Plan::Filter{conjoin(std::move(conjuncts)), PlanBox(std::move(join))});
    }
    return std::nullopt;
}

// The labelled node scan at the bottom of a chain of single-hop expansions and filters (or the scan alone),
// or null.
const Plan::AllNodesScan* chain_scan(const Plan& p) {
    if (const auto* scan = p.as<Plan::AllNodesScan>()) return scan->label ? scan : nullptr;
    if (const auto* e = p.as<Plan::Expand>()) return e->range ? nullptr : chain_scan(*e->input);
    if (const auto* f = p.as<Plan::Filter>()) return chain_scan(*f->input);
    return nullptr;
}

// The chain with its bottom scan replaced by `bottom`.
Plan rebuild_chain(Plan chain, Plan bottom) {
    if (auto* e = chain.as<Plan::Expand>()) {
        *e->input = rebuild_chain(take_child(e->input), std::move(bottom));
        return chain;
    }
    if (auto* f = chain.as<Plan::Filter>()) {
        *f->input = rebuild_chain(take_child(f->input), std::move(bottom));
        return chain;
    }
    return bottom;
}

// The lookup join of `outer` with the node scan at the bottom of `chain`, the chain then applied over the
// joined rows: expanding from each looked-up node gives the rows the product and the filter would keep,
// since the chain reads nothing of the outer side. Conditions the join does not take stay above the chain.
std::optional<Plan> lookup_join_under_chain(const Plan::Filter& filter, const Plan& outer, const Plan& chain,
                                            const IndexCatalog& catalog) {
    const Plan::AllNodesScan* scan = chain_scan(chain);
    if (scan == nullptr) return std::nullopt;
    std::optional<Plan> joined = lookup_join(filter, outer, *scan, catalog);
    if (!joined) return std::nullopt;
    if (auto* rest = joined->as<Plan::Filter>()) {
        Plan join = take_child(rest->input);
        *rest->input = rebuild_chain(Plan(chain), std::move(join));
        return joined;
    }
    return rebuild_chain(Plan(chain), std::move(*joined));
}

}  // namespace

Plan rule_index_lookup_join(Plan plan, const IndexCatalog& catalog) {
    if (catalog.empty()) return plan;
    const auto* filter = plan.as<Plan::Filter>();
    if (filter == nullptr) return plan;
    const auto* product = filter->input->as<Plan::CartesianProduct>();
    if (product == nullptr) return plan;
    const auto* right = product->right->as<Plan::AllNodesScan>();
    const auto* left = product->left->as<Plan::AllNodesScan>();
    std::optional<Plan> joined;
    if (right != nullptr && right->label) {
        joined = lookup_join(*filter, *product->left, *right, catalog);
    } else {
        // The looked-up side may also be a chain of expansions from the scan (a pattern whose first node
        // is found by the index).
        if (right == nullptr) joined = lookup_join_under_chain(*filter, *product->left, *product->right, catalog);
        if (!joined && left != nullptr && left->label) joined = lookup_join(*filter, *product->right, *left, catalog);
    }
    return joined ? std::move(*joined) : std::move(plan);
}

namespace {

Direction reversed(Direction d) {
    switch (d) {
        case Direction::Outgoing: return Direction::Incoming;
        case Direction::Incoming: return Direction::Outgoing;
        default: return d;
    }
}

Expr property_equals(const std::string& variable, const std::string& key, const Expr& value) {
    std::vector<std::pair<ComparisonKind, Expr>> chain;
    chain.emplace_back(ComparisonKind::Eq, value);
    return Expr(Expr::Comparison{Box<Expr>(Expr(Expr::Property{Box<Expr>(Expr::variable(variable)), key})),
                                 std::move(chain)});
}

}  // namespace

Plan rule_index_scan_filter(Plan plan, const IndexCatalog& catalog) {
    if (catalog.empty()) return plan;
    const auto* filter = plan.as<Plan::Filter>();
    if (filter == nullptr) return plan;
    const auto* e = filter->input->as<Plan::Expand>();
    if (e == nullptr || e->range || !e->earlier_rels.empty()) return plan;
    const auto* scan = e->input->as<Plan::AllNodesScan>();
    if (scan == nullptr || !scan->label || scan->variable != e->from) return plan;
    if (e->rel.size() < 6 || !e->rel.starts_with("__anon")) return plan;
    const std::string& n = e->from;
    const std::string& m = e->to;
    if (n == m) return plan;  // a self-loop pattern: both seeks would find the same node

    std::vector<Expr> conjuncts;
    collect_conjuncts(filter->predicate, conjuncts);
    std::optional<std::string> target_label;
    for (const Expr& c : conjuncts)
        if (auto label = label_check_label(c, m)) target_label = std::string(*label);
    std::optional<PropertyEquality> on_n, on_m;
    for (const Expr& c : conjuncts) {
        const auto* b = c.as<Expr::BinaryOp>();
        if (b == nullptr || b->op != BinaryOpKind::Or) continue;
        // Only the first disjunction is considered. Both sides must be constants, so each seek is the same
        // for every row and the second branch's exclusion reads the same value the first seek used.
        auto first_n = equality_on(*b->left, n);
        auto first_m = equality_on(*b->left, m);
        if (first_n) {
            on_n = first_n;
            on_m = equality_on(*b->right, m);
        } else if (first_m) {
            on_m = first_m;
            on_n = equality_on(*b->right, n);
        }
        if (!on_n || !on_m || !is_constant_side(*on_n->value) || !is_constant_side(*on_m->value)) {
            on_n.reset();
            on_m.reset();
        }
        break;
    }
    if (!target_label || !on_n || !on_m) return plan;
    if (!catalog.contains(*scan->label, on_n->key) || !catalog.contains(*target_label, on_m->key)) return plan;

    Plan::Expand forward = *e;
    forward.input = PlanBox(Plan(Plan::NodeIndexScan{n, *scan->label, on_n->key, *on_n->value}));
    Plan branch_a = Plan::Filter{filter->predicate, PlanBox(Plan(std::move(forward)))};

    Plan::Expand backward = *e;
    backward.from = m;
    backward.to = n;
    backward.direction = reversed(e->direction);
    backward.input = PlanBox(Plan(Plan::NodeIndexScan{m, *target_label, on_m->key, *on_m->value}));
    // Rows whose n.p = x is true came from the first branch; false and null ones (a missing n.p) belong here.
    std::vector<Expr> not_first;
    not_first.push_back(property_equals(n, on_n->key, *on_n->value));
    not_first.push_back(Expr(Literal::boolean(false)));
    Expr excluded = Expr(Expr::UnaryOp{UnaryOpKind::Not, Box<Expr>(Expr::call("coalesce", std::move(not_first)))});
    std::vector<Expr> label_args;
    label_args.push_back(Expr::variable(n));
    label_args.push_back(Expr::string(*scan->label));
    Expr predicate = Expr::binary(Expr::binary(filter->predicate, BinaryOpKind::And, std::move(excluded)),
                                  BinaryOpKind::And, Expr::call("__has_label", std::move(label_args)));
    Plan branch_b = Plan::Filter{std::move(predicate), PlanBox(Plan(std::move(backward)))};
    return Plan::Union{true, PlanBox(std::move(branch_a)), PlanBox(std::move(branch_b))};
}

}  // namespace pelmanor
