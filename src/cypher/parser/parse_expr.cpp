// Operator levels of the expression parser, from OR down to unary minus.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Parses operator expressions by precedence, with one function per level, each asking the next
// tighter level for its operands. From loosest to tightest the path runs through OR, XOR, AND, NOT
// with comparisons, predicates such as IN and IS NULL, additive, multiplicative, power and unary
// signs, and it ends in parse_atom. An infix level parses one operand and hands it back as it is
// when none of its operators follows; otherwise a separate function loops over the operators. The
// levels share only the parser's current token, and an error from a lower level travels up
// unchanged.
CypherResult<Expr> parse_xor(Parser& p);
CypherResult<Expr> parse_and(Parser& p);
CypherResult<Expr> parse_not(Parser& p);
CypherResult<Expr> parse_predicates(Parser& p);
CypherResult<Expr> parse_additive(Parser& p);
CypherResult<Expr> parse_multiplicative(Parser& p);
CypherResult<Expr> parse_power(Parser& p);
CypherResult<Expr> parse_unary(Parser& p);

// One left-associative infix level: `op_of` maps the current token to an operator or nothing. The loop
// lives in its own frame: nested expressions recurse through every level, and an operand without operator
// should cost the stack no more than its result.
template <typename Next, typename OpOf>
[[gnu::noinline]] CypherResult<Expr> infix_rest(Parser& p, Expr left, Next next, OpOf op_of) {
    // Each operator puts the tree built so far under a new node, so a long chain deepens the tree
    // although this loop does not recurse. That is why step() is asked before each operator is
    // consumed and can end the chain with an error.
    ChainGuard chain(p);
    while (auto op = op_of(p)) {
        if (!chain.step()) return chain.error();
        p.advance();
        PELMANOR_TRY(right, next(p));
        // Folding into `left` makes the level left-associative: 1 - 2 - 3 becomes (1 - 2) - 3, and
        // 2 ^ 3 ^ 2 becomes (2 ^ 3) ^ 2.
        left = Expr::binary(std::move(left), *op, std::move(right));
    }
    return left;
}

template <typename Next, typename OpOf>
CypherResult<Expr> infix_level(Parser& p, Next next, OpOf op_of) {
    CypherResult<Expr> left = next(p);
    // The operator is only looked at here, not consumed, because infix_rest asks op_of for it
    // again. A failed operand returns before op_of runs.
    if (!left || !op_of(p)) return left;
    return infix_rest(p, std::move(*left), next, op_of);
}

std::optional<BinaryOpKind> only(const Parser& p, TokenKind kind, BinaryOpKind op) {
    return p.check(kind) ? std::optional(op) : std::nullopt;
}

CypherResult<Expr> parse_xor(Parser& p) {
    return infix_level(p, parse_and,
                       [](const Parser& q) { return only(q, TokenKind::Xor, BinaryOpKind::Xor); });
}

CypherResult<Expr> parse_and(Parser& p) {
    return infix_level(p, parse_not,
                       [](const Parser& q) { return only(q, TokenKind::And, BinaryOpKind::And); });
}

// Maps the current token to a comparison without consuming it, so that parse_not can use it as a
// test and comparison_rest as its loop condition.
std::optional<ComparisonKind> comparison_at(const Parser& p) {
    switch (p.token().kind) {
        case TokenKind::Eq:
            return ComparisonKind::Eq;
        case TokenKind::Neq:
            return ComparisonKind::Neq;
        case TokenKind::Lt:
            // "<-[" and "<--" start a relationship, not a comparison.
            if (p.peek(1) == TokenKind::Minus &&
                (p.peek(2) == TokenKind::LBracket || p.peek(2) == TokenKind::Minus)) {
                return std::nullopt;
            }
            // A single minus after "<" is a sign: in a < -1 the token after the minus is an
            // integer, so this stays a comparison.
            return ComparisonKind::Lt;
        case TokenKind::Lte:
            return ComparisonKind::Lte;
        case TokenKind::Gt:
            return ComparisonKind::Gt;
        case TokenKind::Gte:
            return ComparisonKind::Gte;
        default:
            return std::nullopt;
    }
}

