// Primary expressions and their postfix forms: literals, names, calls, brackets, CASE, quantifiers, reduce,
// subquery expressions, property access, indexes and slices, map projections and label tests.

#include <fmt/format.h>

#include "cypher/parser/label_expr.h"
#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Returned by paren_pattern when p.rewind refuses to go back, so a query whose parentheses keep
// being read twice ends in an error and not in ever more re-reading.
std::unexpected<CypherError> too_complex(const Parser& p) {
    return p.fail("query is too complex: nested patterns re-read too much of the text");
}

// A PatternPart holding only its element, as pattern predicates and comprehensions carry it.
PatternPart bare_part(PatternElement element) {
    PatternPart part;
    part.element = std::move(element);
    return part;
}

// Gives pattern predicates, pattern comprehensions, COUNT subqueries and bare subquery patterns
// the same node that a written MATCH has. Members not set here keep their defaults.
MatchClause match_of(Pattern pattern, std::optional<Expr> where) {
    MatchClause m;
    m.pattern = std::move(pattern);
    m.where_clause = std::move(where);
    return m;
}

}  // namespace

// Expects "(" to be consumed already and takes ")" itself. "()" gives an empty list; after a comma
// another expression must follow. Procedure calls share this reader with function calls.
CypherResult<std::vector<Expr>> parse_call_args(Parser& p) {
    std::vector<Expr> args;
    if (!p.check(TokenKind::RParen)) {
        while (true) {
            PELMANOR_TRY(arg, parse_expr(p));
            args.push_back(std::move(arg));
            if (!p.check(TokenKind::Comma)) break;
            p.advance();
        }
    }
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    return args;
}

// The comparisons are exact, so the caller must lower-case first. Two names sit close together:
// "stdev_pop" becomes "stdevp", while "stdev_samp" becomes plain "stdev". A name without an entry
// comes back unchanged.
std::string canonical_function_name(std::string lower) {
    if (lower == "stdev_pop") return "stdevp";
    if (lower == "stdev_samp") return "stdev";
    if (lower == "collect_list") return "collect";
    if (lower == "percentile_cont") return "percentilecont";
    if (lower == "percentile_disc") return "percentiledisc";
    return lower;
}

namespace {

// A plain argument list: "(" args ")" without DISTINCT.
CypherResult<std::vector<Expr>> parse_plain_args(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    return parse_call_args(p);
}


// Matches exactly, so the word has to be upper-cased before the call.
bool is_vector_type_word(const std::string& upper) {
    static constexpr std::string_view kWords[] = {"INT8",     "INT16",     "INT32",     "INT64",
                                                  "INTEGER8", "INTEGER16", "INTEGER32", "INTEGER64",
                                                  "FLOAT32",  "FLOAT64"};
    for (std::string_view w : kWords)
        if (upper == w) return true;
    return false;
}

// f([DISTINCT] args), count(*), with the cursor on the name.
[[gnu::noinline]] CypherResult<Expr> parse_function_call(Parser& p) {
    std::string name;
    // EXISTS and COUNT arrive as token kinds of their own and get a fixed name; a name from any
    // other token is lower-cased and mapped to its canonical spelling.
    if (p.check(TokenKind::Exists)) {
        name = "exists";
    } else if (p.check(TokenKind::Count)) {
        name = "count";
    } else {
        name = canonical_function_name(unicode_lower(p.token().text));
    }
    p.advance();
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    bool distinct = false;
    if (p.check(TokenKind::Distinct)) {
        distinct = true;
        p.advance();
    }
    // The star must be taken here because parse_call_args reads only expressions. The call then
    // carries no arguments, and the DISTINCT flag is passed on as read.
    if (name == "count" && p.check(TokenKind::Star)) {
        p.advance();
        PELMANOR_CHECK(p.expect(TokenKind::RParen));
        return Expr(Expr::FunctionCall{std::move(name), {}, distinct});
    }
    PELMANOR_TRY(args, parse_call_args(p));
    // exists((a)-[:R]->()) asks whether the pattern has a match; as a plain call it would ask whether the
    // predicate's Bool is not Null, which always holds.
    if (name == "exists" && !distinct && args.size() == 1) {
        if (auto* pattern = args.front().as<Expr::PatternPredicate>())
            return Expr(Expr::ExistentialSubquery{std::move(pattern->match)});
    }
    // A type word such as int8 has just been parsed as a variable, and evaluating it would look
    // for a variable of that name. It becomes the string "INT8" instead. Every argument position
    // is checked, so a variable named float32 cannot be passed directly to vector(). Only bare
    // variables are affected; nested expressions stay as they are.
    if (name == "vector") {
        for (Expr& arg : args) {
            if (const auto* v = arg.as<Expr::Variable>()) {
                std::string upper = ascii_upper(v->name);
                if (is_vector_type_word(upper)) arg = Expr::string(std::move(upper));
            }
        }
    }
    return Expr(Expr::FunctionCall{std::move(name), std::move(args), distinct});
}

// Starts on "(", after the caller has consumed the quantifier word and looked ahead to confirm "(
// name IN". From there on nothing falls back to a function call: WHERE is required, so "any(x IN
// xs)" is an error.
[[gnu::noinline]] CypherResult<Expr> parse_quantifier_expr(Parser& p, QuantifierKind kind) {
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    PELMANOR_TRY(variable, p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::In));
    PELMANOR_TRY(list, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::Where));
    PELMANOR_TRY(predicate, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    return Expr(Expr::QuantifierExpr{kind, std::move(variable), std::move(list), std::move(predicate)});
}

