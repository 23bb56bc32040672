#pragma once
// Label and type expressions after a colon (:A&B, :A|B, :!A, :%, :$p, :$(e)) and their lowering onto node
// and relationship patterns, or onto predicates over a variable.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cypher/parser/ast_expr.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

struct Parser;

struct LabelExpression {
    enum class Kind : std::uint8_t { Name, Dynamic, Wildcard, And, Or, Not };
    Kind kind = Kind::Name;
    std::string name;                        // Name
    std::unique_ptr<Expr> dynamic;           // Dynamic
    std::unique_ptr<LabelExpression> left;   // And, Or; the operand of Not
    std::unique_ptr<LabelExpression> right;  // And, Or
};

// Reads a label expression with the cursor just after the colon.
CypherResult<LabelExpression> parse_label_expression(Parser& p);

// The label test of a node variable: __has_label calls joined by AND/OR/NOT; % is size(labels(v)) > 0.
Expr label_predicate(const std::string& variable, const LabelExpression& e);
// The type test of a relationship variable: type(v) = name; % is true.
Expr type_predicate(const std::string& variable, const LabelExpression& e);

// What a label expression puts on a pattern: plain names, dynamic names, a residual predicate, and the
// variable (generated when the predicate needed one and the pattern had none).
struct LoweredLabels {
    std::vector<std::string> names;
    std::vector<Expr> dynamic;
    std::optional<Expr> predicate;
    std::optional<std::string> variable;
};

LoweredLabels lower_node_labels(Parser& p, LabelExpression e, std::optional<std::string> variable);
LoweredLabels lower_rel_types(Parser& p, LabelExpression e, std::optional<std::string> variable);

}  // namespace pelmanor
