// Function calls: the internal names the evaluator answers itself, the libraries registered under a name
// prefix, the shortcuts on references, and the built-in library over materialised arguments.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/index_key.h"
#include "cypher/catalog/libraries.h"
#include "cypher/eval/eval_internal.h"
#include "cypher/eval/label_names.h"
#include "cypher/exec/query_state.h"
#include "cypher/functions/builtin_dispatch.h"
#include "cypher/functions/function_table.h"
#include "cypher/parser/parse_util.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

bool has_ascii_upper(std::string_view s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// file() and linenumber(): the LOAD CSV context of the row, Null outside LOAD CSV.
CypherResult<Value> eval_csv_context(std::string_view name, const Expr::FunctionCall& call, const Row& row,
                                     const EvalContext& ctx) {
    if (!call.args.empty())
        return cypher_fail(
            CypherError::type(fmt::format("{}() expected 0 arguments, got {}", name, call.args.size())));
    auto slot = frame_slot_of(ctx.frame, kCsvContextVariable);
    if (!slot || *slot >= row.size()) return Value();
    const Slot& cell = row[*slot];
    if (cell.tag() != SlotTag::Integer || cell.as_int() < 0) return Value();
    auto context = csv_context_get(static_cast<std::uint64_t>(cell.as_int()));
    if (!context) return Value();
    if (name == "file") return Value::string(std::move(context->source));
    return Value::integer(context->line);
}

// The label test the planner generates: whether a node has the label, or a relationship the type.
CypherResult<Value> eval_has_label(const Expr::FunctionCall& call, const Row& row, const EvalContext& ctx,
                                   unsigned depth) {
    PELMANOR_CHECK(check_function_arity("__has_label", call.args.size(), 2));
    PELMANOR_TRY_REF(entity, eval_nested(call.args[0], row, ctx, depth));
    std::string evaluated_label;
    std::string_view label;
    const Expr& label_expr = call.args[1];
    if (const Literal* lit = label_expr.as<Literal>(); lit != nullptr && lit->kind == LiteralKind::String) {
        label = lit->string_value;
    } else {
        PELMANOR_TRY_REF(v, eval_nested(label_expr, row, ctx, depth));
        if (v.is_null()) return Value::boolean(false);
        if (!v.is(ValueKind::String))
            return cypher_fail(CypherError::type(
                fmt::format("dynamic label expression must evaluate to STRING, got {}", value_type_name(v))));
        evaluated_label = std::move(v.mut_string());
        label = evaluated_label;
    }
    return has_label_value(entity, label, ctx.graph);
}

// The encoded key of a composite index seek; Null as soon as a part is not a Bool, Integer, Float or String.
CypherResult<Value> eval_composite_key(const Expr::FunctionCall& call, const Row& row, const EvalContext& ctx,
                                       unsigned depth) {
    std::vector<IndexKey> parts;
    parts.reserve(call.args.size());
    for (const Expr& arg : call.args) {
        PELMANOR_TRY_REF(v, eval_nested(arg, row, ctx, depth));
        switch (v.kind()) {
            case ValueKind::Bool: parts.emplace_back().v.emplace<bool>(v.as_bool()); break;
            case ValueKind::Integer: parts.emplace_back().v.emplace<std::int64_t>(v.as_int()); break;
            case ValueKind::Float: parts.emplace_back().v.emplace<double>(v.as_float()); break;
            case ValueKind::String: parts.emplace_back().v.emplace<std::string>(std::move(v.mut_string())); break;
            default: return Value();
        }
    }
    IndexKey key = encode_composite_key(parts);
    return Value::string(std::move(std::get<std::string>(key.v)));
}

// Calls answered from a reference itself, without reading the entity; none when the call goes on.
std::optional<Value> reference_shortcut(std::string_view name, const Value& first, const GraphView& graph) {
    const ValueKind k = first.kind();
    if (name == "startnode" || name == "endnode") {
        const bool start = name == "startnode";
        if (k == ValueKind::Edge) return edge_end_value(first.as_edge(), start);
        if (k == ValueKind::EdgeRef)
            return Value::node_ref(start ? first.as_edge_ref().source : first.as_edge_ref().target);
    } else if (name == "elementid" || name == "id") {
        std::optional<std::uint64_t> id;
        if (k == ValueKind::NodeRef) id = first.as_node_ref();
        if (k == ValueKind::EdgeRef) id = first.as_edge_ref().id;
        if (id) {
            if (name == "id") return Value::integer(static_cast<std::int64_t>(*id));
            return Value::string(fmt::format_int(*id).str());
        }
    } else if (name == "type" && k == ValueKind::EdgeRef) {
        return Value::string(std::string(interned_name(graph, first.as_edge_ref().edge_type_id)));
    }
    return std::nullopt;
}

CypherResult<Value> dispatch_call(std::string_view name, const Expr::FunctionCall& call, const Row& row,
                                  const EvalContext& ctx, unsigned depth) {
    // Internal names first, before any argument is evaluated; ordinary calls pay one length test each.
    switch (name.size()) {
        case 4:
            if (name == "file") return eval_csv_context(name, call, row, ctx);
            // The size of a list held whole in the row, without copying the list.
            if (name == "size" && call.args.size() == 1)
                if (const Value* list = borrowed_value(call.args.front(), row, ctx);
                    list != nullptr && list->is(ValueKind::List))
                    return Value::integer(static_cast<std::int64_t>(list->as_list().size()));
            break;
        case 10:
            if (name == "linenumber") return eval_csv_context(name, call, row, ctx);
            break;
        case 11:
            if (name == "__has_label") return eval_has_label(call, row, ctx, depth);
            break;
        case 15:
            if (name == "__composite_key") return eval_composite_key(call, row, ctx, depth);
            break;
        default: break;
    }

    std::vector<Value> args;
    args.reserve(call.args.size());
    for (const Expr& arg : call.args) {
        PELMANOR_TRY_REF(v, eval_nested(arg, row, ctx, depth));
        args.push_back(std::move(v));
    }

    if (const FunctionLibrary* library = find_function_library(name)) {
        // As the built-in functions do, the graph-free part of a library sees a node or relationship argument
        // whole: a bare reference would show it neither labels nor properties. The part that reads the graph
        // takes the arguments as they come.
        PELMANOR_CHECK(charge_call_work(args));
        FunctionOutcome outcome = FunctionOutcome::not_handled();
        if (library->plain != nullptr) {
            const bool references = std::any_of(args.begin(), args.end(), [](const Value& v) {
                return v.is(ValueKind::NodeRef) || v.is(ValueKind::EdgeRef);
            });
            if (!references) {
                outcome = library->plain(name, args);
            } else {
                std::vector<Value> whole = args;
                materialize_function_args(whole, ctx.graph);
                outcome = library->plain(name, whole);
            }
        }
        if (!outcome.handled() && library->reading != nullptr) outcome = library->reading(name, args, ctx.graph);
        if (outcome.handled()) return settle_call(std::move(outcome).take());
        return cypher_fail(
            CypherError::semantic(fmt::format("Unknown function: {} (not in {})", name, library->label)));
    }

    if (!args.empty()) {
        if (auto answer = reference_shortcut(name, args.front(), ctx.graph)) return std::move(*answer);
        // labels() of a stored entity the graph no longer has fails rather than answering null.
        if (name == "labels") PELMANOR_CHECK(check_entity_exists(args.front(), ctx.graph));
    }
    materialize_function_args(args, ctx.graph);
    return call_builtin_function(name, args);
}

}  // namespace

CypherResult<Value> eval_function_call(const Expr::FunctionCall& call, const Row& row, const EvalContext& ctx,
                                       unsigned depth) {
    if (has_ascii_upper(call.name)) return dispatch_call(ascii_lower(call.name), call, row, ctx, depth);
    return dispatch_call(call.name, call, row, ctx, depth);
}

Value has_label_value(const Value& entity, std::string_view label, const GraphView& graph) {
    switch (entity.kind()) {
        case ValueKind::Null: return Value();
        case ValueKind::Node: {
            for (const std::string& l : entity.as_node().labels)
                if (l == label) return Value::boolean(true);
            return Value::boolean(false);
        }
        case ValueKind::Edge: return Value::boolean(entity.as_edge().edge_type == label);
        case ValueKind::NodeRef: {
            auto record = graph.node(entity.as_node_ref());
            if (!record) return Value();
            const auto& ids = (*record)->labels;
            return Value::boolean(labels_contain_name(std::span<const InternId>(ids.data(), ids.size()), graph, label));
        }
        case ValueKind::EdgeRef:
            return Value::boolean(interned_name(graph, entity.as_edge_ref().edge_type_id) == label);
        default: return Value::boolean(false);
    }
}

}  // namespace pelmanor
