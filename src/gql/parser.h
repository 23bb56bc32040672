/*
 * Holds the state that the parse functions share: one forward cursor over the tokens, the source
 * text and the nesting depth. A function reads at current() and consumes through advance() or the
 * eat helpers, which leave the cursor alone when they do not match. Errors travel up as the failed
 * side of a ParseResult, passed from callee to caller by GQL_TRY and GQL_CHECK. The token list
 * must be non-empty and end with Eof, because the cursor helpers index it without further checks.
 */
#pragma once
// The GQL recursive-descent parser: tokens to a Program, stopping at the first error.

#include <algorithm>
#include <expected>
#include <string_view>
#include <vector>

#include "gql/ast.h"

namespace pelmanor::gql {

// Reads `expr` into `var`, or returns its error from the enclosing parse function.
#define GQL_TRY(var, expr)   \
    auto var = (expr);       \
    if (!var) return std::unexpected(std::move(var.error()))
// Returns the error of `expr` from the enclosing parse function.
#define GQL_CHECK(expr) \
    if (auto gql_check_ = (expr); !gql_check_) return std::unexpected(std::move(gql_check_.error()))

// Test the result before reading its value: on failure it holds only the error.
template <typename T>
using ParseResult = std::expected<T, ParseError>;

// Deepest nesting of expressions, patterns, subqueries and statements the parser follows: a level costs
// about 5 KiB of stack, so a parse stays within about half a MiB.
inline constexpr std::uint32_t kMaxGqlNesting = 100;

// One parser serves one pass over one token list, as nothing sets the cursor back to the start.
class Parser {
  public:
    Parser(const std::vector<Token>& tokens, std::string_view source) : tokens_(tokens), source_(source) {}

    ParseResult<Program> parse_program();
    ParseResult<Statement> parse_statement();
    ParseResult<UnionQuery> parse_union_query();
    ParseResult<QueryBody> parse_query_body();
    ParseResult<QueryBody> parse_subquery_body();
    ParseResult<MatchClause> parse_match_clause();
    ParseResult<PathPattern> parse_path_pattern();
    ParseResult<LabelExpr> parse_label_expr();
    ParseResult<Expr> parse_expr();
    ParseResult<Expr> parse_primary_expr();
    ParseResult<GqlType> parse_type_name();

  private:
    // DepthGuard changes depth_ directly.
    friend class DepthGuard;
    // Held by reference, so the vector must outlive the parser and must not change while it runs.
    const std::vector<Token>& tokens_;
    // Must be the text the tokens were made from, since their spans are used as offsets into it.
    std::string_view source_;
    std::size_t pos_ = 0;
    // Levels currently open. Only DepthGuard changes it, so it is back to 0 once the outermost
    // parse function returns.
    std::uint32_t depth_ = 0;

    // ---- cursor
    const Token& current() const { return tokens_[pos_]; }
    // Clamped to the last token: with 5 tokens and the cursor at 3, peek(4) gives token 4 and not
    // one past the end.
    const Token& peek(std::size_t ahead = 1) const {
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
    }
    bool at(TokenKind k) const { return current().kind == k; }
    // Stays on Eof, so current() remains valid however often this is called. A loop that advances
    // needs its own test for Eof.
    void advance() {
        if (!at(TokenKind::Eof)) ++pos_;
    }
    std::uint64_t start() const { return current().span.start; }
    // The end of the last consumed token, or 0 before the first one.
    std::uint64_t prev_end() const { return pos_ == 0 ? 0 : tokens_[pos_ - 1].span.end; }
    // Call it after the construct's last token is consumed. The span stops at that token and
    // leaves out the space behind it: for `USE a ;` read up to `a`, from(0) is 0 to 5.
    Span from(std::uint64_t s) const { return Span{s, prev_end()}; }
    // Looks at the current token, whereas peek() looks ahead of it. The word must be in lower
    // case.
    bool peek_keyword(std::string_view word) const { return current().is_keyword(word); }
    // A mismatch consumes nothing, so alternatives can be tried one after another.
    bool eat_keyword(std::string_view word) {
        if (!peek_keyword(word)) return false;
        advance();
        return true;
    }
    bool eat(TokenKind k) {
        if (!at(k)) return false;
        advance();
        return true;
    }

