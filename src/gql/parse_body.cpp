// Query bodies and their clauses, and the bodies of EXISTS { } and CALL { }.

#include "gql/parser.h"

namespace pelmanor::gql {

// Clauses both body parsers open the same way; true when one was read into `clauses`.
ParseResult<bool> Parser::parse_common_clause(std::vector<Clause>& clauses) {
    // The leading keyword is only peeked at, because each clause parser consumes its own. False
    // therefore means that nothing was read, and the caller may test the same token for its own
    // clauses.
    if (peek_keyword("for")) {
        GQL_TRY(c, parse_for_clause());
        clauses.push_back(Clause{std::move(*c)});
    } else if (peek_keyword("let")) {
        GQL_TRY(c, parse_let_clause());
        clauses.push_back(Clause{std::move(*c)});
    } else if (peek_keyword("with")) {
        GQL_TRY(c, parse_with_clause());
        clauses.push_back(Clause{std::move(*c)});
    } else if (peek_keyword("match") || (peek_keyword("optional") && peek().is_keyword("match"))) {
        GQL_TRY(c, parse_match_clause());
        clauses.push_back(Clause{std::move(*c)});
    } else if (peek_keyword("unwind")) {
        GQL_TRY(c, parse_unwind_clause());
        clauses.push_back(Clause{std::move(*c)});
    } else if (peek_keyword("filter")) {
        GQL_TRY(c, parse_filter_clause());
        clauses.push_back(Clause{std::move(*c)});
    } else if (peek_keyword("call")) {
        // CALL opens either a subquery or a named procedure call, and a parenthesised import list
        // may come before the subquery's brace, so this looks ahead before choosing.
        if (call_is_subquery()) {
            GQL_TRY(c, parse_call_subquery());
            clauses.push_back(Clause{std::move(*c)});
        } else {
            GQL_TRY(c, parse_call_clause());
            clauses.push_back(Clause{std::move(*c)});
        }
    } else {
        return false;
    }
    return true;
}

// Reads clauses until RETURN or FINISH, which end the body, or until a semicolon, the end of input
// or UNION, which are left for the caller. NEXT is not among these, so a statement in front of it
// has to end in RETURN or FINISH; `compose_next_chain` then accepts only RETURN.
ParseResult<QueryBody> Parser::parse_query_body() {
    DepthGuard guard(*this);
    if (guard.too_deep()) return too_deep();
    QueryBody body;
    const std::uint64_t begin = start();
    while (true) {
        GQL_TRY(common, parse_common_clause(body.clauses));
        if (*common) continue;
        if (peek_keyword("set")) {
            const std::uint64_t s = start();
            advance();
            SetClause set;
            do {
                GQL_TRY(item, parse_set_item());
                set.items.push_back(std::move(*item));
            } while (eat(TokenKind::Comma));
            set.span = from(s);
            set.items.shrink_to_fit();
            body.clauses.push_back(Clause{std::move(set)});
        } else if (peek_keyword("insert") || peek_keyword("create")) {
            const std::uint64_t s = start();
            advance();
            InsertClause insert;
            do {
                GQL_TRY(p, parse_path_pattern());
                insert.patterns.push_back(std::move(*p));
            } while (eat(TokenKind::Comma));
            insert.span = from(s);
            body.clauses.push_back(Clause{std::move(insert)});
        } else if (peek_keyword("remove")) {
            const std::uint64_t s = start();
            advance();
            RemoveClause remove;
            do {
                GQL_TRY(item, parse_remove_item());
                remove.items.push_back(std::move(*item));
            } while (eat(TokenKind::Comma));
            remove.span = from(s);
            remove.items.shrink_to_fit();
            body.clauses.push_back(Clause{std::move(remove)});
        } else if (peek_keyword("delete") || (peek_keyword("detach") && peek().is_keyword("delete"))) {
            const std::uint64_t s = start();
            DeleteClause del;
            del.detach = eat_keyword("detach");
            GQL_CHECK(expect_keyword("delete"));
            do {
                GQL_TRY(e, parse_expr());
                del.targets.push_back(std::move(*e));
            } while (eat(TokenKind::Comma));
            del.span = from(s);
            body.clauses.push_back(Clause{std::move(del)});
        } else if (peek_keyword("return")) {
            GQL_TRY(r, parse_return_clause());
            body.clauses.push_back(Clause{std::move(*r)});
            break;
        } else if (peek_keyword("finish")) {
            // The span is copied before `advance`, which moves `current()` on to the next token.
            body.clauses.push_back(Clause{FinishClause{current().span}});
            advance();
            break;
        } else if (at(TokenKind::Semicolon) || at(TokenKind::Eof) || peek_keyword("union")) {
            if (body.clauses.empty()) return fail_eof("expected a clause to begin a query body");
            // A body may stop without RETURN or FINISH only if it has a clause that can write. A
            // procedure call counts as one, so `CALL p()` can stand alone, whereas a CALL subquery
            // does not count.
            bool writes = false;
            for (const Clause& c : body.clauses) {
                writes = writes || std::holds_alternative<InsertClause>(c.node) ||
                         std::holds_alternative<SetClause>(c.node) || std::holds_alternative<RemoveClause>(c.node) ||
                         std::holds_alternative<DeleteClause>(c.node) || std::holds_alternative<Box<CallClause>>(c.node);
            }
            if (!writes) return fail("read-only query is missing a `RETURN` or `FINISH` clause");
            break;
        } else {
            return fail_found(
                "expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, `SET`, `REMOVE`, `DELETE`, "
                "`CALL`, `RETURN`, or `FINISH`");
        }
    }
    body.span = from(begin);
    body.clauses.shrink_to_fit();
    return body;
}

// Used between braces, so it stops at `}` and leaves that token for the caller to consume. Unlike
// `parse_query_body` it takes no INSERT, SET, REMOVE or DELETE and asks for no RETURN: a body may
// simply end at the brace.
ParseResult<QueryBody> Parser::parse_subquery_body() {
    // A CALL subquery in this body leads back here through `parse_call_subquery`, so the guard
    // lives for the whole function and is tested before anything is read.
    DepthGuard guard(*this);
    if (guard.too_deep()) return too_deep();
    QueryBody body;
    const std::uint64_t begin = start();
    // A pattern may stand without the word MATCH, as in `{ (a)-[]->(b) }`. It becomes a MATCH
    // clause, and further clauses may follow it.
    if (at(TokenKind::LParen)) {
        MatchClause match;
        do {
            GQL_TRY(p, parse_path_pattern());
            match.patterns.push_back(std::move(*p));
        } while (eat(TokenKind::Comma));
        match.span = from(begin);
        body.clauses.push_back(Clause{std::move(match)});
    }
    while (true) {
        GQL_TRY(common, parse_common_clause(body.clauses));
        if (*common) continue;
        if (peek_keyword("return")) {
            GQL_TRY(r, parse_return_clause());
            body.clauses.push_back(Clause{std::move(*r)});
            break;
        }
        if (at(TokenKind::RBrace)) {
            if (body.clauses.empty()) return fail("`EXISTS { }` requires at least one clause or a pattern");
            break;
        }
        if (at(TokenKind::Eof)) return fail_eof("unexpected end of input inside `EXISTS { … }` subquery");
        return fail_found("expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `CALL`, `RETURN`, or `}`");
    }
    body.span = from(begin);
    body.clauses.shrink_to_fit();
    return body;
}

ParseResult<ReturnItem> Parser::parse_return_item() {
    const std::uint64_t s = start();
    GQL_TRY(e, parse_expr());
    // `alias` stays empty without AS, and `yielded_item` relies on that to fall back to the
    // variable's own name.
    ReturnItem item{std::move(*e), std::nullopt, {}};
    if (eat_keyword("as")) {
        GQL_TRY(alias, expect_name());
        item.alias = std::move(*alias);
    }
    item.span = from(s);
    return item;
}

ParseResult<OrderItem> Parser::parse_order_item() {
    const std::uint64_t s = start();
    GQL_TRY(e, parse_expr());
    OrderItem item{std::move(*e), SortDirection::Asc, {}};
    if (eat_keyword("desc") || eat_keyword("descending")) item.direction = SortDirection::Desc;
    else if (!eat_keyword("asc")) eat_keyword("ascending");
    item.span = from(s);
    return item;
}

// The three parts are read in a fixed order, each optional: ORDER BY, then OFFSET or SKIP, then
// LIMIT. With `LIMIT 5 SKIP 2` the reading stops after the 5 and SKIP is left unread.
ParseResult<void> Parser::parse_projection_tail(BoxedOptional<ProjectionTail>& tail) {
    ProjectionTail t;
    auto& order_by = t.order_by;
    auto& skip = t.skip;
    auto& limit = t.limit;
    if (eat_keyword("order")) {
        GQL_CHECK(expect_keyword("by"));
        do {
            GQL_TRY(item, parse_order_item());
            order_by.push_back(std::move(*item));
        } while (eat(TokenKind::Comma));
    }
    if (eat_keyword("offset") || eat_keyword("skip")) {
        GQL_TRY(e, parse_expr());
        skip = std::move(*e);
    }
    if (eat_keyword("limit")) {
        GQL_TRY(e, parse_expr());
        limit = std::move(*e);
    }
    // `tail` is assigned only when something was written, so its absence means there is no
    // ordering or limit. `compose_next_chain` depends on this when it decides whether a rename can
    // be done in one WITH.
    if (!order_by.empty() || skip || limit) {
        order_by.shrink_to_fit();
        tail = std::move(t);
    }
    return {};
}

ParseResult<WithClause> Parser::parse_with_clause() {
    const std::uint64_t s = start();
    advance();
    WithClause with;
    with.distinct = eat_keyword("distinct");
    do {
        GQL_TRY(item, parse_return_item());
        with.items.push_back(std::move(*item));
    } while (eat(TokenKind::Comma));
    // WHERE is read ahead of ORDER BY, OFFSET and LIMIT; one written after them is not taken into
    // this clause.
    if (eat_keyword("where")) {
        GQL_TRY(e, parse_expr());
        with.where_clause = std::move(*e);
    }
    GQL_CHECK(parse_projection_tail(with.tail));
    with.span = from(s);
    with.items.shrink_to_fit();
    return with;
}

// Fills the same fields as `parse_with_clause` apart from the WHERE, which is why
// `compose_next_chain` can carry a RETURN over into a WITH field by field.
ParseResult<ReturnClause> Parser::parse_return_clause() {
    const std::uint64_t s = start();
    advance();
    ReturnClause ret;
    ret.distinct = eat_keyword("distinct");
    do {
        GQL_TRY(item, parse_return_item());
        ret.items.push_back(std::move(*item));
    } while (eat(TokenKind::Comma));
    GQL_CHECK(parse_projection_tail(ret.tail));
    ret.span = from(s);
    ret.items.shrink_to_fit();
    return ret;
}

// The list comes first and the name after AS, the reverse of `parse_for_clause`: `UNWIND xs AS x`
// against `FOR x IN xs`.
ParseResult<UnwindClause> Parser::parse_unwind_clause() {
    const std::uint64_t s = start();
    advance();
    GQL_TRY(e, parse_expr());
    GQL_CHECK(expect_keyword("as"));
    GQL_TRY(alias, expect_name());
    return UnwindClause{std::move(*e), std::move(*alias), from(s)};
}

ParseResult<ForClause> Parser::parse_for_clause() {
    const std::uint64_t s = start();
    advance();
    GQL_TRY(variable, expect_name());
    GQL_CHECK(expect_keyword("in"));
    GQL_TRY(e, parse_expr());
    return ForClause{std::move(*variable), std::move(*e), from(s)};
}

ParseResult<FilterClause> Parser::parse_filter_clause() {
    const std::uint64_t s = start();
    advance();
    // WHERE is optional and not recorded: `FILTER WHERE x > 1` and `FILTER x > 1` give the same
    // clause apart from the span.
    eat_keyword("where");
    GQL_TRY(e, parse_expr());
    return FilterClause{std::move(*e), from(s)};
}

ParseResult<LetClause> Parser::parse_let_clause() {
    const std::uint64_t s = start();
    advance();
    LetClause let;
    do {
        GQL_TRY(name, expect_name());
        if (!eat(TokenKind::Eq)) return fail("expected `=` after LET binding name");
        GQL_TRY(e, parse_expr());
        let.bindings.emplace_back(std::move(*name), std::move(*e));
    } while (eat(TokenKind::Comma));
    let.span = from(s);
    return let;
}

ParseResult<SetItem> Parser::parse_set_item() {
    const std::uint64_t s = start();
    // The target is read as a primary expression because `=` must be left over as the assignment
    // sign; a full expression could take `n.age = 3` whole as a comparison.
    GQL_TRY(target, parse_primary_expr());
    if (eat(TokenKind::Eq)) {
        GQL_TRY(value, parse_expr());
        return SetItem{SetProperty{std::move(*target), std::move(*value), from(s)}};
    }
    if (eat(TokenKind::PlusEq)) {
        GQL_TRY(value, parse_expr());
        return SetItem{SetMerge{std::move(*target), std::move(*value), from(s)}};
    }
    // From here on the item must be a list of labels, and this check guarantees at least one: `SET
    // n:A:B` gives {A, B}.
    if (!at(TokenKind::Colon)) return fail_found("expected `=`, `+=`, or `:` after SET target");
    std::vector<std::string> labels;
    while (eat(TokenKind::Colon)) {
        GQL_TRY(name, expect_name());
        labels.push_back(std::move(*name));
    }
    return SetItem{SetLabels{std::move(*target), std::move(labels), from(s)}};
}

ParseResult<RemoveItem> Parser::parse_remove_item() {
    const std::uint64_t s = start();
    GQL_TRY(target, parse_primary_expr());
    // Without a colon the target itself is what is removed, as in `REMOVE n.age`; with one, the
    // labels after it are, as in `REMOVE n:A:B`.
    if (!at(TokenKind::Colon)) return RemoveItem{RemoveProperty{std::move(*target), from(s)}};
    std::vector<std::string> labels;
    while (eat(TokenKind::Colon)) {
        GQL_TRY(name, expect_name());
        labels.push_back(std::move(*name));
    }
    return RemoveItem{RemoveLabels{std::move(*target), std::move(labels), from(s)}};
}

// Looks ahead without consuming anything; `pos_` is still on CALL. A brace next means a subquery.
// After an opening parenthesis the scan goes on to the one that closes it and asks if a brace
// follows: in `CALL (a, b) {` the level goes to 1, then to 0 at `)`, and the next token is `{`, so
// the answer is true. `CALL p(1)` is false at once, as a name comes next.
bool Parser::call_is_subquery() const {
    const Token& next = peek();
    if (next.kind == TokenKind::LBrace) return true;
    if (next.kind != TokenKind::LParen) return false;
    int level = 0;
    for (std::size_t i = pos_ + 1; i < tokens_.size(); ++i) {
        const TokenKind k = tokens_[i].kind;
        if (k == TokenKind::Eof) return false;
        if (k == TokenKind::LParen) ++level;
        if (k == TokenKind::RParen && --level == 0) {
            return i + 1 < tokens_.size() && tokens_[i + 1].kind == TokenKind::LBrace;
        }
    }
    return false;
}

ParseResult<CallClause> Parser::parse_call_clause() {
    const std::uint64_t s = start();
    advance();
    CallClause call;
    do {
        GQL_TRY(part, expect_name());
        call.name.push_back(std::move(*part));
    } while (eat(TokenKind::Dot));
    // The argument list may be left out entirely; `CALL p` and `CALL p()` both end with empty
    // `args`.
    if (eat(TokenKind::LParen)) {
        if (!at(TokenKind::RParen)) {
            do {
                GQL_TRY(e, parse_expr());
                call.args.push_back(std::move(*e));
            } while (eat(TokenKind::Comma));
        }
        if (!eat(TokenKind::RParen)) return fail("expected `)` to close CALL argument list");
    }
    if (eat_keyword("yield")) {
        do {
            GQL_TRY(item, parse_yield_item());
            call.yields.push_back(std::move(*item));
        } while (eat(TokenKind::Comma));
    }
    call.span = from(s);
    return call;
}

ParseResult<YieldItem> Parser::parse_yield_item() {
    const std::uint64_t s = start();
    GQL_TRY(field, expect_name());
    YieldItem item{std::move(*field), std::nullopt, {}};
    if (eat_keyword("as")) {
        GQL_TRY(alias, expect_name());
        item.alias = std::move(*alias);
    }
    item.span = from(s);
    return item;
}

ParseResult<CallSubqueryClause> Parser::parse_call_subquery() {
    const std::uint64_t s = start();
    advance();
    // Absent and empty differ: `CALL { … }` leaves `imports` unset, while `CALL () { … }` sets it
    // to a list of no names.
    std::optional<std::vector<std::string>> imports;
    if (eat(TokenKind::LParen)) {
        imports.emplace();
        if (!at(TokenKind::RParen)) {
            do {
                GQL_TRY(name, expect_name());
                imports->push_back(std::move(*name));
            } while (eat(TokenKind::Comma));
        }
        if (!eat(TokenKind::RParen)) return fail("expected `)` to close CALL import list");
    }
    if (!eat(TokenKind::LBrace)) return fail("expected `{` to open CALL subquery body");
    GQL_TRY(body, parse_subquery_body());
    if (!eat(TokenKind::RBrace)) return fail("expected `}` to close CALL subquery body");
    // The body is boxed because a query body holds clauses and this clause is one of them, so the
    // type would otherwise contain itself.
    return CallSubqueryClause{std::move(imports), Box<QueryBody>(std::move(*body)), from(s)};
}

}  // namespace pelmanor::gql
