// Expressions, from OR down to primaries, and the type names of IS predicates.

#include "cypher/text_case.h"
#include "gql/parser.h"

namespace pelmanor::gql {

namespace {

// Both operands are moved into the new node, so callers must not use them afterwards except to
// assign a fresh value, as the operator loops do with `out`.
Expr make_binary(BinaryOp op, Expr lhs, Expr rhs) {
    // The span has to be read before the moves below, which empty both operands. A left side at 0
    // to 5 and a right side at 8 to 9 give 0 to 9.
    const Span span{lhs.span().start, rhs.span().end};
    return Expr{Binary{op, Box<Expr>(std::move(lhs)), Box<Expr>(std::move(rhs)), span}};
}

// The match is exact and in lower case. A hit alone decides nothing: parse_keyword_atom also wants
// a string token right after the word.
bool is_typed_literal_keyword(std::string_view w) {
    return w == "date" || w == "time" || w == "datetime" || w == "duration" || w == "local_time" ||
           w == "zoned_time" || w == "local_datetime" || w == "zoned_datetime";
}

// These words form a call without parentheses. When `(` does follow, parse_keyword_atom skips this
// test and reads an ordinary call.
bool is_bare_call_keyword(std::string_view w) {
    return w == "current_date" || w == "current_time" || w == "current_timestamp" || w == "local_timestamp" ||
           w == "session_user";
}

}  // namespace

// Top of the precedence ladder: each level parses its operands with the next tighter one, so `a or
// b and c` becomes Or(a, And(b, c)). Brackets, index expressions, call arguments and CASE parts
// come back in here, which is why the nesting depth is counted at this point.
ParseResult<Expr> Parser::parse_expr() {
    DepthGuard guard(*this);
    if (guard.too_deep()) return too_deep();
    GQL_TRY(lhs, parse_xor());
    Expr out = std::move(*lhs);
    // Folding into `out` makes the operator left-associative: `a or b or c` becomes Or(Or(a, b),
    // c). A long chain runs in this loop and so does not use up nesting depth.
    while (eat_keyword("or")) {
        GQL_TRY(rhs, parse_xor());
        out = make_binary(BinaryOp::Or, std::move(out), std::move(*rhs));
    }
    return out;
}

// XOR binds tighter than OR and looser than AND: `a or b xor c and d` becomes Or(a, Xor(b, And(c,
// d))).
ParseResult<Expr> Parser::parse_xor() {
    GQL_TRY(lhs, parse_and());
    Expr out = std::move(*lhs);
    while (eat_keyword("xor")) {
        GQL_TRY(rhs, parse_and());
        out = make_binary(BinaryOp::Xor, std::move(out), std::move(*rhs));
    }
    return out;
}

// Operands come from parse_not, so a NOT ends at the next AND: `not a and b` is And(Not(a), b).
ParseResult<Expr> Parser::parse_and() {
    GQL_TRY(lhs, parse_not());
    Expr out = std::move(*lhs);
    while (eat_keyword("and")) {
        GQL_TRY(rhs, parse_not());
        out = make_binary(BinaryOp::And, std::move(out), std::move(*rhs));
    }
    return out;
}

// Handles both NOT and the comparisons. NOT is tried first and takes a whole comparison as its
// operand, so `not a = b` becomes Not(Eq(a, b)).
ParseResult<Expr> Parser::parse_not() {
    const std::uint64_t s = start();
    if (peek_keyword("not")) {
        // A run of NOTs recurses straight into this method without passing through parse_expr, so
        // each one must be counted here or the recursion would have no limit.
        DepthGuard guard(*this);
        if (guard.too_deep()) return too_deep();
        advance();
        GQL_TRY(operand, parse_not());
        const Span span{s, operand->span().end};
        return Expr{Unary{UnaryOp::Not, Box<Expr>(std::move(*operand)), span}};
    }
    GQL_TRY(lhs, parse_additive());
    Expr out = std::move(*lhs);
    // Comparisons fold to the left like the other binary operators: `a < b < c` becomes Lt(Lt(a,
    // b), c), which compares the first result with c.
    while (true) {
        BinaryOp op;
        switch (current().kind) {
            case TokenKind::Eq: op = BinaryOp::Eq; break;
            // Two spellings of "not equal" arrive as different tokens and leave as the same
            // operator, so later stages see one form.
            case TokenKind::Neq:
            case TokenKind::BangEq: op = BinaryOp::Neq; break;
            case TokenKind::Lt: op = BinaryOp::Lt; break;
            case TokenKind::Lte: op = BinaryOp::Lte; break;
            case TokenKind::Gt: op = BinaryOp::Gt; break;
            case TokenKind::Gte: op = BinaryOp::Gte; break;
            default: return out;
        }
        advance();
        GQL_TRY(rhs, parse_additive());
        out = make_binary(op, std::move(out), std::move(*rhs));
    }
}

// Plus, minus and concatenation share one level and fold left: `a - b + c` is Add(Sub(a, b), c).
// IS predicates are attached here too, after the last operand.
ParseResult<Expr> Parser::parse_additive() {
    GQL_TRY(lhs, parse_multiplicative());
    Expr out = std::move(*lhs);
    while (true) {
        BinaryOp op;
        if (at(TokenKind::Plus)) op = BinaryOp::Add;
        else if (at(TokenKind::Minus)) op = BinaryOp::Sub;
        else if (at(TokenKind::ConcatOp)) op = BinaryOp::Concat;
        else break;
        advance();
        GQL_TRY(rhs, parse_multiplicative());
        out = make_binary(op, std::move(out), std::move(*rhs));
    }
    // IS applies to the whole sum before it and binds tighter than a comparison: `a + b is null`
    // tests the sum, while `a = b is null` becomes Eq(a, IsNull(b)). Because this is a loop, a
    // second IS tests the result of the first.
    while (peek_keyword("is")) {
        GQL_TRY(pred, parse_is_predicate(std::move(out)));
        out = std::move(*pred);
    }
    return out;
}

// Takes ownership of the operand and returns it wrapped. The caller must have seen IS already,
// since the first token is skipped unchecked.
ParseResult<Expr> Parser::parse_is_predicate(Expr operand) {
    advance();  // IS
    const bool negated = eat_keyword("not");
    // Read before the operand is moved away, so the predicate's span starts where its operand
    // starts.
    const std::uint64_t s = operand.span().start;
    // NULL gets a node of its own and is no type name, so it has to be tried before the type
    // branches.
    if (eat_keyword("null")) return Expr{IsNull{Box<Expr>(std::move(operand)), negated, from(s)}};
    GqlType kind;
    if (eat_keyword("normalized")) {
        NormalizedType n;
        // The form is optional. A word that is not one of the four forms stays unread for the
        // caller, so in `x is normalized and y` the `and` still joins two conditions. The form is
        // stored in upper case: `nfc` becomes NFC.
        if (at(TokenKind::Ident) || at(TokenKind::Keyword)) {
            std::string form = ascii_upper(current().word());
            if (form == "NFC" || form == "NFD" || form == "NFKC" || form == "NFKD") {
                n.form = std::move(form);
                advance();
            }
        }
        kind.kind = std::move(n);
    } else if (eat_keyword("labeled")) {
        // A `|` here belongs to the label expression, so `n is labeled A|B` gives one LabeledType
        // and not a union of types.
        GQL_TRY(labels, parse_label_expr());
        kind.kind = LabeledType{std::move(*labels)};
    } else {
        GQL_TRY(first, parse_type_name());
        // A single name is stored as it is. A UnionType is built only when a `|` follows, so one
        // made here holds at least two alternatives, in the order written.
        if (!at(TokenKind::Pipe)) {
            kind = std::move(*first);
        } else {
            UnionType u;
            u.alternatives.push_back(std::move(*first));
            while (eat(TokenKind::Pipe)) {
                GQL_TRY(next, parse_type_name());
                u.alternatives.push_back(std::move(*next));
            }
            kind.kind = std::move(u);
        }
    }
    return Expr{TypePredicate{Box<Expr>(std::move(operand)), std::move(kind), negated, from(s)}};
}

// Reads one type name, which may take two words, as in `signed integer`, `any edge` or `zoned
// time`. Synonyms collapse to one SimpleType, so the spelling used is not kept.
ParseResult<GqlType> Parser::parse_type_name() {
    auto simple = [&](SimpleType t) -> ParseResult<GqlType> { return GqlType{t}; };
    if (!at(TokenKind::Keyword)) return fail_found("expected a GQL type name after `IS [NOT]`");
    // Taken before advance(), because current() then stands for the following word, which the
    // two-word names still have to check.
    const std::string_view w = current().keyword;
    advance();
    if (w == "bool" || w == "boolean") return simple(SimpleType::Boolean);
    if (w == "string" || w == "varchar") return simple(SimpleType::String);
    if (w == "int" || w == "integer") return simple(SimpleType::Integer);
    if (w == "signed") {
        GQL_CHECK(expect_keyword("integer"));
        return simple(SimpleType::Integer);
    }
    if (w == "float") return simple(SimpleType::Float);
    if (w == "number") return simple(SimpleType::Number);
    if (w == "node" || w == "vertex") return simple(SimpleType::Node);
    if (w == "edge" || w == "relationship") return simple(SimpleType::Edge);
    // `any` alone is a type, but a following node or edge word is taken in and narrows it: `any
    // vertex` gives Node.
    if (w == "any") {
        if (eat_keyword("node") || eat_keyword("vertex")) return simple(SimpleType::Node);
        if (eat_keyword("edge") || eat_keyword("relationship")) return simple(SimpleType::Edge);
        return simple(SimpleType::Any);
    }
    if (w == "nothing") return simple(SimpleType::Nothing);
    if (w == "path") return simple(SimpleType::Path);
    if (w == "list" || w == "array") return simple(SimpleType::List);
    if (w == "map") return simple(SimpleType::Map);
    if (w == "date") return simple(SimpleType::Date);
    // Without a qualifier, `time` and `datetime` mean the zoned types; the local ones must be
    // asked for by name.
    if (w == "time" || w == "zoned_time") return simple(SimpleType::ZonedTime);
    if (w == "local_time") return simple(SimpleType::LocalTime);
    if (w == "datetime" || w == "zoned_datetime") return simple(SimpleType::ZonedDatetime);
    if (w == "local_datetime") return simple(SimpleType::LocalDatetime);
    if (w == "duration") return simple(SimpleType::Duration);
    // The two-word spellings give the same types as the underscore words, so `local time` equals
    // `local_time`. A second word is required, as neither qualifier is a type by itself.
    if (w == "zoned" || w == "local") {
        const bool zoned = w == "zoned";
        if (eat_keyword("time")) return simple(zoned ? SimpleType::ZonedTime : SimpleType::LocalTime);
        if (eat_keyword("datetime")) return simple(zoned ? SimpleType::ZonedDatetime : SimpleType::LocalDatetime);
        return fail_found(zoned ? "expected `TIME` or `DATETIME` after `ZONED`" : "expected `TIME` or `DATETIME` after `LOCAL`");
    }
    --pos_;  // the word is no type name: report it where it stands
    return fail_found("expected a GQL type name after `IS [NOT]`");
}

// Binds tighter than plus and minus and folds left: `a * b / c` is Div(Mul(a, b), c). Operands are
// unary expressions, so `-a * b` is Mul(Neg(a), b).
ParseResult<Expr> Parser::parse_multiplicative() {
    GQL_TRY(lhs, parse_unary());
    Expr out = std::move(*lhs);
    while (true) {
        BinaryOp op;
        if (at(TokenKind::Star)) op = BinaryOp::Mul;
        else if (at(TokenKind::Slash)) op = BinaryOp::Div;
        else if (at(TokenKind::Percent)) op = BinaryOp::Mod;
        else return out;
        advance();
        GQL_TRY(rhs, parse_unary());
        out = make_binary(op, std::move(out), std::move(*rhs));
    }
}

ParseResult<Expr> Parser::parse_unary() {
    // Leading plus signs leave no node behind. They are dropped before the start is taken, so in
    // `+ -a` the negation's span begins at the minus.
    while (eat(TokenKind::Plus)) {
    }
    const std::uint64_t s = start();
    if (at(TokenKind::Minus)) {
        // Each minus recurses into this method directly, so it is counted here, as NOT is in
        // parse_not.
        DepthGuard guard(*this);
        if (guard.too_deep()) return too_deep();
        advance();
        GQL_TRY(operand, parse_unary());
        const Span span{s, operand->span().end};
        // The sign wraps the finished primary, suffixes included: `-a.b` is Neg(PropertyAccess(a,
        // b)), and `-5` is a negation around the literal 5.
        return Expr{Unary{UnaryOp::Neg, Box<Expr>(std::move(*operand)), span}};
    }
    return parse_primary_expr();
}

// Reads an atom, then wraps it once per suffix, so `a.b[0].c` nests from the inside out with the
// access to `c` outermost.
ParseResult<Expr> Parser::parse_primary_expr() {
    GQL_TRY(base, parse_atom());
    Expr out = std::move(*base);
    while (true) {
        // Must be read before `out` is moved into its wrapper. It stays the same on every turn,
        // because each wrapper starts where the atom starts.
        const std::uint64_t s = out.span().start;
        if (eat(TokenKind::Dot)) {
            GQL_TRY(name, expect_name());
            out = Expr{PropertyAccess(std::move(out), *name, from(s))};
        } else if (eat(TokenKind::LBracket)) {
            GQL_TRY(index, parse_expr());
            if (!eat(TokenKind::RBracket)) return fail("expected `]` to close index expression");
            out = Expr{IndexExpr{Box<Expr>(std::move(out)), Box<Expr>(std::move(*index)), from(s)}};
        } else {
            return out;
        }
    }
}

// Shared by list literals and call arguments. The caller has consumed the opening token; this
// method consumes the closing one and uses `message` if it is absent.
ParseResult<std::vector<Expr>> Parser::parse_expr_list(TokenKind close, std::string_view message) {
    std::vector<Expr> items;
    // An empty list is accepted, but a trailing comma is not: after the comma in `[1,]` parse_expr
    // meets `]` and fails.
    if (!at(close)) {
        do {
            GQL_TRY(e, parse_expr());
            items.push_back(std::move(*e));
        } while (eat(TokenKind::Comma));
    }
    if (!eat(close)) return fail(std::string(message));
    items.shrink_to_fit();
    return items;
}

// Chooses by the kind of the current token. Kinds without a case, among them OverflowInt, end in
// the error at the bottom.
ParseResult<Expr> Parser::parse_atom() {
    const Token& t = current();
    const std::uint64_t s = start();
    switch (t.kind) {
        case TokenKind::Integer: {
            Expr e{IntegerLit{t.integer, t.span}};
            advance();
            return e;
        }
        case TokenKind::Float: {
            Expr e{FloatLit{t.number, t.span}};
            advance();
            return e;
        }
        case TokenKind::String: {
            Expr e{StringLit{t.text, t.span}};
            advance();
            return e;
        }
        case TokenKind::Ident:
        case TokenKind::DelimitedIdent: {
            std::string name = t.text;
            const Span span = t.span;
            advance();
            // A name becomes a call only when `(` comes next; otherwise it is a variable. The
            // start `s` is passed on because the name token has been consumed by then.
            if (at(TokenKind::LParen)) return parse_function_call(std::move(name), s);
            return Expr{Variable{std::move(name), span}};
        }
        case TokenKind::Parameter:
        case TokenKind::DelimitedParameter: {
            Expr e{ParameterRef{t.text, t.span}};
            advance();
            return e;
        }
        case TokenKind::LParen: {
            advance();
            GQL_TRY(inner, parse_expr());
            if (!eat(TokenKind::RParen)) return fail("expected `)` to close expression");
            // The parentheses keep a node of their own, so the tree records them: `(a + b) * c` is
            // Mul(Paren(Add(a, b)), c), with a span that includes the opening bracket.
            return Expr{Paren{Box<Expr>(std::move(*inner)), from(s)}};
        }
        case TokenKind::LBracket: {
            advance();
            GQL_TRY(items, parse_expr_list(TokenKind::RBracket, "expected `]` to close list literal"));
            return Expr{ListLit{std::move(*items), from(s)}};
        }
        case TokenKind::LBrace: {
            advance();
            MapLit map;
            // `{}` is a valid empty map. Entries keep their written order, and a repeated key is
            // stored twice, since nothing here compares keys.
            if (!at(TokenKind::RBrace)) {
                do {
                    GQL_TRY(key, expect_name());
                    if (!eat(TokenKind::Colon)) return fail("expected `:` after map key");
                    GQL_TRY(value, parse_expr());
                    map.entries.emplace_back(std::move(*key), std::move(*value));
                } while (eat(TokenKind::Comma));
            }
            if (!eat(TokenKind::RBrace)) return fail("expected `}` to close map literal");
            map.span = from(s);
            map.entries.shrink_to_fit();
            return Expr{std::move(map)};
        }
        case TokenKind::Keyword:
            return parse_keyword_atom();
        default:
            return fail_found("expected an expression");
    }
}

// The order of the tests matters: words with a meaning of their own come first, and the general
// rule that a keyword before `(` is a function name comes last.
ParseResult<Expr> Parser::parse_keyword_atom() {
    const Token& t = current();
    const std::string_view w = t.keyword;
    const Span span = t.span;
    // Peeked before anything is consumed, so in all the tests below it means the token right after
    // the keyword.
    const TokenKind next = peek().kind;
    if (w == "true" || w == "false") {
        advance();
        return Expr{BoolLit{w == "true", span}};
    }
    if (w == "null") {
        advance();
        return Expr{NullLit{span}};
    }
    // CASE is left unconsumed, because parse_case_expr expects that word itself and starts its
    // span there.
    if (w == "case") return parse_case_expr();
    if (w == "exists") {
        // EXISTS has two forms, told apart by the bracket: `exists(...)` is a plain function call
        // and `exists {...}` holds a subquery.
        if (next == TokenKind::LParen) {
            advance();
            return parse_function_call("exists", span.start);
        }
        if (next != TokenKind::LBrace) return fail("expected `{` or `(` after `EXISTS`");
        advance();
        if (!eat(TokenKind::LBrace)) return fail("expected `{` to open EXISTS subquery body");
        GQL_TRY(body, parse_subquery_body());
        if (!eat(TokenKind::RBrace)) return fail("expected `}` to close EXISTS subquery body");
        return Expr{ExistsSubquery{Box<QueryBody>(std::move(*body)), from(span.start)}};
    }
    // A typed literal is turned into a call with one string argument, so `duration 'P1D'` has the
    // same shape as `duration('P1D')`. The string's content is not checked here.
    if (is_typed_literal_keyword(w) && next == TokenKind::String) {
        advance();
        const Token& str = current();
        std::vector<Expr> args;
        args.push_back(Expr{StringLit{str.text, str.span}});
        advance();
        return Expr{FunctionCall{std::string(w), false, std::move(args), from(span.start)}};
    }
    // Gives a call with no arguments whose span is just the word.
    if (is_bare_call_keyword(w) && next != TokenKind::LParen) {
        advance();
        return Expr{FunctionCall{std::string(w), false, {}, span}};
    }
    if (next == TokenKind::LParen) {
        advance();
        return parse_function_call(std::string(w), span.start);
    }
    return fail_found("expected an expression");
}

// Expects the cursor on `(`. The name and its start are passed in because the caller has already
// moved past them, and the span must still cover the name.
ParseResult<Expr> Parser::parse_function_call(std::string name, std::uint64_t name_start) {
    if (!eat(TokenKind::LParen)) return fail("expected `(` to open argument list");
    const bool distinct = eat_keyword("distinct");
    // `*` is not an expression, so this case must come before the argument list. The star is
    // recorded as an empty argument list, and the DISTINCT flag is kept. Case is ignored, so
    // `COUNT(*)` matches too.
    if (ascii_iequals(name, "count") && at(TokenKind::Star)) {
        advance();
        if (!eat(TokenKind::RParen)) return fail("expected `)` to close `count(*)`");
        return Expr{FunctionCall{std::move(name), distinct, {}, from(name_start)}};
    }
    GQL_TRY(args, parse_expr_list(TokenKind::RParen, "expected `)` to close argument list"));
    return Expr{FunctionCall{std::move(name), distinct, std::move(*args), from(name_start)}};
}

// Covers both forms: `case x when 1 then ...` stores x as the operand, while `case when x > 1 then
// ...` leaves the operand unset.
ParseResult<Expr> Parser::parse_case_expr() {
    const std::uint64_t s = start();
    GQL_CHECK(expect_keyword("case"));
    CaseExpr c;
    // ELSE is tested as well, so that `case else 1 end` reaches the error about missing WHEN arms
    // instead of trying to read `else` as an operand.
    if (!peek_keyword("when") && !peek_keyword("else")) {
        GQL_TRY(operand, parse_expr());
        c.operand = Box<Expr>(std::move(*operand));
    }
    while (peek_keyword("when")) {
        const std::uint64_t arm_start = start();
        advance();
        GQL_TRY(when, parse_expr());
        GQL_CHECK(expect_keyword("then"));
        GQL_TRY(then, parse_expr());
        c.arms.push_back(CaseArm{std::move(*when), std::move(*then), from(arm_start)});
    }
    if (c.arms.empty()) return fail_found("expected at least one `WHEN` arm in CASE expression");
    // ELSE is optional and else_ stays unset without it, but END is required either way.
    if (eat_keyword("else")) {
        GQL_TRY(otherwise, parse_expr());
        c.else_ = Box<Expr>(std::move(*otherwise));
    }
    GQL_CHECK(expect_keyword("end"));
    c.span = from(s);
    return Expr{std::move(c)};
}

}  // namespace pelmanor::gql
