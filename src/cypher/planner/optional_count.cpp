/*
 * Replaces a trailing OPTIONAL MATCH by sums of count subqueries in the projection.
 * fold_optional_count first splits the pattern's names into those already bound and fresh ones,
 * then has item_folds judge each projection item, and only after the last check rewrites the
 * counts through count_of and drops the clause. A false answer therefore leaves clauses and items
 * untouched. A process-wide atomic flag turns the rewrite off.
 */
#include "cypher/planner/optional_count.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/parser/ast_walk.h"
#include "cypher/semantic/aggregate_detect.h"

namespace pelmanor {

namespace {

std::atomic<bool> g_enabled{true};

bool same_name(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters from b as a has. The
    // casts are needed because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The names a MATCH, OPTIONAL MATCH or UNWIND clause binds; false for any other kind of clause (the fold
// then declines: it cannot tell which names are fresh).
bool add_bound_names(const Clause& clause, NameSet& out) {
    if (const auto* unwind = std::get_if<UnwindClause>(&clause.node)) {
        out.insert(unwind->alias);
        return true;
    }
    // Alternatives 0 and 1 both hold a MatchClause and are told apart by index, so this depends on
    // their order in the variant.
    if (clause.node.index() != 0 && clause.node.index() != 1) return false;
    const MatchClause& match = clause.node.index() == 0 ? std::get<0>(clause.node) : std::get<1>(clause.node);
    for (const std::string& name : pattern_path_variables(match.pattern.parts)) out.insert(name);
    for (const PatternPart& part : match.pattern.parts)
        if (part.variable) out.insert(*part.variable);
    return true;
}

// Names bound locally inside the expression count as well, so a local variable that reuses a fresh
// name makes the fold decline.
bool mentions_any(const Expr& expr, const NameSet& names) {
    NameSet used;
    collect_expr_variables(expr, used);
    for (const std::string& name : used)
        if (names.contains(name)) return true;
    return false;
}

// count(v) or count(v.key) of a fresh name, not DISTINCT: the name and the key (empty for count(v)).
std::optional<std::pair<std::string, std::string>> fresh_count(const Expr& expr, const NameSet& fresh) {
    const auto* call = expr.as<Expr::FunctionCall>();
    if (call == nullptr || call->distinct || call->args.size() != 1 || !same_name(call->name, "count"))
        return std::nullopt;
    const Expr& arg = call->args.front();
    if (const auto* v = arg.as<Expr::Variable>(); v != nullptr && fresh.contains(v->name))
        return std::make_pair(v->name, std::string());
    if (const auto* p = arg.as<Expr::Property>()) {
        if (const auto* v = p->base->as<Expr::Variable>(); v != nullptr && fresh.contains(v->name))
            return std::make_pair(v->name, p->key);
    }
    return std::nullopt;
}

// Whether every aggregate of the item is a fresh count or unchanged by repeated input rows, and fresh
// names occur only inside the fresh counts.
bool item_folds(const Expr& expr, const NameSet& fresh) {
    if (fresh_count(expr, fresh)) return true;
    if (const auto* call = expr.as<Expr::FunctionCall>(); call != nullptr && is_aggregate_function(call->name)) {
        if (mentions_any(expr, fresh)) return false;
        // Folding turns an input row's three matches from three rows into one: a DISTINCT
        // aggregate, min or max over earlier names stays the same, but sum(a.k) would shrink.
        if (call->distinct) return true;
        return same_name(call->name, "min") || same_name(call->name, "max");
    }
    if (!expr_contains_aggregate(expr)) return !mentions_any(expr, fresh);
    // An expression over aggregates: each of its children must fold on its own.
    bool ok = true;
    // The walk overwrites checked aggregates, so it works on a copy. In count(b) + b.k the count
    // passes and is blanked, then the b left outside it fails the item.
    Expr copy = expr;
    bool top = true;
    for_each_expr(copy, [&](Expr& node) {
        if (top) {
            top = false;
            return;
        }
        if (!ok) return;
        if (const auto* call = node.as<Expr::FunctionCall>(); call != nullptr && is_aggregate_function(call->name)) {
            // The node is itself an aggregate call, so this recursion is decided by the first two
            // tests and goes no deeper.
            if (!item_folds(node, fresh)) ok = false;
            node = Expr(Literal::null());  // checked: its arguments are not walked again
            return;
        }
        if (const auto* v = node.as<Expr::Variable>(); v != nullptr && fresh.contains(v->name)) ok = false;
    });
    return ok;
}

Expr count_of(const MatchClause& match, const std::string& key, const std::string& variable) {
    MatchClause body = match;
    // count(v.key) skips nulls, so the subquery must too: count(b.k) under WHERE w counts the
    // matches with w AND b.k IS NOT NULL.
    if (!key.empty()) {
        Expr present = Expr::IsNotNull{Expr(Expr::Property{Expr(Expr::Variable{variable}), key})};
        body.where_clause = body.where_clause
                                ? Expr(Expr::BinaryOp{std::move(*body.where_clause), BinaryOpKind::And,
                                                      std::move(present)})
                                : std::move(present);
    }
    // A group can span several input rows: rows with 2, 0 and 3 matches give sum 5, as the count
    // over the joined rows did.
    Expr::FunctionCall sum{"sum", {}, false};
    sum.args.push_back(Expr(Expr::CountSubquery{Box<MatchClause>(std::move(body))}));
    return Expr(std::move(sum));
}

}  // namespace

void set_optional_count_folding(bool enabled) noexcept {
    g_enabled.store(enabled, std::memory_order_relaxed);
}

bool optional_count_folding_enabled() noexcept {
    return g_enabled.load(std::memory_order_relaxed);
}

bool fold_optional_count(std::vector<Clause>& clauses, Projection& items, const NameSet& bound,
                         const std::vector<SortItem>* order_by, const Expr* where) {
    if (!optional_count_folding_enabled() || clauses.empty() || items.kind != Projection::Kind::Explicit)
        return false;
    if (clauses.back().node.index() != 1) return false;
    const MatchClause& optional = std::get<1>(clauses.back().node);
    // pattern_path_variables leaves out the path variable, so the checks below would not see its
    // uses.
    if (optional.pattern.parts.size() != 1 || optional.pattern.parts.front().variable || !optional.hints.empty() ||
        optional.search)
        return false;
    NameSet before = bound;
    for (std::size_t i = 0; i + 1 < clauses.size(); ++i)
        if (!add_bound_names(clauses[i], before)) return false;
    NameSet fresh;
    // After MATCH (a), the pattern (a)-[r]->(b) has r and b as fresh names.
    for (const std::string& name : pattern_path_variables(optional.pattern.parts))
        if (!before.contains(name)) fresh.insert(name);
    if (fresh.empty()) return false;

    // Some item must count a fresh name. A plain RETURN a.k gives one row per match, and dropping
    // the clause would lose those repetitions.
    bool counts = false;
    for (const ProjectionItem& item : items.items) {
        if (!item_folds(item.expr, fresh)) return false;
        if (expr_contains_aggregate(item.expr) && mentions_any(item.expr, fresh)) counts = true;
    }
    if (!counts) return false;
    // WHERE and ORDER BY are not rewritten, so even a count(b) in them blocks the fold.
    if (where != nullptr && mentions_any(*where, fresh)) return false;
    if (order_by != nullptr)
        for (const SortItem& s : *order_by)
            if (mentions_any(s.expr, fresh)) return false;

    const MatchClause match = optional;
    for (ProjectionItem& item : items.items) {
        for_each_expr(item.expr, [&](Expr& node) {
            // `count` owns copies of the name and key, so the node they came from can be
            // overwritten.
            if (auto count = fresh_count(node, fresh)) node = count_of(match, count->second, count->first);
        });
    }
    // Destroys the clause `optional` refers to, so it must follow the last use of that reference.
    clauses.pop_back();
    return true;
}

}  // namespace pelmanor
