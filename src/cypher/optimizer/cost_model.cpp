/*
 * Estimates how many rows a plan yields and how much work it takes, from graph statistics where
 * they exist and fixed guesses where they do not. estimate_cardinality walks the plan tree
 * bottom-up, scaling the children's rows by per-operator factors and by estimate_selectivity for
 * predicates. join_cost walks the same tree and returns rows together with accumulated cost,
 * asking estimate_cardinality for the rows of many operators. Label counts missing from the
 * statistics can be remembered on the current thread while a LabelCountScope is open. The numbers
 * are relative weights for comparing plans, not times.
 */
#include "cypher/optimizer/cost_model.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/graph/graph_view.h"
#include "core/graph/stats.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

namespace {

// Keeps an estimate from reaching zero, which would turn every product above it into zero and make
// unlike plans look equally cheap.
double at_least_one(double v) { return std::max(v, 1.0); }

// The count of an integer literal, or nothing for any other count expression.
std::optional<double> integer_literal(const Expr& e) {
    const auto* lit = e.as<Literal>();
    if (lit == nullptr || lit->kind != LiteralKind::Integer) return std::nullopt;
    return static_cast<double>(lit->int_value);
}

// Keeps the value as an integer, so that a caller can clamp it before turning it into a double.
std::optional<std::int64_t> integer_literal_value(const Expr& e) {
    const auto* lit = e.as<Literal>();
    if (lit == nullptr || lit->kind != LiteralKind::Integer) return std::nullopt;
    return lit->int_value;
}

double node_total(const GraphView& view) { return static_cast<double>(view.node_count()); }

// The statistics' node count of the label, when there are statistics and they hold it.
std::optional<double> stats_label_count(const GraphView& view, const std::string& label) {
    // Nothing means "not known" and sends the caller to its fallback; a recorded count of 0 is
    // returned as 0.
    const GraphStats* stats = view.stats();
    if (stats == nullptr) return std::nullopt;
    auto it = stats->label_stats.find(label);
    if (it == stats->label_stats.end()) return std::nullopt;
    return static_cast<double>(it->second.node_count);
}

}  // namespace

// Label counts taken from a graph view, keyed by the view's address and the label. An entry is not
// refreshed, so a scope should not outlive the view or span changes to its labels.
struct LabelCountScope::Memory {
    absl::flat_hash_map<std::pair<const GraphView*, std::string>, double> counts;
};

