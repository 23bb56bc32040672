/*
 * Walks a query clause by clause, handing one scope from check to check, and stops at the first
 * error. Each WITH ends a part and replaces the scope with the one check_with answers, so later
 * parts see only what it passed on. UNION branches do not share a scope: each gets its own copy of
 * the starting one, and their columns are compared once all have passed. Whole statements start
 * from an empty strict scope, nested queries from their caller's.
 */
#include "cypher/semantic/validate.h"

#include "cypher/parser/parse_util.h"
#include "cypher/semantic/clause_checks.h"
#include "cypher/semantic/projection_checks.h"

namespace pelmanor {

namespace {

// A query that is one CALL of a procedure and nothing else.
bool is_standalone_call(const SingleQuery& query) {
    // The size test has to come before front(), which needs a non-empty list. A CALL followed by a
    // RETURN is not standalone.
    return query.parts.empty() && !query.final_part.return_clause && query.final_part.clauses.size() == 1 &&
           query.final_part.clauses.front().kind() == ClauseKind::Call;
}

// A statement starts with no variables, and a variable it names before binding it is not defined: a
// leading RETURN or WITH is checked as strictly as one that follows a clause.
VariableScope top_level_scope() {
    VariableScope scope;
    scope.strict = true;
    return scope;
}

// Runs the checks of one single query in order, starting from `scope`; answers the scope its RETURN saw.
CypherResult<VariableScope> check_single_query(const SingleQuery& query, VariableScope scope, bool top_level) {
    for (const QueryPart& part : query.parts) {
        for (const Clause& clause : part.clauses) PELMANOR_CHECK(check_clause(clause, scope, false));
        // The old scope is still read while the new one is made, so the result lands in `next`
        // first and then takes its place.
        PELMANOR_TRY(next, check_with(part.with, scope));
        scope = std::move(next);
    }
    // A lone CALL inside a nested query does not count as standalone, because `top_level` is false
    // there.
    bool standalone = top_level && is_standalone_call(query);
    for (const Clause& clause : query.final_part.clauses) PELMANOR_CHECK(check_clause(clause, scope, standalone));
    if (query.final_part.return_clause) PELMANOR_CHECK(check_return(*query.final_part.return_clause, scope));
    return scope;
}

// Names are compared in order, so RETURN a, b against RETURN b, a fails. A branch whose names are
// not known (no RETURN, or RETURN *) is passed over, and an unknown first branch turns the name
// comparison off. The ALL flag is still compared for each branch with the first one's: UNION ALL
// followed by UNION fails.
CypherResult<void> check_union_columns(const RegularQuery& query) {
    if (query.unions.empty()) return {};
    auto first = return_column_names(query.single);
    bool first_all = query.unions.front().all;
    for (const Union& branch : query.unions) {
        auto columns = return_column_names(branch.query);
        if (first && columns && *first != *columns)
            return semantic_check_fail("All sub queries in an UNION must have the same return column names");
        if (branch.all != first_all) return semantic_check_fail("Invalid combination of UNION and UNION ALL");
    }
    return {};
}

CypherResult<VariableScope> check_regular_query(const RegularQuery& query, const VariableScope& scope, bool top_level) {
    PELMANOR_TRY(result, check_single_query(query.single, clone_scope(scope), top_level));
    for (const Union& branch : query.unions)
        PELMANOR_CHECK(check_single_query(branch.query, clone_scope(scope), top_level));
    // Runs last, so an error inside any branch is reported before a column mismatch between them.
    PELMANOR_CHECK(check_union_columns(query));
    return result;
}

}  // namespace

CypherResult<void> validate_statement(const Statement& statement) {
    const auto* query = statement.as<Statement::Query>();
    if (query == nullptr) return {};
    PELMANOR_CHECK(check_regular_query(query->query, top_level_scope(), true));
    return {};
}

CypherResult<void> validate_single_query(const SingleQuery& query) {
    PELMANOR_CHECK(check_single_query(query, top_level_scope(), true));
    return {};
}

CypherResult<VariableScope> validate_nested_query(const RegularQuery& query, const VariableScope& scope) {
    return check_regular_query(query, scope, false);
}

CypherResult<void> validate_subquery_body(const SingleQuery& query, const VariableScope& scope) {
    PELMANOR_CHECK(check_single_query(query, clone_scope(scope), false));
    return {};
}

std::optional<std::vector<std::string>> return_column_names(const SingleQuery& query) {
    // An empty optional means the names cannot be told from the text alone, which
    // check_union_columns treats as nothing to compare. An item n.name without alias gives
    // "n.name".
    const auto& ret = query.final_part.return_clause;
    if (!ret || ret->items.kind == Projection::Kind::All) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(ret->items.items.size());
    for (const ProjectionItem& item : ret->items.items)
        names.push_back(item.alias ? *item.alias : column_name_of(item.expr));
    return names;
}

}  // namespace pelmanor
