#pragma once
// The state of one parse and the recursive-descent parsers of expressions, patterns and reading clauses.
// Every parse function starts at the cursor, leaves the cursor on the first token it does not accept and
// returns the syntax-tree value or a Syntax error at the token where the problem was found.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/parser/ast_statement.h"
#include "cypher/cypher_error.h"
#include "cypher/parser/lexer.h"

namespace pelmanor {

// Deepest syntax tree a query may build: every nested expression, label expression or subquery body and
// every operator of a chain (a + b + c, a.b.c, x IS NULL IS NULL) counts one level. Deeper text is a syntax
// error, so neither the parser nor the recursive walks over the tree can exhaust the stack.
inline constexpr std::uint32_t kMaxNestingDepth = 1000;
// Deepest recursion of the parser itself (nested parentheses, brackets, subqueries, patterns in
// expressions): each level costs a few kilobytes of stack, so this bound keeps a parse within about 1 MiB.
inline constexpr std::uint32_t kMaxRecursionDepth = 250;

// The token is an identifier spelled `word` ignoring ASCII case.
bool token_is_word(const Token& t, std::string_view word);

struct Parser {
    std::vector<SpannedToken> tokens;  // always ends with Eof
    std::string source;                // the query text (for keywords used as names and source texts)
    std::optional<Expr> pending_filter;
    std::uint64_t pos = 0;
    std::uint32_t name_counter = 0;  // numbers the generated variable names of this statement
    std::uint32_t depth = 0;         // current tree depth, bounded by kMaxNestingDepth
    std::uint32_t recursion = 0;  // current recursion of the parse functions, bounded by kMaxRecursionDepth
    // Tokens the parser may still read a second time when it moves back to re-read a pattern; nested
    // patterns inside patterns would otherwise make re-reading grow exponentially.
    std::uint64_t reread_budget = 0;
    bool reread_exhausted = false;  // once set, a failed pattern attempt is final (no second reading)

    Parser(std::vector<SpannedToken> toks, std::string text)
        : tokens(std::move(toks)), source(std::move(text)), reread_budget(8 * tokens.size() + 64) {}

    // Moves the cursor back to `to` to read the tokens again; false (cursor unchanged) when the budget
    // for re-reading is spent.
    bool rewind(std::uint64_t to) {
        std::uint64_t cost = pos - to;
        if (cost > reread_budget) {
            reread_exhausted = true;
            return false;
        }
        reread_budget -= cost;
        pos = to;
        return true;
    }

    const SpannedToken& current() const { return tokens[pos]; }
    const Token& token() const { return tokens[pos].token; }
    // The kind `ahead` tokens after the current one; Eof past the end.
    TokenKind peek(std::size_t ahead) const {
        std::size_t i = pos + ahead;
        return i < tokens.size() ? tokens[i].token.kind : TokenKind::Eof;
    }
    const Token& peek_token(std::size_t ahead) const {
        std::size_t i = pos + ahead;
        return i < tokens.size() ? tokens[i].token : tokens.back().token;
    }
    void advance() {
        if (pos + 1 < tokens.size()) ++pos;
    }
    bool check(TokenKind kind) const { return token().kind == kind; }
    // The current token has the kind: advance and report true; otherwise false, cursor unchanged.
    bool accept(TokenKind kind) {
        if (!check(kind)) return false;
        advance();
        return true;
    }
    std::uint64_t current_position() const { return tokens[pos].start; }

    // The current token has the kind: advance. Otherwise "expected {}, found {}".
    CypherResult<void> expect(TokenKind kind);
    // An identifier or a non-reserved keyword (as written); otherwise "expected name, found {}".
    CypherResult<std::string> expect_name();
    // expect_name widened to every keyword but FOREACH, AS, USING, SCAN, EXPLAIN, PROFILE, REQUIRE, SHOW.
    CypherResult<std::string> expect_key();
    // The current token is an identifier spelled `word` ignoring ASCII case.
    bool is_word(std::string_view word) const { return token_is_word(token(), word); }
    // A name token: an identifier or a non-reserved keyword.
    bool is_name_at(std::size_t ahead) const;

    std::unexpected<CypherError> fail(std::string message) const {
        return cypher_fail(CypherError::syntax(std::move(message), current_position()));
    }
    // The text of the token as written in the query.
    std::string_view source_text(const SpannedToken& t) const {
        return std::string_view(source).substr(t.start, t.end - t.start);
    }
};

// Counts one level of nesting and recursion for its lifetime; `ok()` is false once a limit is passed.
class NestingGuard {
  public:
    // `weight` counts constructs whose parse functions hold large frames as several levels.
    explicit NestingGuard(Parser& p, std::uint32_t weight = 1) : p_(p), weight_(weight) {
        ++p_.depth;
        p_.recursion += weight_;
    }
    ~NestingGuard() {
        --p_.depth;
        p_.recursion -= weight_;
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool ok() const { return p_.depth <= kMaxNestingDepth && p_.recursion <= kMaxRecursionDepth; }
    std::unexpected<CypherError> error() const;

  private:
    Parser& p_;
    std::uint32_t weight_;
};

// Counts the operators of a left-nested chain as nesting levels while the chain is being read.
class ChainGuard {
  public:
    explicit ChainGuard(Parser& p) : p_(p) {}
    ~ChainGuard() { p_.depth -= count_; }
    ChainGuard(const ChainGuard&) = delete;
    ChainGuard& operator=(const ChainGuard&) = delete;
    // One more operator; false once the limit is passed.
    bool step() {
        ++count_;
        ++p_.depth;
        return p_.depth <= kMaxNestingDepth;
    }
    std::unexpected<CypherError> error() const;