// Reads the form "reduce(s = 0, x IN [1, 2] | s + x)", which gives accumulator s, initial 0,
// variable x and update s + x. The caller has checked only for "(", so an ordinary argument list
// after this word fails here and is not retried as a function call.
[[gnu::noinline]] CypherResult<Expr> parse_reduce(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::LParen));
    PELMANOR_TRY(accumulator, p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::Eq));
    PELMANOR_TRY(initial, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::Comma));
    PELMANOR_TRY(variable, p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::In));
    PELMANOR_TRY(list, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::Pipe));
    PELMANOR_TRY(update, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::RParen));
    return Expr(Expr::Reduce{std::move(accumulator), std::move(initial), std::move(variable), std::move(list),
                             std::move(update)});
}

// Covers both forms. "CASE x WHEN 1 THEN 'a' END" stores x as the operand, while "CASE WHEN x = 1
// THEN 'a' END" leaves the operand empty, and that emptiness is what tells later code which form
// was written. The branches stay in source order.
[[gnu::noinline]] CypherResult<Expr> parse_case(Parser& p) {
    p.advance();
    Expr::Case c;
    if (!p.check(TokenKind::When)) {
        PELMANOR_TRY(operand, parse_expr(p));
        c.operand = std::move(operand);
    }
    while (p.check(TokenKind::When)) {
        p.advance();
        PELMANOR_TRY(condition, parse_expr(p));
        PELMANOR_CHECK(p.expect(TokenKind::Then));
        PELMANOR_TRY(result, parse_expr(p));
        c.whens.emplace_back(std::move(condition), std::move(result));
    }
    PELMANOR_TRY(else_expr, parse_expr_after(p, TokenKind::Else));
    c.else_expr = std::move(else_expr);
    PELMANOR_CHECK(p.expect(TokenKind::End));
    return Expr(std::move(c));
}

// WHERE and "|" are each optional, but must come in that order. Because parse_bracket picks this
// form on "[name IN", the text "[x IN xs]" is a comprehension over xs and not a list holding one
// membership test; "[(x IN xs)]" gives the latter.
CypherResult<Expr> parse_list_comprehension(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::LBracket));
    PELMANOR_TRY(variable, p.expect_name());
    PELMANOR_CHECK(p.expect(TokenKind::In));
    PELMANOR_TRY(list, parse_expr(p));
    Expr::ListComprehension lc{std::move(variable), std::move(list), std::nullopt, std::nullopt};
    PELMANOR_TRY(filter, parse_expr_after(p, TokenKind::Where));
    lc.filter = std::move(filter);
    PELMANOR_TRY(map, parse_expr_after(p, TokenKind::Pipe));
    lc.map_expr = std::move(map);
    PELMANOR_CHECK(p.expect(TokenKind::RBracket));
    return Expr(std::move(lc));
}

