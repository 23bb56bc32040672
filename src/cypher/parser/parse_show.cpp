// SHOW listings with their YIELD / WHERE / RETURN tails and index-type shorthands, and ANALYZE GRAPH.

#include <fmt/format.h>

#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

using S = Statement;

// INDEX has a token kind of its own while INDEXES is matched as an identifier, so both tests are
// needed; token_is_word accepts Ident tokens alone.
bool is_index_word(const Token& t) {
    return t.kind == TokenKind::Index || token_is_word(t, "INDEXES");
}

// The listing named by the word at the cursor.
std::optional<ShowKind> listing_named(const Token& t) {
    if (is_index_word(t)) return ShowKind::Indexes;
    if (t.kind == TokenKind::Constraint || token_is_word(t, "CONSTRAINTS")) return ShowKind::Constraints;
    if (token_is_word(t, "FUNCTION") || token_is_word(t, "FUNCTIONS")) return ShowKind::Functions;
    if (token_is_word(t, "PROCEDURE") || token_is_word(t, "PROCEDURES")) return ShowKind::Procedures;
    if (token_is_word(t, "TX") || token_is_word(t, "TRANSACTION") || token_is_word(t, "TRANSACTIONS")) {
        return ShowKind::Transactions;
    }
    if (token_is_word(t, "SETTING") || token_is_word(t, "SETTINGS")) return ShowKind::Settings;
    return std::nullopt;
}

// ALL passes here although it narrows nothing; parse_show_command tells it apart and sets no
// filter for it.
bool is_index_type_word(const Token& t) {
    if (t.kind == TokenKind::All) return true;
    for (std::string_view w : {"TEXT", "RANGE", "POINT", "VECTOR", "LOOKUP", "FULLTEXT"})
        if (token_is_word(t, w)) return true;
    return false;
}

// type = 'WORD'
Expr type_filter(std::string word) {
    // A comparison is a left operand plus a chain of operator and operand pairs; this one has a
    // single pair, so TEXT gives `type = 'TEXT'`.
    std::vector<std::pair<ComparisonKind, Expr>> chain;
    chain.emplace_back(ComparisonKind::Eq, Expr::string(std::move(word)));
    return Expr(Expr::Comparison{Expr::variable("type"), std::move(chain)});
}

// YIELD * | item, ... followed by WHERE, ORDER BY, SKIP and LIMIT in any order, each at most once.
CypherResult<ShowYield> parse_show_yield(Parser& p) {
    p.advance();  // YIELD
    ShowYield y;
    if (p.check(TokenKind::Star)) {
        p.advance();
    } else {
        y.items.kind = Projection::Kind::Explicit;
        while (true) {
            PELMANOR_TRY(item, parse_show_yield_item(p));
            y.items.items.push_back(std::move(item));
            if (!p.check(TokenKind::Comma)) break;
            p.advance();
        }
    }
    // Each clause branch also requires its slot to be empty, so a repeated clause matches none and
    // ends the loop with the cursor on it: `LIMIT 1 LIMIT 2` stops at the second LIMIT and leaves
    // it to the caller.
    while (true) {
        if (!y.where_clause && p.check(TokenKind::Where)) {
            p.advance();
            PELMANOR_TRY(e, parse_expr(p));
            y.where_clause = std::move(e);
        } else if (!y.order_by && p.check(TokenKind::Order)) {
            // No advance here, unlike the other branches: parse_order_by starts on the ORDER token
            // itself.
            PELMANOR_TRY(order, parse_order_by(p));
            y.order_by = std::move(order);
        } else if (!y.skip && p.check(TokenKind::Skip)) {
            p.advance();
            PELMANOR_TRY(e, parse_expr(p));
            y.skip = std::move(e);
        } else if (!y.limit && p.check(TokenKind::Limit)) {
            p.advance();
            PELMANOR_TRY(e, parse_expr(p));
            y.limit = std::move(e);
        } else {
            return y;
        }
    }
}

