/*
 * Supplies the token-level helpers that the grammar functions share, the errors of the two depth
 * guards, and the entry points that turn text into a parser or a single expression. The expect
 * functions consume the current token on success; on failure they leave it in place, so the error
 * carries its position. parse_expression tokenizes first, then parses, then requires Eof.
 */
#include "cypher/parser/parser.h"

#include <fmt/format.h>

#include "cypher/text_case.h"

namespace pelmanor {

CypherResult<void> Parser::expect(TokenKind kind) {
    if (check(kind)) {
        advance();
        return {};
    }
    return fail(fmt::format("expected {}, found {}", token_kind_name(kind), token_display(token())));
}

CypherResult<std::string> Parser::expect_name() {
    const SpannedToken& t = current();
    if (t.token.kind == TokenKind::Ident) {
        std::string name = t.token.text;
        advance();
        return name;
    }
    // A keyword used as a name is cut from the query text, so it keeps the case it was written in.
    if (is_non_reserved_keyword(t.token.kind)) {
        std::string name(source_text(t));
        advance();
        return name;
    }
    return fail(fmt::format("expected name, found {}", token_display(t.token)));
}

CypherResult<std::string> Parser::expect_key() {
    const SpannedToken& t = current();
    // Keywords are tried first; identifiers, and the error message, are left to expect_name.
    if (is_key_keyword(t.token.kind)) {
        std::string name(source_text(t));
        advance();
        return name;
    }
    return expect_name();
}

bool token_is_word(const Token& t, std::string_view word) {
    return t.kind == TokenKind::Ident && ascii_iequals(t.text, word);
}

bool Parser::is_name_at(std::size_t ahead) const {
    TokenKind k = peek(ahead);
    return k == TokenKind::Ident || is_non_reserved_keyword(k);
}

namespace {
std::unexpected<CypherError> too_deep(const Parser& p) {
    return p.fail("query is nested too deeply");
}
}  // namespace

std::unexpected<CypherError> NestingGuard::error() const {
    return too_deep(p_);
}
std::unexpected<CypherError> ChainGuard::error() const {
    return too_deep(p_);
}

CypherResult<Parser> make_parser(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return cypher_fail(std::move(tokens.error()));
    return Parser(std::move(*tokens), std::string(text));
}

CypherResult<Expr> parse_expression(std::string_view text) {
    auto p = make_parser(text);
    if (!p) return cypher_fail(std::move(p.error()));
    auto e = parse_expr(*p);
    if (!e) return e;
    // Text left over after the expression is an error: `1 2` fails at the `2`.
    if (auto r = p->expect(TokenKind::Eof); !r) return cypher_fail(std::move(r.error()));
    return e;
}

}  // namespace pelmanor
