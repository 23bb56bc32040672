#pragma once
// The pieces of the GQL lowering and what they share: statements and bodies (lower_statement.cpp),
// expressions (lower_expr.cpp), path patterns (lower_pattern.cpp), SET, REMOVE, projections and procedure
// calls (lower_items.cpp), and the expansion of ranged groups (group_expansion.cpp).

#include <string>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "gql/lowering/lower.h"

namespace pelmanor::gql {

namespace cy = ::pelmanor;

// A refusal of the lowering: kind Lowering at `span`.
std::unexpected<ParseError> refuse(std::string message, Span span);

// Counts the depth of the Cypher tree being built for the scope of a function, `levels` for a construct
// that becomes that many nested nodes, and refuses past the depth the Cypher parser allows: the parser
// leaves chains of binary operators unbounded, and what the lowering builds must stay within what the
// validator, planner and evaluator are made for.
class LoweringDepth {
  public:
    explicit LoweringDepth(LoweringContext& cx, std::uint32_t levels = 1) : cx_(cx), levels_(levels) {
        cx_.depth += levels_;
    }
    ~LoweringDepth() { cx_.depth -= levels_; }
    LoweringDepth(const LoweringDepth&) = delete;
    LoweringDepth& operator=(const LoweringDepth&) = delete;
    // The error to return when the nesting is too deep, else none.
    std::optional<ParseError> check(Span at) const;

  private:
    LoweringContext& cx_;
    std::uint32_t levels_;
};

// The variables visible at a point of a body, in the order they were first bound, each once. The names
// are views of the GQL tree being lowered, which outlives the scope.
struct Scope {
    absl::InlinedVector<std::string_view, 8> names;
    void add(std::string_view name);
    void push(std::string_view name);  // without the check for a name already there
    bool contains(std::string_view name) const;
};

// ---- statements and bodies
LowerResult<cy::SingleQuery> lower_query_body(const QueryBody& body, LoweringContext& cx, Scope scope = {});
// Appends the variables a MATCH or INSERT pattern binds: the path variable, the start node, then each
// step's edge and node; a group gives its inner start node and the variables of its elements.
void collect_pattern_variables(const PathPattern& pattern, Scope& scope);

// ---- expressions
LowerResult<cy::Expr> lower_expr(const Expr& expr, LoweringContext& cx);
LowerResult<std::vector<cy::Expr>> lower_expr_list(const std::vector<Expr>& exprs, LoweringContext& cx);

// ---- path patterns
LowerResult<cy::PatternPart> lower_path_pattern(const PathPattern& pattern, LoweringContext& cx);
LowerResult<std::vector<cy::PatternPart>> lower_path_patterns(const std::vector<PathPattern>& patterns,
                                                             LoweringContext& cx);

// ---- SET and REMOVE items, projections, ordering and procedure calls
LowerResult<cy::SetItem> lower_set_item(const SetItem& item, LoweringContext& cx);
LowerResult<std::vector<cy::RemoveItem>> lower_remove_items(const std::vector<RemoveItem>& items);
LowerResult<cy::ReturnClause> lower_return_body(const ReturnClause& ret, LoweringContext& cx);
LowerResult<std::vector<cy::ProjectionItem>> lower_projection_items(const std::vector<ReturnItem>& items,
                                                                   LoweringContext& cx);
LowerResult<std::vector<cy::SortItem>> lower_sort_items(const std::vector<OrderItem>& items, LoweringContext& cx);
// ORDER BY, OFFSET or SKIP and LIMIT of a RETURN or WITH, each absent when not written.
struct LoweredTail {
    std::optional<std::vector<cy::SortItem>> order_by;
    std::optional<cy::Expr> skip;
    std::optional<cy::Expr> limit;
};
LowerResult<LoweredTail> lower_projection_tail(const BoxedOptional<ProjectionTail>& tail, LoweringContext& cx);
LowerResult<cy::CallClause> lower_call_clause(const CallClause& call, LoweringContext& cx);

// ---- ranged groups of several edges
// A group whose count is a range and whose sub-pattern has two or more elements.
bool is_expandable_group(const PathGroup& group);
// The MATCH clause with every ranged group of several edges among its patterns' own elements fixed to
// one count, one clause per combination of counts, in increasing counts of the first group, then the
// next. A group whose range is empty or larger than the budget left stays as written (the pattern
// lowering then refuses it). The budget loses the number of counts of every group expanded. One clause,
// unchanged, when the clause has no such group.
std::vector<MatchClause> expand_ranged_groups(const MatchClause& match, LoweringContext& cx);
// The span of the first ranged group of several edges among the clause's patterns' own elements.
std::optional<Span> first_expandable_group_span(const MatchClause& match);

}  // namespace pelmanor::gql