// Reads "[p = (a)-->(b) WHERE a.x = 1 | b]". The path name and WHERE are optional, but unlike in a
// list comprehension the "|" and its projection are required. On failure the cursor stays wherever
// reading stopped, so a caller that wants another attempt must rewind.
CypherResult<Expr> parse_pattern_comprehension(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::LBracket));
    std::optional<std::string> variable;
    // Both tokens are checked before either is consumed, so an element that starts with "(" goes
    // on to parse_pattern_element untouched.
    if (p.is_name_at(0) && p.peek(1) == TokenKind::Eq) {
        PELMANOR_TRY(name, p.expect_name());
        variable = std::move(name);
        PELMANOR_CHECK(p.expect(TokenKind::Eq));
    }
    PELMANOR_TRY(element, parse_pattern_element(p));
    std::optional<Expr> where;
    PELMANOR_TRY(w, parse_expr_after(p, TokenKind::Where));
    where = std::move(w);
    PELMANOR_CHECK(p.expect(TokenKind::Pipe));
    PELMANOR_TRY(projection, parse_expr(p));
    PELMANOR_CHECK(p.expect(TokenKind::RBracket));
    Pattern pattern;
    pattern.parts.push_back(bare_part(std::move(element)));
    return Expr(Expr::PatternComprehension{
        std::move(variable), match_of(std::move(pattern), std::move(where)), std::move(projection)});
}

// Skips the first token unchecked, so the cursor must be on "[". "[]" gives an empty list.
CypherResult<Expr> parse_list_literal(Parser& p) {
    p.advance();
    std::vector<Expr> elements;
    if (!p.check(TokenKind::RBracket)) {
        while (true) {
            PELMANOR_TRY(e, parse_expr(p));
            elements.push_back(std::move(e));
            if (!p.check(TokenKind::Comma)) break;
            p.advance();
        }
    }
    PELMANOR_CHECK(p.expect(TokenKind::RBracket));
    return Expr(Expr::ListLiteral{std::move(elements)});
}

// "[(": a pattern comprehension when the first parenthesis closes within 51 tokens and "<" or "-" follows.
bool bracket_starts_pattern(const Parser& p) {
    int depth = 0;
    // Offset 0 is "[", so the scan starts at the "(" the caller has already seen, which makes
    // depth 1 before any ")" can lower it. In "[(a)-->(b) | b]" the ")" at offset 3 closes it and
    // offset 4 is "-", so the answer is true; in "[(x), 1]" a comma follows and the answer is
    // false. A longer first parenthesis is taken as a list element.
    for (std::size_t ahead = 1; ahead <= 51; ++ahead) {
        TokenKind k = p.peek(ahead);
        if (k == TokenKind::Eof) return false;
        if (k == TokenKind::LParen) ++depth;
        // The decrement sits behind the kind test and so runs only for a ")".
        if (k == TokenKind::RParen && --depth == 0) {
            TokenKind next = p.peek(ahead + 1);
            return next == TokenKind::Lt || next == TokenKind::Minus;
        }
    }
    return false;
}

// The first two forms are settled by lookahead alone. Only "[(" is open to two readings and may
// need a second pass over the text.
[[gnu::noinline]] CypherResult<Expr> parse_bracket(Parser& p) {
    if (p.is_name_at(1) && p.peek(2) == TokenKind::In) return parse_list_comprehension(p);
    if (p.is_name_at(1) && p.peek(2) == TokenKind::Eq && p.peek(3) == TokenKind::LParen) {
        return parse_pattern_comprehension(p);
    }
    if (p.peek(1) == TokenKind::LParen && bracket_starts_pattern(p)) {
        // "[(x) - 1]" looks like a pattern at first; when it does not read as one, it is a list.
        std::uint64_t start = p.pos;
        // The failed attempt may have moved the name counter, so it is put back together with the
        // position and the list is read from the same starting state.
        std::uint32_t counter = p.name_counter;
        auto comprehension = parse_pattern_comprehension(p);
        // The order of the tests matters: rewind runs only after a failure, so a successful
        // comprehension keeps its cursor. When re-reading is exhausted or refused, the pattern's
        // own error goes out.
        if (comprehension || p.reread_exhausted || !p.rewind(start)) return comprehension;
        p.name_counter = counter;
        auto list = parse_list_literal(p);
        if (list) return list;
        // Neither reading worked. The tokens looked like a pattern, so the comprehension's error
        // is reported and the list's is dropped.
        return comprehension;
    }
    return parse_list_literal(p);
}

// "-[", "->" and "<-[" can only continue a pattern; "--" and "<-" may also be arithmetic or a comparison.
bool arrow_is_unambiguous(const Parser& p) {
    if (p.check(TokenKind::Minus)) return p.peek(1) == TokenKind::LBracket || p.peek(1) == TokenKind::Gt;
    return p.check(TokenKind::Lt) && p.peek(1) == TokenKind::Minus && p.peek(2) == TokenKind::LBracket;
}