  private:
    Parser& p_;
    std::uint32_t count_ = 0;
};

// Tokenizes the text and builds a parser over it (a lexer error is returned as is).
CypherResult<Parser> make_parser(std::string_view text);

// Parses the whole text as one expression.
CypherResult<Expr> parse_expression(std::string_view text);

// Expressions.
CypherResult<Expr> parse_expr(Parser& p);
CypherResult<Expr> parse_atom(Parser& p);
// When the current token has the kind: advance and parse an expression; otherwise nothing, consuming nothing.
CypherResult<std::optional<Expr>> parse_expr_after(Parser& p, TokenKind kind);
CypherResult<Expr> parse_map_literal(Parser& p);
// Comma-separated expressions up to the closing parenthesis (the "(" already consumed).
CypherResult<std::vector<Expr>> parse_call_args(Parser& p);
CypherResult<SingleQuery> parse_subquery_body(Parser& p);
// apoc.cypher.runFirstColumn, ...Many and ...Single (lower-cased): calls inlined as COLLECT subqueries.
bool is_first_column_call(std::string_view lower_name);
// The call with a literal statement replaced by a COLLECT subquery over it (head(...) for ...Single); the
// inner statement is parsed within the nesting bounds left by the `outer` parse.
CypherResult<Expr> inline_first_column_call(const Parser& outer, const std::string& name,
                                            std::vector<Expr> args);

// Patterns.
CypherResult<Pattern> parse_pattern_list(Parser& p);
CypherResult<PatternPart> parse_pattern_part(Parser& p);
CypherResult<PatternElement> parse_pattern_element(Parser& p);
CypherResult<NodePattern> parse_node_pattern(Parser& p);
CypherResult<RelPattern> parse_rel_pattern(Parser& p);
bool is_pattern_arrow(const Parser& p);

// Reading clauses and projections.
CypherResult<Clause> parse_match(Parser& p);
CypherResult<ReturnClause> parse_return(Parser& p);
CypherResult<WithClause> parse_with(Parser& p);
CypherResult<Projection> parse_projection(Parser& p);
CypherResult<ProjectionItem> parse_projection_item(Parser& p);
CypherResult<std::optional<std::vector<SortItem>>> parse_order_by(Parser& p);
CypherResult<UnwindClause> parse_unwind(Parser& p);
// name [AS alias] of a SHOW command's YIELD: a variable item named by the name.
CypherResult<ProjectionItem> parse_show_yield_item(Parser& p);

// Updating clauses.
CypherResult<CreateClause> parse_create(Parser& p);
CypherResult<MergeClause> parse_merge(Parser& p);
CypherResult<DeleteClause> parse_delete(Parser& p);
// The expressions of DELETE (after DELETE, or after DETACH DELETE); `detach` is false.
CypherResult<DeleteClause> parse_delete_list(Parser& p);
CypherResult<SetClause> parse_set(Parser& p);
CypherResult<RemoveClause> parse_remove(Parser& p);
CypherResult<ForEachClause> parse_foreach(Parser& p);

// CALL procedures, CALL subqueries and LOAD CSV, each with the cursor on its first keyword.
CypherResult<Clause> parse_call(Parser& p);
CypherResult<LoadCsvClause> parse_load_csv(Parser& p);

// Query structure: the clause sequence of one query segment, up to RETURN, FINISH or an ending token
// (NEXT, UNION, ";", end of input, WHEN, ELSE, ")" or "}", left for the caller).
CypherResult<SingleQuery> parse_query_body(Parser& p);
// The previous NEXT segment (which must end in RETURN) becomes a WITH part in front of the next one.
CypherResult<SingleQuery> join_segments(SingleQuery previous, SingleQuery next);
// WHEN c THEN body ... [ELSE body], rewritten into guarded UNION ALL branches behind copies of `prefix`.
CypherResult<RegularQuery> parse_conditional_query(Parser& p, std::optional<SingleQuery> prefix);

// Statements.
CypherResult<Statement> parse_statement(Parser& p);
// Index and constraint commands, with the cursor on CREATE or DROP.
CypherResult<Statement::Node> parse_schema_command(Parser& p);
// True when the tokens at the cursor start a schema command.
bool schema_command_follows(const Parser& p);
// SHOW commands (null when the tokens after SHOW name no listing) and ANALYZE GRAPH.
std::optional<CypherResult<Statement::Node>> parse_show_command(Parser& p);
CypherResult<Statement::Node> parse_analyze_graph(Parser& p);

// The name a function call goes by, given its lower-case name: the ISO names of aggregates (collect_list,
// stdev_samp, stdev_pop, percentile_cont, percentile_disc) become the engine's, others stay.
std::string canonical_function_name(std::string lower);

// Tokenizes the whole text and parses exactly one statement, optionally followed by one semicolon.
CypherResult<Statement> parse_query(std::string_view text);

}  // namespace pelmanor