CypherResult<S::Node> parse_show_tail(Parser& p, ShowKind what) {
    std::optional<Expr> filter = std::move(p.pending_filter);
    // Moving out of an optional leaves it engaged, so the reset is what keeps this filter from
    // reaching a later SHOW parsed with the same parser.
    p.pending_filter.reset();
    S::Show show{what, std::nullopt, std::nullopt, std::nullopt, std::move(filter)};
    bool tail = false;
    if (p.check(TokenKind::Yield)) {
        PELMANOR_TRY(y, parse_show_yield(p));
        show.yield_clause = std::move(y);
        tail = true;
    } else if (p.check(TokenKind::Where)) {
        // Reached when there is no YIELD; a WHERE after YIELD belongs to the yield and is read by
        // parse_show_yield.
        p.advance();
        PELMANOR_TRY(e, parse_expr(p));
        show.where_clause = std::move(e);
        tail = true;
    }
    if (p.check(TokenKind::Return)) {
        PELMANOR_TRY(r, parse_return(p));
        show.return_clause = std::move(r);
        tail = true;
    }
    // A listing with nothing attached gets its own plain node. `SHOW TEXT INDEXES` has no tail but
    // carries a type filter, so it stays a Show, while `SHOW ALL INDEXES` becomes ShowIndexes.
    if (tail || show.type_filter) return S::Node(std::move(show));
    switch (what) {
        case ShowKind::Indexes: return S::Node(S::ShowIndexes{});
        case ShowKind::Constraints: return S::Node(S::ShowConstraints{});
        case ShowKind::Functions: return S::Node(S::ShowFunctions{});
        case ShowKind::Procedures: return S::Node(S::ShowProcedures{});
        case ShowKind::Transactions: return S::Node(S::ShowTransactions{});
        case ShowKind::Settings: break;
    }
    return S::Node(S::ShowSettings{});
}

}  // namespace

CypherResult<ProjectionItem> parse_show_yield_item(Parser& p) {
    // The column name may be one of the keywords expect_key admits; the alias below takes the
    // narrower expect_name.
    PELMANOR_TRY(name, p.expect_key());
    ProjectionItem item{Expr::variable(name), std::nullopt, name};
    if (p.check(TokenKind::As)) {
        p.advance();
        PELMANOR_TRY(alias, p.expect_name());
        item.alias = std::move(alias);
    }
    return item;
}

// Looks ahead with the cursor still on SHOW and advances once a form is recognised, so a null
// result leaves the caller's position unchanged.
std::optional<CypherResult<Statement::Node>> parse_show_command(Parser& p) {
    const Token& first = p.peek_token(1);
    if (is_index_type_word(first) && is_index_word(p.peek_token(2))) {
        if (first.kind == TokenKind::All) {
            p.pending_filter.reset();
        } else {
            // Handed over through the parser; parse_show_tail takes it before parsing anything
            // else. The upper-casing makes `show text indexes` filter on 'TEXT'.
            p.pending_filter = type_filter(ascii_upper(first.text));
        }
        p.advance();
        p.advance();
        p.advance();
        return parse_show_tail(p, ShowKind::Indexes);
    }
    auto what = listing_named(first);
    if (!what) return std::nullopt;
    p.advance();
    p.advance();
    return parse_show_tail(p, *what);
}

CypherResult<Statement::Node> parse_analyze_graph(Parser& p) {
    // Both words are skipped unchecked, so the caller must already have recognised them.
    p.advance();
    p.advance();
    S::AnalyzeGraph a;
    // Without LABEL the list stays empty; after it at least one name is required, and another
    // after each comma.
    if (p.is_word("LABEL")) {
        p.advance();
        while (true) {
            PELMANOR_TRY(label, p.expect_name());
            a.labels.push_back(std::move(label));
            if (!p.check(TokenKind::Comma)) break;
            p.advance();
        }
    }
    return S::Node(std::move(a));
}

}  // namespace pelmanor