// The parenthesised text was the first node of a pattern predicate, unless the text does not read as a
// pattern: then it stays an expression ("(x) < -1", "(x) - -1").
[[gnu::noinline]] CypherResult<Expr> paren_pattern(Parser& p, std::uint64_t start, Expr inner) {
    // Taken before the rewind, these two values restore the state right after ")". Unlike
    // parse_bracket, the fallback needs no second expression pass, since inner is already parsed.
    std::uint64_t after = p.pos;
    std::uint32_t counter = p.name_counter;
    bool unambiguous = arrow_is_unambiguous(p);
    // Each parenthesis followed by an arrow is read once as an expression and once as a pattern,
    // and nesting multiplies this: with three such levels the innermost text can be read eight
    // times. That is why a refusal has to be an error here.
    if (!p.rewind(start)) return too_complex(p);
    auto element = parse_pattern_element(p);
    if (!element) {
        // With an arrow that only a pattern can have, the pattern's error is the useful one. An
        // exhausted re-read must also be passed on, or it would be mistaken for "not a pattern".
        // In the remaining case, such as "(x) - -1", the cursor returns to the first "-" and the
        // caller continues with the arithmetic.
        if (unambiguous || p.reread_exhausted) return cypher_fail(std::move(element.error()));
        p.pos = after;
        p.name_counter = counter;
        return inner;
    }
    Pattern pattern;
    pattern.parts.push_back(bare_part(std::move(*element)));
    return Expr(Expr::PatternPredicate{match_of(std::move(pattern), std::nullopt)});
}

// "(a)" is both a parenthesised variable and a node, so the content is read as an expression first
// and the token after ")" decides. In "(a:Person)-->(b)" the first pass yields a label test on a,
// which is discarded when paren_pattern reads the same text again from start.
CypherResult<Expr> parse_paren(Parser& p) {
    std::uint64_t start = p.pos;
    p.advance();
    CypherResult<Expr> inner = parse_expr(p);
    if (!inner) return inner;
    if (auto closed = p.expect(TokenKind::RParen); !closed) return cypher_fail(std::move(closed.error()));
    if (!is_pattern_arrow(p)) return inner;
    return paren_pattern(p, start, std::move(*inner));
}

// The caller has seen EXISTS and "{", which the two advances skip. parse_subquery_body leaves "}"
// unread, so text left over after a RETURN is caught by the expect that follows.
[[gnu::noinline]] CypherResult<Expr> parse_exists_subquery(Parser& p) {
    p.advance();
    p.advance();
    PELMANOR_TRY(body, parse_subquery_body(p));
    PELMANOR_CHECK(p.expect(TokenKind::RBrace));
    // A body that is one plain MATCH (with or without RETURN) is the pattern-existence form; any other
    // body keeps all its clauses.
    if (body.parts.empty() && body.final_part.clauses.size() == 1 &&
        body.final_part.clauses[0].kind() == ClauseKind::Match) {
        // Alternative 0 of the clause node holds a MatchClause, the same index append_body_clause
        // uses for a bare pattern, so "EXISTS { (a)-->(b) }" takes this path too. Reordering the
        // variant affects both places. Only the match is moved out; a RETURN is dropped with the
        // rest of the body.
        MatchClause m = std::move(std::get<0>(body.final_part.clauses[0].node));
        return Expr(Expr::ExistentialSubquery{std::move(m)});
    }
    return Expr(Expr::FullExistentialSubquery{std::move(body)});
}

// Does not go through parse_subquery_body: it takes one pattern list with an optional MATCH word,
// WHERE and RETURN. Any further clause, such as WITH or a second MATCH, fails at the check for
// "}".
[[gnu::noinline]] CypherResult<Expr> parse_count_subquery(Parser& p) {
    p.advance();
    p.advance();
    if (p.check(TokenKind::Match)) p.advance();
    PELMANOR_TRY(pattern, parse_pattern_list(p));
    std::optional<Expr> where;
    PELMANOR_TRY(w, parse_expr_after(p, TokenKind::Where));
    where = std::move(w);
    if (p.check(TokenKind::Return)) {
        p.advance();
        PELMANOR_CHECK(parse_expr(p));  // what is returned does not change what is counted
    }
    PELMANOR_CHECK(p.expect(TokenKind::RBrace));
    return Expr(Expr::CountSubquery{match_of(std::move(pattern), std::move(where))});
}

