/*
 * Decides whether a grouping key is arithmetic over a single property of one node, and evaluates
 * such a key from that property's value. computed_key_property walks the expression and returns
 * the property to read; eval_computed_key then recurses over the same shapes with the cell
 * standing in for the property. The evaluator relies on the walk having accepted the expression.
 */
#include "cypher/aggregation/column_key.h"

#include "cypher/eval/binary_ops.h"
#include "cypher/eval/eval_internal.h"

namespace pelmanor {

namespace {

thread_local bool computed_keys_on = true;

// How deep a computed key may nest; deeper expressions go to the row path.
constexpr unsigned kMaxDepth = 32;

bool arithmetic(BinaryOpKind op) {
    switch (op) {
        case BinaryOpKind::Add:
        case BinaryOpKind::Sub:
        case BinaryOpKind::Mul:
        case BinaryOpKind::Div:
        case BinaryOpKind::Mod:
        case BinaryOpKind::Pow:
            return true;
        default:
            return false;
    }
}

// Whether the expression is arithmetic over `node.key` and literals; the key is set by the first read.
bool walk_key(const Expr& e, std::string_view node, std::optional<std::string>& key, unsigned depth) {
    // The root has depth 0, so nodes down to depth 32 pass. The limit also bounds the recursion of
    // eval_computed_key.
    if (depth > kMaxDepth) return false;
    if (e.as<Literal>() != nullptr) return true;
    if (const auto* prop = e.as<Expr::Property>()) {
        const auto* var = prop->base->as<Expr::Variable>();
        if (var == nullptr || var->name != node) return false;
        // The evaluator has a single cell for all reads, so n.a + n.a passes while n.a + n.b is
        // refused.
        if (key && *key != prop->key) return false;
        key = prop->key;
        return true;
    }
    if (const auto* b = e.as<Expr::BinaryOp>())
        return arithmetic(b->op) && walk_key(*b->left, node, key, depth + 1) &&
               walk_key(*b->right, node, key, depth + 1);
    if (const auto* u = e.as<Expr::UnaryOp>())
        return u->op == UnaryOpKind::Neg && walk_key(*u->operand, node, key, depth + 1);
    return false;
}

}  // namespace

void set_computed_column_keys(bool enabled) noexcept { computed_keys_on = enabled; }
bool computed_column_keys_enabled() noexcept { return computed_keys_on; }

std::optional<std::string> computed_key_property(const Expr& e, std::string_view node) {
    if (!computed_keys_on || e.as<Expr::Property>() != nullptr) return std::nullopt;
    std::optional<std::string> key;
    if (!walk_key(e, node, key, 0)) return std::nullopt;
    // An expression of literals alone, such as 1 + 2, passes the walk but sets no key, so the
    // result is still none.
    return key;
}

CypherResult<Value> eval_computed_key(const Expr& e, const Value& cell) {
    if (const auto* lit = e.as<Literal>()) return literal_value(*lit);
    // Neither the variable nor the property name is checked here, so the cell must be the value of
    // the property that computed_key_property returned.
    if (e.as<Expr::Property>() != nullptr) return cell;
    if (const auto* u = e.as<Expr::UnaryOp>()) {
        auto v = eval_computed_key(*u->operand, cell);
        if (!v || v->is_null()) return v;
        return negate_value(*v);
    }
    // Dereferenced without a null check: the walk lets through no shape other than the three above
    // and this one.
    const auto& b = *e.as<Expr::BinaryOp>();
    auto left = eval_computed_key(*b.left, cell);
    if (!left) return left;
    auto right = eval_computed_key(*b.right, cell);
    if (!right) return right;
    return eval_binary_op(*left, b.op, *right);
}

}  // namespace pelmanor
