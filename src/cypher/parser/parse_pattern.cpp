// Graph patterns: paths with their variable, selector, mode and shortest-path request; node and
// relationship patterns with arrows, types, ranges, wShortest specifications and quantifiers; quantified
// path groups with one relationship.

#include <fmt/format.h>

#include <limits>

#include "cypher/parser/label_expr.h"
#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"

namespace pelmanor {

namespace {

// Turns graph patterns into a tree. A pattern list is split at commas into parts; each part reads
// its optional variable, path selector and mode, then one element, which is a start node followed
// by steps of a relationship and the node it reaches. Ranges written inside the brackets,
// quantifiers behind an arrow and quantifiers behind a group all end up in the same range field of
// the relationship. The part parser can therefore check shortest-path requests against the
// finished element in one way, whichever spelling was used.
bool word_at(const Parser& p, std::size_t ahead, std::string_view upper) {
    return token_is_word(p.peek_token(ahead), upper);
}

// Compares the spelling exactly, so shortestPath, allShortestPaths and wShortest are recognised
// only in this mix of upper and lower case.
bool exact_ident_at(const Parser& p, std::size_t ahead, std::string_view text) {
    const Token& t = p.peek_token(ahead);
    return t.kind == TokenKind::Ident && t.text == text;
}

// The word PATH or PATHS is optional after a selector and changes nothing: ANY 2 PATHS (a)-->(b)
// equals ANY 2 (a)-->(b).
void skip_path_word(Parser& p) {
    if (word_at(p, 0, "PATH") || word_at(p, 0, "PATHS")) p.advance();
}

// An integer bound of a range or quantifier; bounds beyond 32 bits are refused rather than truncated.
CypherResult<std::uint32_t> read_bound(Parser& p) {
    // Callers have already checked that the current token is an integer. The largest bound
    // accepted is 4294967295.
    std::int64_t v = p.token().int_value;
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return p.fail(fmt::format("range bound out of range: {}", v));
    }
    p.advance();
    return static_cast<std::uint32_t>(v);
}

// Reads what follows the "*" inside the brackets, which the caller has consumed. *2 gives 2 to 2,
// *2.. leaves the upper bound unset, *..5 leaves the lower bound unset, and a bare * leaves both
// unset.
CypherResult<RangeBounds> parse_star_range(Parser& p) {
    RangeBounds r;
    if (p.check(TokenKind::Integer)) {
        PELMANOR_TRY(a, read_bound(p));
        r.first = a;
        if (p.check(TokenKind::DotDot)) {
            p.advance();
            if (p.check(TokenKind::Integer)) {
                PELMANOR_TRY(b, read_bound(p));
                r.second = b;
            }
        } else {
            // Without ".." the single number is an exact length, so it also becomes the upper
            // bound.
            r.second = a;
        }
    } else if (p.check(TokenKind::DotDot)) {
        p.advance();
        if (p.check(TokenKind::Integer)) {
            PELMANOR_TRY(b, read_bound(p));
            r.second = b;
        }
    }
    return r;
}

// Reads a quantifier behind an arrow or a group; when there is none it returns an empty optional
// and consumes nothing. Unlike a bare * inside the brackets, the * here sets an explicit lower
// bound of 0.
CypherResult<std::optional<RangeBounds>> parse_path_quantifier(Parser& p) {
    if (p.check(TokenKind::Plus)) {
        p.advance();
        return RangeBounds{1, std::nullopt};
    }
    if (p.check(TokenKind::Star)) {
        p.advance();
        return RangeBounds{0, std::nullopt};
    }
    if (!p.check(TokenKind::LBrace)) return std::optional<RangeBounds>();
    p.advance();
    // Whether this number is an exact count or a lower bound is known only once the next token has
    // been seen, so it is held back until then.
    std::optional<std::uint32_t> m;
    if (p.check(TokenKind::Integer)) {
        PELMANOR_TRY(v, read_bound(p));
        m = v;
    }
    RangeBounds r;
    if (p.check(TokenKind::Comma)) {
        p.advance();
        // With a comma a missing lower bound becomes 0: {,5} gives 0 to 5, and {2,} gives 2 with
        // no upper bound.
        r.first = m ? *m : 0;
        if (p.check(TokenKind::Integer)) {
            PELMANOR_TRY(v, read_bound(p));
            r.second = v;
        }
    } else {
        // Without a comma the number is both bounds, so {3} means exactly three.
        r = {m, m};
    }
    PELMANOR_CHECK(p.expect(TokenKind::RBrace));
    return std::optional<RangeBounds>(r);
}

// After *wShortest: (a, b | r.weight) [cost]
CypherResult<std::pair<std::string, std::optional<std::string>>> parse_wshortest(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    // The two names before the bar and the name before the dot are required by the syntax, but
    // their values are dropped. For (r, n | r.weight) total the result is the pair "weight" and
    // "total".
    PELMANOR_CHECK(p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::Comma));
    PELMANOR_CHECK(p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::Pipe));
    PELMANOR_CHECK(p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::Dot));
    PELMANOR_TRY(weight, p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    std::optional<std::string> cost;
    if (p.check(TokenKind::Ident)) {
        PELMANOR_TRY(c, p.expect_name());
        cost = std::move(c);
    }
    return std::pair(std::move(weight), std::move(cost));
}

