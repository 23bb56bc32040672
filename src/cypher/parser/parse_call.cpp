// Clauses that bring rows in from outside the pattern matcher: procedure calls with YIELD, CALL subqueries
// (optionally in batches of transactions) and LOAD CSV.

#include <fmt/format.h>

#include "cypher/parser/debug_text.h"
#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"

namespace pelmanor {

namespace {

// CALL a.b.c[(args)] [YIELD * | name [AS alias], ...], with the cursor after CALL.
[[gnu::noinline]] CypherResult<CallClause> parse_procedure_call(Parser& p) {
    CallClause c;
    // Segments are joined with dots and not lower-cased here, unlike the namespaced function names
    // in parse_dot_suffix.
    PELMANOR_TRY(first, p.expect_key());
    c.procedure_name = std::move(first);
    while (p.check(TokenKind::Dot)) {
        p.advance();
        PELMANOR_TRY(segment, p.expect_key());
        c.procedure_name += '.';
        c.procedure_name += segment;
    }
    if (p.check(TokenKind::LParen)) {
        p.advance();
        PELMANOR_TRY(args, parse_call_args(p));
        c.args = std::move(args);
    }
    if (p.check(TokenKind::Yield)) {
        p.advance();
        // The default kind stands for "YIELD *"; only a written list changes it to Explicit.
        // Without YIELD, yield_items is not set at all.
        YieldItems items;
        if (p.check(TokenKind::Star)) {
            p.advance();
        } else {
            items.kind = YieldItems::Kind::Explicit;
            while (true) {
                PELMANOR_TRY(name, p.expect_key());
                YieldItem item{std::move(name), std::nullopt};
                if (p.check(TokenKind::As)) {
                    p.advance();
                    PELMANOR_TRY(alias, p.expect_name());
                    item.alias = std::move(alias);
                }
                items.items.push_back(std::move(item));
                if (!p.check(TokenKind::Comma)) break;
                p.advance();
            }
        }
        c.yield_items = std::move(items);
    }
    return c;
}

// CONTINUE, BREAK or FAIL at the cursor (consumed), or nothing.
std::optional<OnErrorAction> error_action_at(Parser& p) {
    std::optional<OnErrorAction> action;
    if (p.is_word("CONTINUE")) {
        action = OnErrorAction::Continue;
    } else if (p.is_word("BREAK")) {
        action = OnErrorAction::Break;
    } else if (p.is_word("FAIL")) {
        action = OnErrorAction::Fail;
    }
    // The one advance serves all three words; when none matches, the cursor stays put and the
    // caller can try another word.
    if (action) p.advance();
    return action;
}

// IN TRANSACTIONS [OF e [ROWS]] [ON ERROR ...] [REPORT STATUS AS v], with the cursor after IN.
[[gnu::noinline]] CypherResult<InTransactions> parse_in_transactions(Parser& p) {
    if (!p.is_word("TRANSACTIONS") && !p.is_word("TRANSACTION")) {
        return p.fail("expected TRANSACTIONS after IN");
    }
    p.advance();
    // Each part may be left out and then keeps its default, but the order is fixed: OF, then ON
    // ERROR, then REPORT STATUS.
    InTransactions t;
    if (p.is_word("OF")) {
        p.advance();
        // The batch size may be any expression, so its value is not checked here. The word ROWS or
        // ROW after it adds nothing and is just skipped.
        PELMANOR_TRY(batch, parse_expr(p));
        t.batch_size = std::move(batch);
        if (p.is_word("ROWS") || p.is_word("ROW")) p.advance();
    }
    if (p.check(TokenKind::On)) {
        p.advance();
        if (!p.is_word("ERROR")) return p.fail("expected ERROR after ON");
        p.advance();
        if (auto action = error_action_at(p)) {
            t.on_error = *action;
        } else if (p.is_word("RETRY")) {
            p.advance();
            if (p.check(TokenKind::For)) {
                p.advance();
                PELMANOR_CHECK(parse_expr(p));  // the retry duration is not kept
                if (p.is_word("SECONDS") || p.is_word("SECOND")) p.advance();
            }
            if (p.check(TokenKind::Then)) {
                p.advance();
                auto then_action = error_action_at(p);
                if (!then_action)
                    return p.fail("expected CONTINUE, BREAK, or FAIL after ON ERROR RETRY THEN");
                t.on_error = *then_action;
            }
        } else {
            return p.fail("expected CONTINUE, BREAK, RETRY, or FAIL after ON ERROR");
        }
    }
    if (p.is_word("REPORT")) {
        p.advance();
        if (!p.is_word("STATUS")) return p.fail("expected STATUS after REPORT");
        p.advance();
        PELMANOR_CHECK(p.expect(TokenKind::As));
        PELMANOR_TRY(name, p.expect_name());
        t.report_status = std::move(name);
    }
    return t;
}

// CALL [(imports)] { body [UNION [ALL] body]... } [IN TRANSACTIONS ...], with the cursor after CALL.
[[gnu::noinline]] CypherResult<CallSubqueryClause> parse_call_subquery(Parser& p) {
    // "CALL (*) {" and "CALL {" both leave imports unset, "CALL () {" sets an empty list, and
    // "CALL (a, b) {" sets the two names. Code that reads imports must therefore tell unset from
    // empty.
    CallSubqueryClause c;
    if (p.check(TokenKind::LParen)) {
        p.advance();
        if (p.check(TokenKind::Star)) {
            p.advance();
            PELMANOR_CHECK(p.expect(TokenKind::RParen));
        } else if (p.check(TokenKind::RParen)) {
            p.advance();
            c.imports.emplace();
        } else {
            std::vector<std::string> names;
            while (true) {
                PELMANOR_TRY(name, p.expect_name());
                names.push_back(std::move(name));
                if (!p.check(TokenKind::Comma)) break;
                p.advance();
            }
            PELMANOR_CHECK(p.expect(TokenKind::RParen));
            c.imports = std::move(names);
        }
    }
    PELMANOR_CHECK(p.expect(TokenKind::LBrace));
    PELMANOR_TRY(body, parse_query_body(p));
    // The first body goes to single, and each further one is stored with the flag of the UNION
    // before it. "A UNION B UNION ALL C" gives single A and unions B with false and C with true.
    c.body.single = std::move(body);
    while (p.check(TokenKind::Union)) {
        p.advance();
        bool all = false;
        if (p.check(TokenKind::All)) {
            p.advance();
            all = true;
        }
        PELMANOR_TRY(branch, parse_query_body(p));
        c.body.unions.push_back(Union{all, std::move(branch)});
    }
    PELMANOR_CHECK(p.expect(TokenKind::RBrace));
    if (p.check(TokenKind::In)) {
        p.advance();
        PELMANOR_TRY(t, parse_in_transactions(p));
        c.in_transactions = std::move(t);
    }
    return c;
}

}  // namespace

// The token after CALL decides: "(" or "{" can only open a subquery, because a procedure call
// starts with its name.
CypherResult<Clause> parse_call(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::Call));
    if (p.check(TokenKind::LParen) || p.check(TokenKind::LBrace)) {
        PELMANOR_TRY(sub, parse_call_subquery(p));
        return Clause{std::move(sub)};
    }
    PELMANOR_TRY(call, parse_procedure_call(p));
    return Clause{std::move(call)};
}

