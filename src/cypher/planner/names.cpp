/*
 * Gathers variable names by walking the syntax tree, and builds the label test expression.
 * collect_expr_variables recurses through child expressions; at a subquery it hands over to
 * collect_match or collect_single_query, which come back to it through projection items, WHERE
 * predicates and collect_clause_variables. The walk adds to the caller's NameSet and removes
 * nothing, so names from nested scopes end up in one flat set and several calls can share it.
 * Pattern names are first listed in a vector, which keeps their order and repetitions.
 */
#include "cypher/planner/names.h"

#include "cypher/parser/ast_query.h"

namespace pelmanor {

bool NameSet::is_subset(const NameSet& other) const {
    // A larger set cannot fit in a smaller one, so three names against two fail without a lookup.
    if (size() > other.size()) return false;
    for (const auto& name : names_)
        if (!other.contains(name)) return false;
    return true;
}

namespace {

// Takes the parts closed by WITH, then the final part, which may have no RETURN. Projection items
// give the names in their expressions, not their aliases.
void collect_single_query(const SingleQuery& q, NameSet& out) {
    for (const QueryPart& part : q.parts) {
        for (const Clause& c : part.clauses) collect_clause_variables(c, out);
        for (const ProjectionItem& item : part.with.items.items) collect_expr_variables(item.expr, out);
        if (part.with.where_clause) collect_expr_variables(*part.with.where_clause, out);
    }
    for (const Clause& c : q.final_part.clauses) collect_clause_variables(c, out);
    if (q.final_part.return_clause)
        for (const ProjectionItem& item : q.final_part.return_clause->items.items)
            collect_expr_variables(item.expr, out);
}

void collect_match(const MatchClause& m, NameSet& out) {
    for (std::string& name : pattern_path_variables(m.pattern.parts)) out.insert(std::move(name));
    if (m.where_clause) collect_expr_variables(*m.where_clause, out);
}

// An absent sub-expression adds nothing; the first * opens the optional, the second the Box.
void collect_opt(const std::optional<Box<Expr>>& e, NameSet& out) {
    if (e) collect_expr_variables(**e, out);
}

}  // namespace

void collect_expr_variables(const Expr& expr, NameSet& out) {
    // The chain has no final else, so a node kind without a branch compiles and adds nothing: a
    // new kind that holds child expressions needs its own branch here, or its names go missing
    // from the set.
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Expr::Variable>) {
                out.insert(n.name);
            } else if constexpr (std::is_same_v<T, Expr::Property>) {
                // The key is not a variable: nested properties such as a.b.c recurse down to a and
                // add that alone.
                collect_expr_variables(*n.base, out);
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp> || std::is_same_v<T, Expr::IsNull> ||
                                 std::is_same_v<T, Expr::IsNotNull>) {
                collect_expr_variables(*n.operand, out);
            } else if constexpr (std::is_same_v<T, Expr::IsTyped>) {
                collect_expr_variables(*n.expr, out);
            } else if constexpr (std::is_same_v<T, Expr::BinaryOp> || std::is_same_v<T, Expr::StringOp>) {
                collect_expr_variables(*n.left, out);
                collect_expr_variables(*n.right, out);
            } else if constexpr (std::is_same_v<T, Expr::In>) {
                collect_expr_variables(*n.element, out);
                collect_expr_variables(*n.list, out);
            } else if constexpr (std::is_same_v<T, Expr::ListIndex>) {
                collect_expr_variables(*n.list, out);
                collect_expr_variables(*n.index, out);
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                collect_expr_variables(*n.first, out);
                // In a < b <= c, first is a, and b and c are the second members of the two links.
                for (const auto& link : n.chain) collect_expr_variables(link.second, out);
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                for (const Expr& a : n.args) collect_expr_variables(a, out);
            } else if constexpr (std::is_same_v<T, Expr::ListLiteral>) {
                for (const Expr& a : n.elements) collect_expr_variables(a, out);
            } else if constexpr (std::is_same_v<T, Expr::MapLiteral>) {
                for (const auto& entry : n.entries) collect_expr_variables(entry.second, out);
            } else if constexpr (std::is_same_v<T, Expr::Case>) {
                collect_opt(n.operand, out);
                for (const auto& [when, then] : n.whens) {
                    collect_expr_variables(when, out);
                    collect_expr_variables(then, out);
                }
                collect_opt(n.else_expr, out);
            } else if constexpr (std::is_same_v<T, Expr::ListSlice>) {
                collect_expr_variables(*n.list, out);
                collect_opt(n.start, out);
                collect_opt(n.end, out);
            } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
                collect_expr_variables(*n.list_expr, out);
                collect_opt(n.filter, out);
                collect_opt(n.map_expr, out);
                out.insert(n.variable);
            } else if constexpr (std::is_same_v<T, Expr::QuantifierExpr>) {
                // The quantifier's own variable enters only through the predicate: any(x IN xs
                // WHERE x > 1) gives xs and x, while a predicate that ignores x leaves it out.
                collect_expr_variables(*n.list_expr, out);
                collect_expr_variables(*n.predicate, out);
            } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
                out.insert(n.accumulator);
                out.insert(n.variable);
                collect_expr_variables(*n.initial, out);
                collect_expr_variables(*n.list_expr, out);
                collect_expr_variables(*n.update_expr, out);
            } else if constexpr (std::is_same_v<T, Expr::MapProjection>) {
                collect_expr_variables(*n.expr, out);
                for (const auto& entry : n.literal_entries) collect_expr_variables(entry.second, out);
            } else if constexpr (std::is_same_v<T, Expr::PatternComprehension>) {
                // The returned vector is a temporary, so its strings can be moved into the set.
                for (std::string& name : pattern_path_variables(n.match_clause->pattern.parts))
                    out.insert(std::move(name));
                if (n.match_clause->where_clause) collect_expr_variables(*n.match_clause->where_clause, out);
                collect_expr_variables(*n.projection, out);
            } else if constexpr (std::is_same_v<T, Expr::ExistentialSubquery> ||
                                 std::is_same_v<T, Expr::PatternPredicate> ||
                                 std::is_same_v<T, Expr::CountSubquery>) {
                collect_match(*n.match, out);
            } else if constexpr (std::is_same_v<T, Expr::FullExistentialSubquery> ||
                                 std::is_same_v<T, Expr::CollectSubquery>) {
                collect_single_query(*n.query, out);
            }
            // Literal and Parameter mention no variable.
        },
        expr.node);
}

