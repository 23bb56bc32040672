/*
 * Collects the names that a plan's rows carry and gives an expression a text that can serve as a
 * column name. plan_output_variables walks the plan from the top: kinds with an input usually add
 * its names first and then their own, scans add just their own, and EagerAggregation starts over
 * with its columns. Where a column there has no alias, add_columns asks expr_to_key_text for a
 * name, which builds it recursively through append_key_text. Names gather in the caller's NameSet.
 */
#include "cypher/planner/plan_vars.h"

#include "cypher/parser/debug_text.h"
#include "cypher/planner/names.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

namespace {

void add_opt(const std::optional<std::string>& name, NameSet& out) {
    if (name) out.insert(*name);
}

// Unaliased items are passed over, so a projected column without an alias adds no name;
// add_columns is the variant that names them all.
void add_aliases(const std::vector<ProjectionItem>& items, NameSet& out) {
    for (const ProjectionItem& item : items) add_opt(item.alias, out);
}

// An item without an alias is entered under its expression text, so an unaliased count(*) gives
// the name count(*). Code that looks such a column up by name must build the name with
// expr_to_key_text too, or the two may not match.
void add_columns(const std::vector<ProjectionItem>& items, NameSet& out) {
    for (const ProjectionItem& item : items)
        out.insert(item.alias ? *item.alias : expr_to_key_text(item.expr));
}

void append_key_text(std::string& out, const Expr& expr);

void append_args(std::string& out, const std::vector<Expr>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        append_key_text(out, args[i]);
    }
}

// Goes by enumerator, so unlike the tables in plan_dump.cpp it does not depend on the order of the
// enum. Without a default label compilers can warn about an unhandled operator; the question mark
// is reached just for a value outside the listed cases.
std::string_view binary_symbol(BinaryOpKind op) {
    switch (op) {
        case BinaryOpKind::Add: return "+";
        case BinaryOpKind::Sub: return "-";
        case BinaryOpKind::Mul: return "*";
        case BinaryOpKind::Div: return "/";
        case BinaryOpKind::Mod: return "%";
        case BinaryOpKind::Pow: return "^";
        case BinaryOpKind::Concat: return "||";
        case BinaryOpKind::And: return "AND";
        case BinaryOpKind::Or: return "OR";
        case BinaryOpKind::Xor: return "XOR";
    }
    return "?";
}

// The output acts as a name, so a change in spacing or quoting changes column names. Unlike
// append_expr it puts no parentheses around binary operations: the tree that expr_dump shows as (a
// + b) comes out as a + b. Kinds without a branch, comparisons among them, go to debug_string.
void append_key_text(std::string& out, const Expr& expr) {
    if (const auto* lit = expr.as<Literal>()) {
        switch (lit->kind) {
            case LiteralKind::Null: out += "null"; return;
            case LiteralKind::Bool: out += lit->bool_value ? "true" : "false"; return;
            case LiteralKind::Integer: out += std::to_string(lit->int_value); return;
            case LiteralKind::Float: append_plain_float(out, lit->float_value); return;
            case LiteralKind::String:
                out += '"';
                out += lit->string_value;
                out += '"';
                return;
        }
    }
    if (const auto* v = expr.as<Expr::Variable>()) {
        out += v->name;
    } else if (const auto* p = expr.as<Expr::Property>()) {
        append_key_text(out, *p->base);
        out += '.';
        out += p->key;
    } else if (const auto* b = expr.as<Expr::BinaryOp>()) {
        append_key_text(out, *b->left);
        out += ' ';
        out += binary_symbol(b->op);
        out += ' ';
        append_key_text(out, *b->right);
    } else if (const auto* f = expr.as<Expr::FunctionCall>()) {
        out += f->name;
        out += '(';
        if (f->distinct) out += "DISTINCT ";
        if (f->args.empty()) {
            out += '*';
        } else {
            append_args(out, f->args);
        }
        out += ')';
    } else {
        out += debug_string(expr);
    }
}

}  // namespace

std::string expr_to_key_text(const Expr& expr) {
    std::string out;
    append_key_text(out, expr);
    return out;
}

