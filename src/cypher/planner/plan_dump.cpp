/*
 * Turns a plan tree or a single expression into short text. plan_dump starts dump_into at depth 0;
 * for each node that writes the indent, the line built by node_line and a newline, then goes on to
 * the children in the order children() gives. node_line picks the fields by node type, gathers
 * them in a Line and turns expressions held in those fields into text through expr_dump. expr_dump
 * runs append_expr, which calls itself for subexpressions and appends to one string passed by
 * reference. No state is kept between calls, and the plan is not changed.
 */
#include "cypher/planner/plan_dump.h"

#include <fmt/core.h>

#include <limits>

#include "cypher/parser/debug_text.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

namespace {

// The operator's enum value is the index into these four tables, with no bounds check, so the
// entries must stand in the order in which the enum lists its members. A member added or moved in
// the enum needs the same change here, or the dump shows the wrong symbol or reads past the end.
constexpr std::string_view kBinary[] = {"+", "-", "*", "/", "%", "^", "||", "AND", "OR", "XOR"};
constexpr std::string_view kCompare[] = {"=", "<>", "<", "<=", ">", ">="};
constexpr std::string_view kStringOp[] = {"STARTS WITH", "ENDS WITH", "CONTAINS", "=~"};
constexpr std::string_view kQuantifier[] = {"all", "any", "none", "single"};

void append_expr(std::string& out, const Expr& e);

void append_list(std::string& out, const std::vector<Expr>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        append_expr(out, list[i]);
    }
}

// Appends to out and clears nothing, so one string grows through the whole recursion and the order
// of the calls is the order of the text. Operands held by pointer are dereferenced without a
// check, so a node must have its required children set before it is dumped.
void append_expr(std::string& out, const Expr& e) {
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            // Decay removes the const and the reference from the deduced type; with them no
            // is_same test would match. With if constexpr the branches that do not match T are
            // dropped, which lets a branch use fields that other node types lack.
            if constexpr (std::is_same_v<T, Literal>) {
                switch (n.kind) {
                    case LiteralKind::Null: out += "null"; break;
                    case LiteralKind::Bool: out += n.bool_value ? "true" : "false"; break;
                    case LiteralKind::Integer: out += std::to_string(n.int_value); break;
                    case LiteralKind::Float: append_plain_float(out, n.float_value); break;
                    // Strings stand in single quotes here but in double quotes in
                    // expr_to_key_text, so the two texts of one literal are not interchangeable.
                    case LiteralKind::String: out += "'" + n.string_value + "'"; break;
                }
            } else if constexpr (std::is_same_v<T, Expr::Variable>) {
                out += n.name;
            } else if constexpr (std::is_same_v<T, Expr::Parameter>) {
                out += "$" + n.name;
            } else if constexpr (std::is_same_v<T, Expr::Property>) {
                append_expr(out, *n.base);
                out += "." + n.key;
            } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
                // The parentheses make the tree visible without precedence rules: 1 + 2 * 3 with
                // the product below the sum gives (1 + (2 * 3)), while the product on top gives
                // ((1 + 2) * 3). A reader or a test can therefore tell the two trees apart.
                out += "(";
                append_expr(out, *n.left);
                out += fmt::format(" {} ", kBinary[static_cast<int>(n.op)]);
                append_expr(out, *n.right);
                out += ")";
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp>) {
                out += n.op == UnaryOpKind::Not ? "NOT " : "-";
                append_expr(out, *n.operand);
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                // A chained comparison is one node: first a, then the pairs (<, b) and (<=, c),
                // give a < b <= c. With an empty chain just the first operand is written.
                append_expr(out, *n.first);
                for (const auto& [op, operand] : n.chain) {
                    out += fmt::format(" {} ", kCompare[static_cast<int>(op)]);
                    append_expr(out, operand);
                }
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                out += n.name + (n.distinct ? "(DISTINCT " : "(");
                // An empty argument list is shown as a star, as in count(*); append_list then adds
                // nothing after it.
                if (n.args.empty()) out += "*";
                append_list(out, n.args);
                out += ")";
            } else if constexpr (std::is_same_v<T, Expr::ListLiteral>) {
                out += "[";
                append_list(out, n.elements);
                out += "]";
            } else if constexpr (std::is_same_v<T, Expr::MapLiteral>) {
                out += "{";
                for (std::size_t i = 0; i < n.entries.size(); ++i) {
                    if (i > 0) out += ", ";
                    out += n.entries[i].first + ": ";
                    append_expr(out, n.entries[i].second);
                }
                out += "}";
            } else if constexpr (std::is_same_v<T, Expr::In>) {
                append_expr(out, *n.element);
                out += " IN ";
                append_expr(out, *n.list);
            } else if constexpr (std::is_same_v<T, Expr::IsNull>) {
                append_expr(out, *n.operand);
                out += " IS NULL";
            } else if constexpr (std::is_same_v<T, Expr::IsNotNull>) {
                append_expr(out, *n.operand);
                out += " IS NOT NULL";
            } else if constexpr (std::is_same_v<T, Expr::StringOp>) {
                append_expr(out, *n.left);
                out += fmt::format(" {} ", kStringOp[static_cast<int>(n.op)]);
                append_expr(out, *n.right);
            } else if constexpr (std::is_same_v<T, Expr::ListIndex>) {
                append_expr(out, *n.list);
                out += "[";
                append_expr(out, *n.index);
                out += "]";
            } else if constexpr (std::is_same_v<T, Expr::QuantifierExpr>) {
                out += fmt::format("{}({} IN ", kQuantifier[static_cast<int>(n.kind)], n.variable);
                append_expr(out, *n.list_expr);
                out += " WHERE ";
                append_expr(out, *n.predicate);
                out += ")";
            } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
                out += "[" + n.variable + " IN ";
                append_expr(out, *n.list_expr);
                // Filter and map part are independent, giving [x IN list], [x IN list WHERE f], [x
                // IN list | m] or both together. The test is on the outer holder; the first star
                // opens it and the second follows the pointer inside, which is not checked.
                if (n.filter) {
                    out += " WHERE ";
                    append_expr(out, **n.filter);
                }
                if (n.map_expr) {
                    out += " | ";
                    append_expr(out, **n.map_expr);
                }
                out += "]";
            } else {
                // Expression kinds without a branch above fall back to debug_string, which is
                // given the whole expression e since n is only its payload. A new kind thus still
                // compiles and shows up in that other notation.
                out += debug_string(e);
            }
        },
        e.node);
}

