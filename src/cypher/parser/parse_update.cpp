// Updating clauses: CREATE, MERGE with ON CREATE / ON MATCH, SET, REMOVE, DELETE and FOREACH.

#include <fmt/format.h>

#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"

namespace pelmanor {

namespace {

// :A:$p:$(e)... after a SET or REMOVE variable: static names and dynamic label expressions.
CypherResult<void> parse_label_list(Parser& p, std::vector<std::string>& names, std::vector<Expr>& dynamic) {
    // Both callers arrive on a colon, so at least one label is read or an error returned.
    // `:A:$p:$(e)` puts A in names and the parameter and e in dynamic; the two lists do not record
    // how static and dynamic labels were interleaved.
    while (p.check(TokenKind::Colon)) {
        p.advance();
        if (p.check(TokenKind::Parameter)) {
            dynamic.push_back(Expr(Expr::Parameter{p.token().text}));
            p.advance();
        } else if (p.check(TokenKind::DollarLParen)) {
            // The opening `$(` is one token, so just the `)` remains to be matched after the
            // expression.
            p.advance();
            PELMANOR_TRY(e, parse_expr(p));
            PELMANOR_CHECK(p.expect(TokenKind::RParen));
            dynamic.push_back(std::move(e));
        } else {
            PELMANOR_TRY(name, p.expect_name());
            names.push_back(std::move(name));
        }
    }
    return {};
}

// Reads the target variable, then lets the token after it choose the kind of item: `.` one
// property, `[` a computed key, `=` the whole property map, `+=` a merge into it, `:` labels.
CypherResult<SetItem> parse_set_item(Parser& p) {
    std::string variable;
    // `(n).x = 1` gives the same item as `n.x = 1`; the parentheses may hold just a name.
    if (p.check(TokenKind::LParen)) {
        p.advance();
        PELMANOR_TRY(name, p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::RParen));
        variable = std::move(name);
    } else {
        PELMANOR_TRY(name, p.expect_name());
        variable = std::move(name);
    }
    switch (p.token().kind) {
        case TokenKind::Dot: {
            p.advance();
            PELMANOR_TRY(key, p.expect_name());
            // One key per target: `a.b.c = 1` fails at the second dot, where `=` is expected.
            PELMANOR_CHECK(p.expect(TokenKind::Eq));
            PELMANOR_TRY(value, parse_expr(p));
            return SetItem{
                SetItem::Property{PropertyAccess{std::move(variable), std::move(key)}, std::move(value)}};
        }
        case TokenKind::LBracket: {
            p.advance();
            PELMANOR_TRY(key, parse_expr(p));
            PELMANOR_CHECK(p.expect(TokenKind::RBracket));
            PELMANOR_CHECK(p.expect(TokenKind::Eq));
            PELMANOR_TRY(value, parse_expr(p));
            return SetItem{SetItem::DynamicProperty{std::move(variable), std::move(key), std::move(value)}};
        }
        case TokenKind::Eq: {
            p.advance();
            PELMANOR_TRY(value, parse_expr(p));
            return SetItem{SetItem::AllProperties{std::move(variable), std::move(value)}};
        }
        case TokenKind::PlusEq: {
            p.advance();
            PELMANOR_TRY(value, parse_expr(p));
            return SetItem{SetItem::MergeProperties{std::move(variable), std::move(value)}};
        }
        case TokenKind::Colon: {
            // The colon is left in place because parse_label_list loops on it; with the cursor
            // already past it, no label would be read.
            SetItem::Label label{std::move(variable), {}, {}};
            PELMANOR_CHECK(parse_label_list(p, label.labels, label.dynamic_labels));
            return SetItem{std::move(label)};
        }
        default:
            return p.fail(fmt::format("expected '.', '[', '=', '+=', or ':' in SET item, found {}",
                                      token_display(p.token())));
    }
}

CypherResult<RemoveItem> parse_remove_item(Parser& p) {
    PELMANOR_TRY(variable, p.expect_name());
    if (p.check(TokenKind::Colon)) {
        RemoveItem::Label label{std::move(variable), {}, {}};
        PELMANOR_CHECK(parse_label_list(p, label.labels, label.dynamic_labels));
        return RemoveItem{std::move(label)};
    }
    if (p.check(TokenKind::Dot)) {
        p.advance();
        PELMANOR_TRY(key, p.expect_name());
        return RemoveItem{PropertyAccess{std::move(variable), std::move(key)}};
    }
    return p.fail(fmt::format("expected '.' or ':' in REMOVE item, found {}", token_display(p.token())));
}

// One clause of a FOREACH body.
CypherResult<Clause> parse_foreach_clause(Parser& p) {
    // Each case has its own braces because PELMANOR_TRY declares variables, and a jump to a later
    // label cannot cross their initialization. Apart from DETACH, the keyword stays unread here
    // because the called function expects it.
    switch (p.token().kind) {
        case TokenKind::Foreach: {
            PELMANOR_TRY(f, parse_foreach(p));
            return Clause{std::move(f)};
        }
        case TokenKind::Create: {
            PELMANOR_TRY(c, parse_create(p));
            return Clause{std::move(c)};
        }
        case TokenKind::Merge: {
            PELMANOR_TRY(m, parse_merge(p));
            return Clause{std::move(m)};
        }
        case TokenKind::Delete: {
            PELMANOR_TRY(d, parse_delete(p));
            return Clause{std::move(d)};
        }
        case TokenKind::Detach: {
            // parse_delete expects DELETE first and leaves detach false, so both keywords are
            // consumed here, the list is parsed directly and the flag is set afterwards.
            p.advance();
            PELMANOR_CHECK(p.expect(TokenKind::Delete));
            PELMANOR_TRY(d, parse_delete_list(p));
            d.detach = true;
            return Clause{std::move(d)};
        }
        case TokenKind::Set: {
            PELMANOR_TRY(s, parse_set(p));
            return Clause{std::move(s)};
        }
        case TokenKind::Remove: {
            PELMANOR_TRY(r, parse_remove(p));
            return Clause{std::move(r)};
        }
        default:
            // A reading clause such as MATCH ends up here, with the cursor still on its keyword
            // for the error position.
            return p.fail(fmt::format(
                "FOREACH body allows only updating clauses (CREATE/SET/MERGE/REMOVE/DELETE/FOREACH), got {}",
                token_display(p.token())));
    }
}

}  // namespace

