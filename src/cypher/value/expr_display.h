#pragma once
// The short source-like text that names a result column written without alias or source text, and the deep
// copies of expressions and sort items that plans and caches keep.

#include <span>
#include <string>
#include <vector>

namespace pelmanor {

struct Expr;
struct SortItem;

// "x.name", "a + b * c" (no parentheses are added), "NOT x.flag", "-x", "count(*)", "count(DISTINCT n)",
// "toInteger(x)", "[1, 2]", "x IN [1, 2]", "\"abc\"", "1 < x <= 10"; parameters, maps, CASE, slices,
// comprehensions, reduce and subqueries are all "expr". A whole float literal has no fraction: 1.0 gives 1.
std::string expr_display_text(const Expr& e);

// Deep copies: the copy shares nothing with its source.
Expr expr_clone(const Expr& e);
std::vector<SortItem> clone_sort_items(std::span<const SortItem> items);

}  // namespace pelmanor