[[gnu::noinline]] CypherResult<Expr> parse_not_prefix(Parser& p) {
    // NOT NOT x comes back here through parse_not once per NOT, outside the infix loops, so the
    // recursion needs a guard of its own.
    NestingGuard guard(p);
    if (!guard.ok()) return guard.error();
    p.advance();
    // The operand is read by parse_not, which includes comparisons, so NOT a = b means NOT (a =
    // b).
    PELMANOR_TRY(operand, parse_not(p));
    return Expr(Expr::UnaryOp{UnaryOpKind::Not, std::move(operand)});
}

[[gnu::noinline]] CypherResult<Expr> comparison_rest(Parser& p, Expr first) {
    // A chained comparison stays one flat node instead of nested ones: a < b <= c gives first = a
    // and the chain (Lt, b), (Lte, c). Nesting it would compare the truth value of a < b with c.
    std::vector<std::pair<ComparisonKind, Expr>> chain;
    while (auto op = comparison_at(p)) {
        p.advance();
        PELMANOR_TRY(operand, parse_predicates(p));
        chain.emplace_back(*op, std::move(operand));
    }
    return Expr(Expr::Comparison{std::move(first), std::move(chain)});
}

CypherResult<Expr> parse_not(Parser& p) {
    if (p.check(TokenKind::Not)) return parse_not_prefix(p);
    CypherResult<Expr> first = parse_predicates(p);
    if (!first || !comparison_at(p)) return first;
    return comparison_rest(p, std::move(*first));
}

// Appends the identifier upper-cased.
void append_upper(std::string& out, std::string_view word) {
    out += unicode_upper(word);
}

