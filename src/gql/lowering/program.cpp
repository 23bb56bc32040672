// A whole program: read, statements joined by NEXT composed into one query, lowered, and the settings
// the program asks for taken from its MATCH clauses.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "gql/gql_errors.h"
#include "gql/lexer.h"
#include "gql/lowering/lowering.h"
#include "gql/parser.h"

namespace pelmanor::gql {

namespace {

// Every MATCH among the top-level clauses of the program's queries: each statement's first body, then
// its union arms, clauses in order.
template <typename Fn>
void for_each_match(const Program& program, Fn&& fn) {
    // Only clauses at the top of a body are looked at: a MATCH inside a CALL subquery or an EXISTS
    // is not handed to `fn`, so its path mode or selector has no effect on the program's settings.
    auto visit_body = [&](const QueryBody& body) {
        for (const Clause& c : body.clauses)
            if (const auto* m = std::get_if<MatchClause>(&c.node)) fn(*m);
    };
    for (const Statement& s : program.statements) {
        const auto* query = std::get_if<UnionQuery>(&s.node);
        if (query == nullptr) continue;
        visit_body(query->first);
        for (const UnionArm& arm : query->unions) visit_body(arm.body);
    }
}

// Gives a pointer into `body`, valid only while that body's clauses stay in place. Null for an
// empty body or one that ends in another clause, such as FINISH or a write.
const ReturnClause* final_return(const QueryBody& body) {
    if (body.clauses.empty()) return nullptr;
    return std::get_if<ReturnClause>(&body.clauses.back().node);
}

// The RETURN item a NEXT YIELD field names: the first whose alias is the field or, without alias, whose
// expression is that variable.
const ReturnItem* yielded_item(const ReturnClause& ret, std::string_view field) {
    for (const ReturnItem& item : ret.items) {
        // An alias hides the variable behind it: `RETURN a AS b` can be yielded as `b` but not as
        // `a`.
        if (item.alias) {
            if (item.alias->view() == field) return &item;
        } else if (const auto* v = std::get_if<Variable>(&item.expr.node); v != nullptr && v->name.view() == field) {
            return &item;
        }
    }
    return nullptr;
}

// Needs a program of at least two statements, since the refusal is placed at the second one.
// `lower_gql_program` calls the composition only in that case.
std::unexpected<ParseError> not_composable(const Program& program) {
    return refuse("multi-statement scripts mixing catalog DDL with queries are not yet supported by the executor "
                  "\xE2\x80\x94 split into separate programs or use `NEXT` between query statements",
                  program.statements[1].span());
}

void apply_any_limit(cy::Statement& statement, std::uint64_t k) {
    auto* query = statement.as<cy::Statement::Query>();
    if (query == nullptr) return;
    // The limit becomes a signed 64-bit integer, so a larger `k` is clamped: 2^63 becomes 2^63 -
    // 1.
    const auto limit =
        static_cast<std::int64_t>(std::min<std::uint64_t>(k, std::numeric_limits<std::int64_t>::max()));
    auto apply = [&](cy::SingleQuery& q) {
        auto& ret = q.final_part.return_clause;
        // A LIMIT the query wrote itself is kept, even one larger than `k`. In a union each arm
        // gets the limit on its own, so two arms under `k` = 1 can give up to two rows.
        if (ret && !ret->limit) ret->limit = cy::Expr::integer(limit);
    };
    apply(query->query.single);
    for (cy::Union& u : query->query.unions) apply(u.query);
}

}  // namespace

// The first MATCH that names Walk or Acyclic decides for the whole program and later ones are
// ignored: Acyclic followed by Walk gives 2. The result is 0 when none names either.
std::uint8_t program_path_mode(const Program& program) {
    std::uint8_t mode = 0;
    for_each_match(program, [&](const MatchClause& m) {
        if (mode != 0) return;
        if (m.path_mode == PathMode::Walk) mode = 1;
        else if (m.path_mode == PathMode::Acyclic) mode = 2;
    });
    return mode;
}

// The smallest count wins: a count of 3 in one MATCH and a plain ANY in another give min(3, 1) =
// 1. A count of 0 is raised to 1, and no value means that no MATCH has such a selector.
std::optional<std::uint64_t> program_any_limit(const Program& program) {
    std::optional<std::uint64_t> limit;
    for_each_match(program, [&](const MatchClause& m) {
        std::uint64_t k = 0;
        if (m.path_selector.kind == PathSelector::Kind::Any) k = 1;
        else if (m.path_selector.kind == PathSelector::Kind::AnyN) k = m.path_selector.count == 0 ? 1 : m.path_selector.count;
        else return;
        limit = limit ? std::min(*limit, k) : k;
    });
    return limit;
}

// Turns `A NEXT B` into one body by making A's closing RETURN a WITH in front of B's clauses. The
// conditions are all tested before the body is built, which lets the building loop dereference
// `final_return` and `yielded_item` without checks.
LowerResult<Statement> compose_next_chain(const Program& program) {
    const std::size_t n = program.statements.size();
    for (const Separator& sep : program.separators)
        if (sep.kind == Separator::Kind::Seq) return not_composable(program);
    std::vector<const UnionQuery*> queries;
    for (const Statement& s : program.statements) {
        const auto* q = std::get_if<UnionQuery>(&s.node);
        if (q == nullptr) return not_composable(program);
        queries.push_back(q);
    }
    for (const UnionQuery* q : queries)
        if (!q->unions.empty()) return not_composable(program);
    // The last statement is left out because its clauses are copied as they stand, so it may end
    // in a write or FINISH.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (final_return(queries[i]->first) == nullptr) return not_composable(program);
    for (std::size_t i = 0; i + 1 < n && i < program.separators.size(); ++i) {
        const Separator& sep = program.separators[i];
        if (sep.kind != Separator::Kind::NextYield || !sep.items) continue;
        for (const NextYieldItem& y : *sep.items)
            if (yielded_item(*final_return(queries[i]->first), y.field) == nullptr) return not_composable(program);
    }

    QueryBody body;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto& clauses = queries[i]->first.clauses;
        for (std::size_t c = 0; c + 1 < clauses.size(); ++c) body.clauses.push_back(clauses[c]);
        const ReturnClause& ret = *final_return(queries[i]->first);
        WithClause with;
        with.distinct = ret.distinct;
        with.tail = ret.tail;
        with.span = ret.span;
        const Separator& sep = program.separators[i];
        with.items = ret.items;
        if (sep.kind != Separator::Kind::NextYield || !sep.items || sep.items->empty()) {
            body.clauses.push_back(Clause{std::move(with)});
            continue;
        }
        // When the yield list names every item once, and renames none or nothing orders or limits by the
        // old names, the RETURN's items themselves are handed on under the yielded names.
        std::vector<int> hits(ret.items.size(), 0);
        bool renamed = false;
        for (const NextYieldItem& y : *sep.items) {
            // The item's index is its distance from the start of `ret.items`, so the lookup has to
            // be made in `ret` and not in the copy. With `RETURN a, b` the list `YIELD b, a` gives
            // hits {1, 1}, `YIELD a` gives {1, 0} and `YIELD a, a` gives {2, 0}; only the first
            // can do with a single WITH.
            ++hits[static_cast<std::size_t>(yielded_item(ret, y.field) - ret.items.data())];
            renamed = renamed || (y.alias && *y.alias != y.field);
        }
        if (std::ranges::all_of(hits, [](int h) { return h == 1; }) && (!renamed || !ret.tail)) {
            with.items.clear();
            for (const NextYieldItem& y : *sep.items) {
                ReturnItem item = *yielded_item(ret, y.field);
                if (y.alias) item.alias = *y.alias;
                with.items.push_back(std::move(item));
            }
            body.clauses.push_back(Clause{std::move(with)});
            continue;
        }
        // Otherwise the RETURN is kept whole (its grouping, DISTINCT, ordering and limits see every item)
        // and a second projection hands on the yielded columns alone. A RETURN item that is neither named
        // nor a variable can't be yielded; it gets a generated name so that the projection may hold it.
        for (std::size_t j = 0; j < with.items.size(); ++j) {
            ReturnItem& item = with.items[j];
            // Statement index and item index keep the names apart along the chain: the first item
            // of the first statement becomes `__next0_0`.
            if (!item.alias && !std::holds_alternative<Variable>(item.expr.node))
                item.alias = fmt::format("__next{}_{}", i, j);
        }
        WithClause handed;
        handed.span = ret.span;
        for (const NextYieldItem& y : *sep.items) {
            const ReturnItem& named = *yielded_item(ret, y.field);
            handed.items.push_back(ReturnItem{Expr{Variable{CompactString(y.field), named.span}},
                                              y.alias ? OptionalCompactString(*y.alias) : OptionalCompactString(y.field),
                                              named.span});
        }
        body.clauses.push_back(Clause{std::move(with)});
        body.clauses.push_back(Clause{std::move(handed)});
    }
    for (const Clause& c : queries.back()->first.clauses) body.clauses.push_back(c);
    const Span span{program.statements.front().span().start, program.statements.back().span().end};
    body.span = span;
    return Statement{UnionQuery{std::move(body), {}, span}};
}

CypherResult<LoweredProgram> lower_gql_program(std::string_view text) {
    auto tokens = gql_tokenize(text);
    if (!tokens) return cypher_fail(join_gql_errors(tokens.error()));
    auto program = parse_gql_program(*tokens, text);
    if (!program) return cypher_fail(join_gql_errors({program.error()}));
    if (program->statements.empty()) {
        return cypher_fail(join_gql_errors({ParseError{"cannot lower an empty program", program->span, ParseErrorKind::Lowering}}));
    }
    std::optional<Statement> composed;
    if (program->statements.size() > 1) {
        auto c = compose_next_chain(*program);
        if (!c) return cypher_fail(join_gql_errors({c.error()}));
        composed = std::move(*c);
    }
    LoweringContext cx;
    auto lowered = lower_gql_statement(composed ? *composed : program->statements.front(), cx);
    if (!lowered) return cypher_fail(join_gql_errors({lowered.error()}));
    // This has to come after the lowering, because the limit is put on the lowered RETURN clauses.
    if (auto k = program_any_limit(*program)) apply_any_limit(*lowered, *k);
    return LoweredProgram{std::move(*lowered), program_path_mode(*program)};
}

}  // namespace pelmanor::gql
