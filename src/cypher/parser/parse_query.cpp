// Query structure: the clause sequence of one query segment (with the FILTER, LET and CALL ... WHERE short
// forms), NEXT joins, conditional queries (WHEN ... THEN ... ELSE) and the statement parser on top.

#include <fmt/format.h>

#include "cypher/parser/parse_util.h"
#include "cypher/parser/parser.h"

namespace pelmanor {

namespace {

// Tokens of prefix and conditions that the branches of one conditional query may copy in all.
constexpr std::uint64_t kMaxConditionalCopy = std::uint64_t{1} << 18;

// WITH * WHERE cond: the part-closing clause of FILTER and of a procedure call's WHERE.
WithClause filter_with(Expr cond) {
    WithClause w;
    w.where_clause = std::move(cond);
    return w;
}

// Names the clauses that may not be the last one of a query; an empty name means that ending there
// is fine. LET is stored as UNWIND clauses, so a query that ends in LET is reported under UNWIND.
std::string_view conclusion_name(const Clause& c) {
    switch (c.kind()) {
        case ClauseKind::Match:
        case ClauseKind::OptionalMatch: return "MATCH";
        case ClauseKind::Unwind: return "UNWIND";
        case ClauseKind::LoadCsv: return "LOAD CSV";
        default: return {};
    }
}

std::unexpected<CypherError> cannot_conclude(const Parser& p, std::string_view what) {
    return p.fail(fmt::format(
        "Query cannot conclude with {} (must be a RETURN clause, a FINISH clause, an update clause, a unit "
        "subquery call, or a procedure call with no YIELD)",
        what));
}

// LET a = e, b = f: one UNWIND [e] AS a per binding.
CypherResult<void> parse_let(Parser& p, std::vector<Clause>& clauses) {
    p.advance();
    while (true) {
        PELMANOR_TRY(name, p.expect_name());
        PELMANOR_CHECK(p.expect(TokenKind::Eq));
        PELMANOR_TRY(value, parse_expr(p));
        // The value is wrapped in a list of one element so that UNWIND keeps the row count: LET a
        // = null still gives one row, whereas unwinding null itself gives none. As each binding is
        // its own clause, LET a = 1, b = a + 1 can use a in the second binding.
        std::vector<Expr> one;
        one.push_back(std::move(value));
        clauses.push_back(Clause{UnwindClause{Expr(Expr::ListLiteral{std::move(one)}), std::move(name)}});
        if (!p.check(TokenKind::Comma)) return {};
        p.advance();
    }
}

// The clause started by the current token, appended to `clauses`; false when the token starts none.
[[gnu::noinline]] CypherResult<bool> parse_body_clause(Parser& p, std::vector<Clause>& clauses) {
    switch (p.token().kind) {
        case TokenKind::Match:
        case TokenKind::Optional: {
            // Unlike most cases, parse_match and parse_call already deliver a Clause, so their
            // results are not wrapped again.
            PELMANOR_TRY(m, parse_match(p));
            clauses.push_back(std::move(m));
            return true;
        }
        case TokenKind::Create: {
            PELMANOR_TRY(c, parse_create(p));
            clauses.push_back(Clause{std::move(c)});
            return true;
        }
        case TokenKind::Merge: {
            PELMANOR_TRY(m, parse_merge(p));
            clauses.push_back(Clause{std::move(m)});
            return true;
        }
        case TokenKind::Delete: {
            PELMANOR_TRY(d, parse_delete(p));
            clauses.push_back(Clause{std::move(d)});
            return true;
        }
        case TokenKind::Detach: {
            // DETACH is consumed here together with DELETE, so parsing goes on with the delete
            // list alone, and the flag is set afterwards on the finished clause.
            p.advance();
            PELMANOR_CHECK(p.expect(TokenKind::Delete));
            PELMANOR_TRY(d, parse_delete_list(p));
            d.detach = true;
            clauses.push_back(Clause{std::move(d)});
            return true;
        }
        case TokenKind::Set: {
            PELMANOR_TRY(s, parse_set(p));
            clauses.push_back(Clause{std::move(s)});
            return true;
        }
        case TokenKind::Remove: {
            PELMANOR_TRY(r, parse_remove(p));
            clauses.push_back(Clause{std::move(r)});
            return true;
        }
        case TokenKind::Unwind: {
            PELMANOR_TRY(u, parse_unwind(p));
            clauses.push_back(Clause{std::move(u)});
            return true;
        }
        case TokenKind::Foreach: {
            PELMANOR_TRY(f, parse_foreach(p));
            clauses.push_back(Clause{std::move(f)});
            return true;
        }
        case TokenKind::Load: {
            PELMANOR_TRY(l, parse_load_csv(p));
            clauses.push_back(Clause{std::move(l)});
            return true;
        }
        case TokenKind::Call: {
            PELMANOR_TRY(c, parse_call(p));
            clauses.push_back(std::move(c));
            return true;
        }
        // Nothing has been consumed at this point, so the caller can still name the offending
        // token in its error.
        default: return false;
    }
}

// Closes the part being built with `with`.
void close_part(SingleQuery& q, std::vector<Clause>& clauses, WithClause with) {
    q.parts.push_back(QueryPart{std::move(clauses), std::move(with)});
    // A moved-from vector is valid, but its content is unspecified. Clearing it guarantees that
    // the next part starts empty.
    clauses.clear();
}

// { body } or a bare body of a conditional branch.
CypherResult<SingleQuery> read_branch_body(Parser& p) {
    // Without braces the body itself finds its end: after RETURN or FINISH, or in front of a token
    // such as WHEN or ELSE, which parse_conditional_query then reads.
    if (!p.check(TokenKind::LBrace)) return parse_query_body(p);
    p.advance();
    PELMANOR_TRY(body, parse_query_body(p));
    PELMANOR_CHECK(p.expect(TokenKind::RBrace));
    return body;
}

// Written as an exclusion, so it also covers LOAD CSV, FOREACH and any clause kind added later.
// LET still passes, because it is stored as UNWIND.
bool is_updating_or_call(ClauseKind k) {
    return k != ClauseKind::Match && k != ClauseKind::OptionalMatch && k != ClauseKind::Unwind;
}

// The prefix is copied into every branch of the resulting union, so an update or a call in it
// would be carried out once per branch instead of once. Both the closed parts and the open final
// clauses have to be searched.
bool prefix_allows_conditions(const SingleQuery& prefix) {
    for (const QueryPart& part : prefix.parts)
        for (const Clause& c : part.clauses)
            if (is_updating_or_call(c.kind())) return false;
    for (const Clause& c : prefix.final_part.clauses)
        if (is_updating_or_call(c.kind())) return false;
    return true;
}

// NOT coalesce(c, false)
Expr not_taken(const Expr& condition) {
    std::vector<Expr> args;
    // The condition is copied, as later branches need it again. Coalesce makes a null condition
    // count as not taken; a plain NOT would give null, and the row would reach neither its own
    // branch nor the ELSE.
    args.push_back(condition);
    args.push_back(Expr(Literal::boolean(false)));
    return Expr(Expr::UnaryOp{UnaryOpKind::Not, Expr::call("coalesce", std::move(args))});
}

// UNWIND CASE WHEN guard THEN [true] ELSE [] END AS __when_i
Clause guard_clause(Expr guard, std::size_t index) {
    // The guard works through the row count: unwinding [true] passes the current row on once, and
    // unwinding [] drops it. A null guard does not match WHEN and therefore drops the row too. The
    // numbered variable differs from branch to branch, as in __when_0 and __when_1.
    std::vector<Expr> yes;
    yes.push_back(Expr(Literal::boolean(true)));
    Expr::Case c;
    c.whens.emplace_back(std::move(guard), Expr(Expr::ListLiteral{std::move(yes)}));
    c.else_expr = Expr(Expr::ListLiteral{});
    return Clause{UnwindClause{Expr(std::move(c)), fmt::format("__when_{}", index)}};
}

// One WHEN or ELSE branch as read from the text, before the guards are built. Only ELSE has no
// condition.
struct Branch {
    std::optional<Expr> condition;
    SingleQuery body;
};

// The branch query: the prefix's parts, then the body's, with the prefix's final clauses and the guard in
// front of the body's first clause list.
SingleQuery assemble_branch(const std::optional<SingleQuery>& prefix, Clause guard, SingleQuery body) {
    SingleQuery q;
    std::vector<Clause> lead;
    if (prefix) {
        // The prefix is copied, not moved, because the same one goes in front of each branch.
        q.parts = prefix->parts;
        lead = prefix->final_part.clauses;
    }
    lead.push_back(std::move(guard));
    // The first clause list belongs to the final part only when the body has no WITH. For the
    // prefix MATCH (n) and the body WITH n RETURN n, the MATCH and the guard go into the part that
    // this WITH closes.
    std::vector<Clause>& first = body.parts.empty() ? body.final_part.clauses : body.parts.front().clauses;
    for (Clause& c : first) lead.push_back(std::move(c));
    // `first` refers into `body`, so it has to be filled before the body's parts are moved out
    // below.
    first = std::move(lead);
    for (QueryPart& part : body.parts) q.parts.push_back(std::move(part));
    q.final_part = std::move(body.final_part);
    return q;
}

// CYPHER [version] [option = value]...
void skip_cypher_prefix(Parser& p) {
    // Version and options are read over and not stored. The prefix is optional, so without the
    // word CYPHER nothing is consumed.
    if (!p.is_word("CYPHER")) return;
    p.advance();
    auto is_value = [](TokenKind k) {
        return k == TokenKind::Integer || k == TokenKind::Float || k == TokenKind::Parameter;
    };
    if (is_value(p.token().kind)) p.advance();
    // An option needs the "=" after its name. This keeps a query that begins with an identifier
    // token, such as LET, from being eaten as an option.
    while (p.check(TokenKind::Ident) && p.peek(1) == TokenKind::Eq) {
        p.advance();
        p.advance();
        TokenKind k = p.token().kind;
        if (k == TokenKind::Integer || k == TokenKind::Float || k == TokenKind::Ident) p.advance();
    }
}

// A query statement: segments joined by NEXT, a conditional tail, UNION branches.
[[gnu::noinline]] CypherResult<RegularQuery> parse_regular_query(Parser& p) {
    PELMANOR_TRY(first, parse_query_body(p));
    // parse_query_body stops in front of WHEN without consuming it, so what has been read so far
    // becomes the prefix of the conditional query.
    if (p.check(TokenKind::When)) {
        if (first.final_part.return_clause)
            return p.fail("WHEN after RETURN needs NEXT to start a new segment");
        return parse_conditional_query(p, std::move(first));
    }
    while (p.is_word("NEXT")) {
        p.advance();
        if (p.check(TokenKind::When)) {
            // Joining with an empty segment turns the RETURN before NEXT into a WITH, so the
            // prefix ends in a closed part and the conditions see only the returned columns.
            PELMANOR_TRY(joined, join_segments(std::move(first), SingleQuery{}));
            return parse_conditional_query(p, std::move(joined));
        }
        PELMANOR_TRY(next, parse_query_body(p));
        PELMANOR_TRY(joined, join_segments(std::move(first), std::move(next)));
        // Segments are folded from the left: in A NEXT B NEXT C, A and B become one query first,
        // and C is then joined to that.
        first = std::move(joined);
    }
    RegularQuery q{std::move(first), {}};
    while (p.accept(TokenKind::Union)) {
        // The flag is kept per branch, so A UNION ALL B UNION C stores true for B and false for C.
        bool all = p.accept(TokenKind::All);
        PELMANOR_TRY(branch, parse_query_body(p));
        q.unions.push_back(Union{all, std::move(branch)});
        if (p.is_word("NEXT")) return p.fail("NEXT combined with UNION segments is not supported yet");
    }
    return q;
}

CypherResult<Statement::Node> parse_statement_body(Parser& p) {
    if (schema_command_follows(p)) return parse_schema_command(p);
    if (p.check(TokenKind::Show)) {
        if (auto show = parse_show_command(p)) return std::move(*show);
    }
    // ANALYZE is taken as a command only with GRAPH behind it; otherwise the token goes on to the
    // query parser.
    if (p.check(TokenKind::Analyze) && p.peek(1) == TokenKind::Graph) return parse_analyze_graph(p);
    if (p.check(TokenKind::When)) {
        // Nothing stands before this WHEN, so no prefix is passed and only the conditions count
        // towards the copy limit.
        PELMANOR_TRY(q, parse_conditional_query(p, std::nullopt));
        return Statement::Node(Statement::Query{std::move(q)});
    }
    PELMANOR_TRY(q, parse_regular_query(p));
    return Statement::Node(Statement::Query{std::move(q)});
}

}  // namespace

// Collects clauses into parts, each closed by a WITH, and leaves the clauses after the last WITH
// for the final part. Apart from RETURN and FINISH, the token that ends the body stays unconsumed,
// because the callers decide by it how to go on.
CypherResult<SingleQuery> parse_query_body(Parser& p) {
    NestingGuard guard(p, 4);  // a body nests clauses, patterns and expressions
    if (!guard.ok()) return guard.error();
    SingleQuery q;
    std::vector<Clause> clauses;
    while (true) {
        const Token& t = p.token();
        switch (t.kind) {
            case TokenKind::With: {
                PELMANOR_TRY(w, parse_with(p));
                close_part(q, clauses, std::move(w));
                continue;
            }
            case TokenKind::Return: {
                PELMANOR_TRY(r, parse_return(p));
                q.final_part = FinalPart{std::move(clauses), std::move(r)};
                return q;
            }
            case TokenKind::Union:
            case TokenKind::Semicolon:
            case TokenKind::Eof:
                // Only at a real end of the query is the last clause checked: MATCH (n) alone
                // fails, CREATE (n) passes. With no open clauses but closed parts, the last thing
                // read was a WITH or a form stored as one.
                if (!clauses.empty()) {
                    std::string_view what = conclusion_name(clauses.back());
                    if (!what.empty()) return cannot_conclude(p, what);
                } else if (!q.parts.empty()) {
                    return cannot_conclude(p, "WITH");
                }
                q.final_part = FinalPart{std::move(clauses), std::nullopt};
                return q;
            case TokenKind::When:
            case TokenKind::Else:
            case TokenKind::RParen:
            // No check of the last clause here: the body may be the prefix of a conditional query
            // or enclosed in brackets, where ending in MATCH is not an error for this function.
            case TokenKind::RBrace: q.final_part = FinalPart{std::move(clauses), std::nullopt}; return q;
            case TokenKind::Ident:
                // FILTER, LET, FINISH and NEXT arrive as identifier tokens, so they are recognised
                // by their text. Any other identifier leaves the switch and is reported as
                // unexpected.
                if (p.is_word("FILTER")) {
                    p.advance();
                    PELMANOR_TRY(cond, parse_expr(p));
                    close_part(q, clauses, filter_with(std::move(cond)));
                    continue;
                }
                if (p.is_word("LET")) {
                    PELMANOR_CHECK(parse_let(p, clauses));
                    continue;
                }
                if (p.is_word("FINISH")) {
                    p.advance();
                    // FINISH ends the query without a result and skips the check of the last
                    // clause, so MATCH (n) FINISH is accepted.
                    q.final_part = FinalPart{std::move(clauses), std::nullopt};
                    return q;
                }
                if (p.is_word("NEXT")) {
                    // NEXT is left for the caller. A body with RETURN has already ended before
                    // this point, so a segment that stops here has no RETURN, and join_segments
                    // will refuse it.
                    q.final_part = FinalPart{std::move(clauses), std::nullopt};
                    return q;
                }
                break;
            default: break;
        }
        // Remembered now, because parsing the clause consumes the CALL token.
        bool was_call = p.check(TokenKind::Call);
        PELMANOR_TRY(read, parse_body_clause(p, clauses));
        if (!read) return p.fail(fmt::format("unexpected token: {}", token_display(p.token())));
        if (was_call && clauses.back().kind() == ClauseKind::Call && p.check(TokenKind::Where)) {
            p.advance();
            PELMANOR_TRY(cond, parse_expr(p));
            // The condition becomes a WITH of its own behind the call, which closes the part; the
            // clauses that follow start a new one.
            close_part(q, clauses, filter_with(std::move(cond)));
        }
    }
}

CypherResult<SingleQuery> join_segments(SingleQuery previous, SingleQuery next) {
    if (!previous.final_part.return_clause) {
        return cypher_fail(CypherError::syntax("NEXT requires the previous segment to end with RETURN", 0));
    }
    ReturnClause& r = *previous.final_part.return_clause;
    // RETURN and WITH carry the same pieces, so the result columns, DISTINCT, ordering and limits
    // move across one by one, and only the WHERE of the WITH stays empty. RETURN n.x AS x NEXT
    // RETURN x + 1 thus becomes WITH n.x AS x RETURN x + 1.
    WithClause w{r.distinct,        std::move(r.items), std::move(r.order_by),
                 std::move(r.skip), std::move(r.limit), std::nullopt};
    SingleQuery joined;
    joined.parts = std::move(previous.parts);
    joined.parts.push_back(QueryPart{std::move(previous.final_part.clauses), std::move(w)});
    // The parts of the next segment come after the converted RETURN, and its final part ends the
    // joined query, which can therefore be joined again.
    for (QueryPart& part : next.parts) joined.parts.push_back(std::move(part));
    joined.final_part = std::move(next.final_part);
    return joined;
}

CypherResult<RegularQuery> parse_conditional_query(Parser& p, std::optional<SingleQuery> prefix) {
    if (prefix && !prefix_allows_conditions(*prefix)) {
        return p.fail("conditional queries (WHEN) after updating or CALL clauses are not supported yet");
    }
    // Every branch gets its own copy of the prefix and of the conditions before it: bound the copied text
    // so that a long prefix or many branches cannot blow up the tree.
    std::uint64_t prefix_tokens = prefix ? p.pos : 0;
    std::uint64_t condition_tokens = 0;  // of the conditions read so far
    std::uint64_t copied = 0;
    auto count_branch = [&]() -> CypherResult<void> {
        // Counted in tokens, before the branch's own condition is read, since only earlier
        // conditions are copied into it. With a prefix of 100 tokens and conditions of 10 each,
        // three branches add 100, 110 and 120, so 330 of the 262144 allowed.
        copied += prefix_tokens + condition_tokens;
        if (copied > kMaxConditionalCopy) {
            return p.fail("conditional query is too large: too many branches after a long prefix");
        }
        return {};
    };
    std::vector<Branch> branches;
    while (p.check(TokenKind::When)) {
        PELMANOR_CHECK(count_branch());
        p.advance();
        // Taken after WHEN has been consumed, so the difference below covers the condition alone.
        std::uint64_t start = p.pos;
        PELMANOR_TRY(cond, parse_expr(p));
        condition_tokens += p.pos - start;
        PELMANOR_CHECK(p.expect(TokenKind::Then));
        PELMANOR_TRY(body, read_branch_body(p));
        branches.push_back(Branch{std::move(cond), std::move(body)});
    }
    if (p.check(TokenKind::Else)) {
        PELMANOR_CHECK(count_branch());
        p.advance();
        PELMANOR_TRY(body, read_branch_body(p));
        // ELSE is read once, after the WHEN branches, so it is the last entry, and the conditions
        // of all of them are available for its guard.
        branches.push_back(Branch{std::nullopt, std::move(body)});
    }
    RegularQuery result;
    for (std::size_t i = 0; i < branches.size(); ++i) {
        // A copy, because the guards of later branches still need the original condition.
        std::optional<Expr> guard = branches[i].condition;
        // Excludes the branches before this one, so that a row enters at most one. For WHEN a,
        // WHEN b, ELSE the guards are a; b AND NOT coalesce(a, false); and NOT coalesce(a, false)
        // AND NOT coalesce(b, false).
        for (std::size_t j = 0; j < i; ++j) {
            if (!branches[j].condition) continue;
            Expr skip = not_taken(*branches[j].condition);
            guard =
                guard ? Expr::binary(std::move(*guard), BinaryOpKind::And, std::move(skip)) : std::move(skip);
        }
        // Needed only for an ELSE without any condition before it, which then applies to every
        // row.
        if (!guard) guard = Expr(Literal::boolean(true));
        SingleQuery q =
            assemble_branch(prefix, guard_clause(std::move(*guard), i), std::move(branches[i].body));
        if (i == 0) {
            result.single = std::move(q);
        } else {
            // The branches are joined with UNION ALL: a plain UNION would also remove equal rows
            // that the query itself produced.
            result.unions.push_back(Union{true, std::move(q)});
        }
    }
    return result;
}

CypherResult<Statement> parse_statement(Parser& p) {
    skip_cypher_prefix(p);
    QueryMode mode = QueryMode::Run;
    if (p.accept(TokenKind::Explain)) {
        mode = QueryMode::Explain;
    } else if (p.accept(TokenKind::Profile)) {
        mode = QueryMode::Profile;
    }
    // The prefix may stand on either side of EXPLAIN or PROFILE, so it is looked for a second
    // time.
    skip_cypher_prefix(p);
    // The graph name, dotted or not, is checked for its syntax and not stored in the statement.
    // USE without an identifier behind it is left to the statement body.
    if (p.is_word("USE") && p.peek(1) == TokenKind::Ident) {
        p.advance();
        PELMANOR_CHECK(p.expect_name());
        while (p.accept(TokenKind::Dot)) PELMANOR_CHECK(p.expect_name());
    }
    PELMANOR_TRY(node, parse_statement_body(p));
    // One closing semicolon is optional. Anything after it, such as a second statement, is refused
    // by the check below.
    p.accept(TokenKind::Semicolon);
    if (!p.check(TokenKind::Eof)) {
        return p.fail(fmt::format("unexpected token after query: {}", token_display(p.token())));
    }
    return Statement{mode, std::move(node)};
}

CypherResult<Statement> parse_query(std::string_view text) {
    // Building the parser can already fail; that error is returned before any parsing starts.
    PELMANOR_TRY(p, make_parser(text));
    return parse_statement(p);
}

}  // namespace pelmanor