// Separates with a bare comma, while items_text uses a comma and a blank: [a,b] against [a, b].
// Changing either one alters the dump text. An empty vector gives [].
std::string join(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i > 0 ? "," : "") + names[i];
    return out + "]";
}

std::string items_text(const std::vector<ProjectionItem>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += expr_dump(items[i].expr);
        if (items[i].alias) out += " AS " + *items[i].alias;
    }
    return out + "]";
}

// A bound that is absent is left blank: 1 and 3 give 1..3, no lower bound gives ..3, no upper
// bound gives 1.., and neither gives just the two dots. No range at all gives an empty string.
std::string range_text(const std::optional<HopRange>& r) {
    if (!r) return {};
    auto bound = [](const std::optional<std::uint32_t>& b) { return b ? std::to_string(*b) : std::string(); };
    return bound(r->first) + ".." + bound(r->second);
}

// Collects one output line. An entry brings its own leading blank, so text has to start with the
// kind name and needs no trimming at the end. The helpers differ in what they do with missing
// data: add writes the key whatever the value, the others leave the key out, so the absence of a
// key in a dump carries meaning.
struct Line {
    std::string text;
    void add(std::string_view key, std::string_view value) { text += fmt::format(" {}={}", key, value); }
    // The overloads are chosen by the type inside the optional: names go in as they are, while
    // expressions pass through expr_dump first. An optional that holds an empty string still
    // writes the key, with nothing after the equals sign.
    void add_if(std::string_view key, const std::optional<std::string>& value) {
        if (value) add(key, *value);
    }
    void add_if(std::string_view key, const std::optional<Expr>& value) {
        if (value) add(key, expr_dump(*value));
    }
    // An empty vector drops the key. Where an empty list should stay visible, node_line calls add
    // with join instead, which writes key=[].
    void add_list(std::string_view key, const std::vector<std::string>& values) {
        if (!values.empty()) add(key, join(values));
    }
    void flag(std::string_view key, bool on) {
        if (on) text += fmt::format(" {}", key);
    }
};