// Merges the predicate that came out of the label expression with the written WHERE, so that a
// pattern carries one condition. With both present the label part stands on the left of the AND;
// with neither the result stays empty.
std::optional<Box<Expr>> join_predicates(std::optional<Expr> label_pred, std::optional<Expr> where) {
    if (label_pred && where)
        return Box<Expr>(Expr::binary(std::move(*label_pred), BinaryOpKind::And, std::move(*where)));
    if (label_pred) return Box<Expr>(std::move(*label_pred));
    if (where) return Box<Expr>(std::move(*where));
    return std::nullopt;
}

bool is_empty_node(const NodePattern& n) {
    return !n.variable && n.labels.empty() && n.dynamic_labels.empty() && !n.properties;
}

// Records which shortest-path selector stood before the pattern, until the element has been read
// and its shape can be checked. ANY k, ANY ( and ALL ( leave it at None, because they ask for no
// shortest path. Only the two counted kinds use k.
enum class Selector { None, AnyShortest, AllShortest, Counted, CountedGroups };

}  // namespace

// Looks ahead without consuming and decides whether a path continues. "<-" is enough here, whereas
// comparison parsing also looks at the token after it, because there "<" followed by a minus may
// be a comparison with a negative number.
bool is_pattern_arrow(const Parser& p) {
    if (p.check(TokenKind::Lt)) return p.peek(1) == TokenKind::Minus;
    if (p.check(TokenKind::Minus)) {
        TokenKind n = p.peek(1);
        return n == TokenKind::LBracket || n == TokenKind::Gt || n == TokenKind::Minus;
    }
    return false;
}

CypherResult<NodePattern> parse_node_pattern(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    NodePattern node;
    if (p.check(TokenKind::Ident)) {
        PELMANOR_TRY(v, p.expect_name());
        // An ordinary identifier is taken as the variable whatever follows it; the stricter
        // lookahead below is only for keywords.
        node.variable = std::move(v);
    } else if (is_non_reserved_keyword(p.token().kind) &&
               (p.peek(1) == TokenKind::RParen || p.peek(1) == TokenKind::LBrace ||
                p.peek(1) == TokenKind::Colon)) {
        // A keyword serves as a variable only when ")", "{" or ":" comes next. Otherwise it stays
        // unconsumed, so that a keyword opening a later piece of the pattern is not swallowed as a
        // name.
        PELMANOR_TRY(v, p.expect_name());
        node.variable = std::move(v);
    }
    std::optional<Expr> label_pred;
    if (p.check(TokenKind::Colon)) {
        p.advance();
        PELMANOR_TRY(labels, parse_label_expression(p));
        // The variable is moved into the lowering step and must be taken back from its result, or
        // the node would lose its name.
        LoweredLabels lowered = lower_node_labels(p, std::move(labels), std::move(node.variable));
        node.variable = std::move(lowered.variable);
        node.labels = std::move(lowered.names);
        node.dynamic_labels = std::move(lowered.dynamic);
        label_pred = std::move(lowered.predicate);
    }
    if (p.check(TokenKind::LBrace)) {
        PELMANOR_TRY(props, parse_map_literal(p));
        node.properties = std::move(props);
    }
    std::optional<Expr> where;
    // The pieces come in a fixed order: variable, labels, property map, WHERE. An absent WHERE
    // gives an empty optional, not an error.
    PELMANOR_TRY(w, parse_expr_after(p, TokenKind::Where));
    where = std::move(w);
    node.where_pred = join_predicates(std::move(label_pred), std::move(where));
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    return node;
}

