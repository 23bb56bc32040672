#pragma once
// Grouping keys computed from one property of the scanned node: arithmetic (+ - * / % ^ and unary minus)
// over that property and literals, such as `n.age / 10`. The column paths read the property and compute
// the key from the property's value with the general operators, so the key is exactly what evaluating
// the expression on the node's row gives, errors included.

#include <optional>
#include <string>
#include <string_view>

#include "cypher/cypher_error.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/value.h"

namespace pelmanor {

// The property key the expression computes from, when it is arithmetic over properties `node.key` of one
// key (at least one of them) and literals, and more than the bare property; none otherwise.
std::optional<std::string> computed_key_property(const Expr& e, std::string_view node);

// The expression's value with `cell` (the property's value, Null when absent) in place of every read of
// the property; the general operators' errors where they fail.
CypherResult<Value> eval_computed_key(const Expr& e, const Value& cell);

// Switches the computed keys of the column paths on or off for the calling thread (on by default). Off,
// an aggregation grouped by a computed key runs on the row path; the answers are the same either way.
void set_computed_column_keys(bool enabled) noexcept;
bool computed_column_keys_enabled() noexcept;

}  // namespace pelmanor