// Builds the line for a single node, without its inputs, which dump_into adds as lines of their
// own. The chain of branches has no final else: a kind not named in it, such as CartesianProduct,
// shows just its kind name, and a newly added kind compiles without any reminder to list its
// fields. The order of the add calls is the order in the text.
std::string node_line(const Plan& plan) {
    Line l{std::string(plan_kind_name(plan))};
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            using P = Plan;
            if constexpr (std::is_same_v<T, P::AllNodesScan>) {
                l.add("var", n.variable);
                l.add_if("label", n.label);
            } else if constexpr (std::is_same_v<T, P::ScanFilterProject>) {
                l.add("var", n.variable);
                l.add_if("label", n.label);
                l.add("cols", items_text(n.columns));
                l.flag("distinct", n.distinct);
                l.add_if("filter", n.filter);
                if (n.limit) l.add("limit", std::to_string(*n.limit));
            } else if constexpr (std::is_same_v<T, P::Expand>) {
                l.add("from", n.from);
                l.add("rel", n.rel);
                l.add("to", n.to);
                l.add_list("types", n.types);
                l.add_list("earlier", n.earlier_rels.to_vector());
                if (n.range) l.add("range", range_text(n.range));
            } else if constexpr (std::is_same_v<T, P::DistinctExpand>) {
                l.add("from", n.from);
                l.add("to", n.to);
                l.add("min", std::to_string(n.min_hops));
                // The largest 64-bit value stands for no upper limit and is shown as inf; any
                // other maximum is printed as a number, so hops from 1 without a limit read min=1
                // max=inf.
                l.add("max", n.max_hops == std::numeric_limits<std::uint64_t>::max() ? std::string("inf")
                                                                                       : std::to_string(n.max_hops));
                l.add("dir", direction_name(n.direction));
                l.add_list("types", n.types);
                if (n.single_hops) l.add("hops", "single");
                l.add_if("label", n.target_label);
                l.flag("dedup", n.global_dedup);
                l.add_if("filter", n.target_filter);
            } else if constexpr (std::is_same_v<T, P::Filter>) {
                l.add("pred", expr_dump(n.predicate));
            } else if constexpr (std::is_same_v<T, P::Projection>) {
                l.add("cols", items_text(n.columns));
                l.flag("distinct", n.distinct);
                l.add_if("filter", n.filter);
            } else if constexpr (std::is_same_v<T, P::Sort>) {
                std::string items = "[";
                for (std::size_t i = 0; i < n.items.size(); ++i)
                    items += (i > 0 ? ", " : "") + expr_dump(n.items[i].expr) +
                             (n.items[i].ascending ? "" : " DESC");
                l.add("items", items + "]");
            } else if constexpr (std::is_same_v<T, P::Limit> || std::is_same_v<T, P::Skip>) {
                l.add("count", expr_dump(n.count));
            } else if constexpr (std::is_same_v<T, P::EagerAggregation>) {
                l.add("keys", items_text(n.keys));
                l.add("aggs", items_text(n.aggregations));
            } else if constexpr (std::is_same_v<T, P::Union>) {
                l.add("all", n.all ? "true" : "false");
            } else if constexpr (std::is_same_v<T, P::Unwind>) {
                l.add("alias", n.alias);
                l.add("list", expr_dump(n.list));
                l.flag("take_source", n.take_source);
            } else if constexpr (std::is_same_v<T, P::ForEach>) {
                l.add("var", n.variable);
                l.add("list", expr_dump(n.list));
            } else if constexpr (std::is_same_v<T, P::LoadCsv>) {
                l.add("alias", n.row_alias);
                l.add("source", expr_dump(n.source));
                l.flag("headers", n.with_headers);
            } else if constexpr (std::is_same_v<T, P::CreateNode>) {
                l.add_if("var", n.variable);
                l.add_list("labels", n.labels);
                l.add_if("props", n.properties);
            } else if constexpr (std::is_same_v<T, P::CreateRelationship>) {
                l.add("from", n.from);
                l.add("to", n.to);
                l.add("type", n.type);
                l.add_if("var", n.variable);
                l.add_if("dyn_type", n.dynamic_type);
                l.add_if("props", n.properties);
            } else if constexpr (std::is_same_v<T, P::SetProperty> || std::is_same_v<T, P::Remove>) {
                // Just the number of items is shown, so two nodes that change different properties
                // but equally many of them give the same line.
                l.add("items", std::to_string(n.items.size()));
            } else if constexpr (std::is_same_v<T, P::Delete>) {
                std::vector<std::string> exprs;
                for (const Expr& e : n.expressions) exprs.push_back(expr_dump(e));
                l.add("exprs", join(exprs));
                l.flag("detach", n.detach);
            } else if constexpr (std::is_same_v<T, P::Merge>) {
                l.add("parts", std::to_string(n.pattern.parts.size()));
                l.flag("on_create", n.on_create.has_value());
                l.flag("on_match", n.on_match.has_value());
            } else if constexpr (std::is_same_v<T, P::OptionalExpand>) {
                l.add("vars", join(n.optional_vars));
            } else if constexpr (std::is_same_v<T, P::HashJoin>) {
                std::vector<std::string> left, right;
                for (const Expr& e : n.left_keys) left.push_back(expr_dump(e));
                for (const Expr& e : n.right_keys) right.push_back(expr_dump(e));
                l.add("left", join(left));
                l.add("right", join(right));
            } else if constexpr (std::is_same_v<T, P::BindPath>) {
                l.add("var", n.variable);
                l.add("nodes", join(n.nodes));
                l.add("rels", join(n.rels));
            } else if constexpr (std::is_same_v<T, P::BindVarLists>) {
                std::vector<std::string> groups;
                // A group is its name with the member list straight after it: xs with members a
                // and b gives vars=[xs[a,b]].
                for (const auto& [name, members] : n.vars) groups.push_back(name + join(members));
                l.add("vars", join(groups));
            } else if constexpr (std::is_same_v<T, P::BindQppGroups>) {
                l.add("from", n.from);
                l.add("rel", n.rel);
                l.add_if("src", n.src);
                l.add_if("dst", n.dst);
            } else if constexpr (std::is_same_v<T, P::BindPathEndpoints>) {
                l.add("rel", n.rel);
                l.add("from", n.from);
                l.add("to", n.to);
                l.add("dir", direction_name(n.direction));
            } else if constexpr (std::is_same_v<T, P::BindEdgeEndpoints>) {
                l.add("edge", n.edge);
                l.add("from", n.from);
                l.add("to", n.to);
                l.add("dir", direction_name(n.direction));
                l.add_list("types", n.types);
            } else if constexpr (std::is_same_v<T, P::ProcedureCall>) {
                l.add("proc", n.procedure);
                // An absent argument list omits the key, while a present but empty one gives
                // args=0, so the two cases stay distinct. The arguments themselves are not shown.
                if (n.arguments) l.add("args", std::to_string(n.arguments->size()));
                std::vector<std::string> yields;
                // A field yielded under its own name is written once; otherwise the variable
                // follows a colon, so field node bound to n gives node:n.
                for (const auto& [field, var] : n.yields)
                    yields.push_back(field == var ? field : field + ":" + var);
                l.add_list("yields", yields);
            } else if constexpr (std::is_same_v<T, P::NodeIndexScan>) {
                l.add("var", n.variable);
                l.add("label", n.label);
                l.add("prop", n.property);
                l.add("value", expr_dump(n.value));
            } else if constexpr (std::is_same_v<T, P::NodeIndexLookupJoin>) {
                l.add("var", n.variable);
                l.add("label", n.label);
                l.add("prop", n.property);
                l.add("key", expr_dump(n.key));
            } else if constexpr (std::is_same_v<T, P::NodeIndexRangeScan>) {
                l.add("var", n.variable);
                l.add("label", n.label);
                l.add("prop", n.property);
                l.add("op", comparison_name(n.op));
                l.add("value", expr_dump(n.value));
                // other_op has no presence test of its own, so it is written only when other_value
                // shows that there is a second bound.
                if (n.other_value) {
                    l.add("other_op", comparison_name(n.other_op));
                    l.add("other_value", expr_dump(*n.other_value));
                }
            } else if constexpr (std::is_same_v<T, P::NodeByIdSeek>) {
                l.add("var", n.variable);
                l.add_if("label", n.label);
                l.add("id", expr_dump(n.id_expr));
            } else if constexpr (std::is_same_v<T, P::NodeByIdRangeScan>) {
                l.add("var", n.variable);
                l.add_if("label", n.label);
                l.add_if("lower", n.lower);
                l.add_if("upper", n.upper);
            } else if constexpr (std::is_same_v<T, P::EdgeTypeScan>) {
                l.add("from", n.from);
                // An empty rel leaves the key out, and plan_output_variables makes the same test
                // before it adds the name. The Expand branch above writes the key even then.
                if (!n.rel.empty()) l.add("rel", n.rel);
                l.add("to", n.to);
                l.add_list("types", n.edge_types);
                l.add("dir", direction_name(n.direction));
            } else if constexpr (std::is_same_v<T, P::VectorSearch>) {
                l.add("var", n.variable);
                l.add("index", n.index);
                l.add("limit", expr_dump(n.limit));
                l.add_if("score", n.score);
                l.add_if("filter", n.filter);
            } else if constexpr (std::is_same_v<T, P::WeightedShortestPath>) {
                l.add("from", n.from);
                l.add("to", n.to);
                l.add("dir", direction_name(n.direction));
                l.add_list("types", n.types);
                l.add("weight", n.weight);
                l.add_if("path", n.path);
                l.add_if("rel", n.rel);
                l.add_if("cost", n.total_cost);
                l.add_if("rel_filter", n.rel_filter);
            } else if constexpr (std::is_same_v<T, P::ShortestPath>) {
                l.add("from", n.from);
                l.add("to", n.to);
                l.add("dir", direction_name(n.direction));
                l.add_list("types", n.types);
                l.add("hops", fmt::format("{}..{}", n.min_hops, n.max_hops));
                l.add_if("path", n.path);
                l.add_if("rel", n.rel);
                l.flag("groups", n.groups);
                if (n.count) l.add("count", std::to_string(*n.count));
                l.add_if("rel_filter", n.rel_filter);
            } else if constexpr (std::is_same_v<T, P::CallSubquery>) {
                l.add_list("yields", n.yields);
                // An absent import list omits the key and an empty one gives imports=[]; add_list
                // would drop the empty one too and lose the difference.
                if (n.imports) l.add("imports", join(*n.imports));
            } else if constexpr (std::is_same_v<T, P::CallInTransactions>) {
                l.add_list("yields", n.yields);
                l.add_if("status", n.report_status);
                l.add_if("batch", n.batch_size);
                // FAIL is the last case of the chain, so a mode other than Continue and Break is
                // reported as FAIL.
                l.add("on_error", n.on_error == OnError::Continue ? "CONTINUE"
                                  : n.on_error == OnError::Break  ? "BREAK"
                                                                  : "FAIL");
            } else if constexpr (std::is_same_v<T, P::CreateIndex>) {
                l.add("name", n.name);
                l.add("label", n.label);
                l.add("prop", n.property);
                l.add_list("extra", n.extra_properties);
                l.flag("if_not_exists", n.if_not_exists);
            } else if constexpr (std::is_same_v<T, P::CreateConstraint>) {
                l.add("name", n.name);
                l.add(n.on_relationship ? "type" : "label", n.label);
                l.add("prop", n.property);
                l.add_list("extra", n.extra_properties);
                l.add("kind", n.constraint_type);
                l.flag("if_not_exists", n.if_not_exists);
            } else if constexpr (std::is_same_v<T, P::DropIndex> || std::is_same_v<T, P::DropConstraint>) {
                l.add("name", n.name);
                l.flag("if_exists", n.if_exists);
            } else if constexpr (std::is_same_v<T, P::DropEdgeIndex>) {
                l.add("name", n.name);
            } else if constexpr (std::is_same_v<T, P::CreateVectorIndex> ||
                                 std::is_same_v<T, P::CreatePointIndex> ||
                                 std::is_same_v<T, P::CreateTextIndex>) {
                l.add("name", n.name);
                l.add("label", n.label);
                l.add("prop", n.property);
            } else if constexpr (std::is_same_v<T, P::CreateFulltextIndex>) {
                l.add("name", n.name);
                l.add("labels", join(n.labels));
                l.add("props", join(n.properties));
            } else if constexpr (std::is_same_v<T, P::CreateEdgeIndex>) {
                l.add("name", n.name);
                l.add("type", n.edge_type);
                l.add_if("prop", n.property);
            } else if constexpr (std::is_same_v<T, P::AnalyzeGraph>) {
                l.add_list("labels", n.labels);
            }
        },
        plan.node);
    return l.text;
}

// Writes the node before its children, each level two blanks deeper: the root starts at column 0,
// its child after 2 blanks, a grandchild after 4. Child pointers from children() are followed
// without a null check. The recursion goes as deep as the plan tree, and the indent alone tells
// which line is the parent of which.
void dump_into(std::string& out, const Plan& plan, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += node_line(plan);
    out += '\n';
    for (const Plan* child : plan.children()) dump_into(out, *child, depth + 1);
}

}  // namespace

std::string expr_dump(const Expr& expr) {
    std::string out;
    append_expr(out, expr);
    return out;
}

// Every line ends in a newline, the last one too, so expected text in a comparison must end with
// one.
std::string plan_dump(const Plan& plan) {
    std::string out;
    dump_into(out, plan, 0);
    return out;
}

}  // namespace pelmanor
