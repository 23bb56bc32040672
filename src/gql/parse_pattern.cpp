// MATCH clauses, path patterns with their groups and quantifiers, node and edge patterns, label
// expressions and property maps.

#include <fmt/format.h>

#include "gql/parser.h"

namespace pelmanor::gql {

namespace {
// Largest value of a 32-bit unsigned integer. Counts and edge bounds are compared with it before
// they are narrowed.
constexpr std::uint64_t kMaxU32 = 4294967295ULL;
}

// An empty optional means that no selector was found and no token was consumed, so the caller can
// go on from the same place. That is why the words are peeked at before they are taken.
ParseResult<std::optional<PathSelector>> Parser::parse_path_selector() {
    using K = PathSelector::Kind;
    // Call this only with an Integer or OverflowInt token current, as both uses do. The range test
    // has to precede the cast: 4294967295 passes, while 4294967296 would wrap to 0.
    auto count = [&](std::string_view message) -> ParseResult<std::uint32_t> {
        const Token& t = current();
        if (t.kind == TokenKind::OverflowInt || (t.kind == TokenKind::Integer && static_cast<std::uint64_t>(t.integer) > kMaxU32)) {
            return fail(std::string(message));
        }
        const auto k = static_cast<std::uint32_t>(t.integer);
        advance();
        return k;
    };
    // The word is optional and carries no meaning; at most one of the two spellings is consumed.
    auto path_word = [&] {
        if (!eat_keyword("path")) eat_keyword("paths");
    };
    if (peek_keyword("shortest")) {
        advance();
        if (at(TokenKind::Integer) || at(TokenKind::OverflowInt)) {
            GQL_TRY(k, count("shortest-path count must fit in u32"));
            // The word after the number decides the kind: `shortest 2 groups` gives ShortestGroups
            // with 2, while `shortest 2` and `shortest 2 paths` give ShortestN with 2.
            if (eat_keyword("group") || eat_keyword("groups")) {
                path_word();
                return PathSelector{K::ShortestGroups, *k};
            }
            path_word();
            return PathSelector{K::ShortestN, *k};
        }
        if (peek_keyword("group") || peek_keyword("groups")) {
            advance();
            // The error is built by hand so that it points at the GROUP word just consumed, at
            // `pos_ - 1`, rather than at the token after it.
            return std::unexpected(ParseError{"`SHORTEST GROUPS` requires an integer count", tokens_[pos_ - 1].span,
                                              ParseErrorKind::Syntax});
        }
        path_word();
        // Kinds without a count carry 0 in that field, so readers must look at the kind first.
        return PathSelector{K::Shortest, 0};
    }
    if (peek_keyword("any")) {
        const Token& next = peek();
        if (next.kind == TokenKind::Integer || next.kind == TokenKind::OverflowInt) {
            advance();
            GQL_TRY(k, count("ANY count must fit in u32"));
            return PathSelector{K::AnyN, *k};
        }
        // Only ANY is consumed; the parenthesis belongs to the pattern that follows.
        if (next.kind == TokenKind::LParen) {
            advance();
            return PathSelector{K::Any, 0};
        }
        if (next.is_keyword("shortest")) {
            advance();
            advance();
            path_word();
            return PathSelector{K::AnyShortest, 0};
        }
        return std::optional<PathSelector>{};
    }
    // ALL counts as a selector only together with SHORTEST, so both words are checked before
    // either is consumed.
    if (peek_keyword("all") && peek().is_keyword("shortest")) {
        advance();
        advance();
        path_word();
        return PathSelector{K::AllShortest, 0};
    }
    return std::optional<PathSelector>{};
}

// Reads the clause in source order: OPTIONAL, MATCH, path mode and selector, the patterns, then
// WHERE. Mode, selector and WHERE are stored once and so belong to all the comma-separated
// patterns.
ParseResult<MatchClause> Parser::parse_match_clause() {
    const std::uint64_t s = start();
    MatchClause match;
    match.optional = eat_keyword("optional");
    GQL_CHECK(expect_keyword("match"));
    bool mode_read = false;
    bool selector_read = false;
    // Mode and selector may come in either order, each at most once. `match trail shortest (a)`
    // reads both on the first turn. `match shortest trail (a)` reads the selector on the first
    // turn and the mode on the second.
    while (true) {
        if (!mode_read) {
            if (eat_keyword("walk")) match.path_mode = PathMode::Walk, mode_read = true;
            else if (eat_keyword("trail")) match.path_mode = PathMode::Trail, mode_read = true;
            else if (eat_keyword("acyclic")) match.path_mode = PathMode::Acyclic, mode_read = true;
            else if (peek_keyword("different") && peek().is_keyword("relationships")) {
                advance();
                advance();
                match.path_mode = PathMode::Trail;
                mode_read = true;
            } else if (peek_keyword("repeatable") && peek().is_keyword("elements")) {
                advance();
                advance();
                match.path_mode = PathMode::Walk;
                mode_read = true;
            }
        }
        // This test must stay below the mode test, or a mode written after the selector would be
        // left unread.
        if (selector_read) break;
        GQL_TRY(selector, parse_path_selector());
        if (!*selector) break;
        // Two layers are removed here: the parse result, and the optional that the line above
        // found to be filled.
        match.path_selector = **selector;
        selector_read = true;
    }
    do {
        GQL_TRY(p, parse_path_pattern());
        match.patterns.push_back(std::move(*p));
    } while (eat(TokenKind::Comma));
    if (eat_keyword("where")) {
        GQL_TRY(e, parse_expr());
        match.where_clause = std::move(*e);
    }
    match.span = from(s);
    return match;
}

// Reads edge and node pairs for as long as an edge begins, so each edge has a node after it. The
// result is empty when the start node stands alone. Quantified groups are not looked for, so the
// inside of a group is a plain chain.
ParseResult<std::vector<PathStep>> Parser::parse_steps() {
    std::vector<PathStep> steps;
    while (at_edge_start()) {
        GQL_TRY(edge, parse_edge_pattern());
        GQL_TRY(node, parse_node_pattern());
        steps.push_back(PathStep{std::move(*edge), std::move(*node)});
    }
    return steps;
}

// Returns a start node and a chain whose elements are either single steps or quantified groups. A
// pattern that opens with `((` takes a separate path, because its meaning is known only after the
// matching `)`.
ParseResult<PathPattern> Parser::parse_path_pattern() {
    DepthGuard guard(*this);
    if (guard.too_deep()) return too_deep();
    const std::uint64_t s = start();
    PathPattern pattern;
    // The `=` is needed as a second sign before the name is taken as the path variable, as in `p =
    // (a)-->(b)`.
    if (at_variable() && peek().kind == TokenKind::Eq) {
        pattern.variable = current().text;
        advance();
        advance();
    }
    // A node pattern cannot have `(` right after its own `(`, so two in a row must open a
    // parenthesised path. Nothing else could match, so errors in here are reported at once instead
    // of rewinding.
    if (at(TokenKind::LParen) && peek().kind == TokenKind::LParen) {
        const std::uint64_t group_start = start();
        advance();
        GQL_TRY(node, parse_node_pattern());
        GQL_TRY(steps, parse_steps());
        BoxedOptional<Expr> inner_where;
        if (eat_keyword("where")) {
            GQL_TRY(e, parse_expr());
            inner_where = std::move(*e);
        }
        if (!eat(TokenKind::RParen)) return fail("expected `)` to close parenthesised path pattern");
        std::vector<PathElement> chain;
        for (auto& step : *steps) chain.push_back(PathElement{std::move(step)});
        const std::optional<PathQuantifier> q = parse_path_quantifier();
        // Without a quantifier the parentheses only group: their content becomes this pattern, and
        // the inner WHERE is kept apart from the clause's own.
        if (!q) {
            pattern.start = std::move(*node);
            pattern.chain = std::move(chain);
            pattern.inner_where = std::move(inner_where);
            pattern.span = from(s);
            return pattern;
        }
        PathPattern sub{std::nullopt, std::move(*node), std::move(chain), std::move(inner_where), from(group_start)};
        // A path needs a start node even when it opens with a group, so the start stays blank with
        // an empty span at `s`. `((a)-->(b))+` becomes that blank node plus one PathGroup of one
        // or more repeats.
        pattern.start.span = Span{s, s};
        pattern.chain.push_back(PathElement{PathGroup{Box<PathPattern>(std::move(sub)), *q, from(group_start)}});
        pattern.span = from(s);
        return pattern;
    }
    GQL_TRY(first, parse_node_pattern());
    pattern.start = std::move(*first);
    // Each turn adds a step or a quantified group. The path ends at the first token that can begin
    // neither.
    while (true) {
        if (at_edge_start()) {
            GQL_TRY(edge, parse_edge_pattern());
            GQL_TRY(node, parse_node_pattern());
            pattern.chain.push_back(PathElement{PathStep{std::move(*edge), std::move(*node)}});
            continue;
        }
        if (!(at(TokenKind::LParen) && peek().kind == TokenKind::LParen)) break;
        // A group candidate: a parenthesised sub-path is a group only when a quantifier follows it.
        const std::size_t saved = pos_;
        const std::uint64_t group_start = start();
        advance();
        // Held in a variable and not passed to GQL_TRY, because a failure here only means that
        // this is no group: the cursor goes back to the first parenthesis and the path ends there.
        // Once the node has parsed, a broken step is reported as an error.
        auto node = parse_node_pattern();
        if (!node) {
            pos_ = saved;
            break;
        }
        GQL_TRY(steps, parse_steps());
        std::optional<PathQuantifier> q;
        if (eat(TokenKind::RParen)) q = parse_path_quantifier();
        // A missing `)` and a missing quantifier both leave `q` empty. Everything read since
        // `saved` is then given back for the caller to read.
        if (!q) {
            pos_ = saved;
            break;
        }
        std::vector<PathElement> chain;
        for (auto& step : *steps) chain.push_back(PathElement{std::move(step)});
        // A group in mid-path has neither a variable nor an inner WHERE, so both fields are passed
        // as empty.
        PathPattern sub{std::nullopt, std::move(*node), std::move(chain), std::nullopt, from(group_start)};
        pattern.chain.push_back(PathElement{PathGroup{Box<PathPattern>(std::move(sub)), *q, from(group_start)}});
    }
    pattern.span = from(s);
    pattern.chain.shrink_to_fit();
    return pattern;
}

// An empty result means that no quantifier is present, not that one was malformed. A max without a
// value means no upper limit: `+` is 1 and up, `*` is 0 and up, `?` is 0 to 1.
std::optional<PathQuantifier> Parser::parse_path_quantifier() {
    if (eat(TokenKind::Plus)) return PathQuantifier{1, std::nullopt};
    if (eat(TokenKind::Star)) return PathQuantifier{0, std::nullopt};
    if (eat(TokenKind::Question)) return PathQuantifier{0, 1};
    if (!at(TokenKind::LBrace)) return std::nullopt;
    // A brace may turn out not to hold a quantifier. The position is kept so that the brace can be
    // handed back untouched.
    const std::size_t saved = pos_;
    advance();
    // Accepts Integer tokens only and consumes nothing otherwise. An OverflowInt therefore stays
    // in place, the closing brace is not found, and the whole brace is given back.
    auto integer = [&]() -> std::optional<std::uint64_t> {
        if (!at(TokenKind::Integer)) return std::nullopt;
        const auto v = static_cast<std::uint64_t>(current().integer);
        advance();
        return v;
    };
    PathQuantifier q;
    const std::optional<std::uint64_t> m = integer();
    // The comma separates a range from an exact count: `{2,5}` is 2 to 5, `{2,}` is 2 and up,
    // `{,5}` is 0 to 5, and `{3}` is exactly 3.
    if (eat(TokenKind::Comma)) {
        q.min = m.value_or(0);
        q.max = integer();
    } else {
        q.min = m.value_or(0);
        q.max = q.min;
    }
    if (!eat(TokenKind::RBrace)) {
        pos_ = saved;
        return std::nullopt;
    }
    return q;
}

// The parts are all optional, so `()` is a valid node, but their order is fixed: variable, labels
// after `:`, then properties.
ParseResult<NodePattern> Parser::parse_node_pattern() {
    const std::uint64_t s = start();
    if (!eat(TokenKind::LParen)) return fail("expected `(` to open node pattern");
    NodePattern node;
    if (at_variable()) {
        node.variable = current().text;
        advance();
    }
    if (eat(TokenKind::Colon)) {
        GQL_TRY(labels, parse_label_expr());
        node.label_expr = std::move(*labels);
    }
    if (at(TokenKind::LBrace)) {
        GQL_TRY(map, parse_property_map());
        node.properties = std::move(*map);
    }
    if (!eat(TokenKind::RParen)) return fail("expected `)` to close node pattern");
    node.span = from(s);
    return node;
}

// Has three outcomes: an error for a number out of range, an empty optional when no number is
// there, and otherwise the value. An absent bound is thus normal, and the caller gives it its
// meaning.
ParseResult<std::optional<std::uint32_t>> Parser::parse_edge_bound() {
    // Must run before the cast below, which would silently turn 4294967296 into 0.
    if (at(TokenKind::OverflowInt) || (at(TokenKind::Integer) && static_cast<std::uint64_t>(current().integer) > kMaxU32)) {
        // An OverflowInt is quoted from its source text instead of its numeric field, so the
        // message shows the bound as it was written.
        const std::string written = at(TokenKind::Integer) ? std::to_string(current().integer) : current().text;
        return fail(fmt::format("edge quantifier bound {} out of range (0..={})", written, kMaxU32));
    }
    if (!at(TokenKind::Integer)) return std::optional<std::uint32_t>{};
    const auto v = static_cast<std::uint32_t>(current().integer);
    advance();
    return std::optional<std::uint32_t>{v};
}

// The caller must have checked at_edge_start(), because the opening token is skipped without a
// test. That token shows whether the edge is incoming; for the others the closing token decides.
ParseResult<EdgePattern> Parser::parse_edge_pattern() {
    const std::uint64_t s = start();
    const bool incoming = at(TokenKind::LeftArrow);
    advance();
    EdgePattern edge;
    // The bracketed body may be missing, as in `-->`. The edge then has no variable, labels,
    // quantifier or properties.
    if (eat(TokenKind::LBracket)) {
        if (at_variable()) {
            edge.variable = current().text;
            advance();
        }
        if (eat(TokenKind::Colon)) {
            GQL_TRY(labels, parse_label_expr());
            edge.label_expr = std::move(*labels);
        }
        // Bounds that are not written stay empty: `*` has neither, `*..5` has only a max and
        // `*2..` only a min. Without `..` the one number serves as both, so `*3` means exactly 3.
        if (at(TokenKind::Star)) {
            const std::uint64_t qs = start();
            advance();
            EdgeQuantifier q;
            GQL_TRY(min, parse_edge_bound());
            q.min = *min;
            if (eat(TokenKind::DotDot)) {
                GQL_TRY(max, parse_edge_bound());
                q.max = *max;
            } else {
                q.max = q.min;
            }
            q.span = from(qs);
            edge.quantifier = std::move(q);
        }
        if (at(TokenKind::LBrace)) {
            GQL_TRY(map, parse_property_map());
            edge.properties = std::move(*map);
        }
        if (!eat(TokenKind::RBracket)) return fail("expected `]` to close edge body");
    }
    if (incoming) {
        // An edge opened by a left arrow must close with a plain `-`, so `<-[e]->` is an error and
        // not an edge in both directions.
        if (!eat(TokenKind::Minus)) return fail("expected `-` to close incoming edge pattern");
        edge.direction = EdgeDirection::Incoming;
    } else if (eat(TokenKind::Arrow)) {
        edge.direction = EdgeDirection::Outgoing;
    } else if (eat(TokenKind::Minus)) {
        edge.direction = EdgeDirection::Undirected;
    } else {
        return fail("expected `->` or `-` to close edge pattern");
    }
    edge.span = from(s);
    return edge;
}

// Callers have checked for `{`, so it is skipped without a test. Empty maps are allowed, values
// are full expressions, and repeated keys are all kept in the order written.
ParseResult<PropertyMap> Parser::parse_property_map() {
    const std::uint64_t s = start();
    advance();
    PropertyMap map;
    if (!at(TokenKind::RBrace)) {
        do {
            GQL_TRY(key, expect_name());
            if (!eat(TokenKind::Colon)) return fail("expected `:` after property key");
            GQL_TRY(value, parse_expr());
            map.entries.emplace_back(std::move(*key), std::move(*value));
        } while (eat(TokenKind::Comma));
    }
    if (!eat(TokenKind::RBrace)) return fail("expected `}` to close property map");
    map.span = from(s);
    map.entries.shrink_to_fit();
    return map;
}

// `|` binds loosest, then `&`, then `!`: `A|B&!C` is a disjunction of A and the conjunction of B
// with the negation of C. Parentheses come back in here, so depth is counted.
ParseResult<LabelExpr> Parser::parse_label_expr() {
    DepthGuard guard(*this);
    if (guard.too_deep()) return too_deep();
    const std::uint64_t s = start();
    GQL_TRY(first, parse_label_conjunction());
    // One operand is returned without a wrapper, so a LabelDisjunction built here has at least
    // two. The conjunction level below keeps the same rule.
    if (!at(TokenKind::Pipe)) return std::move(*first);
    LabelDisjunction d;
    d.operands.push_back(std::move(*first));
    while (eat(TokenKind::Pipe)) {
        GQL_TRY(next, parse_label_conjunction());
        d.operands.push_back(std::move(*next));
    }
    // The end comes from the last operand. Since parentheses leave no node, the span of `A|(B)`
    // stops at B and not at the closing bracket.
    d.span = Span{s, d.operands.back().span().end};
    return LabelExpr{std::move(d)};
}

// Reads the operands between two `|` signs. They are kept as one flat list, so `A&B&C` is a single
// node with three operands.
ParseResult<LabelExpr> Parser::parse_label_conjunction() {
    const std::uint64_t s = start();
    GQL_TRY(first, parse_label_primary());
    if (!at(TokenKind::Amp)) return std::move(*first);
    LabelConjunction c;
    c.operands.push_back(std::move(*first));
    while (eat(TokenKind::Amp)) {
        GQL_TRY(next, parse_label_primary());
        c.operands.push_back(std::move(*next));
    }
    c.span = Span{s, c.operands.back().span().end};
    return LabelExpr{std::move(c)};
}

ParseResult<LabelExpr> Parser::parse_label_primary() {
    // `!` recurses straight into this method without going through parse_label_expr, so a run such
    // as `!!!A` has to be counted here.
    DepthGuard guard(*this);
    if (guard.too_deep()) return too_deep();
    const std::uint64_t s = start();
    if (eat(TokenKind::Bang)) {
        GQL_TRY(operand, parse_label_primary());
        const Span span{s, operand->span().end};
        return LabelExpr{LabelNegation{Box<LabelExpr>(std::move(*operand)), span}};
    }
    if (eat(TokenKind::Percent)) return LabelExpr{LabelWildcard{from(s)}};
    if (eat(TokenKind::LParen)) {
        GQL_TRY(inner, parse_label_expr());
        if (!eat(TokenKind::RParen)) return fail("expected `)` to close label expression");
        // The parentheses only steer the grouping and the inner expression is returned as it is:
        // `(A|B)&C` is a conjunction whose first operand is the disjunction.
        return std::move(*inner);
    }
    // Keywords are accepted as well, so a reserved word can serve as a label without being quoted.
    if (at(TokenKind::Ident) || at(TokenKind::DelimitedIdent) || at(TokenKind::Keyword)) {
        GQL_TRY(name, expect_name());
        return LabelExpr{LabelName{std::move(*name), from(s)}};
    }
    return fail_found("expected a label name, `%`, `!`, or `(`");
}

}  // namespace pelmanor::gql
