// Reading clauses: MATCH with its mode, hints, WHERE and SEARCH; UNWIND; WITH and RETURN projections.

#include <fmt/format.h>

#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"

namespace pelmanor {

namespace {

// USING ...: appends a hint, or reads a form that records nothing.
[[gnu::noinline]] CypherResult<void> parse_hint(Parser& p, std::vector<Hint>& hints) {
    // parse_match calls this only with USING at the cursor, so the word is stepped over without a
    // check.
    p.advance();
    const Token& t = p.token();
    // The index type is read past and not recorded, so USING TEXT INDEX and USING INDEX give the
    // same hint. The word is taken only when INDEX comes right after it.
    if ((token_is_word(t, "TEXT") || token_is_word(t, "RANGE") || token_is_word(t, "POINT")) &&
        p.peek(1) == TokenKind::Index) {
        p.advance();
    }
    // JOIN ON a, b is checked for its form, but `hints` is left as it was.
    if (p.is_word("JOIN")) {
        p.advance();
        PELMANOR_CHECK(p.expect(TokenKind::On));
        PELMANOR_CHECK(p.expect_name());
        while (p.check(TokenKind::Comma)) {
            p.advance();
            PELMANOR_CHECK(p.expect_name());
        }
        return {};
    }
    if (p.check(TokenKind::Scan)) {
        p.advance();
        PELMANOR_TRY(variable, p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::Colon));
        PELMANOR_TRY(label, p.expect_name());
        // A scan hint has no property, so the last field stays empty.
        hints.push_back(Hint{HintKind::Scan, std::move(variable), std::move(label), {}});
        return {};
    }
    if (p.check(TokenKind::Index)) {
        p.advance();
        if (p.is_word("SEEK")) p.advance();
        PELMANOR_TRY(variable, p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::Colon));
        PELMANOR_TRY(label, p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::LParen));
        PELMANOR_TRY(property, p.expect_name());
        // For n:L(a, b) the hint holds property a; b must be a name but is not stored.
        while (p.check(TokenKind::Comma)) {
            p.advance();
            PELMANOR_CHECK(p.expect_name());
        }
        PELMANOR_CHECK(p.expect(TokenKind::RParen));
        hints.push_back(Hint{HintKind::Index, std::move(variable), std::move(label), std::move(property)});
        return {};
    }
    return p.fail(
        fmt::format("USING must be followed by INDEX, SCAN, or JOIN, got {}", token_display(p.token())));
}

// SEARCH binding IN (VECTOR INDEX name FOR expr [WHERE expr] LIMIT expr) [SCORE AS alias]
[[gnu::noinline]] CypherResult<SearchClause> parse_search(Parser& p) {
    p.advance();
    PELMANOR_TRY(binding, p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::In));
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    if (!p.is_word("VECTOR")) return p.fail("expected VECTOR INDEX in SEARCH clause");
    p.advance();
    PELMANOR_CHECK(p.expect(TokenKind::Index));
    PELMANOR_TRY(index_name, p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::For));
    PELMANOR_TRY(query_vector, parse_expr(p));
    std::optional<Expr> index_where;
    // The inner WHERE may be left out, while the LIMIT after it is required here, unlike the LIMIT
    // of a projection.
    PELMANOR_TRY(w, parse_expr_after(p, TokenKind::Where));
    index_where = std::move(w);
    PELMANOR_CHECK(p.expect(TokenKind::Limit));
    PELMANOR_TRY(limit, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    std::optional<std::string> score_alias;
    if (p.is_word("SCORE")) {
        p.advance();
        PELMANOR_CHECK(p.expect(TokenKind::As));
        PELMANOR_TRY(alias, p.expect_name());
        score_alias = std::move(alias);
    }
    return SearchClause{std::move(binding),     std::move(index_name), std::move(query_vector),
                        std::move(index_where), std::move(limit),      std::move(score_alias)};
}