namespace {

// The memory of the outermost open scope on this thread, or null when none is open. It does not
// own what it points to.
thread_local LabelCountScope::Memory* open_label_counts = nullptr;

// A node scan's base: the statistics' label count, else the length of the label's node list.
double scan_base(const GraphView& view, const std::optional<std::string>& label) {
    if (!label) return node_total(view);
    if (auto c = stats_label_count(view, *label)) return *c;
    if (open_label_counts == nullptr) return static_cast<double>(view.node_count_with_label(*label));
    // try_emplace does the lookup and the insertion at once; the 0.0 is a placeholder, replaced
    // just below when the key is new.
    auto [it, fresh] = open_label_counts->counts.try_emplace(std::pair(&view, *label), 0.0);
    if (fresh) it->second = static_cast<double>(view.node_count_with_label(*label));
    return it->second;
}

// The label count of the index scans: from the statistics, or the node count when they lack it.
double index_base(const GraphView& view, const std::string& label) {
    // Unlike scan_base, this does not ask the view for the label's count; the total is an upper
    // bound for it.
    if (auto c = stats_label_count(view, label)) return *c;
    return node_total(view);
}

// The average number of relationships one input row expands to. Without statistics it is a flat 2;
// with them, the first listed type decides if it has an entry, else the average over the whole
// graph.
double expand_factor(const Plan::Expand& e, const GraphView& view) {
    const GraphStats* stats = view.stats();
    if (stats == nullptr) return 2.0;
    if (!e.types.empty()) {
        auto it = stats->edge_type_stats.find(e.types.front());
        if (it != stats->edge_type_stats.end()) {
            const double r = static_cast<double>(it->second.edge_count);
            const double s = std::max(static_cast<double>(it->second.distinct_sources), 1.0);
            const double t = std::max(static_cast<double>(it->second.distinct_targets), 1.0);
            // With 600 edges, 200 distinct sources and 50 distinct targets, outgoing gives 3,
            // incoming 12, and both directions the larger of the two, 12. The divisors were raised
            // to 1 above, so a type without edges gives 0 and not NaN.
            switch (e.direction) {
                case Direction::Outgoing:
                    return r / s;
                case Direction::Incoming:
                    return r / t;
                case Direction::Both:
                    return r / std::min(s, t);
            }
        }
    }
    if (stats->node_count > 0) {
        return static_cast<double>(stats->edge_count) / static_cast<double>(stats->node_count);
    }
    return 1.0;
}

// Estimates an id range by its width, as if ids filled the span from 0 to the node count. With
// 1,000 nodes, bounds 100 and 300 give 200; a label held by 250 of the nodes scales that to 50.
double id_range_estimate(const Plan::NodeByIdRangeScan& s, const GraphView& view) {
    const double m = at_least_one(node_total(view));
    // Negative literals count as 0, since the assumed span begins there. A parameter or other
    // expression has no value at planning time and gives nothing.
    auto bound = [](const std::optional<Expr>& e) -> std::optional<double> {
        if (!e) return std::nullopt;
        if (auto v = integer_literal_value(*e)) return static_cast<double>(std::max<std::int64_t>(*v, 0));
        return std::nullopt;
    };
    const double lo = bound(s.lower).value_or(0.0);
    // No upper bound means up to the node count, while a bound whose value is unknown is guessed
    // at half of it.
    double hi = m;
    if (s.upper) hi = bound(s.upper).value_or(m * 0.5);
    // A range whose bounds are reversed has a negative width and is raised to 1 here.
    double size = at_least_one(hi - lo);
    if (s.label) {
        if (auto c = stats_label_count(view, *s.label)) size *= std::min(1.0, *c / m);
    }
    return at_least_one(size);
}

// Tests a span of the enumeration, so it depends on the order in which PlanKind declares its
// members: a kind placed between CreateIndex and ShowSettings is estimated at zero rows and zero
// cost.
bool is_schema_or_show(PlanKind k) {
    const auto n = static_cast<std::uint8_t>(k);
    return n >= static_cast<std::uint8_t>(PlanKind::CreateIndex) &&
           n <= static_cast<std::uint8_t>(PlanKind::ShowSettings);
}

// The guessed share of rows that pass one comparison: equality keeps few, inequality nearly all,
// and the ordering operators about a third.
double comparison_selectivity(ComparisonKind op) {
    switch (op) {
        case ComparisonKind::Eq:
            return 0.01;
        case ComparisonKind::Neq:
            return 0.99;
        default:
            return 0.33;
    }
}

}  // namespace

// Appends the operands of nested ANDs from left to right; an expression that is not an AND is
// appended itself. It recurses on the left side and loops on the right, so long right-nested
// chains do not deepen the stack. The pointers lead into expr and are valid only as long as it is.
void collect_conjunct_refs(const Expr& expr, std::vector<const Expr*>& out) {
    const Expr* e = &expr;
    while (const auto* b = e->as<Expr::BinaryOp>()) {
        if (b->op != BinaryOpKind::And) break;
        collect_conjunct_refs(*b->left, out);
        e = b->right.get();
    }
    out.push_back(e);
}