// These words are ordinary identifiers to the tokenizer and get a special meaning only from the
// tokens after them. "any(x IN xs WHERE x > 1)" is a quantifier, "any(x)" a function call and a
// lone "any" a variable.
[[gnu::noinline]] CypherResult<Expr> parse_ident(Parser& p) {
    std::string lower = ascii_lower(p.token().text);
    // All the lookahead happens before the first advance, so a mismatch falls through to the later
    // tests with the cursor still on the word.
    if ((lower == "any" || lower == "none" || lower == "single") && p.peek(1) == TokenKind::LParen &&
        p.is_name_at(2) && p.peek(3) == TokenKind::In) {
        p.advance();
        QuantifierKind kind = lower == "any"    ? QuantifierKind::Any
                              : lower == "none" ? QuantifierKind::None
                                                : QuantifierKind::Single;
        return parse_quantifier_expr(p, kind);
    }
    if (lower == "reduce" && p.peek(1) == TokenKind::LParen) {
        p.advance();
        return parse_reduce(p);
    }
    // Only the brace makes this a subquery; "collect(" goes on to the function call below.
    if (lower == "collect" && p.peek(1) == TokenKind::LBrace) {
        p.advance();
        p.advance();
        PELMANOR_TRY(body, parse_subquery_body(p));
        PELMANOR_CHECK(p.expect(TokenKind::RBrace));
        return Expr(Expr::CollectSubquery{std::move(body)});
    }
    // Has to come after the special forms, which also have "(" as their next token. The cursor
    // stays on the name because parse_function_call reads it from there.
    if (p.peek(1) == TokenKind::LParen) return parse_function_call(p);
    // A variable keeps its spelling as written; the lower-cased copy serves only for the
    // comparisons above.
    std::string name = p.token().text;
    p.advance();
    return Expr::variable(std::move(name));
}

CypherResult<Expr> parse_primary(Parser& p) {
    // The cases that carry a value copy it out of the token before moving the cursor.
    const SpannedToken& t = p.current();
    switch (t.token.kind) {
        case TokenKind::Integer: {
            std::int64_t v = t.token.int_value;
            p.advance();
            return Expr::integer(v);
        }
        case TokenKind::Float: {
            double v = t.token.float_value;
            p.advance();
            return Expr(Literal::floating(v));
        }
        case TokenKind::StringLit: {
            std::string s = t.token.text;
            p.advance();
            return Expr::string(std::move(s));
        }
        case TokenKind::Null:
            p.advance();
            return Expr(Literal::null());
        case TokenKind::True:
            p.advance();
            return Expr(Literal::boolean(true));
        case TokenKind::False:
            p.advance();
            return Expr(Literal::boolean(false));
        // An integer that does not fit has its own token kind with the digits in text, so it is
        // rejected here and int_value is never used.
        case TokenKind::OverflowInt:
            return p.fail(fmt::format("integer literal out of range: {}", t.token.text));
        case TokenKind::Parameter: {
            std::string name = t.token.text;
            p.advance();
            return Expr(Expr::Parameter{std::move(name)});
        }
        case TokenKind::Ident:
            return parse_ident(p);
        case TokenKind::All:
            // Without the full "ALL(name IN" sequence, the break leads to expect_name below, which
            // decides whether the word may stand as a variable name.
            if (p.peek(1) == TokenKind::LParen && p.is_name_at(2) && p.peek(3) == TokenKind::In) {
                p.advance();
                return parse_quantifier_expr(p, QuantifierKind::All);
            }
            break;
        case TokenKind::Exists:
        case TokenKind::Count:
            // The next token picks the form: "count(" is a call, "count {" a subquery, and
            // anything else is tried as a variable name below.
            if (p.peek(1) == TokenKind::LParen) return parse_function_call(p);
            if (p.peek(1) == TokenKind::LBrace) {
                return t.token.kind == TokenKind::Exists ? parse_exists_subquery(p) : parse_count_subquery(p);
            }
            break;
        case TokenKind::Case:
            return parse_case(p);
        case TokenKind::LParen:
            return parse_paren(p);
        case TokenKind::LBracket:
            return parse_bracket(p);
        case TokenKind::LBrace:
            return parse_map_literal(p);
        default:
            // Keywords that are not reserved may serve as variable names and go on to expect_name.
            // Any other token fails here with a message that shows it.
            if (!is_non_reserved_keyword(t.token.kind)) {
                return p.fail(fmt::format("unexpected token in expression: {}", token_display(t.token)));
            }
    }
    PELMANOR_TRY(name, p.expect_name());
    return Expr::variable(std::move(name));
}

