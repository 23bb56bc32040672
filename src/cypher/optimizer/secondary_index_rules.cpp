/*
 * Swaps the full scan of a label for a point or text index scan when the operator above it is a
 * test such an index can answer. Each rule matches only the root of the plan it gets, so a deeper
 * operator is considered only if the rule is called on it. Matching goes from the scan's label and
 * variable, to the property and constant in the expression, and last to the graph's index lookup.
 * When a step fails, the plan comes back unchanged. A rewritten plan no longer holds an
 * AllNodesScan in that place, so a second pass leaves it alone.
 */
#include "cypher/optimizer/secondary_index_rules.h"

#include <optional>
#include <string>
#include <utility>

#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// The key of n.key, or nothing.
const std::string* indexed_property_of(const Expr& e, const std::string& variable) {
    const auto* p = e.as<Expr::Property>();
    if (p == nullptr) return nullptr;
    // The base must be the scan variable itself. For n the expression n.a passes, while m.a and
    // n.a.b fail, the latter because its base is another Property.
    const auto* base = p->base->as<Expr::Variable>();
    return base != nullptr && base->name == variable ? &p->key : nullptr;
}

// An expression a scan can evaluate once without a row, with the same value the Filter would see on
// every row: literals, parameters, negated numbers, map and list literals of them, and point() of them.
bool is_row_free_constant(const Expr& e) {
    if (e.as<Literal>() != nullptr || e.as<Expr::Parameter>() != nullptr) return true;
    // Only a negated literal passes: -5 is accepted, but -$p and a doubly negated number are not.
    if (const auto* u = e.as<Expr::UnaryOp>()) return u->op == UnaryOpKind::Neg && u->operand->as<Literal>() != nullptr;
    if (const auto* m = e.as<Expr::MapLiteral>()) {
        for (const auto& [key, value] : m->entries) {
            if (!is_row_free_constant(value)) return false;
        }
        return true;
    }
    if (const auto* l = e.as<Expr::ListLiteral>()) {
        for (const Expr& value : l->elements) {
            if (!is_row_free_constant(value)) return false;
        }
        return true;
    }
    if (const auto* call = e.as<Expr::FunctionCall>()) {
        // The single argument is checked by the same recursion, so point({x: 1, y: $lat}) passes
        // and point({x: n.x, y: 1}) fails on its first entry.
        if (call->distinct || call->args.size() != 1 || !ascii_iequals(call->name, "point")) return false;
        return is_row_free_constant(call->args[0]);
    }
    return false;
}

// What an index scan needs from a distance call. The point is a pointer into the matched
// expression, so it must be used while the plan that owns that expression is alive.
struct DistanceCall {
    std::string key;
    const Expr* point;
};

// point.distance(n.p, q) or point.distance(q, n.p) with q constant.
std::optional<DistanceCall> distance_call(const Expr& e, const std::string& n) {
    const auto* call = e.as<Expr::FunctionCall>();
    if (call == nullptr || call->distinct || call->args.size() != 2 || !ascii_iequals(call->name, "point.distance")) {
        return std::nullopt;
    }
    // Both argument orders are tried because distance is symmetric. With two properties, as in
    // point.distance(n.a, n.b), neither order fits, since the other side is not constant.
    if (const std::string* key = indexed_property_of(call->args[0], n);
        key != nullptr && is_row_free_constant(call->args[1])) {
        return DistanceCall{*key, &call->args[1]};
    }
    if (const std::string* key = indexed_property_of(call->args[1], n);
        key != nullptr && is_row_free_constant(call->args[0])) {
        return DistanceCall{*key, &call->args[0]};
    }
    return std::nullopt;
}

// The scan node, or null when the plan is another operator or a scan without a label. Callers
// dereference the label unchecked and depend on this test.
const Plan::AllNodesScan* labelled_scan(const Plan& plan) {
    const auto* scan = plan.as<Plan::AllNodesScan>();
    return scan != nullptr && scan->label ? scan : nullptr;
}

// The meaning of first and second follows the kind: query point and count for Knn, centre and
// bound for Distance, the two corners for WithinBBox.
Plan point_scan(PointQueryKind kind, const Expr& first, const Expr& second, const Plan::AllNodesScan& scan,
                const std::string& key) {
    return Plan::NodePointIndexScan{PointQuery{kind, first, second}, scan.variable, *scan.label, key};
}

std::optional<Plan> nearest_rewrite(const Plan::Limit& limit, const GraphView& graph) {
    const auto* sort = limit.input->as<Plan::Sort>();
    // The index serves nearest first, so a descending order cannot use it, and a second sort item
    // could decide ties that the index knows nothing about.
    if (sort == nullptr || sort->items.size() != 1 || !sort->items.front().ascending) return std::nullopt;
    // The scan must sit directly under the Sort. A Filter between them could reject some of the k
    // candidates and leave fewer rows than the limit allows.
    const auto* scan = labelled_scan(*sort->input);
    if (scan == nullptr || !is_row_free_constant(limit.count)) return std::nullopt;
    const auto call = distance_call(sort->items.front().expr, scan->variable);
    if (!call || !graph.has_point_index_for(*scan->label, call->key)) return std::nullopt;
    Plan inner = point_scan(PointQueryKind::Knn, *call->point, limit.count, *scan, call->key);
    Plan sorted = Plan::Sort{sort->items, PlanBox(std::move(inner))};
    return Plan::Limit{limit.count, PlanBox(std::move(sorted))};
}