CypherResult<RelPattern> parse_rel_pattern(Parser& p) {
    RelPattern rel;
    bool left_head = false;
    if (p.check(TokenKind::Lt) && p.peek(1) == TokenKind::Minus) {
        left_head = true;
        p.advance();
        // "<" and "-" are separate tokens, so the left arrow head takes two advances. Without a
        // head only the minus is consumed.
        p.advance();
    } else {
        PELMANOR_CHECK(p.expect(TokenKind::Minus));
    }
    if (p.check(TokenKind::LBracket)) {
        p.advance();
        if (p.check(TokenKind::Ident)) {
            PELMANOR_TRY(v, p.expect_name());
            rel.variable = std::move(v);
        } else if (is_non_reserved_keyword(p.token().kind)) {
            TokenKind n = p.peek(1);
            // The list is longer than for nodes because more can follow a relationship's variable,
            // for instance a "*" that opens a range.
            if (n == TokenKind::RBracket || n == TokenKind::LBrace || n == TokenKind::Colon ||
                n == TokenKind::Pipe || n == TokenKind::Star) {
                PELMANOR_TRY(v, p.expect_name());
                rel.variable = std::move(v);
            }
        }
        std::optional<Expr> type_pred;
        if (p.check(TokenKind::Colon)) {
            p.advance();
            PELMANOR_TRY(types, parse_label_expression(p));
            // As with node labels, the variable passes through the lowering step and comes back in
            // its result.
            LoweredLabels lowered = lower_rel_types(p, std::move(types), std::move(rel.variable));
            rel.variable = std::move(lowered.variable);
            rel.types = std::move(lowered.names);
            rel.dynamic_types = std::move(lowered.dynamic);
            type_pred = std::move(lowered.predicate);
        }
        if (p.check(TokenKind::Star)) {
            p.advance();
            if (exact_ident_at(p, 0, "wShortest")) {
                p.advance();
                PELMANOR_TRY(ws, parse_wshortest(p));
                rel.wshortest_weight = std::move(ws.first);
                rel.wshortest_cost_var = std::move(ws.second);
                // The range is set although both bounds are open, because parse_pattern_part tests
                // whether a range exists. Without this line a weighted search would look like a
                // fixed single step there.
                rel.range = RangeBounds{};
            } else {
                PELMANOR_TRY(range, parse_star_range(p));
                rel.range = range;
            }
        }
        if (p.check(TokenKind::LBrace)) {
            PELMANOR_TRY(props, parse_map_literal(p));
            rel.properties = std::move(props);
        }
        std::optional<Expr> where;
        PELMANOR_TRY(w, parse_expr_after(p, TokenKind::Where));
        where = std::move(w);
        rel.where_pred = join_predicates(std::move(type_pred), std::move(where));
        PELMANOR_CHECK(p.expect(TokenKind::RBracket));
    }
    PELMANOR_CHECK(p.expect(TokenKind::Minus));
    bool right_head = false;
    if (p.check(TokenKind::Gt)) {
        right_head = true;
        p.advance();
    }
    // Equal flags mean no single direction, so both --, with no head, and <-->, with two, become
    // Both. A lone right head gives Outgoing and a lone left head Incoming.
    rel.direction = (left_head == right_head) ? PatternDirection::Both
                    : right_head              ? PatternDirection::Outgoing
                                              : PatternDirection::Incoming;
    PELMANOR_TRY(quantifier, parse_path_quantifier(p));
    if (quantifier) {
        // Both spellings write the same field, so accepting -[*1..2]->{3} would silently replace
        // the first range with the second.
        if (rel.range) return p.fail("a relationship can't have both a `*range` and a `{quantifier}`");
        rel.range = *quantifier;
    }
    return rel;
}