// Expects lower case. It is consulted only when "(" follows the key, so "date.year" remains a
// property access on a variable named date.
bool is_temporal_namespace(const std::string& lower) {
    static constexpr std::string_view kNames[] = {
        "date", "time", "coll", "point", "string", "datetime", "duration", "localtime", "localdatetime"};
    for (std::string_view n : kNames)
        if (lower == n) return true;
    return false;
}

// After "." and the key: a namespaced call, an extended-library call, a vector similarity call or a
// property access.
[[gnu::noinline]] CypherResult<Expr> parse_dot_suffix(Parser& p, Expr base, std::string key) {
    // Only a bare variable can be a namespace, so in "a.date.x(1)" the base "a.date" is already a
    // property and does not count. The pointer looks into base, which therefore must not be moved
    // before the final return.
    const auto* var = base.as<Expr::Variable>();
    if (var) {
        std::string base_lower = ascii_lower(var->name);
        std::string key_lower = ascii_lower(key);
        if (p.check(TokenKind::LParen) && is_temporal_namespace(base_lower)) {
            PELMANOR_TRY(args, parse_plain_args(p));
            // The name is rebuilt in lower case, so "Date.Truncate('month', d)" becomes a call of
            // "date.truncate".
            return Expr::call(fmt::format("{}.{}", base_lower, unicode_lower(key)), std::move(args));
        }
        if (base_lower == "apoc" || base_lower == "gds") {
            // apoc.a.b(...): further ". name" pairs, then "(".
            std::size_t ahead = 0;
            // Only peeks, two tokens for each further segment. In "apoc.coll.sum(x)" the cursor is
            // on the second dot: offsets 0 and 1 are ".sum" and offset 2 is "(", so it is a call.
            // Without that "(" nothing has been consumed, and the text falls through to a property
            // access on a variable.
            while (p.peek(ahead) == TokenKind::Dot &&
                   (p.peek(ahead + 1) == TokenKind::Ident || is_key_keyword(p.peek(ahead + 1)))) {
                ahead += 2;
            }
            if (p.peek(ahead) == TokenKind::LParen) {
                std::string name = base_lower + "." + unicode_lower(key);
                // Walks the same pairs the scan has accepted, this time consuming them, and stops
                // at "(".
                while (p.check(TokenKind::Dot)) {
                    p.advance();
                    PELMANOR_TRY(part, p.expect_key());
                    name += "." + unicode_lower(part);
                }
                PELMANOR_TRY(args, parse_plain_args(p));
                if (is_first_column_call(name)) return inline_first_column_call(p, name, std::move(args));
                return Expr::call(std::move(name), std::move(args));
            }
        }
        // "vector.similarity.cosine(a, b)" becomes one call under the full dotted name. The metric
        // is not compared with a list here. Once the second dot is consumed there is no return to
        // property access, so a "(" must follow the metric.
        if (base_lower == "vector" && key_lower == "similarity" && p.check(TokenKind::Dot)) {
            p.advance();
            PELMANOR_TRY(metric, p.expect_name());
            PELMANOR_TRY(args, parse_plain_args(p));
            return Expr::call("vector.similarity." + unicode_lower(metric), std::move(args));
        }
    }
    return Expr(Expr::Property{std::move(base), std::move(key)});
}

// Called with the cursor on "{". "n {.name}" passes the first test, and "n {a}", "n {a, b}" and "n
// {a: 1}" pass the second. For anything else, "n {}" included, the brace is left to the caller.
bool map_projection_follows(const Parser& p) {
    TokenKind k = p.peek(1);
    if (k == TokenKind::Dot) return true;
    TokenKind after = p.peek(2);
    return k == TokenKind::Ident &&
           (after == TokenKind::RBrace || after == TokenKind::Comma || after == TokenKind::Colon);
}