// Ascending is the result both for a written ASC and for no direction at all: `n.a DESC, n.b`
// gives false for the first item and true for the second.
CypherResult<SortItem> parse_sort_item(Parser& p) {
    PELMANOR_TRY(expr, parse_expr(p));
    bool ascending = true;
    if (p.check(TokenKind::Asc) || p.check(TokenKind::Ascending)) {
        p.advance();
    } else if (p.check(TokenKind::Desc) || p.check(TokenKind::Descending)) {
        p.advance();
        ascending = false;
    }
    return SortItem{std::move(expr), ascending};
}

// A fixed set of six ASCII characters: unlike std::isspace it does not depend on the locale and
// accepts negative char values, which bytes of UTF-8 text can have.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// RETURN and WITH share everything up to LIMIT.
template <typename C>
CypherResult<void> parse_projection_body(Parser& p, C& clause) {
    // Each part is tried once, in this order. With LIMIT 1 SKIP 2 the SKIP is therefore still
    // unread when this returns, and the caller has to deal with it.
    if (p.check(TokenKind::Distinct)) {
        p.advance();
        clause.distinct = true;
    }
    PELMANOR_TRY(items, parse_projection(p));
    clause.items = std::move(items);
    PELMANOR_TRY(order, parse_order_by(p));
    clause.order_by = std::move(order);
    PELMANOR_TRY(skip, parse_expr_after(p, TokenKind::Skip));
    clause.skip = std::move(skip);
    PELMANOR_TRY(limit, parse_expr_after(p, TokenKind::Limit));
    clause.limit = std::move(limit);
    return {};
}

}  // namespace

// Builds one MatchClause for plain and OPTIONAL MATCH alike; the two differ only in the variant
// slot chosen at the end. USING hints have to come before the first WHERE or SEARCH, because their
// loop is not entered again.
CypherResult<Clause> parse_match(Parser& p) {
    bool optional = false;
    if (p.check(TokenKind::Optional)) {
        optional = true;
        p.advance();
    }
    PELMANOR_CHECK(p.expect(TokenKind::Match));
    bool repeatable = false;
    // Both words must match before either is consumed, so a lone REPEATABLE stays at the cursor
    // for parse_pattern_list.
    if (p.is_word("REPEATABLE") && token_is_word(p.peek_token(1), "ELEMENTS")) {
        p.advance();
        p.advance();
        repeatable = true;
    } else if (p.is_word("DIFFERENT") && token_is_word(p.peek_token(1), "RELATIONSHIPS")) {
        // This mode is read but sets nothing, so it gives the same clause as writing no mode.
        p.advance();
        p.advance();
    }
    MatchClause m;
    PELMANOR_TRY(pattern, parse_pattern_list(p));
    m.pattern = std::move(pattern);
    // The mode stands before the pattern but can be applied only once the parts exist. Parts whose
    // mode is not Trail keep it.
    if (repeatable) {
        for (PatternPart& part : m.pattern.parts)
            if (part.path_mode == PathMode::Trail) part.path_mode = PathMode::Walk;
    }
    while (p.check(TokenKind::Using)) PELMANOR_CHECK(parse_hint(p, m.hints));
    // Set by a WHERE and cleared by SEARCH, so two WHEREs in a row fail while WHERE a SEARCH ...
    // WHERE b is accepted. As only one SEARCH is read, a MATCH can have at most two WHEREs.
    bool after_where = false;
    while (true) {
        if (p.check(TokenKind::Where)) {
            if (after_where) return p.fail("multiple WHERE clauses on a single MATCH");
            p.advance();
            PELMANOR_TRY(cond, parse_expr(p));
            // A WHERE on each side of SEARCH ends up as one condition, a AND b, with the earlier
            // one on the left.
            m.where_clause =
                m.where_clause ? Expr::binary(std::move(*m.where_clause), BinaryOpKind::And, std::move(cond))
                               : std::move(cond);
            after_where = true;
        } else if (!m.search && p.is_word("SEARCH")) {
            PELMANOR_TRY(search, parse_search(p));
            m.search = std::move(search);
            after_where = false;
        } else {
            // A second SEARCH also ends the loop and is left at the cursor.
            break;
        }
    }
    // Both slots are built from a MatchClause, so they are picked by position, not by type.
    // Reordering the variant's alternatives would change which of them means OPTIONAL.
    if (optional) return Clause{Clause::Node(std::in_place_index<1>, std::move(m))};
    return Clause{Clause::Node(std::in_place_index<0>, std::move(m))};
}