namespace {

// A quantified group ((a)-[r]->(b)){m,n} between two outer nodes, with the node after it.
[[gnu::noinline]] CypherResult<PatternChain> parse_quantified_group(Parser& p) {
    // Consumes the outer parenthesis of the group. The caller has checked that a second one
    // follows, which opens the inner start node.
    p.advance();
    PELMANOR_TRY(start, parse_node_pattern(p));
    if (!is_pattern_arrow(p)) {
        return p.fail(
            "a quantified path pattern group must contain a relationship, e.g. ((a)-[:R]->(b)){1,3}");
    }
    PELMANOR_TRY(rel, parse_rel_pattern(p));
    PELMANOR_TRY(end, parse_node_pattern(p));
    if (is_pattern_arrow(p)) {
        return p.fail(
            "multi-relationship quantified path pattern groups are not supported in the Cypher dialect yet "
            "\xE2\x80\x94 use a single relationship, or the GQL endpoint");
    }
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    PELMANOR_TRY(quantifier, parse_path_quantifier(p));
    // The quantifier is mandatory here, while parse_rel_pattern treats it as optional; without one
    // the outer parentheses would have no meaning.
    if (!quantifier) {
        return p.fail("a quantified path pattern group must be followed by a quantifier ({m,n}, +, or *)");
    }
    // The group's quantifier is about to be stored in this field, so a range already set inside,
    // by *1..2 or by a quantifier behind the inner arrow, would be overwritten.
    if (rel.range)
        return p.fail("a quantified path pattern group's relationship can't also carry a `*range`");
    rel.range = *quantifier;
    // The inner nodes are kept apart from the outer ones. For (()-[:R]->()){1,3} nothing is
    // stored, and the step looks like an ordinary relationship with the range 1 to 3.
    if (!is_empty_node(start) || !is_empty_node(end)) {
        rel.qpp_group = Box<QppGroupInner>(QppGroupInner{std::move(start), std::move(end)});
    }
    // The node after the group is required, so that each chain entry is a relationship plus the
    // node it arrives at. In (a)((x)-[:R]->(y)){1,3}(b) that node is b.
    PELMANOR_TRY(node, parse_node_pattern(p));
    return PatternChain{std::move(rel), std::move(node)};
}

// One arrow and the node it arrives at.
[[gnu::noinline]] CypherResult<PatternChain> parse_step(Parser& p) {
    PELMANOR_TRY(rel, parse_rel_pattern(p));
    PELMANOR_TRY(node, parse_node_pattern(p));
    return PatternChain{std::move(rel), std::move(node)};
}

}  // namespace

CypherResult<PatternElement> parse_pattern_element(Parser& p) {
    NestingGuard guard(p, 2);
    if (!guard.ok()) return guard.error();
    PatternElement element;
    PELMANOR_TRY(first, parse_node_pattern(p));
    element.node = std::move(first);
    while (true) {
        if (is_pattern_arrow(p)) {
            PELMANOR_TRY(step, parse_step(p));
            element.chain.push_back(std::move(step));
            continue;
        }
        // Directly after a node, two opening parentheses begin a quantified group. Anything else
        // ends the element and is left for the caller.
        if (!(p.check(TokenKind::LParen) && p.peek(1) == TokenKind::LParen)) return element;
        PELMANOR_TRY(step, parse_quantified_group(p));
        element.chain.push_back(std::move(step));
    }
}