[[gnu::noinline]] CypherResult<Expr> parse_map_projection(Parser& p, Expr base) {
    p.advance();
    // The kinds of item go to separate places, so their order relative to each other is lost. "n
    // {.*, .name, age: 3, x}" sets all_properties, puts "name" in properties, and gives
    // literal_entries age with 3 and x with the variable x.
    Expr::MapProjection mp{std::move(base), {}, false, {}};
    while (true) {
        if (p.check(TokenKind::Dot)) {
            p.advance();
            if (p.check(TokenKind::Star)) {
                p.advance();
                mp.all_properties = true;
            } else {
                PELMANOR_TRY(name, p.expect_name());
                mp.properties.push_back(std::move(name));
            }
        } else {
            PELMANOR_TRY(name, p.expect_name());
            if (p.check(TokenKind::Colon)) {
                p.advance();
                PELMANOR_TRY(value, parse_expr(p));
                mp.literal_entries.emplace_back(std::move(name), std::move(value));
            } else {
                // Must be built before the next line moves name away, since the entry needs the
                // name both as key and as variable.
                Expr value = Expr::variable(name);
                mp.literal_entries.emplace_back(std::move(name), std::move(value));
            }
        }
        if (!p.check(TokenKind::Comma)) break;
        p.advance();
    }
    PELMANOR_CHECK(p.expect(TokenKind::RBrace));
    return Expr(std::move(mp));
}

// "xs[..3]" has no start, "xs[1..]" no end, "xs[1..3]" has both, and "xs[2]" is an index. At least
// one bound is needed, as the first branch goes straight on to read an end expression.
[[gnu::noinline]] CypherResult<Expr> parse_index_or_slice(Parser& p, Expr base) {
    p.advance();
    if (p.check(TokenKind::DotDot)) {
        p.advance();
        PELMANOR_TRY(end, parse_expr(p));
        PELMANOR_CHECK(p.expect(TokenKind::RBracket));
        return Expr(Expr::ListSlice{std::move(base), std::nullopt, Box<Expr>(std::move(end))});
    }
    PELMANOR_TRY(first, parse_expr(p));
    if (p.check(TokenKind::DotDot)) {
        p.advance();
        std::optional<Box<Expr>> end;
        if (!p.check(TokenKind::RBracket)) {
            PELMANOR_TRY(e, parse_expr(p));
            end = Box<Expr>(std::move(e));
        }
        PELMANOR_CHECK(p.expect(TokenKind::RBracket));
        return Expr(Expr::ListSlice{std::move(base), Box<Expr>(std::move(first)), std::move(end)});
    }
    PELMANOR_CHECK(p.expect(TokenKind::RBracket));
    return Expr(Expr::ListIndex{std::move(base), std::move(first)});
}

// Applies suffixes from left to right, each wrapping what came before: "a.b[0].c" becomes a
// property of an index of a property. Returning with an unread token is the normal end, and the
// caller goes on from there.
[[gnu::noinline]] CypherResult<Expr> postfix_rest(Parser& p, Expr expr) {
    ChainGuard chain(p);
    while (true) {
        // Every suffix makes the tree one level deeper without a nested parse_expr call, so the
        // chain's length is checked on each round.
        if (!chain.step()) return chain.error();
        switch (p.token().kind) {
            case TokenKind::Dot: {
                p.advance();
                PELMANOR_TRY(key, p.expect_key());
                // From the move until expr is assigned again it holds no usable value, so no exit
                // between the two may return it.
                PELMANOR_TRY(next, parse_dot_suffix(p, std::move(expr), std::move(key)));
                expr = std::move(next);
                continue;
            }
            case TokenKind::LBracket: {
                PELMANOR_TRY(next, parse_index_or_slice(p, std::move(expr)));
                expr = std::move(next);
                continue;
            }
            case TokenKind::LBrace: {
                // The brace is consumed only when both tests pass; otherwise it belongs to
                // whatever encloses this expression.
                if (!expr.as<Expr::Variable>() || !map_projection_follows(p)) return expr;
                PELMANOR_TRY(next, parse_map_projection(p, std::move(expr)));
                expr = std::move(next);
                continue;
            }
            case TokenKind::Colon: {
                const auto* var = expr.as<Expr::Variable>();
                if (!var) return expr;
                // A copy is needed because var points into expr, which is overwritten below.
                std::string name = var->name;
                p.advance();
                PELMANOR_TRY(labels, parse_label_expression(p));
                expr = label_predicate(name, labels);
                continue;
            }
            default:
                return expr;
        }
    }
}

}  // namespace

CypherResult<Expr> parse_atom(Parser& p) {
    CypherResult<Expr> primary = parse_primary(p);
    if (!primary) return primary;
    // This list has to match the cases in postfix_rest. A suffix added only there would not be
    // noticed directly after a primary.
    switch (p.token().kind) {
        case TokenKind::Dot:
        case TokenKind::LBracket:
        case TokenKind::LBrace:
        case TokenKind::Colon:
            return postfix_rest(p, std::move(*primary));
        default:
            return primary;
    }
}

