/*
 * Rewrites a filtered one-hop expansion so that its far node comes from an index instead of from
 * walking the near node's relationships. The rule splits the filter into conjuncts, has
 * indexed_seek look among them for a label and an equality that the catalog indexes together, and
 * weighs rows_per_key against the average degree. The filter itself stays in place, so every
 * conjunct is still checked and the seek merely narrows the candidates.
 */
#include "cypher/optimizer/anchored_index_seek.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/stats.h"
#include "cypher/optimizer/filter_rules.h"
#include "cypher/optimizer/rewrite.h"

namespace pelmanor {

namespace {

// Owns copies of its parts, so it stays valid apart from the conjuncts it was found in and can be
// moved into the new scan.
struct Seek {
    std::string label;
    std::string property;
    Expr value;
};

// `m.p = constant` in either order: the property and the constant.
std::optional<std::pair<std::string, const Expr*>> property_equality(const Expr& e, const std::string& m) {
    const auto* c = e.as<Expr::Comparison>();
    // A chain of one link is a plain comparison; `a = m.p = b` has two and is passed over.
    if (c == nullptr || c->chain.size() != 1 || c->chain.front().first != ComparisonKind::Eq) return std::nullopt;
    const Expr* sides[2] = {c->first.get(), &c->chain.front().second};
    for (int i = 0; i < 2; ++i) {
        const auto* p = sides[i]->as<Expr::Property>();
        const Expr* other = sides[1 - i];
        // A literal or a parameter has its value before any row is read, which the scan needs as
        // it runs beneath the expansion.
        if (p == nullptr || (other->as<Literal>() == nullptr && other->as<Expr::Parameter>() == nullptr)) continue;
        const auto* base = p->base->as<Expr::Variable>();
        if (base != nullptr && base->name == m) return std::make_pair(p->key, other);
    }
    return std::nullopt;
}

// The nodes of the label one key is expected to give: its count over the property's distinct values.
double rows_per_key(const GraphView& graph, const std::string& label, const std::string& property) {
    // With 10,000 nodes of the label and 500 distinct values this gives 20. Without usable
    // statistics it gives 1, which never exceeds the caller's threshold, so the seek is then
    // taken.
    const GraphStats* stats = graph.stats();
    if (stats == nullptr) return 1.0;
    const auto it = stats->property_stats.find(label + "." + property);
    if (it == stats->property_stats.end() || it->second.distinct_count == 0) return 1.0;
    return static_cast<double>(graph.node_count_with_label(label)) / static_cast<double>(it->second.distinct_count);
}

// Returns the first indexed pair in conjunct order, without comparing it with later ones. The
// label must be a conjunct as well, since an index covers just the nodes of its label.
std::optional<Seek> indexed_seek(const std::vector<Expr>& conjuncts, const std::string& m,
                                 const IndexCatalog& catalog) {
    for (const Expr& label_check : conjuncts) {
        const auto label = label_check_label(label_check, m);
        if (!label) continue;
        for (const Expr& e : conjuncts) {
            const auto eq = property_equality(e, m);
            if (eq && catalog.contains(*label, eq->first))
                return Seek{std::string(*label), eq->first, *eq->second};
        }
    }
    return std::nullopt;
}

}  // namespace

Plan rule_anchored_index_seek(Plan plan, const IndexCatalog& catalog, const GraphView& graph,
                              const NameSet& imported) {
    if (catalog.empty()) return plan;
    return transform_plan_up(std::move(plan), [&](Plan p) {
        auto* filter = p.as<Plan::Filter>();
        if (filter == nullptr) return p;
        auto* e = filter->input->as<Plan::Expand>();
        // The input must be EmptyRow because it is replaced outright, and anything else there
        // would be lost. A far node that is already imported has its value from the outer row and
        // must not be bound again by a scan.
        if (e == nullptr || e->range || !e->earlier_rels.empty() || e->from == e->to ||
            !e->input->is<Plan::EmptyRow>() || !imported.contains(e->from) || imported.contains(e->to))
            return p;
        std::vector<Expr> conjuncts;
        collect_conjuncts(filter->predicate, conjuncts);
        auto seek = indexed_seek(conjuncts, e->to, catalog);
        if (!seek) return p;
        // At least 1, so an empty graph does not divide by zero.
        const double nodes = static_cast<double>(std::max<std::uint64_t>(graph.node_count(), 1));
        double degree = static_cast<double>(graph.edge_count()) / nodes;
        if (e->direction == Direction::Both) degree *= 2;
        // With 1,000 nodes and 5,000 edges the degree is 5, or 10 in both directions, so a key
        // expected to give 20 nodes leaves the plan as it was.
        if (rows_per_key(graph, seek->label, seek->property) > std::max(1.0, degree)) return p;
        // e->to is copied while the seek's parts are moved: the expansion still needs the name to
        // see that its far end is bound.
        e->input = PlanBox(Plan(Plan::NodeIndexScan{e->to, std::move(seek->label), std::move(seek->property),
                                                    std::move(seek->value)}));
        return p;
    });
}

}  // namespace pelmanor