// Guesses the share of rows a predicate keeps from its shape alone, without looking at the graph
// or the property's values. Forms with no rule of their own count as one half.
double estimate_selectivity(const Expr& predicate) {
    switch (predicate.kind()) {
        case ExprKind::BinaryOp: {
            const auto& b = *predicate.as<Expr::BinaryOp>();
            if (b.op == BinaryOpKind::And) {
                std::vector<const Expr*> parts;
                collect_conjunct_refs(predicate, parts);
                double s = 1.0;
                // Multiplying treats the conjuncts as independent: an equality and a range give
                // 0.01 * 0.33 = 0.0033.
                for (const Expr* p : parts) s *= estimate_selectivity(*p);
                return s;
            }
            if (b.op == BinaryOpKind::Or) {
                const double a = estimate_selectivity(*b.left);
                const double c = estimate_selectivity(*b.right);
                // The chance that at least one side holds, with the overlap subtracted so it is
                // not counted twice: 0.01 and 0.33 give 0.3367, and the result cannot pass 1.
                return a + c - a * c;
            }
            return 0.5;
        }
        case ExprKind::UnaryOp: {
            const auto& u = *predicate.as<Expr::UnaryOp>();
            if (u.op == UnaryOpKind::Not) return 1.0 - estimate_selectivity(*u.operand);
            return 0.5;
        }
        case ExprKind::Comparison: {
            // Each link of a chain narrows further: `1 < x < 10` has two links and gives 0.33 *
            // 0.33, about 0.11.
            double s = 1.0;
            for (const auto& link : predicate.as<Expr::Comparison>()->chain) {
                s *= comparison_selectivity(link.first);
            }
            return s;
        }
        case ExprKind::In:
        case ExprKind::IsNull:
            return 0.05;
        case ExprKind::IsNotNull:
            return 0.95;
        case ExprKind::StringOp:
            return 0.15;
        case ExprKind::ExistentialSubquery:
        case ExprKind::FullExistentialSubquery:
        case ExprKind::PatternPredicate:
            return 0.3;
        default:
            return 0.5;
    }
}

