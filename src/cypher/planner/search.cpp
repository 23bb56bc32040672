/*
 * Plans a MATCH whose single node comes out of a vector index. The pattern and the query vector
 * are checked first, then a VectorSearch is laid over the incoming plan, and the node pattern's
 * remaining conditions are stacked on it as Filters.
 */
#include "cypher/planner/search.h"

#include "cypher/planner/expr_build.h"
#include "cypher/planner/names.h"

namespace pelmanor {

CypherResult<Plan> plan_search_clause(const std::vector<PatternPart>& parts, const SearchClause& search,
                                      Plan current) {
    if (parts.size() != 1 || !parts.front().element.chain.empty()) {
        return cypher_fail(CypherError::semantic(
            "SEARCH requires a single-node MATCH pattern (no relationships or extra pattern parts)"));
    }
    const NodePattern& node = parts.front().element.node;
    const std::string& binding = search.binding;
    if (!node.variable) {
        return cypher_fail(CypherError::semantic("SEARCH binding variable `" + binding +
                                                 "` is not defined by the MATCH pattern"));
    }
    if (*node.variable != binding) {
        return cypher_fail(CypherError::semantic(
            "SEARCH binding variable `" + binding +
            "` must be the variable bound by the MATCH pattern (found `" + *node.variable + "`)"));
    }
    // The vector is an input of the search that finds the node, so the node's variable has no
    // value yet when it is evaluated.
    if (expr_uses_variable(search.query_vector, binding)) {
        return cypher_fail(
            CypherError::semantic("the query vector expression in the SEARCH clause may not depend on the "
                                  "search clause binding variable `" +
                                  binding + "`"));
    }

    Plan plan = Plan::VectorSearch{binding,      search.index_name,  search.score_alias, search.query_vector,
                                   search.limit, search.index_where, std::move(current)};
    // Each call puts one more Filter on top, so the labels are tested first and the inline WHERE
    // last. They see only what the search returned: with LIMIT 10 and four hits carrying the
    // label, four rows remain.
    auto wrap = [&](Expr pred) { plan = Plan::Filter{std::move(pred), std::move(plan)}; };
    for (const std::string& label : node.labels) wrap(has_label_predicate(binding, label));
    for (const Expr& dyn : node.dynamic_labels) wrap(has_dynamic_label(binding, dyn));
    if (node.properties) {
        if (const auto* map = node.properties->as<Expr::MapLiteral>()) {
            for (const auto* entry : map_entries(*map))
                wrap(equals(property_of(binding, entry->first), entry->second));
        }
    }
    if (node.where_pred) wrap(**node.where_pred);
    return plan;
}

}  // namespace pelmanor