// Adds to out without clearing it, so a caller can gather several plans in one set. Input pointers
// are dereferenced unchecked and must be set. A kind that matches no branch adds nothing and its
// inputs are not visited either, with no hint from the compiler, so a new kind that passes rows
// through needs a branch here.
void plan_output_variables(const Plan& plan, NameSet& out) {
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            using P = Plan;
            if constexpr (std::is_same_v<T, P::AllNodesScan> || std::is_same_v<T, P::NodeIndexScan> ||
                          std::is_same_v<T, P::NodeByIdRangeScan> || std::is_same_v<T, P::NodeByIdSeek> ||
                          std::is_same_v<T, P::NodeIndexRangeScan> ||
                          std::is_same_v<T, P::NodeTextIndexScan> ||
                          std::is_same_v<T, P::NodePointIndexScan>) {
                out.insert(n.variable);
            } else if constexpr (std::is_same_v<T, P::ScanFilterProject>) {
                out.insert(n.variable);
                add_aliases(n.columns, out);
            } else if constexpr (std::is_same_v<T, P::Expand>) {
                plan_output_variables(*n.input, out);
                out.insert(n.from);
                if (!n.rel.empty()) out.insert(n.rel);
                out.insert(n.to);
            } else if constexpr (std::is_same_v<T, P::DistinctExpand>) {
                plan_output_variables(*n.input, out);
                out.insert(n.from);
                out.insert(n.to);
            } else if constexpr (std::is_same_v<T, P::Filter> || std::is_same_v<T, P::Limit> ||
                                 std::is_same_v<T, P::Skip> || std::is_same_v<T, P::Merge> ||
                                 std::is_same_v<T, P::Sort> || std::is_same_v<T, P::SetProperty> ||
                                 std::is_same_v<T, P::Remove> || std::is_same_v<T, P::Delete>) {
                plan_output_variables(*n.input, out);
            } else if constexpr (std::is_same_v<T, P::Projection>) {
                // The input's names stay in the set beside the aliases: over an input that binds
                // n, the column n.name AS x gives both n and x.
                plan_output_variables(*n.input, out);
                add_aliases(n.columns, out);
            } else if constexpr (std::is_same_v<T, P::EagerAggregation>) {
                // The input is not visited, so names from below the aggregation do not get past it
                // and the keys and aggregates are the whole result. Columns without an alias count
                // here too, hence add_columns rather than add_aliases.
                add_columns(n.keys, out);
                add_columns(n.aggregations, out);
            } else if constexpr (std::is_same_v<T, P::Union>) {
                // Only the left side is asked, so a name found just on the right is not reported.
                plan_output_variables(*n.left, out);
            } else if constexpr (std::is_same_v<T, P::Unwind>) {
                plan_output_variables(*n.input, out);
                out.insert(n.alias);
            } else if constexpr (std::is_same_v<T, P::ForEach>) {
                plan_output_variables(*n.input, out);
                // Names bound inside the body and the loop variable are reported together with
                // those of the input.
                plan_output_variables(*n.body, out);
                out.insert(n.variable);
            } else if constexpr (std::is_same_v<T, P::LoadCsv>) {
                plan_output_variables(*n.input, out);
                out.insert(n.row_alias);
            } else if constexpr (std::is_same_v<T, P::CreateNode> ||
                                 std::is_same_v<T, P::CreateRelationship>) {
                plan_output_variables(*n.input, out);
                add_opt(n.variable, out);
            } else if constexpr (std::is_same_v<T, P::OptionalExpand>) {
                plan_output_variables(*n.input, out);
                for (const auto& v : n.optional_vars) out.insert(v);
            } else if constexpr (std::is_same_v<T, P::CartesianProduct> || std::is_same_v<T, P::HashJoin>) {
                plan_output_variables(*n.left, out);
                plan_output_variables(*n.right, out);
            } else if constexpr (std::is_same_v<T, P::BindPath>) {
                plan_output_variables(*n.input, out);
                out.insert(n.variable);
            } else if constexpr (std::is_same_v<T, P::BindVarLists>) {
                plan_output_variables(*n.input, out);
                for (const auto& group : n.vars) out.insert(group.first);
            } else if constexpr (std::is_same_v<T, P::BindQppGroups>) {
                plan_output_variables(*n.input, out);
                add_opt(n.src, out);
                add_opt(n.dst, out);
            } else if constexpr (std::is_same_v<T, P::BindPathEndpoints> ||
                                 std::is_same_v<T, P::BindEdgeEndpoints>) {
                plan_output_variables(*n.input, out);
                out.insert(n.from);
                out.insert(n.to);
            } else if constexpr (std::is_same_v<T, P::ProcedureCall>) {
                plan_output_variables(*n.input, out);
                // The second half of a yield pair is the variable and the first the procedure's
                // field, so field node yielded as n adds n. The entries of unyielded_columns go in
                // as they are.
                for (const auto& y : n.yields) out.insert(y.second);
                for (const auto& c : n.unyielded_columns) out.insert(c);
            } else if constexpr (std::is_same_v<T, P::NodeIndexLookupJoin>) {
                plan_output_variables(*n.input, out);
                out.insert(n.variable);
            } else if constexpr (std::is_same_v<T, P::EdgeTypeScan>) {
                out.insert(n.from);
                if (!n.rel.empty()) out.insert(n.rel);
                out.insert(n.to);
            } else if constexpr (std::is_same_v<T, P::VectorSearch>) {
                plan_output_variables(*n.input, out);
                out.insert(n.variable);
                add_opt(n.score, out);
            } else if constexpr (std::is_same_v<T, P::WeightedShortestPath>) {
                plan_output_variables(*n.input, out);
                out.insert(n.from);
                out.insert(n.to);
                add_opt(n.path, out);
                add_opt(n.rel, out);
                add_opt(n.total_cost, out);
            } else if constexpr (std::is_same_v<T, P::ShortestPath>) {
                plan_output_variables(*n.input, out);
                out.insert(n.from);
                out.insert(n.to);
                add_opt(n.path, out);
                add_opt(n.rel, out);
            } else if constexpr (std::is_same_v<T, P::CallSubquery> ||
                                 std::is_same_v<T, P::CallInTransactions>) {
                plan_output_variables(*n.input, out);
                plan_output_variables(*n.body, out);
                for (const auto& y : n.yields) out.insert(y);
            } else if constexpr (std::is_same_v<T, P::SeededRows>) {
                // There is no input to visit in this branch; the carries list is the whole answer.
                for (const auto& name : n.carries) out.insert(name);
            }
            // ContextSeed, EmptyRow and the schema and SHOW kinds bind nothing.
        },
        plan.node);
}

}  // namespace pelmanor