// Visits the plan node and picks a formula by its type at compile time. The specific branches must
// come before the general one for nodes with an input, which would otherwise take them. Each call
// walks the whole subtree again, as results are not kept.
double estimate_cardinality(const Plan& plan, const GraphView& view) {
    auto child = [&](const PlanBox& p) { return estimate_cardinality(*p, view); };
    const PlanKind kind = plan.kind();
    if (is_schema_or_show(kind)) return 0.0;
    return std::visit(
        [&](const auto& n) -> double {
            using T = std::remove_cvref_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Plan::AllNodesScan>) {
                return at_least_one(scan_base(view, n.label));
            } else if constexpr (std::is_same_v<T, Plan::ScanFilterProject>) {
                double v = scan_base(view, n.label);
                if (n.filter) v = at_least_one(v * estimate_selectivity(*n.filter));
                if (n.distinct) v = at_least_one(v * 0.9);
                // Applied last and without a floor, so a limit of 0 yields an estimate of 0.
                if (n.limit) v = std::min(v, static_cast<double>(*n.limit));
                return v;
            } else if constexpr (std::is_same_v<T, Plan::Expand>) {
                // Not raised to 1, so a sparse relationship type can bring the estimate below one
                // row.
                return child(n.input) * expand_factor(n, view);
            } else if constexpr (std::is_same_v<T, Plan::DistinctExpand>) {
                return child(n.input) * 10.0;
            } else if constexpr (std::is_same_v<T, Plan::Filter>) {
                return at_least_one(child(n.input) * estimate_selectivity(n.predicate));
            } else if constexpr (std::is_same_v<T, Plan::Projection>) {
                const double in = child(n.input);
                return n.distinct ? at_least_one(in * 0.9) : in;
            } else if constexpr (std::is_same_v<T, Plan::Limit>) {
                const double in = child(n.input);
                // Only a literal count is known at planning time; with a parameter the input's
                // estimate passes through unchanged.
                if (auto c = integer_literal(n.count)) return std::min(in, *c);
                return in;
            } else if constexpr (std::is_same_v<T, Plan::Skip>) {
                const double in = child(n.input);
                // Skipping more rows than are expected leaves 0, not a negative count that would
                // spoil the products above.
                if (auto c = integer_literal(n.count)) return std::max(in - *c, 0.0);
                return in;
            } else if constexpr (std::is_same_v<T, Plan::EagerAggregation>) {
                // Guesses one group for every ten input rows; the floor covers small inputs, and
                // an aggregate without grouping keys gives one row anyway.
                return at_least_one(child(n.input) * 0.1);
            } else if constexpr (std::is_same_v<T, Plan::Union>) {
                // Without ALL duplicates are removed, guessed at a fifth of the rows.
                const double sum = child(n.left) + child(n.right);
                return n.all ? sum : sum * 0.8;
            } else if constexpr (std::is_same_v<T, Plan::Unwind>) {
                return child(n.input) * 5.0;
            } else if constexpr (std::is_same_v<T, Plan::SeededRows>) {
                return at_least_one(static_cast<double>(n.rows.size()));
            } else if constexpr (std::is_same_v<T, Plan::ContextSeed> || std::is_same_v<T, Plan::EmptyRow> ||
                                 std::is_same_v<T, Plan::NodeByIdSeek>) {
                return 1.0;
            } else if constexpr (std::is_same_v<T, Plan::LoadCsv>) {
                return child(n.input) * 100.0;
            } else if constexpr (std::is_same_v<T, Plan::OptionalExpand>) {
                // An input row without a match is still passed on, so the result is not put below
                // the input.
                return std::max(child(n.input), child(n.inner));
            } else if constexpr (std::is_same_v<T, Plan::CartesianProduct>) {
                return child(n.left) * child(n.right);
            } else if constexpr (std::is_same_v<T, Plan::HashJoin>) {
                const double l = child(n.left);
                const double r = child(n.right);
                // Takes one pair in a hundred to match, but no fewer rows than the smaller side:
                // 1,000 and 50 rows give 500, while 10 and 5 give 5 instead of 0.5.
                return std::max(0.01 * l * r, std::min(l, r));
            } else if constexpr (std::is_same_v<T, Plan::CallSubquery> ||
                                 std::is_same_v<T, Plan::CallInTransactions>) {
                // The body runs for each input row, so its estimate counts once per row.
                return child(n.input) * child(n.body);
            } else if constexpr (std::is_same_v<T, Plan::NodeIndexScan>) {
                const GraphStats* stats = view.stats();
                // A count found here implies that the statistics exist, which is why stats is
                // dereferenced below without a null test. With 10,000 nodes of the label and 500
                // distinct values, one key is expected to give 20.
                if (auto c = stats_label_count(view, n.label)) {
                    auto it = stats->property_stats.find(n.label + "." + n.property);
                    if (it != stats->property_stats.end() && it->second.distinct_count > 0) {
                        return at_least_one(*c / static_cast<double>(it->second.distinct_count));
                    }
                    // The label is known but the property's distinct values are not: assume an
                    // equality keeps one in a hundred.
                    return at_least_one(*c * 0.01);
                }
                return at_least_one(node_total(view) * 0.01);
            } else if constexpr (std::is_same_v<T, Plan::NodeIndexRangeScan>) {
                // Two bounds: the band between them, guessed as narrow as an equality's neighbourhood.
                return at_least_one(index_base(view, n.label) * (n.other_value ? 0.1 : 0.33));
            } else if constexpr (std::is_same_v<T, Plan::NodeTextIndexScan>) {
                return at_least_one(index_base(view, n.label) * 0.15);
            } else if constexpr (std::is_same_v<T, Plan::NodePointIndexScan>) {
                const double c = index_base(view, n.label);
                // A nearest-neighbour query is taken to return 10 rows whatever count it asks for,
                // or fewer if the label has fewer nodes.
                if (n.query.kind == PointQueryKind::Knn) return at_least_one(std::min(c, 10.0));
                return at_least_one(c * 0.01);
            } else if constexpr (std::is_same_v<T, Plan::NodeIndexLookupJoin>) {
                return at_least_one(child(n.input));
            } else if constexpr (std::is_same_v<T, Plan::NodeByIdRangeScan>) {
                return id_range_estimate(n, view);
            } else if constexpr (std::is_same_v<T, Plan::EdgeTypeScan>) {
                double sum = 0.0;
                // Sized from the view's own relationship lists, so this works without statistics.
                // Both directions double it, as a relationship can then be matched from either
                // end.
                for (const auto& t : n.edge_types) sum += static_cast<double>(view.edges_with_type(t).size());
                if (n.direction == Direction::Both) sum *= 2.0;
                return at_least_one(sum);
            } else if constexpr (std::is_same_v<T, Plan::VectorSearch>) {
                // The search returns up to its limit for each input row, so the two multiply; a
                // limit that is not a literal is taken as 10.
                const double k = integer_literal(n.limit).value_or(10.0);
                return at_least_one(at_least_one(child(n.input)) * k);
            } else if constexpr (std::is_same_v<T, Plan::ForEach>) {
                return child(n.input);
            } else if constexpr (requires { n.input; }) {
                // Sort, the writes, the binds, ProcedureCall and the shortest paths keep their input's rows.
                return child(n.input);
            } else {
                return 0.0;
            }
        },
        plan.node);
}