// Reads "LOAD CSV [WITH HEADERS] FROM url AS row [FIELDTERMINATOR ';']". The source is a full
// expression, so a parameter works as well as a string.
CypherResult<LoadCsvClause> parse_load_csv(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::Load));
    PELMANOR_CHECK(p.expect(TokenKind::Csv));
    bool with_headers = false;
    // HEADERS is checked before WITH is consumed, so a WITH followed by something else is still at
    // the cursor when the check for FROM fails.
    if (p.check(TokenKind::With) && token_is_word(p.peek_token(1), "HEADERS")) {
        p.advance();
        p.advance();
        with_headers = true;
    }
    if (!p.is_word("FROM")) return p.fail("expected FROM after LOAD CSV");
    p.advance();
    PELMANOR_TRY(url, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::As));
    PELMANOR_TRY(alias, p.expect_name());
    LoadCsvClause l{with_headers, std::move(url), std::move(alias), std::nullopt};
    if (p.is_word("FIELDTERMINATOR")) {
        p.advance();
        if (!p.check(TokenKind::StringLit)) return p.fail("expected string literal after FIELDTERMINATOR");
        std::string text = p.token().text;
        p.advance();
        char32_t cp = 0;
        // The decoded length covers the first character only, so it must equal the size of the
        // whole text. ";" uses 1 byte of 1 and passes, "é" 2 of 2 in UTF-8 and passes, ";;" 1 of 2
        // and fails. Empty text skips decoding and fails with length 0.
        std::size_t len = text.empty() ? 0 : utf8_decode(text, 0, cp);
        if (len == 0 || len != text.size()) return p.fail("FIELDTERMINATOR must be a single character");
        l.field_terminator = cp;
    }
    return l;
}

}  // namespace pelmanor