// Builds the whole set for one lookup, so testing many names is cheaper with a single
// collect_expr_variables call. A name bound only inside the expression counts too: [x IN xs | 1]
// uses x.
bool expr_uses_variable(const Expr& expr, std::string_view name) {
    NameSet used;
    collect_expr_variables(expr, used);
    return used.contains(name);
}

// Appends copies, so the result does not depend on the part's lifetime. (a)-[r]->(b) appends a, r,
// b; the start and end names of a quantified group come after the node that ends its hop.
void append_part_path_variables(const PatternPart& part, std::vector<std::string>& out) {
    if (part.element.node.variable) out.push_back(*part.element.node.variable);
    for (const PatternChain& hop : part.element.chain) {
        if (hop.rel.variable) out.push_back(*hop.rel.variable);
        if (hop.node.variable) out.push_back(*hop.node.variable);
        if (hop.rel.qpp_group) {
            const QppGroupInner& group = **hop.rel.qpp_group;
            if (group.start.variable) out.push_back(*group.start.variable);
            if (group.end.variable) out.push_back(*group.end.variable);
        }
    }
    for (const auto& group : part.qpp_list_groups) out.push_back(group.first);
}

// (a)-->(b), (b)-->(c) gives a, b, b, c, so a caller that needs distinct names must put them in a
// set.
std::vector<std::string> pattern_path_variables(const std::vector<PatternPart>& parts) {
    std::vector<std::string> out;
    for (const PatternPart& part : parts) append_part_path_variables(part, out);
    return out;
}

void collect_clause_variables(const Clause& clause, NameSet& out) {
    if (const MatchClause* m = clause.match()) {
        collect_match(*m, out);
    } else if (const auto* u = std::get_if<UnwindClause>(&clause.node)) {
        collect_expr_variables(u->expr, out);
    }
}

Expr has_label_predicate(std::string_view variable, std::string_view label) {
    std::vector<Expr> args;
    args.push_back(Expr::variable(std::string(variable)));
    // The label goes in as a string literal node rather than as query text, so quotes or spaces in
    // it need no escaping.
    args.push_back(Expr::string(std::string(label)));
    return Expr::call("__has_label", std::move(args));
}

}  // namespace pelmanor