// Entries stay in source order and repeated keys are all kept, as this is a plain vector. "{}"
// gives an empty map; after a comma another key must follow.
CypherResult<Expr> parse_map_literal(Parser& p) {
    PELMANOR_CHECK(p.expect(TokenKind::LBrace));
    std::vector<std::pair<std::string, Expr>> entries;
    if (!p.check(TokenKind::RBrace)) {
        while (true) {
            PELMANOR_TRY(key, p.expect_name());
            PELMANOR_CHECK(p.expect(TokenKind::Colon));
            PELMANOR_TRY(value, parse_expr(p));
            entries.emplace_back(std::move(key), std::move(value));
            if (!p.check(TokenKind::Comma)) break;
            p.advance();
        }
    }
    PELMANOR_CHECK(p.expect(TokenKind::RBrace));
    return Expr(Expr::MapLiteral{std::move(entries)});
}

namespace {

// One reading clause of a subquery body: MATCH, OPTIONAL MATCH, UNWIND, or (as the first thing in the
// body) a bare pattern with an optional WHERE.
[[gnu::noinline]] CypherResult<void> append_body_clause(Parser& p, std::vector<Clause>& clauses,
                                                        bool read_any) {
    switch (p.token().kind) {
        case TokenKind::Match:
        case TokenKind::Optional: {
            PELMANOR_TRY(c, parse_match(p));
            clauses.push_back(std::move(c));
            return {};
        }
        case TokenKind::Unwind: {
            PELMANOR_TRY(u, parse_unwind(p));
            // The index selects the variant alternative for the UNWIND clause and has to follow
            // any change in the order of Clause::Node.
            clauses.push_back(Clause{Clause::Node(std::in_place_index<7>, std::move(u))});
            return {};
        }
        default:
            break;
    }
    // A bare pattern is accepted only at the very start of the body. Later on, an unknown token is
    // reported by name and not as a malformed pattern.
    if (read_any) return p.fail(fmt::format("unexpected token in subquery: {}", token_display(p.token())));
    PELMANOR_TRY(pattern, parse_pattern_list(p));
    PELMANOR_TRY(where, parse_expr_after(p, TokenKind::Where));
    clauses.push_back(
        Clause{Clause::Node(std::in_place_index<0>, match_of(std::move(pattern), std::move(where)))});
    return {};
}

// A WITH ends the current part: the clauses gathered so far move into it, and the next part starts
// with none.
[[gnu::noinline]] CypherResult<void> close_body_part(Parser& p, SingleQuery& q,
                                                     std::vector<Clause>& clauses) {
    PELMANOR_TRY(w, parse_with(p));
    q.parts.push_back(QueryPart{std::move(clauses), std::move(w)});
    // After a move the vector's content is unspecified, so it is cleared before the next part adds
    // to it.
    clauses.clear();
    return {};
}

// The caller returns right after this, so the moved-from clauses need no clearing.
[[gnu::noinline]] CypherResult<void> finish_body(Parser& p, SingleQuery& q, std::vector<Clause>& clauses) {
    PELMANOR_TRY(r, parse_return(p));
    q.final_part = FinalPart{std::move(clauses), std::move(r)};
    return {};
}

}  // namespace

// "MATCH (a) WITH a MATCH (a)-->(b) RETURN b" gives one entry in parts, the first MATCH with its
// WITH, and a final_part with the second MATCH and the RETURN. The closing brace is left to the
// caller, whose expect also reports a body cut off by the end of the text.
CypherResult<SingleQuery> parse_subquery_body(Parser& p) {
    NestingGuard guard(p, 4);  // a body nests clauses, patterns and expressions
    if (!guard.ok()) return guard.error();
    SingleQuery q;
    std::vector<Clause> clauses;
    bool read_any = false;
    while (true) {
        switch (p.token().kind) {
            case TokenKind::With:
                PELMANOR_CHECK(close_body_part(p, q, clauses));
                break;
            case TokenKind::Return:
                PELMANOR_CHECK(finish_body(p, q, clauses));
                return q;
            case TokenKind::RBrace:
            case TokenKind::Eof:
                q.final_part = FinalPart{std::move(clauses), std::nullopt};
                return q;
            default:
                PELMANOR_CHECK(append_body_clause(p, clauses, read_any));
                break;
        }
        // Set after a WITH too, so a bare pattern cannot follow one.
        read_any = true;
    }
}

}  // namespace pelmanor