CypherResult<ReturnClause> parse_return(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::Return));
    ReturnClause r;
    PELMANOR_CHECK(parse_projection_body(p, r));
    return r;
}

CypherResult<WithClause> parse_with(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::With));
    WithClause w;
    PELMANOR_CHECK(parse_projection_body(p, w));
    // The one part WITH has beyond RETURN; it is read after LIMIT, so a WHERE placed before ORDER
    // BY leaves the ORDER BY unread.
    PELMANOR_TRY(cond, parse_expr_after(p, TokenKind::Where));
    w.where_clause = std::move(cond);
    return w;
}

// A star returns at once with the default `kind` and no items, so that default must stay the star
// form. An explicit projection has at least one item, and a comma must be followed by another.
CypherResult<Projection> parse_projection(Parser& p) {
    Projection proj;
    if (p.check(TokenKind::Star)) {
        p.advance();
        return proj;
    }
    proj.kind = Projection::Kind::Explicit;
    while (true) {
        PELMANOR_TRY(item, parse_projection_item(p));
        proj.items.push_back(std::move(item));
        if (!p.check(TokenKind::Comma)) return proj;
        p.advance();
    }
}

// Keeps the expression's text as written, beside the parsed form. For `n.age  AS a` the source
// text is "n.age" and the alias is "a", since the text is cut before AS is read.
CypherResult<ProjectionItem> parse_projection_item(Parser& p) {
    std::uint64_t start = p.current_position();
    std::uint64_t first = p.pos;
    PELMANOR_TRY(expr, parse_expr(p));
    ProjectionItem item{std::move(expr), std::nullopt, std::nullopt};
    // Needs the source text and at least one consumed token; the second test makes tokens[p.pos -
    // 1] the last token of this expression.
    if (!p.source.empty() && p.pos > first) {
        std::uint64_t end = p.tokens[p.pos - 1].end;
        // The positions are unsigned, so the length is forced to 0 when `end` is not past `start`;
        // a plain subtraction would wrap to a huge count.
        std::string_view text = std::string_view(p.source).substr(start, end > start ? end - start : 0);
        while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
        while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
        if (!text.empty()) item.source_text = std::string(text);
    }
    if (p.check(TokenKind::As)) {
        p.advance();
        PELMANOR_TRY(alias, p.expect_name());
        item.alias = std::move(alias);
    }
    return item;
}

// Without ORDER the result is an empty optional, not an empty list; a list that is returned has at
// least one item.
CypherResult<std::optional<std::vector<SortItem>>> parse_order_by(Parser& p) {
    if (!p.check(TokenKind::Order)) return std::optional<std::vector<SortItem>>();
    p.advance();
    PELMANOR_CHECK(p.expect(TokenKind::By));
    std::vector<SortItem> items;
    while (true) {
        PELMANOR_TRY(item, parse_sort_item(p));
        items.push_back(std::move(item));
        if (!p.check(TokenKind::Comma)) break;
        p.advance();
    }
    return std::optional<std::vector<SortItem>>(std::move(items));
}

CypherResult<UnwindClause> parse_unwind(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::Unwind));
    PELMANOR_TRY(expr, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::As));
    PELMANOR_TRY(alias, p.expect_name());
    return UnwindClause{std::move(expr), std::move(alias)};
}

}  // namespace pelmanor