CypherResult<CreateClause> parse_create(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::Create));
    PELMANOR_TRY(pattern, parse_pattern_list(p));
    return CreateClause{std::move(pattern)};
}

CypherResult<MergeClause> parse_merge(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::Merge));
    PELMANOR_TRY(pattern, parse_pattern_list(p));
    MergeClause m{std::move(pattern), std::nullopt, std::nullopt};
    while (p.check(TokenKind::On)) {
        p.advance();
        // Consumes MATCH or CREATE but not SET, which parse_set expects itself; anything else
        // after `ON MATCH` fails there.
        if (p.check(TokenKind::Match)) {
            p.advance();
            PELMANOR_TRY(set, parse_set(p));
            m.on_match = std::move(set);
        } else if (p.check(TokenKind::Create)) {
            p.advance();
            PELMANOR_TRY(set, parse_set(p));
            m.on_create = std::move(set);
        } else {
            return p.fail(
                fmt::format("expected CREATE or MATCH after ON, found {}", token_display(p.token())));
        }
    }
    return m;
}

CypherResult<DeleteClause> parse_delete(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::Delete));
    return parse_delete_list(p);
}

// Separate from parse_delete so that DETACH DELETE can share it. A comma commits to another
// expression, so `DELETE a,` is an error.
CypherResult<DeleteClause> parse_delete_list(Parser& p) {
    DeleteClause d;
    while (true) {
        PELMANOR_TRY(e, parse_expr(p));
        d.exprs.push_back(std::move(e));
        if (!p.check(TokenKind::Comma)) return d;
        p.advance();
    }
}

// Items keep their written order: `SET n.a = 1, n:B` gives a Property followed by a Label.
CypherResult<SetClause> parse_set(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::Set));
    SetClause s;
    while (true) {
        PELMANOR_TRY(item, parse_set_item(p));
        s.items.push_back(std::move(item));
        if (!p.check(TokenKind::Comma)) return s;
        p.advance();
    }
}

CypherResult<RemoveClause> parse_remove(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::Remove));
    RemoveClause r;
    // Needs at least one item and returns at the first token after an item that is not a comma.
    while (true) {
        PELMANOR_TRY(item, parse_remove_item(p));
        r.items.push_back(std::move(item));
        if (!p.check(TokenKind::Comma)) return r;
        p.advance();
    }
}

CypherResult<ForEachClause> parse_foreach(Parser& p) {
    // Weight 2 charges each level twice against kMaxRecursionDepth, so if no other guard is held,
    // 125 nested FOREACH fit (250) and the next (252) is refused. Tree depth grows by one per
    // level. The destructor gives both back on every return, errors included.
    NestingGuard guard(p, 2);
    if (!guard.ok()) return guard.error();
    PELMANOR_CHECK(p.expect(TokenKind::Foreach));
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    // The name and IN are read one by one; parse_expr would take `x IN xs` as a membership test.
    PELMANOR_TRY(variable, p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::In));
    PELMANOR_TRY(list, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::Pipe));
    ForEachClause f{std::move(variable), std::move(list), {}};
    while (true) {
        // Body clauses follow one another with no separator until the closing parenthesis.
        if (p.check(TokenKind::RParen)) {
            p.advance();
            return f;
        }
        // Without this check the end of the text would be reported as a disallowed clause, not as
        // a missing parenthesis.
        if (p.check(TokenKind::Eof)) return p.fail("unterminated FOREACH: expected ')'");
        PELMANOR_TRY(clause, parse_foreach_clause(p));
        f.updates.push_back(std::move(clause));
    }
}

}  // namespace pelmanor