std::optional<Plan> filter_rewrite(const Plan::Filter& filter, const GraphView& graph) {
    const auto* scan = labelled_scan(*filter.input);
    if (scan == nullptr) return std::nullopt;
    const Expr& predicate = filter.predicate;
    std::optional<Plan> inner;
    // A chained test such as 1 < d < 5 has two links and is not rewritten.
    if (const auto* c = predicate.as<Expr::Comparison>(); c != nullptr && c->chain.size() == 1) {
        const auto& [op, other] = c->chain.front();
        std::optional<DistanceCall> call;
        const Expr* bound = nullptr;
        // The distance must be on the smaller side. Both d < 100 and 100 > d give the bound 100,
        // while d > 100 looks for a distance call in 100 and finds none. Strict and inclusive
        // tests share one scan, as the Filter settles the boundary.
        if (op == ComparisonKind::Lt || op == ComparisonKind::Lte) {
            call = distance_call(*c->first, scan->variable);
            bound = &other;
        } else if (op == ComparisonKind::Gt || op == ComparisonKind::Gte) {
            call = distance_call(other, scan->variable);
            bound = c->first.get();
        }
        // The call is tested first because an operator such as = leaves bound null.
        if (!call || !is_row_free_constant(*bound) || !graph.has_point_index_for(*scan->label, call->key)) {
            return std::nullopt;
        }
        inner = point_scan(PointQueryKind::Distance, *call->point, *bound, *scan, call->key);
    } else if (const auto* call = predicate.as<Expr::FunctionCall>()) {
        if (call->distinct || call->args.size() != 3 || !ascii_iequals(call->name, "point.withinbbox")) {
            return std::nullopt;
        }
        const std::string* key = indexed_property_of(call->args[0], scan->variable);
        if (key == nullptr || !is_row_free_constant(call->args[1]) || !is_row_free_constant(call->args[2]) ||
            !graph.has_point_index_for(*scan->label, *key)) {
            return std::nullopt;
        }
        inner = point_scan(PointQueryKind::WithinBBox, call->args[1], call->args[2], *scan, *key);
    } else {
        return std::nullopt;
    }
    return Plan::Filter{predicate, PlanBox(std::move(*inner))};
}

}  // namespace

Plan rule_point_index(Plan plan, const GraphView& graph) {
    std::optional<Plan> rewritten;
    if (const auto* limit = plan.as<Plan::Limit>()) {
        rewritten = nearest_rewrite(*limit, graph);
    } else if (const auto* filter = plan.as<Plan::Filter>()) {
        rewritten = filter_rewrite(*filter, graph);
    }
    // The rewrites only read the plan, so it is still whole here when they return nothing.
    return rewritten ? std::move(*rewritten) : std::move(plan);
}

Plan rule_text_index(Plan plan, const GraphView& graph) {
    const auto* filter = plan.as<Plan::Filter>();
    if (filter == nullptr) return plan;
    const auto* scan = labelled_scan(*filter->input);
    if (scan == nullptr) return plan;
    const std::string& n = scan->variable;
    const std::string* key = nullptr;
    const Expr* value = nullptr;
    TextPredicate kind = TextPredicate::Equals;
    if (const auto* s = filter->predicate.as<Expr::StringOp>()) {
        switch (s->op) {
            case StringOpKind::StartsWith: kind = TextPredicate::StartsWith; break;
            case StringOpKind::EndsWith: kind = TextPredicate::EndsWith; break;
            case StringOpKind::Contains: kind = TextPredicate::Contains; break;
            case StringOpKind::Regex: return plan;
        }
        // Only the left side may be the property, because these operators are not symmetric: 'abc'
        // CONTAINS n.p is left to the plain scan.
        key = indexed_property_of(*s->left, n);
        value = s->right.get();
    } else if (const auto* c = filter->predicate.as<Expr::Comparison>();
               c != nullptr && c->chain.size() == 1 && c->chain.front().first == ComparisonKind::Eq) {
        const Expr& other = c->chain.front().second;
        // Equality works either way round, so 'x' = n.p is turned into the same lookup as n.p =
        // 'x'. If neither side matches, key ends as null and the check below returns the plan.
        if ((key = indexed_property_of(*c->first, n)) != nullptr) {
            value = &other;
        } else if ((key = indexed_property_of(other, n)) != nullptr) {
            value = c->first.get();
        }
    }
    if (key == nullptr || value == nullptr || !is_row_free_constant(*value) ||
        !graph.has_text_index_for(*scan->label, *key)) {
        return plan;
    }
    Plan inner = Plan::NodeTextIndexScan{n, *scan->label, *key, *value, kind};
    return Plan::Filter{filter->predicate, PlanBox(std::move(inner))};
}

}  // namespace pelmanor