// Returns the rows a plan yields and the total cost of its whole subtree. Each branch adds its own
// work to its children's cost. Where rows come from est(), the subtree is estimated afresh;
// elsewhere they follow from the child's rows, so a change to a factor in estimate_cardinality may
// need its counterpart here.
JoinCost join_cost(const Plan& plan, const GraphView& view) {
    auto jc = [&](const PlanBox& p) { return join_cost(*p, view); };
    auto est = [&] { return estimate_cardinality(plan, view); };
    if (is_schema_or_show(plan.kind())) return {0.0, 0.0};
    return std::visit(
        [&](const auto& n) -> JoinCost {
            using T = std::remove_cvref_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Plan::AllNodesScan> ||
                          std::is_same_v<T, Plan::NodeByIdRangeScan> || std::is_same_v<T, Plan::EdgeTypeScan>) {
                const double e = est();
                return {e, e};
            } else if constexpr (std::is_same_v<T, Plan::ScanFilterProject>) {
                const double e = est();
                // Filtering and projecting inside the scan is charged as a small surcharge on the
                // rows it gives out.
                return {e, 1.3 * e};
            } else if constexpr (std::is_same_v<T, Plan::NodeIndexScan> ||
                                 std::is_same_v<T, Plan::NodeIndexRangeScan> ||
                                 std::is_same_v<T, Plan::NodeTextIndexScan> ||
                                 std::is_same_v<T, Plan::NodePointIndexScan>) {
                const double e = est();
                // The constant stands for starting the lookup, and each row costs half of a
                // scanned one: 20 rows cost 12, against 10,000 for scanning a label of 10,000
                // nodes.
                return {e, 0.5 * e + 2.0};
            } else if constexpr (std::is_same_v<T, Plan::NodeByIdSeek>) {
                return {1.0, 1.0};
            } else if constexpr (std::is_same_v<T, Plan::ContextSeed> || std::is_same_v<T, Plan::EmptyRow>) {
                // Supplies a single row without work, so a plan built on it pays only for what
                // lies above.
                return {1.0, 0.0};
            } else if constexpr (std::is_same_v<T, Plan::SeededRows>) {
                return {static_cast<double>(n.rows.size()), 0.0};
            } else if constexpr (std::is_same_v<T, Plan::Expand>) {
                const double e = est();
                // Charged per row produced, so an expansion with many relationships per node
                // weighs more than a selective one over the same input.
                return {e, 2.0 * e + jc(n.input).cost};
            } else if constexpr (std::is_same_v<T, Plan::DistinctExpand>) {
                const JoinCost in = jc(n.input);
                return {10.0 * in.rows, 5.0 * in.rows + in.cost};
            } else if constexpr (std::is_same_v<T, Plan::Filter>) {
                const JoinCost in = jc(n.input);
                // The predicate is paid for on each row that comes in, not on those that pass,
                // which favours filtering after the input has been made small.
                return {est(), 0.2 * in.rows + in.cost};
            } else if constexpr (std::is_same_v<T, Plan::Projection>) {
                const JoinCost in = jc(n.input);
                return {in.rows, 0.1 * in.rows + in.cost};
            } else if constexpr (std::is_same_v<T, Plan::Sort>) {
                const JoinCost in = jc(n.input);
                // The usual n log n of sorting: 1,024 rows add 1.5 * 1024 * 10 = 15,360. At one
                // row or fewer the logarithm is zero or negative and would lower the cost, so
                // nothing is added.
                if (in.rows > 1.0) return {in.rows, in.cost + 1.5 * in.rows * std::log2(in.rows)};
                return {in.rows, in.cost};
            } else if constexpr (std::is_same_v<T, Plan::Limit>) {
                const JoinCost in = jc(n.input);
                // Fewer rows reach the operators above, but the input is still charged in full,
                // with no credit for stopping early.
                if (auto c = integer_literal(n.count)) return {std::min(in.rows, *c), in.cost};
                return in;
            } else if constexpr (std::is_same_v<T, Plan::Skip>) {
                const JoinCost in = jc(n.input);
                if (auto c = integer_literal(n.count)) return {std::max(in.rows - *c, 0.0), in.cost};
                return in;
            } else if constexpr (std::is_same_v<T, Plan::EagerAggregation>) {
                const JoinCost in = jc(n.input);
                return {at_least_one(0.1 * in.rows), 0.5 * in.rows + in.cost};
            } else if constexpr (std::is_same_v<T, Plan::Union>) {
                const JoinCost l = jc(n.left);
                const JoinCost r = jc(n.right);
                const double rows = n.all ? l.rows + r.rows : (l.rows + r.rows) * 0.8;
                return {rows, l.cost + r.cost};
            } else if constexpr (std::is_same_v<T, Plan::Unwind>) {
                const double e = est();
                return {e, 0.1 * e + jc(n.input).cost};
            } else if constexpr (std::is_same_v<T, Plan::LoadCsv>) {
                const double e = est();
                return {e, e + jc(n.input).cost};
            } else if constexpr (std::is_same_v<T, Plan::ForEach>) {
                const JoinCost in = jc(n.input);
                // The body's cost is paid again for each input row, while the rows passed on are
                // the input's own.
                return {in.rows, in.cost + in.rows * jc(n.body).cost};
            } else if constexpr (std::is_same_v<T, Plan::CallSubquery> ||
                                 std::is_same_v<T, Plan::CallInTransactions>) {
                const JoinCost in = jc(n.input);
                return {est(), in.cost + in.rows * jc(n.body).cost};
            } else if constexpr (std::is_same_v<T, Plan::OptionalExpand>) {
                const JoinCost in = jc(n.input);
                // Unlike the subquery operators, the inner plan's cost is added once and not
                // multiplied by the input's rows.
                return {est(), 0.1 * in.rows + in.cost + jc(n.inner).cost};
            } else if constexpr (std::is_same_v<T, Plan::CartesianProduct>) {
                const double e = est();
                // Both inputs are paid for once, then every pair: 100 by 50 rows add 5,000.
                return {e, jc(n.left).cost + jc(n.right).cost + e};
            } else if constexpr (std::is_same_v<T, Plan::HashJoin>) {
                const JoinCost l = jc(n.left);
                const JoinCost r = jc(n.right);
                // A row on the left costs three times one on the right, so the order of the sides
                // matters. With 100 rows left and 1,000 right the join adds 650; swapped, it adds
                // 1,550.
                return {est(), l.cost + r.cost + 1.5 * l.rows + 0.5 * r.rows};
            } else if constexpr (std::is_same_v<T, Plan::NodeIndexLookupJoin>) {
                const JoinCost in = jc(n.input);
                // One index lookup per input row, dearer than a hash join's share for a row but
                // without the cost of producing the other side.
                return {at_least_one(in.rows), 2.5 * in.rows + in.cost};
            } else if constexpr (std::is_same_v<T, Plan::VectorSearch>) {
                const JoinCost in = jc(n.input);
                const double e = est();
                return {e, 2.0 * std::max(in.rows, 1.0) + in.cost + 0.5 * e};
            } else if constexpr (requires { n.input; }) {
                // The writes, the binds, ProcedureCall and the shortest paths pass their input through.
                return jc(n.input);
            } else {
                return {0.0, 0.0};
            }
        },
        plan.node);
}

// Opens the thread's label count memory unless one is already open. A nested scope leaves memory_
// empty and shares the outer one's counts, so the outer scope has to be the last to close.
LabelCountScope::LabelCountScope() {
    if (open_label_counts == nullptr) {
        memory_ = std::make_unique<Memory>();
        open_label_counts = memory_.get();
    }
}

LabelCountScope::~LabelCountScope() {
    // Only the scope that created the memory clears the pointer, and it does so before memory_ is
    // destroyed, so the pointer never refers to freed counts. The scope must end on the thread
    // that opened it, because the pointer is per thread.
    if (memory_) open_label_counts = nullptr;
}

}  // namespace pelmanor
