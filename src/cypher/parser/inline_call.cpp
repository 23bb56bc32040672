// apoc.cypher.runFirstColumn(...) with a literal statement: the statement is parsed on the spot and the
// call becomes a COLLECT subquery over it, so the planner sees the inner query with the outer one.

#include <fmt/format.h>

#include <algorithm>

#include "cypher/parser/ast_walk.h"
#include "cypher/parser/parser.h"

namespace pelmanor {

namespace {

// Statements inlined inside inlined statements: each level parses a fresh text, so the depth is bounded
// here rather than by the parser's own limits.
constexpr int kMaxInlineDepth = 16;
thread_local int inline_depth = 0;

// The column of the scope-closing WITH when the call passes no parameters.
constexpr std::string_view kScopeColumn = "__inline_scope";

std::unexpected<CypherError> semantic(std::string message) {
    return cypher_fail(CypherError::semantic(std::move(message)));
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Parses the inner statement with the nesting and recursion already spent by the outer parse, so that
// statements inlined inside inlined statements stay within the same stack bounds.
CypherResult<Statement> parse_inner(const Parser& outer, const std::string& text) {
    if (inline_depth >= kMaxInlineDepth) {
        return cypher_fail(CypherError::syntax("inlined statements are nested too deeply", 0));
    }
    auto inner = make_parser(text);
    if (!inner) return cypher_fail(std::move(inner.error()));
    inner->depth = outer.depth;
    inner->recursion = outer.recursion;
    // Counted back down on every way out, an exception's too.
    struct Level {
        Level() { ++inline_depth; }
        ~Level() { --inline_depth; }
    } level;
    return parse_statement(*inner);
}

}  // namespace

bool is_first_column_call(std::string_view lower_name) {
    return lower_name == "apoc.cypher.runfirstcolumn" || lower_name == "apoc.cypher.runfirstcolumnmany" ||
           lower_name == "apoc.cypher.runfirstcolumnsingle";
}

CypherResult<Expr> inline_first_column_call(const Parser& outer, const std::string& name,
                                            std::vector<Expr> args) {
    const Literal* text = args.empty() ? nullptr : args[0].as<Literal>();
    if (!text || text->kind != LiteralKind::String) {
        return semantic(
            fmt::format("{} requires a string-literal statement (the query is inlined at plan time); for "
                        "dynamic statements "
                        "use CALL apoc.cypher.run",
                        name));
    }
    std::vector<std::pair<std::string, Expr>> params;
    if (args.size() > 1) {
        const Literal* lit = args[1].as<Literal>();
        if (auto* map = args[1].as<Expr::MapLiteral>()) {
            params = std::move(map->entries);
        } else if (!lit || lit->kind != LiteralKind::Null) {
            return semantic(fmt::format(
                "{} requires a map-literal params argument (values may be arbitrary expressions)", name));
        }
    }
    CypherResult<Statement> inner = parse_inner(outer, text->string_value);
    if (!inner)
        return semantic(
            fmt::format("{}: inner statement failed to parse: {}", name, inner.error().to_string()));
    auto* query = inner->as<Statement::Query>();
    if (!query) return semantic(fmt::format("{}: inner statement must be a regular query", name));
    if (!query->query.unions.empty())
        return semantic(fmt::format("{}: UNION inner statements are not supported", name));
    SingleQuery single = std::move(query->query.single);

    // The inner query sees only the parameters given to the call: its $k become the variables k, and a
    // leading WITH closes the scope so that outer variables do not leak in.
    std::vector<std::string> keys;
    for (const auto& entry : params) keys.push_back(entry.first);
    if (!keys.empty()) {
        for_each_expr(single, [&keys](Expr& e) {
            if (const auto* param = e.as<Expr::Parameter>()) {
                if (std::find(keys.begin(), keys.end(), param->name) != keys.end())
                    e = Expr::variable(param->name);
            }
        });
    }
    WithClause scope;
    scope.items.kind = Projection::Kind::Explicit;
    for (auto& [key, value] : params)
        scope.items.items.push_back(ProjectionItem{std::move(value), key, std::nullopt});
    if (scope.items.items.empty()) {
        scope.items.items.push_back(
            ProjectionItem{Expr(Literal::boolean(true)), std::string(kScopeColumn), std::nullopt});
    }
    single.parts.insert(single.parts.begin(), QueryPart{{}, std::move(scope)});

    Expr collect(Expr::CollectSubquery{std::move(single)});
    if (!ends_with(name, "single")) return collect;
    std::vector<Expr> head_args;
    head_args.push_back(std::move(collect));
    return Expr::call("head", std::move(head_args));
}

}  // namespace pelmanor
