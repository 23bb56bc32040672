#pragma once
// Small builders of the syntax-tree expressions the planners put into Filters and other plan nodes.

#include <string>
#include <string_view>
#include <vector>

#include "cypher/parser/ast_expr.h"

namespace pelmanor {

class NameSet;

Expr true_literal();
bool is_true_literal(const Expr& e);

// variable.key
Expr property_of(std::string_view variable, std::string_view key);
// left = right: a comparison chain of one link.
Expr equals(Expr left, Expr right);
// fn(variable)
Expr call_on_variable(std::string_view fn, std::string_view variable);
// id(a) = id(b)
Expr same_id(std::string_view a, std::string_view b);
// __has_label(variable, label_expr) for a dynamic label.
Expr has_dynamic_label(std::string_view variable, const Expr& label_expr);
// all(variable IN list WHERE predicate)
Expr all_in(std::string variable, Expr list, Expr predicate);
// none(variable IN list WHERE predicate)
Expr none_in(std::string variable, Expr list, Expr predicate);
// (a AND b) AND c ...; the literal true for no term.
Expr and_all(std::vector<Expr> terms);
// (a OR b) OR c ...; at least one term.
Expr or_all(std::vector<Expr> terms);

// The entries of a property map as a map means them: for a key written twice the later entry only, at
// its own position.
std::vector<const std::pair<std::string, Expr>*> map_entries(const Expr::MapLiteral& map);

// Whether every variable the expression mentions is in `allowed`.
bool uses_only(const Expr& e, const NameSet& allowed);

}  // namespace pelmanor