    // ---- errors
    std::unexpected<ParseError> fail(std::string message) const;
    std::unexpected<ParseError> fail_found(std::string_view prefix) const;
    std::unexpected<ParseError> fail_eof(std::string message) const;
    ParseResult<void> expect_keyword(std::string_view word);
    ParseResult<void> expect_token(TokenKind kind, std::string_view message);
    ParseResult<std::string> expect_name();
    std::unexpected<ParseError> too_deep() const;

    // ---- statements
    ParseResult<Statement> parse_use();
    ParseResult<Statement> parse_conditional();
    ParseResult<Statement> parse_transaction();
    ParseResult<Statement> parse_create_catalog();
    ParseResult<Statement> parse_drop_catalog();
    ParseResult<CatalogPath> parse_catalog_path();
    ParseResult<GraphTypeSpec> parse_graph_type_spec();
    ParseResult<GraphTypeSpec> parse_graph_type_body();
    ParseResult<std::pair<std::string, std::string>> parse_index_target(bool is_index);

    // ---- clauses
    ParseResult<bool> parse_common_clause(std::vector<Clause>& clauses);
    ParseResult<WithClause> parse_with_clause();
    ParseResult<ReturnClause> parse_return_clause();
    ParseResult<ReturnItem> parse_return_item();
    ParseResult<OrderItem> parse_order_item();
    ParseResult<void> parse_projection_tail(BoxedOptional<ProjectionTail>& tail);
    ParseResult<UnwindClause> parse_unwind_clause();
    ParseResult<ForClause> parse_for_clause();
    ParseResult<FilterClause> parse_filter_clause();
    ParseResult<LetClause> parse_let_clause();
    ParseResult<SetItem> parse_set_item();
    ParseResult<RemoveItem> parse_remove_item();
    ParseResult<CallClause> parse_call_clause();
    ParseResult<YieldItem> parse_yield_item();
    ParseResult<CallSubqueryClause> parse_call_subquery();
    bool call_is_subquery() const;

    // ---- patterns
    ParseResult<NodePattern> parse_node_pattern();
    ParseResult<EdgePattern> parse_edge_pattern();
    std::optional<PathQuantifier> parse_path_quantifier();
    ParseResult<PropertyMap> parse_property_map();
    ParseResult<LabelExpr> parse_label_conjunction();
    ParseResult<LabelExpr> parse_label_primary();
    ParseResult<std::optional<PathSelector>> parse_path_selector();
    ParseResult<std::optional<std::uint32_t>> parse_edge_bound();
    ParseResult<std::vector<PathStep>> parse_steps();
    bool at_edge_start() const { return at(TokenKind::Minus) || at(TokenKind::LeftArrow); }
    // Narrower than expect_name, which takes keywords as well.
    bool at_variable() const { return at(TokenKind::Ident) || at(TokenKind::DelimitedIdent); }

    // ---- expressions
    ParseResult<Expr> parse_xor();
    ParseResult<Expr> parse_and();
    ParseResult<Expr> parse_not();
    ParseResult<Expr> parse_additive();
    ParseResult<Expr> parse_multiplicative();
    ParseResult<Expr> parse_unary();
    ParseResult<Expr> parse_atom();
    ParseResult<Expr> parse_keyword_atom();
    ParseResult<Expr> parse_function_call(std::string name, std::uint64_t name_start);
    ParseResult<Expr> parse_case_expr();
    ParseResult<Expr> parse_is_predicate(Expr operand);
    ParseResult<std::vector<Expr>> parse_expr_list(TokenKind close, std::string_view message);
};

// Counts one level of nesting for the scope of a parse function.
class DepthGuard {
  public:
    // Counts on construction, so too_deep() already includes the level being entered.
    explicit DepthGuard(Parser& p) : p_(p) { ++p_.depth_; }
    // Runs on error returns too, which keeps the count right on each way out of the function.
    ~DepthGuard() { --p_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    // Level 100 is still parsed and level 101 is refused. The guard only reports this; the parse
    // function must return the error itself.
    bool too_deep() const { return p_.depth_ > kMaxGqlNesting; }

  private:
    Parser& p_;
};

// The program of `tokens` (from gql_tokenize over `source`).
ParseResult<Program> parse_gql_program(const std::vector<Token>& tokens, std::string_view source);

}  // namespace pelmanor::gql