bool ends_with_alnum(const std::string& s) {
    if (s.empty()) return false;
    auto c = static_cast<unsigned char>(s.back());
    // Non-ASCII bytes end a letter or digit of another script.
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The type after IS :: or IS TYPED, upper-cased: up to three words, then an optional <...> argument list.
CypherResult<std::string> parse_type_name(Parser& p) {
    std::string name;
    while (p.check(TokenKind::Ident)) {
        if (!name.empty()) name.push_back(' ');
        append_upper(name, p.token().text);
        p.advance();
        // The name holds one space fewer than words, so two spaces mean that the third word has
        // just been added.
        if (std::count(name.begin(), name.end(), ' ') >= 2) break;
    }
    if (p.check(TokenKind::Lt)) {
        name.push_back('<');
        p.advance();
        // Counts the open angle brackets. LIST<LIST<INT>> enters with depth 1, goes to 2 at the
        // inner "<", and leaves the loop when the second ">" brings it to 0.
        std::size_t depth = 1;
        while (depth > 0 && !p.check(TokenKind::Eof)) {
            switch (p.token().kind) {
                case TokenKind::Gt:
                    // Only inner brackets are closed here. The outermost ">" is appended after the
                    // loop, so adding it here too would double it.
                    if (--depth > 0) name.push_back('>');
                    break;
                case TokenKind::Lt:
                    ++depth;
                    name.push_back('<');
                    break;
                case TokenKind::Ident:
                    // Keeps neighbouring words apart, as in LIST<LOCAL DATETIME>, without putting
                    // a space after "<".
                    if (ends_with_alnum(name)) name.push_back(' ');
                    append_upper(name, p.token().text);
                    break;
                default:
                    break;
            }
            p.advance();
        }
        name.push_back('>');
    }
    if (name.empty()) return p.fail("expected a type name after IS :: / IS TYPED");
    return name;
}

// Must name the same tokens as the cases of predicates_rest; a predicate left out here would never
// reach that function as the first one after an operand.
bool predicate_follows(const Parser& p) {
    switch (p.token().kind) {
        case TokenKind::In:
        case TokenKind::StartsWith:
        case TokenKind::EndsWith:
        case TokenKind::Contains:
        case TokenKind::RegexMatch:
        case TokenKind::Is:
            return true;
        default:
            return false;
    }
}

[[gnu::noinline]] CypherResult<Expr> predicates_rest(Parser& p, Expr left);

CypherResult<Expr> parse_predicates(Parser& p) {
    CypherResult<Expr> left = parse_additive(p);
    if (!left || !predicate_follows(p)) return left;
    return predicates_rest(p, std::move(*left));
}

CypherResult<Expr> predicates_rest(Parser& p, Expr left) {
    ChainGuard guard(p);
    while (true) {
        // Every pass takes a step, including the last one, which finds no further predicate and
        // returns. Each predicate wraps `left`, so x IN a IS NULL becomes IsNull(In(x, a)).
        if (!guard.step()) return guard.error();
        switch (p.token().kind) {
            case TokenKind::In: {
                p.advance();
                PELMANOR_TRY(list, parse_additive(p));
                left = Expr::In{std::move(left), std::move(list)};
                continue;
            }
            case TokenKind::StartsWith:
            case TokenKind::EndsWith:
            case TokenKind::Contains:
            case TokenKind::RegexMatch: {
                // The kind is saved because advance() replaces the current token, and it is needed
                // twice afterwards.
                TokenKind k = p.token().kind;
                p.advance();
                // These two tokens cover only the words STARTS and ENDS, so WITH has to be
                // consumed before the right operand.
                if (k == TokenKind::StartsWith || k == TokenKind::EndsWith)
                    PELMANOR_CHECK(p.expect(TokenKind::With));
                PELMANOR_TRY(right, parse_additive(p));
                StringOpKind op = k == TokenKind::StartsWith ? StringOpKind::StartsWith
                                  : k == TokenKind::EndsWith ? StringOpKind::EndsWith
                                  : k == TokenKind::Contains ? StringOpKind::Contains
                                                             : StringOpKind::Regex;
                left = Expr::StringOp{std::move(left), op, std::move(right)};
                continue;
            }
            case TokenKind::Is: {
                p.advance();
                // Holds the NOT directly after IS, which applies to the NULL test and to the type
                // test alike. It is separate from a NOT NULL behind the type name.
                bool negated = false;
                if (p.check(TokenKind::Not)) {
                    negated = true;
                    p.advance();
                }
                if (p.check(TokenKind::Null)) {
                    p.advance();
                    if (negated) {
                        left = Expr::IsNotNull{std::move(left)};
                    } else {
                        left = Expr::IsNull{std::move(left)};
                    }
                    continue;
                }
                if (!p.check(TokenKind::DoubleColon) && !p.is_word("TYPED")) {
                    return p.fail("expected NULL, ::, or TYPED after IS");
                }
                p.advance();
                PELMANOR_TRY(type_name, parse_type_name(p));
                bool not_null = false;
                // After a complete type name, NOT can only begin NOT NULL. In x IS NOT :: INTEGER
                // NOT NULL both `negated` and `not_null` end up true.
                if (p.check(TokenKind::Not)) {
                    p.advance();
                    PELMANOR_CHECK(p.expect(TokenKind::Null));
                    not_null = true;
                }
                left = Expr::IsTyped{std::move(left), std::move(type_name), negated, not_null};
                continue;
            }
            // Any other token ends the run of predicates and stays unconsumed for the caller.
            default:
                return left;
        }
    }
}

CypherResult<Expr> parse_additive(Parser& p) {
    return infix_level(p, parse_multiplicative, [](const Parser& q) -> std::optional<BinaryOpKind> {
        switch (q.token().kind) {
            case TokenKind::Plus:
                return BinaryOpKind::Add;
            case TokenKind::Minus:
                // "-[" and "->" start a relationship.
                if (q.peek(1) == TokenKind::LBracket || q.peek(1) == TokenKind::Gt) return std::nullopt;
                // A second minus does not start a relationship here: 5 - -3 is a subtraction whose
                // right operand is the negation of 3.
                return BinaryOpKind::Sub;
            case TokenKind::ConcatOp:
                return BinaryOpKind::Concat;
            default:
                return std::nullopt;
        }
    });
}

CypherResult<Expr> parse_multiplicative(Parser& p) {
    return infix_level(p, parse_power, [](const Parser& q) -> std::optional<BinaryOpKind> {
        switch (q.token().kind) {
            case TokenKind::Star:
                return BinaryOpKind::Mul;
            case TokenKind::Slash:
                return BinaryOpKind::Div;
            case TokenKind::Percent:
                return BinaryOpKind::Mod;
            default:
                return std::nullopt;
        }
    });
}

CypherResult<Expr> parse_power(Parser& p) {
    // The operands come from parse_unary, so a sign binds tighter than the power: -2 ^ 2 is (-2) ^
    // 2.
    return infix_level(p, parse_unary,
                       [](const Parser& q) { return only(q, TokenKind::Caret, BinaryOpKind::Pow); });
}

// The text of an over-long integer literal is exactly 2^63 (decimal, 0x or 0o).
bool is_min_int_magnitude(std::string_view text) {
    int base = 10;
    // std::from_chars does not accept a 0x or 0o prefix, so the prefix is cut off first. The size
    // test makes sure that at least one character remains after it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16, text.remove_prefix(2);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
        base = 8, text.remove_prefix(2);
    }
    std::uint64_t v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // All three conditions are needed: the value fits 64 unsigned bits, no characters are left
    // over, and it equals 9223372036854775808. Even 9223372036854775809 is refused.
    return res.ec == std::errc() && res.ptr == text.data() + text.size() && v == (std::uint64_t{1} << 63);
}

