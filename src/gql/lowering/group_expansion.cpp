// Ranged quantified groups over several edges: one copy of the MATCH clause per repetition count, each
// with the group fixed to that count (count 0 drops the group), which the body lowering then unites.

#include "gql/lowering/lowering.h"

namespace pelmanor::gql {

namespace {

struct GroupAt {
    std::size_t pattern = 0;
    std::size_t element = 0;
};

// Looks at the elements of each pattern's own chain, not inside a group's sub. Indexes, unlike a
// pointer, also fit a copy of the clause, which expand_into relies on.
std::optional<GroupAt> first_expandable_group(const MatchClause& match) {
    for (std::size_t p = 0; p < match.patterns.size(); ++p) {
        const auto& chain = match.patterns[p].chain;
        for (std::size_t e = 0; e < chain.size(); ++e) {
            const auto* group = std::get_if<PathGroup>(&chain[e].node);
            if (group != nullptr && is_expandable_group(*group)) return GroupAt{p, e};
        }
    }
    return std::nullopt;
}

void expand_into(const MatchClause& match, LoweringContext& cx, std::vector<MatchClause>& out) {
    const auto at = first_expandable_group(match);
    if (!at) {
        out.push_back(match);
        return;
    }
    const auto& group = std::get<PathGroup>(match.patterns[at->pattern].chain[at->element].node);
    const std::uint64_t low = group.quantifier.min;
    const std::uint64_t high = group.quantifier.max.value_or(kOpenGroupMaximum);
    // If the counts need more copies than the budget has left, the clause is kept with its ranged
    // group, where first_expandable_group_span can still find it.
    if (low > high || high - low + 1 > cx.budget) {
        out.push_back(match);
        return;
    }
    // The whole recursion draws on one budget. Two groups of {1,2} take 2 at the outer level and 2
    // in each variant, 6 in all, and yield 4 clauses.
    cx.budget -= static_cast<std::uint32_t>(high - low + 1);
    for (std::uint64_t k = low; k <= high; ++k) {
        MatchClause variant = match;
        auto& chain = variant.patterns[at->pattern].chain;
        if (k == 0) {
            chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(at->element));
        } else {
            auto& fixed = std::get<PathGroup>(chain[at->element].node);
            // Equal bounds make the group no longer expandable, so the recursion goes on to the
            // next one and ends.
            fixed.quantifier = PathQuantifier{k, k};
        }
        expand_into(variant, cx, out);
    }
}

}  // namespace

// A fixed count such as {2,2} needs no expansion, and neither does a sub of a single element.
bool is_expandable_group(const PathGroup& group) {
    return group.sub->chain.size() >= 2 && (!group.quantifier.max || *group.quantifier.max > group.quantifier.min);
}

std::vector<MatchClause> expand_ranged_groups(const MatchClause& match, LoweringContext& cx) {
    std::vector<MatchClause> out;
    expand_into(match, cx, out);
    return out;
}

std::optional<Span> first_expandable_group_span(const MatchClause& match) {
    const auto at = first_expandable_group(match);
    if (!at) return std::nullopt;
    return std::get<PathGroup>(match.patterns[at->pattern].chain[at->element].node).span;
}

}  // namespace pelmanor::gql
