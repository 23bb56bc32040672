// The parser's cursor helpers and errors, programs and their separators, and the statements that are not
// queries: USE, WHEN ... THEN ... ELSE and START TRANSACTION ... COMMIT or ROLLBACK.

#include <fmt/format.h>

#include "cypher/text_case.h"
#include "gql/lexer.h"
#include "gql/parser.h"

namespace pelmanor::gql {

// Places the error at the current token, so call it before advancing past the token at fault. The
// returned std::unexpected converts to a ParseResult of whatever type the calling function yields.
std::unexpected<ParseError> Parser::fail(std::string message) const {
    return std::unexpected(ParseError{std::move(message), current().span, ParseErrorKind::Syntax});
}

// The prefix comes first and describe_token names the token the cursor stands on, so the prefix
// should read as the start of a sentence.
std::unexpected<ParseError> Parser::fail_found(std::string_view prefix) const {
    return std::unexpected(
        ParseError{fmt::format("{}, found {}", prefix, describe_token(current())), current().span, ParseErrorKind::Syntax});
}

// Differs from fail only in its kind, which lets a reader of the error tell input that stopped
// short from input that is wrong.
std::unexpected<ParseError> Parser::fail_eof(std::string message) const {
    return std::unexpected(ParseError{std::move(message), current().span, ParseErrorKind::UnexpectedEof});
}

// Builds the error only; the test is DepthGuard::too_deep, which a parse function asks first.
std::unexpected<ParseError> Parser::too_deep() const {
    return std::unexpected(ParseError{"query is nested too deeply", current().span, ParseErrorKind::Syntax});
}

// The word must be given in lower case, since is_keyword compares it with the lower-case keyword
// table entry. It is upper-cased for the message alone.
ParseResult<void> Parser::expect_keyword(std::string_view word) {
    if (eat_keyword(word)) return {};
    return fail_found(fmt::format("expected keyword `{}`", ascii_upper(word)));
}

// Unlike expect_keyword, this uses the message as it stands and does not add the token that was
// found.
ParseResult<void> Parser::expect_token(TokenKind kind, std::string_view message) {
    if (eat(kind)) return {};
    return std::unexpected(ParseError{std::string(message), current().span, ParseErrorKind::Syntax});
}

// Accepts keywords too, so a word such as `match` can serve as a name wherever the grammar asks
// for one.
ParseResult<std::string> Parser::expect_name() {
    const Token& t = current();
    switch (t.kind) {
        case TokenKind::Ident:
        case TokenKind::DelimitedIdent: {
            std::string name = t.text;
            advance();
            return name;
        }
        case TokenKind::Keyword: {
            // A keyword token carries only the lower-case table entry, so the name is cut from the
            // source to keep its spelling: `Match` stays `Match`.
            std::string name(source_.substr(t.span.start, t.span.end - t.span.start));
            advance();
            return name;
        }
        default:
            return fail_found("expected a name");
    }
}

// Each pass of the outer loop reads one statement and then folds the run of separators behind it
// into a single Separator. For `USE a; USE b;` that gives two statements and one separator.
ParseResult<Program> Parser::parse_program() {
    Program program;
    const std::uint64_t begin = start();
    enum class State { None, Seq, Next, NextYield };
    while (!at(TokenKind::Eof)) {
        auto statement = parse_statement();
        if (!statement) return std::unexpected(std::move(statement.error()));
        program.statements.push_back(std::move(*statement));
        State state = State::None;
        std::vector<NextYieldItem> items;
        while (true) {
            if (eat(TokenKind::Semicolon)) {
                // A semicolon counts only when no NEXT came before it in the run, so `NEXT ;`
                // still ends as Next.
                if (state == State::None) state = State::Seq;
                continue;
            }
            if (!eat_keyword("next")) break;
            // The last NEXT of a run decides: an earlier one's yield items are dropped along with
            // its state.
            items.clear();
            state = State::Next;
            if (!eat_keyword("yield")) continue;
            state = State::NextYield;
            while (at(TokenKind::Ident) || at(TokenKind::DelimitedIdent) || at(TokenKind::Keyword)) {
                NextYieldItem item;
                auto field = expect_name();
                if (!field) return std::unexpected(std::move(field.error()));
                item.field = std::move(*field);
                if (eat_keyword("as")) {
                    auto alias = expect_name();
                    if (!alias) return std::unexpected(std::move(alias.error()));
                    item.alias = std::move(*alias);
                }
                items.push_back(std::move(item));
                if (!eat(TokenKind::Comma)) break;
            }
        }
        // Separators at the end of the text are dropped here. This keeps separators one shorter
        // than statements, with separators[i] standing between statements i and i + 1; an empty
        // program has neither.
        if (at(TokenKind::Eof)) break;
        Separator sep;
        // None falls through to Seq as well, so statements that follow each other with nothing
        // between them run in sequence.
        sep.kind = state == State::Next        ? Separator::Kind::Next
                   : state == State::NextYield ? Separator::Kind::NextYield
                                               : Separator::Kind::Seq;
        if (state == State::NextYield) sep.items = std::move(items);
        program.separators.push_back(std::move(sep));
    }
    // Ends at the last token consumed, which takes in trailing separators but not the Eof token.
    program.span = Span{begin, prev_end()};
    // The tree is kept for as long as the program runs: no spare capacity.
    program.statements.shrink_to_fit();
    program.separators.shrink_to_fit();
    return program;
}

ParseResult<Statement> Parser::parse_statement() {
    // Statements nest through WHEN branches and transaction blocks, which call back into this
    // function, so the level is counted here.
    DepthGuard guard(*this);
    if (guard.too_deep()) return too_deep();
    if (peek_keyword("use")) return parse_use();
    if (peek_keyword("when")) return parse_conditional();
    if (peek_keyword("drop")) return parse_drop_catalog();
    if (peek_keyword("start")) return parse_transaction();
    if (peek_keyword("create")) {
        // CREATE also opens a query clause, so the word after it decides. Nothing is consumed yet,
        // and the query parser still sees CREATE when this is no catalog statement.
        const Token& next = peek();
        if (next.is_keyword("graph") || next.is_keyword("schema") || next.is_keyword("index") ||
            next.is_keyword("constraint")) {
            return parse_create_catalog();
        }
    }
    auto query = parse_union_query();
    if (!query) return std::unexpected(std::move(query.error()));
    return Statement{std::move(*query)};
}

// Arms are kept in a flat list in source order, each with its own flag: `A UNION ALL B UNION C`
// gives B with all set and C without.
ParseResult<UnionQuery> Parser::parse_union_query() {
    const std::uint64_t begin = start();
    auto first = parse_query_body();
    if (!first) return std::unexpected(std::move(first.error()));
    UnionQuery query{std::move(*first), {}, {}};
    while (peek_keyword("union")) {
        // Taken before the advance so that the arm's span begins at the UNION keyword and not at
        // its body.
        const std::uint64_t arm_start = start();
        advance();
        bool all = false;
        if (eat_keyword("all")) all = true;
        else eat_keyword("distinct");
        auto body = parse_query_body();
        if (!body) return std::unexpected(std::move(body.error()));
        query.unions.push_back(UnionArm{std::move(*body), from(arm_start), all});
    }
    query.span = from(begin);
    return query;
}

// The shape after the dotted name picks the target: a parenthesis makes a call, a single part is
// simple, and two or more parts are qualified.
ParseResult<Statement> Parser::parse_use() {
    const std::uint64_t begin = start();
    advance();
    std::vector<std::string> names;
    do {
        auto name = expect_name();
        if (!name) return std::unexpected(std::move(name.error()));
        names.push_back(std::move(*name));
    } while (eat(TokenKind::Dot));
    UseStatement use;
    // Copied now because names is moved into the target further down.
    use.name = names.front();
    if (eat(TokenKind::LParen)) {
        UseCall call;
        if (!at(TokenKind::RParen)) {
            while (true) {
                const std::uint64_t arg_start = start();
                // Parentheses opened inside the current argument. Commas below the top level do
                // not split, so `f(g(a, b), c)` has the two arguments `g(a, b)` and `c`.
                int level = 0;
                while (true) {
                    // advance() does not move past Eof, so without this test the scan would never
                    // end.
                    if (at(TokenKind::Eof)) return fail_eof("unterminated USE function argument list");
                    // Tested before the level changes: a closing parenthesis at level 0 belongs to
                    // the call itself, which keeps the level from going negative.
                    if (level == 0 && (at(TokenKind::Comma) || at(TokenKind::RParen))) break;
                    if (at(TokenKind::LParen)) ++level;
                    if (at(TokenKind::RParen)) --level;
                    advance();
                }
                // Arguments are recorded as ranges of the source and are not parsed as
                // expressions.
                call.args.push_back(Span{arg_start, start()});
                if (!eat(TokenKind::Comma)) break;
            }
        }
        if (!eat(TokenKind::RParen)) return fail("expected `)` to close USE function arguments");
        call.parts = std::move(names);
        use.target = UseTarget{std::move(call)};
    } else if (names.size() == 1) {
        use.target = UseTarget{UseSimple{}};
    } else {
        use.target = UseTarget{UseQualified{std::move(names)}};
    }
    use.span = from(begin);
    return Statement{std::move(use)};
}

// The THEN branch is parsed as a full statement before ELSE is looked for, so ELSE binds to the
// innermost WHEN: in `WHEN a THEN WHEN b THEN x ELSE y`, y belongs to b.
ParseResult<Statement> Parser::parse_conditional() {
    const std::uint64_t begin = start();
    advance();
    auto condition = parse_expr();
    if (!condition) return std::unexpected(std::move(condition.error()));
    if (auto r = expect_keyword("then"); !r) return std::unexpected(std::move(r.error()));
    auto then = parse_statement();
    if (!then) return std::unexpected(std::move(then.error()));
    Conditional c{std::move(*condition), Box<Statement>(std::move(*then)), std::nullopt, {}};
    if (eat_keyword("else")) {
        auto otherwise = parse_statement();
        if (!otherwise) return std::unexpected(std::move(otherwise.error()));
        c.else_ = std::move(*otherwise);
    }
    // The closing END WHEN is optional. Both words are checked before either is consumed, so an
    // END that is not followed by WHEN stays for the caller.
    if (peek_keyword("end") && peek().is_keyword("when")) {
        advance();
        advance();
    }
    c.span = from(begin);
    return Statement{std::move(c)};
}

ParseResult<Statement> Parser::parse_transaction() {
    const std::uint64_t begin = start();
    advance();
    if (auto r = expect_keyword("transaction"); !r) return std::unexpected(std::move(r.error()));
    TransactionBlock block;
    if (eat_keyword("read")) {
        if (eat_keyword("only")) block.read_only = true;
        else eat_keyword("write");
    }
    // Inside a block NEXT and the semicolon are equal and leave no trace in the tree, unlike the
    // separators of a program.
    auto skip_separators = [&] {
        while (eat(TokenKind::Semicolon) || eat_keyword("next")) {
        }
    };
    skip_separators();
    while (true) {
        // Tested before parse_statement, so a block with no statements is accepted and the closing
        // word is not taken for the start of a query.
        if (eat_keyword("commit") || eat_keyword("rollback")) break;
        if (at(TokenKind::Eof)) return fail("expected `COMMIT` or `ROLLBACK` to close transaction");
        auto statement = parse_statement();
        if (!statement) return std::unexpected(std::move(statement.error()));
        block.statements.push_back(std::move(*statement));
        skip_separators();
    }
    block.span = from(begin);
    return Statement{std::move(block)};
}

ParseResult<Program> parse_gql_program(const std::vector<Token>& tokens, std::string_view source) {
    return Parser(tokens, source).parse_program();
}

}  // namespace pelmanor::gql