CypherResult<PatternPart> parse_pattern_part(Parser& p) {
    PatternPart part;
    // Both tokens are checked, because an identifier here may also be a selector or mode word, or
    // the name of a shortest-path function.
    if (p.check(TokenKind::Ident) && p.peek(1) == TokenKind::Eq) {
        PELMANOR_TRY(v, p.expect_name());
        part.variable = std::move(v);
        PELMANOR_CHECK(p.expect(TokenKind::Eq));
    }
    // Path selector.
    Selector selector = Selector::None;
    std::uint64_t k = 0;
    // ALL is accepted either as its own token kind or as a word.
    bool is_all = p.check(TokenKind::All) || word_at(p, 0, "ALL");
    // SHORTEST counts as a selector only with an integer behind it.
    if (word_at(p, 0, "SHORTEST") && p.peek(1) == TokenKind::Integer) {
        p.advance();
        k = static_cast<std::uint64_t>(p.token().int_value);
        p.advance();
        // Zero is refused after the number has been consumed. SHORTEST 1 is the smallest valid
        // request.
        if (k < 1) return p.fail("SHORTEST k requires a positive integer");
        if (word_at(p, 0, "GROUP") || word_at(p, 0, "GROUPS")) {
            p.advance();
            selector = Selector::CountedGroups;
        } else {
            skip_path_word(p);
            selector = Selector::Counted;
        }
    } else if (is_all && word_at(p, 1, "SHORTEST")) {
        p.advance();
        p.advance();
        skip_path_word(p);
        selector = Selector::AllShortest;
    } else if (is_all && p.peek(1) == TokenKind::LParen) {
        // ALL before "(" asks for every path, which is what a pattern without a selector does too,
        // so the word is consumed and nothing is recorded.
        p.advance();
    } else if (word_at(p, 0, "ANY") && word_at(p, 1, "SHORTEST")) {
        p.advance();
        p.advance();
        skip_path_word(p);
        selector = Selector::AnyShortest;
    } else if (word_at(p, 0, "ANY") && p.peek(1) == TokenKind::Integer) {
        p.advance();
        std::uint64_t limit = static_cast<std::uint64_t>(p.token().int_value);
        p.advance();
        skip_path_word(p);
        if (limit < 1) return p.fail("ANY k requires a positive integer");
        // ANY k only limits how many paths are kept. `selector` stays None, so the pattern does
        // not have to consist of a single ranged relationship.
        part.path_selector_limit = limit;
    } else if (word_at(p, 0, "ANY") && p.peek(1) == TokenKind::LParen) {
        p.advance();
        // ANY without a number has the same effect as ANY 1.
        part.path_selector_limit = 1;
    }
    // Path mode, directly before "(".
    if (p.peek(1) == TokenKind::LParen) {
        if (word_at(p, 0, "WALK")) {
            part.path_mode = PathMode::Walk;
            p.advance();
        } else if (word_at(p, 0, "TRAIL")) {
            part.path_mode = PathMode::Trail;
            p.advance();
        } else if (word_at(p, 0, "ACYCLIC")) {
            part.path_mode = PathMode::Acyclic;
            p.advance();
        }
    }
    // shortestPath( ... ) / allShortestPaths( ... )
    int function = 0;  // 1 shortestPath, 2 allShortestPaths
    if (p.peek(1) == TokenKind::LParen) {
        // The "(" checked just above keeps a plain mention of the name from being taken as a call.
        if (exact_ident_at(p, 0, "shortestPath")) function = 1;
        if (exact_ident_at(p, 0, "allShortestPaths")) function = 2;
    }
    if (function != 0) {
        p.advance();
        // The first advance consumes the function name, the second its opening parenthesis. The
        // matching closing one is expected after the element.
        p.advance();
        if (selector != Selector::None) {
            return p.fail("a path selector can't be combined with shortestPath()/allShortestPaths()");
        }
    }
    PELMANOR_TRY(element, parse_pattern_element(p));
    // True only for one step with a range. Quantified groups qualify as well, since their
    // quantifier is stored in the relationship's range; (a)-[:T]->(b) has no range and does not.
    bool one_ranged_step = element.chain.size() == 1 && element.chain[0].rel.range.has_value();
    if (function != 0) {
        PELMANOR_CHECK(p.expect(TokenKind::RParen));
        if (element.chain.size() != 1)
            return p.fail("shortestPath requires exactly one relationship in the pattern");
        // The step count was checked just before, so failing here can only mean that the range is
        // missing.
        if (!one_ranged_step)
            return p.fail("shortestPath requires a variable-length relationship (e.g. -[*]->)");
        part.shortest_path.tag = function == 1 ? ShortestPathKindTag::Single : ShortestPathKindTag::All;
    } else if (selector != Selector::None) {
        // Checked after the whole element has been read, because the selector stands in front of
        // the pattern it restricts.
        if (!one_ranged_step) {
            std::string_view text = selector == Selector::AnyShortest   ? "ANY SHORTEST"
                                    : selector == Selector::AllShortest ? "ALL SHORTEST"
                                    : selector == Selector::Counted     ? "SHORTEST k"
                                                                        : "SHORTEST k GROUPS";
            return p.fail(fmt::format(
                "{} requires a single variable-length or quantified relationship (e.g. (a)-[:T]-+(b))",
                text));
        }
        switch (selector) {
            case Selector::AnyShortest:
                part.shortest_path.tag = ShortestPathKindTag::Single;
                break;
            case Selector::AllShortest:
                part.shortest_path.tag = ShortestPathKindTag::All;
                break;
            case Selector::Counted:
                part.shortest_path = {ShortestPathKindTag::Counted, k};
                break;
            // Covers CountedGroups; None cannot get here, since the enclosing branch excludes it.
            default:
                part.shortest_path = {ShortestPathKindTag::CountedGroups, k};
                break;
        }
    } else if (!element.chain.empty() && element.chain[0].rel.wshortest_weight) {
        // This reference points into `element`, so the weight and cost names have to be copied
        // before the element is moved into the part at the end.
        const RelPattern& rel = element.chain[0].rel;
        part.weight_property = rel.wshortest_weight;
        part.total_cost_var = rel.wshortest_cost_var;
        if (element.chain.size() != 1)
            return p.fail("wShortest requires exactly one relationship in the pattern");
        if (!one_ranged_step) {
            return p.fail("wShortest requires a variable-length relationship (e.g. -[*wShortest ...]->)");
        }
        part.shortest_path.tag = ShortestPathKindTag::WeightedSingle;
    }
    part.element = std::move(element);
    return part;
}

CypherResult<Pattern> parse_pattern_list(Parser& p) {
    Pattern pattern;
    while (true) {
        PELMANOR_TRY(part, parse_pattern_part(p));
        pattern.parts.push_back(std::move(part));
        // A comma promises another part, so a trailing comma fails in the next parse_pattern_part
        // call. The first part is mandatory.
        if (!p.check(TokenKind::Comma)) return pattern;
        p.advance();
    }
}

}  // namespace pelmanor
