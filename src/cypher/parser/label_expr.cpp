/*
 * Parses label expressions by recursive descent and lowers the resulting tree to what a pattern
 * can hold: plain names, dynamic expressions and a predicate for the rest. Parsing runs from
 * loosest to tightest binding, from | through & and : to single atoms. Lowering first asks
 * is_plain whether the whole tree fits in the lists; if not, build_predicate turns what is left
 * into a boolean expression over the pattern's variable. Generated variable names draw on a
 * counter in the parser.
 */
#include "cypher/parser/label_expr.h"

#include <fmt/format.h>

#include <unordered_set>

#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"

namespace pelmanor {

namespace {

using LE = LabelExpression;

LE combine(LE::Kind kind, LE left, LE right) {
    LE e;
    e.kind = kind;
    e.left = std::make_unique<LE>(std::move(left));
    e.right = std::make_unique<LE>(std::move(right));
    return e;
}

// Negation and parentheses come back here recursively, so the guard is taken before any token is
// read and its error ends the descent.
CypherResult<LE> parse_label_atom(Parser& p) {
    NestingGuard guard(p);
    if (!guard.ok()) return guard.error();
    LE e;
    switch (p.token().kind) {
        case TokenKind::Bang: {
            p.advance();
            // The operand is a single atom, so ! binds tighter than & and |: !A&B parses as
            // And(Not(A), B).
            PELMANOR_TRY(operand, parse_label_atom(p));
            e.kind = LE::Kind::Not;
            e.left = std::make_unique<LE>(std::move(operand));
            return e;
        }
        case TokenKind::Percent:
            p.advance();
            e.kind = LE::Kind::Wildcard;
            return e;
        case TokenKind::LParen: {
            p.advance();
            PELMANOR_TRY(inner, parse_label_expression(p));
            PELMANOR_CHECK(p.expect(TokenKind::RParen));
            return inner;
        }
        case TokenKind::Parameter:
            e.kind = LE::Kind::Dynamic;
            // The token text must be read before advance moves on to the next token.
            e.dynamic = std::make_unique<Expr>(Expr::Parameter{p.token().text});
            p.advance();
            return e;
        case TokenKind::DollarLParen: {
            p.advance();
            PELMANOR_TRY(inner, parse_expr(p));
            PELMANOR_CHECK(p.expect(TokenKind::RParen));
            e.kind = LE::Kind::Dynamic;
            e.dynamic = std::make_unique<Expr>(std::move(inner));
            return e;
        }
        default: {
            PELMANOR_TRY(name, p.expect_name());
            e.kind = LE::Kind::Name;
            e.name = std::move(name);
            return e;
        }
    }
}

CypherResult<LE> parse_label_conjunction(Parser& p) {
    PELMANOR_TRY(left, parse_label_atom(p));
    // The loop itself does not recurse, but each round puts the tree so far under a new left
    // child, and the lowering functions recurse down that side. A&B&C becomes And(And(A, B), C).
    ChainGuard chain(p);
    while (true) {
        if (!chain.step()) return chain.error();
        // A colon joins labels like &, so A:B equals A&B, except right before a closing
        // parenthesis or bracket, where it is left for the caller.
        if (p.check(TokenKind::Amp) || (p.check(TokenKind::Colon) && p.peek(1) != TokenKind::RParen &&
                                        p.peek(1) != TokenKind::RBracket)) {
            p.advance();
            PELMANOR_TRY(right, parse_label_atom(p));
            left = combine(LE::Kind::And, std::move(left), std::move(right));
            continue;
        }
        return left;
    }
}

// Collects the leaves of a tree made only of `joiner` nodes over Name and Dynamic leaves, left to right.
// False when any other node is met.
bool collect_plain(LE& e, LE::Kind joiner, std::vector<std::string>& names, std::vector<Expr>& dynamic) {
    // Leaves are moved out as they are met, even if a later node makes the result false. Callers
    // therefore check is_plain with the same joiner first, and the tree's leaves are spent
    // afterwards.
    switch (e.kind) {
        case LE::Kind::Name:
            names.push_back(std::move(e.name));
            return true;
        case LE::Kind::Dynamic:
            dynamic.push_back(std::move(*e.dynamic));
            return true;
        default:
            if (e.kind != joiner) return false;
            return collect_plain(*e.left, joiner, names, dynamic) &&
                   collect_plain(*e.right, joiner, names, dynamic);
    }
}

bool is_plain(const LE& e, LE::Kind joiner) {
    if (e.kind == LE::Kind::Name || e.kind == LE::Kind::Dynamic) return true;
    return e.kind == joiner && is_plain(*e.left, joiner) && is_plain(*e.right, joiner);
}

// The conjuncts of the top-level AND chain, left to right.
void conjuncts(LE& e, std::vector<LE*>& out) {
    // The pointers refer to nodes inside e, so the tree must outlive the list. Or, Not and
    // Wildcard nodes are kept whole as one conjunct.
    if (e.kind == LE::Kind::And) {
        conjuncts(*e.left, out);
        conjuncts(*e.right, out);
    } else {
        out.push_back(&e);
    }
}

Expr has_label(const std::string& v, Expr label) {
    std::vector<Expr> args;
    args.push_back(Expr::variable(v));
    args.push_back(std::move(label));
    return Expr::call("__has_label", std::move(args));
}

Expr call1(std::string name, Expr arg) {
    std::vector<Expr> args;
    args.push_back(std::move(arg));
    return Expr::call(std::move(name), std::move(args));
}

Expr equals(Expr left, Expr right) {
    std::vector<std::pair<ComparisonKind, Expr>> chain;
    chain.emplace_back(ComparisonKind::Eq, std::move(right));
    return Expr::Comparison{std::move(left), std::move(chain)};
}

template <typename Leaf>
Expr build_predicate(const LE& e, const Leaf& leaf) {
    // Only the operators are handled here. The leaf callback gets Name, Dynamic and Wildcard nodes
    // and decides what they test, which lets labels and relationship types share this walk.
    switch (e.kind) {
        case LE::Kind::And:
            return Expr::binary(build_predicate(*e.left, leaf), BinaryOpKind::And,
                                build_predicate(*e.right, leaf));
        case LE::Kind::Or:
            return Expr::binary(build_predicate(*e.left, leaf), BinaryOpKind::Or,
                                build_predicate(*e.right, leaf));
        case LE::Kind::Not:
            return Expr::UnaryOp{UnaryOpKind::Not, build_predicate(*e.left, leaf)};
        default:
            return leaf(e);
    }
}

std::string generated_name(Parser& p, std::string_view prefix) {
    // Both prefixes share the parser's counter, and it is raised before use, so no two names
    // generated with one counter are equal.
    ++p.name_counter;
    return fmt::format("{}{}", prefix, p.name_counter);
}

}  // namespace

CypherResult<LabelExpression> parse_label_expression(Parser& p) {
    PELMANOR_TRY(left, parse_label_conjunction(p));
    ChainGuard chain(p);
    // Each side is a full conjunction, so A|B&C parses as Or(A, And(B, C)). A colon after the pipe
    // is optional and changes nothing.
    while (p.check(TokenKind::Pipe)) {
        if (!chain.step()) return chain.error();
        p.advance();
        if (p.check(TokenKind::Colon)) p.advance();
        PELMANOR_TRY(right, parse_label_conjunction(p));
        left = combine(LE::Kind::Or, std::move(left), std::move(right));
    }
    return left;
}

Expr label_predicate(const std::string& v, const LabelExpression& e) {
    return build_predicate(e, [&v](const LE& leaf) -> Expr {
        switch (leaf.kind) {
            case LE::Kind::Name:
                return has_label(v, Expr::string(leaf.name));
            case LE::Kind::Dynamic:
                return has_label(v, *leaf.dynamic);
            default: {
                // A wildcard asks for at least one label, written as size(labels(v)) > 0.
                std::vector<std::pair<ComparisonKind, Expr>> chain;
                chain.emplace_back(ComparisonKind::Gt, Expr::integer(0));
                return Expr::Comparison{call1("size", call1("labels", Expr::variable(v))), std::move(chain)};
            }
        }
    });
}

Expr type_predicate(const std::string& v, const LabelExpression& e) {
    return build_predicate(e, [&v](const LE& leaf) -> Expr {
        switch (leaf.kind) {
            case LE::Kind::Name:
                return equals(call1("type", Expr::variable(v)), Expr::string(leaf.name));
            case LE::Kind::Dynamic:
                return equals(call1("type", Expr::variable(v)), *leaf.dynamic);
            default:
                // A relationship always has a type, so the wildcard holds for each one.
                return Literal::boolean(true);
        }
    });
}

LoweredLabels lower_node_labels(Parser& p, LabelExpression e, std::optional<std::string> variable) {
    LoweredLabels out;
    // A pure conjunction such as A&B needs no predicate: the names become [A, B] and the variable
    // stays as given, possibly absent.
    if (is_plain(e, LE::Kind::And)) {
        collect_plain(e, LE::Kind::And, out.names, out.dynamic);
        out.variable = std::move(variable);
        return out;
    }
    // In a mixed tree the simple conjuncts still go to the lists and only the others become a
    // predicate. A&(B|C) gives the name A plus a predicate testing B or C. At least one conjunct
    // is left over, or is_plain would have held.
    std::vector<LE*> parts;
    conjuncts(e, parts);
    std::vector<LE*> residual;
    for (LE* c : parts) {
        if (c->kind == LE::Kind::Name) {
            out.names.push_back(std::move(c->name));
        } else if (c->kind == LE::Kind::Dynamic) {
            out.dynamic.push_back(std::move(*c->dynamic));
        } else {
            residual.push_back(c);
        }
    }
    // The predicate must refer to the node by name, so an anonymous one gets a generated variable,
    // handed back in the result.
    if (!variable) variable = generated_name(p, "__lblx_");
    for (LE* r : residual) {
        Expr pred = label_predicate(*variable, *r);
        out.predicate = out.predicate
                            ? Expr::binary(std::move(*out.predicate), BinaryOpKind::And, std::move(pred))
                            : std::move(pred);
    }
    out.variable = std::move(variable);
    return out;
}

LoweredLabels lower_rel_types(Parser& p, LabelExpression e, std::optional<std::string> variable) {
    LoweredLabels out;
    if (is_plain(e, LE::Kind::Or)) {
        std::vector<std::string> names;
        collect_plain(e, LE::Kind::Or, names, out.dynamic);
        // Alternatives repeat without effect, so the first of each name is kept in order: A|B|A
        // gives [A, B]. Dynamic types are not compared, as their values are unknown here.
        std::unordered_set<std::string> seen;
        for (std::string& n : names)
            if (seen.insert(n).second) out.names.push_back(std::move(n));
        out.variable = std::move(variable);
        return out;
    }
    if (!variable) variable = generated_name(p, "__typx_");
    // Unlike node labels, nothing is split off: one alternative that is not plain sends the whole
    // tree into the predicate and leaves the lists empty. A|!B becomes type(v) = "A" OR NOT
    // type(v) = "B", since listing A alone would lose the other branch.
    out.predicate = type_predicate(*variable, e);
    out.variable = std::move(variable);
    return out;
}

}  // namespace pelmanor