[[gnu::noinline]] CypherResult<Expr> parse_negation(Parser& p);

// A leading plus leaves no node in the tree, and a run of them is skipped in a loop. Each minus
// goes through parse_negation, which calls back here for its operand.
CypherResult<Expr> parse_unary(Parser& p) {
    while (p.check(TokenKind::Plus)) p.advance();
    if (!p.check(TokenKind::Minus)) return parse_atom(p);
    return parse_negation(p);
}

CypherResult<Expr> parse_negation(Parser& p) {
    NestingGuard guard(p);
    if (!guard.ok()) return guard.error();
    p.advance();
    // The smallest 64-bit integer has a magnitude one above the largest positive value, so it
    // cannot be built as a positive literal and then negated. Sign and digits are therefore joined
    // here, and -9223372036854775808 becomes a plain integer without a Neg node.
    if (p.check(TokenKind::OverflowInt) && is_min_int_magnitude(p.token().text)) {
        p.advance();
        return Expr::integer(std::numeric_limits<std::int64_t>::min());
    }
    PELMANOR_TRY(operand, parse_unary(p));
    return Expr(Expr::UnaryOp{UnaryOpKind::Neg, std::move(operand)});
}

}  // namespace

// Three outcomes are kept apart: an empty optional with nothing consumed when `kind` is absent,
// the expression when it is present, and an error when the expression after it fails.
CypherResult<std::optional<Expr>> parse_expr_after(Parser& p, TokenKind kind) {
    if (!p.check(kind)) return std::optional<Expr>();
    p.advance();
    PELMANOR_TRY(e, parse_expr(p));
    return std::optional<Expr>(std::move(e));
}

CypherResult<Expr> parse_expr(Parser& p) {
    // The guard lives as long as the expression is being parsed, so each re-entry through
    // parse_expr counts as deeper nesting and fails with an error before the stack is at risk.
    NestingGuard guard(p);
    if (!guard.ok()) return guard.error();
    return infix_level(p, parse_xor,
                       [](const Parser& q) { return only(q, TokenKind::Or, BinaryOpKind::Or); });
}

}  // namespace pelmanor
