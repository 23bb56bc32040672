// Shortest-path parts of a MATCH pattern: shortestPath, allShortestPaths, SHORTEST k [GROUPS] and the
// weighted form, planned into one path node over scans of the endpoints that no row binds yet.

#include "cypher/planner/expr_build.h"
#include "cypher/planner/match.h"
#include "cypher/planner/name_gen.h"
#include "cypher/planner/names.h"
#include "cypher/planner/pattern.h"

namespace pelmanor {

namespace {

Plan filtered(Plan input, Expr predicate) {
    return Plan::Filter{std::move(predicate), std::move(input)};
}

// Moves the existing plan out, so the caller has to store the result back into the same variable
// before using it again.
Plan attach(std::optional<Plan>& current, Plan right) {
    if (!current) return right;
    return Plan::CartesianProduct{std::move(*current), std::move(right)};
}

// One end of the path while it is being planned. The node pointer refers into the pattern and owns
// nothing; an end marked as bound gets no scan of its own.
struct Endpoint {
    std::string name;
    const NodePattern* node;
    bool bound;
};

// The per-relationship test of the path search: the relationship's property map and inline WHERE, with
// the relationship bound to one variable. None when the relationship pattern has neither.
std::optional<std::pair<std::string, Expr>> relationship_test(const RelPattern& rel) {
    const auto* map = rel.properties ? rel.properties->as<Expr::MapLiteral>() : nullptr;
    bool has_map = map != nullptr && !map->entries.empty();
    if (!has_map && !rel.where_pred) return std::nullopt;
    // The conditions need a name for the relationship under test. The pattern's own variable is
    // kept when there is one, because its inline WHERE is written against it; otherwise a name is
    // generated.
    std::string var = rel.variable ? *rel.variable : generate_name("__hop_");
    std::vector<Expr> terms;
    if (has_map)
        for (const auto* entry : map_entries(*map))
            terms.push_back(equals(property_of(var, entry->first), entry->second));
    if (rel.where_pred) terms.push_back(**rel.where_pred);
    return std::make_pair(std::move(var), and_all(std::move(terms)));
}

}  // namespace

// Plans both endpoints first, then one path node over them, then the conditions that have to wait
// for the path. Every refusal comes before the current plan or the local names are touched, so a
// failed call leaves both as they were. On success the current plan is always set.
CypherResult<void> detail::plan_shortest_part(const PatternPart& part, std::optional<Plan>& current,
                                              NameSet& local) {
    const auto& chain = part.element.chain;
    // ANY k asks for any k paths between each pair of endpoints: the k shortest are such paths.
    ShortestPathKind selector = part.shortest_path;
    // A part without a shortest-path tag is treated here as an ANY selector. ANY 3 becomes a
    // counted search for 3 paths, and a missing number counts as 1.
    bool any_k = selector.tag == ShortestPathKindTag::None;
    if (any_k) selector = {ShortestPathKindTag::Counted, part.path_selector_limit.value_or(1)};
    if (any_k && chain.size() != 1) {
        return cypher_fail(
            CypherError::semantic("ANY path selector over more than one relationship is not supported"));
    }
    // ANY is let through without a length range, since a single fixed relationship is a path of
    // one hop; the other selectors need the range.
    if (chain.empty() || (!chain.front().rel.range && !any_k)) {
        return cypher_fail(CypherError::semantic(
            "shortest-path pattern requires exactly one relationship with a length range, such as -[*]-"));
    }
    if (chain.size() != 1) {
        return cypher_fail(
            CypherError::semantic("shortest-path pattern with more than one relationship is not supported"));
    }
    const PatternChain& hop = chain.front();
    const RelPattern& rel = hop.rel;
    const NodePattern& first = part.element.node;

    // The path node refers to its ends by name, so an end without a variable gets a generated one.
    Endpoint source{first.variable ? *first.variable : generate_name("__anon_"), &first, false};
    Endpoint target{hop.node.variable ? *hop.node.variable : generate_name("__anon_"), &hop.node, false};
    std::uint64_t min_hops = 1;
    std::uint64_t max_hops = 1;  // a single hop, for ANY over one fixed relationship
    if (rel.range) {
        // An open side takes its default: -[*]- gives 1 to unbounded, and -[*2..5]- gives 2 to 5.
        min_hops = rel.range->first.value_or(1);
        max_hops = rel.range->second ? *rel.range->second : Plan::kUnboundedHops;
    }
    source.bound = local.contains(source.name);
    // When both ends share a name, the source is planned first and already binds it. A second scan
    // would pair unrelated nodes under one name, so the target counts as bound and only adds its
    // filters.
    target.bound = local.contains(target.name) || target.name == source.name;  // (a)-[*]-(a)

    // Dynamic labels and an inline WHERE do not count as constraints, because they are tested only
    // above the path node and cannot narrow the endpoint scans.
    auto unconstrained = [](const NodePattern& n) { return n.labels.empty() && !n.properties; };
    if (!source.bound && !target.bound && unconstrained(first) && unconstrained(hop.node)) {
        return cypher_fail(
            CypherError::semantic("shortest-path pattern with both endpoints fully unbound is not supported: "
                                  "bind or label at least one "
                                  "endpoint, or add inline property predicates"));
    }

    std::vector<Expr> after_path;
    for (Endpoint* e : {&source, &target}) {
        const NodePattern& n = *e->node;
        // The node's property conditions come in two parts: the first is tested as soon as this
        // end is available, the second waits until the path is planned. A literal true means there
        // is nothing to test, and no Filter is added.
        auto [own, other] = node_property_predicate(e->name, n.properties);
        if (e->bound) {
            // The incoming rows bind this endpoint: test its labels and properties before the search.
            Plan p = current ? std::move(*current) : Plan::empty_row();
            for (const std::string& label : n.labels)
                p = filtered(std::move(p), has_label_predicate(e->name, label));
            if (!is_true_literal(own)) p = filtered(std::move(p), std::move(own));
            current = std::move(p);
            if (!is_true_literal(other)) after_path.push_back(std::move(other));
        } else {
            std::optional<std::string> label;
            // The first label narrows the scan itself and the rest become Filters: (n:A:B:C) scans
            // A, then tests B and C. Without labels all nodes are scanned. If rows already exist,
            // the scan is combined with them as a product.
            if (!n.labels.empty()) label = n.labels.front();
            Plan p = attach(current, Plan::AllNodesScan{e->name, std::move(label)});
            for (std::size_t i = 1; i < n.labels.size(); ++i)
                p = filtered(std::move(p), has_label_predicate(e->name, n.labels[i]));
            if (!is_true_literal(own)) p = filtered(std::move(p), std::move(own));
            current = std::move(p);
            if (!is_true_literal(other)) after_path.push_back(std::move(other));
        }
    }
    for (Endpoint* e : {&source, &target}) {
        // These conditions go above the path node, where both ends are bound, so they choose among
        // the paths found and do not steer the search.
        for (const Expr& dyn : e->node->dynamic_labels) after_path.push_back(has_dynamic_label(e->name, dyn));
        if (e->node->where_pred) after_path.push_back(**e->node->where_pred);
    }

    // Unlike the conditions collected above, this test is handed to the path node itself. A Filter
    // above would drop a pair whose shortest path fails the test, even if a longer path passes it.
    auto test = relationship_test(rel);
    Plan input = current ? std::move(*current) : Plan::empty_row();
    std::vector<std::string> types = rel.types;
    Direction dir = to_direction(rel.direction);
    if (selector.tag == ShortestPathKindTag::WeightedSingle) {
        Plan::WeightedShortestPath w{source.name,
                                     target.name,
                                     std::move(types),
                                     dir,
                                     part.weight_property.value_or(""),
                                     part.variable,
                                     rel.variable,
                                     part.total_cost_var,
                                     std::move(input),
                                     {},
                                     {}};
        if (test) {
            w.rel_filter_var = std::move(test->first);
            w.rel_filter = std::move(test->second);
        }
        current = Plan(std::move(w));
    } else {
        Plan::ShortestPath sp{source.name, target.name, std::move(types), dir,
                              min_hops,    max_hops,    part.variable,    rel.variable,
                              false,       false,       std::nullopt,     std::move(input),
                              {},          {}};
        // A plain single shortest path leaves both flags false and the count empty. SHORTEST 3
        // sets the count to 3, the GROUPS form also sets its flag, and a count of 0 is raised to
        // 1.
        switch (selector.tag) {
            case ShortestPathKindTag::All: sp.all = true; break;
            case ShortestPathKindTag::CountedGroups:
                sp.groups = true;
                sp.count = std::max<std::uint64_t>(selector.k, 1);
                break;
            case ShortestPathKindTag::Counted: sp.count = std::max<std::uint64_t>(selector.k, 1); break;
            default: break;
        }
        if (test) {
            sp.rel_filter_var = std::move(test->first);
            sp.rel_filter = std::move(test->second);
        }
        sp.closed = selector.closed;
        current = Plan(std::move(sp));
    }
    // The filters are stacked in the order they were collected, so the property conditions are
    // tested before the dynamic labels and inline WHEREs.
    for (Expr& pred : after_path) current = filtered(std::move(*current), std::move(pred));

    // The names are added only now because the tests for bound ends read this set: added earlier,
    // a new endpoint would look bound and never be scanned. Later users of the set find both ends
    // in it, generated names included.
    local.insert(source.name);
    local.insert(target.name);
    if (rel.variable) local.insert(*rel.variable);
    if (part.variable) local.insert(*part.variable);
    if (part.total_cost_var) local.insert(*part.total_cost_var);
    return {};
}

}  // namespace pelmanor
