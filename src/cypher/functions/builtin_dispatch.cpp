// Dispatch into the built-in library by the name table.

#include "cypher/functions/builtin_dispatch.h"

#include <fmt/format.h>

#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "cypher/eval/label_names.h"
#include "cypher/functions/function_table.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

CypherResult<Value> call_builtin_function(std::string_view name, std::span<const Value> args) {
    const BuiltinFunction* f = find_builtin_function(name);
    if (f == nullptr) return cypher_fail(CypherError::semantic(fmt::format("unknown function: {}", name)));
    if (auto arity = check_builtin_arity(*f, name, args.size()); !arity) return cypher_fail(std::move(arity.error()));
    if (f->body == nullptr)
        return cypher_fail(CypherError::runtime(fmt::format("function {} is not available yet", name)));
    return f->body(name, args);
}

void materialize_function_args(std::vector<Value>& args, const GraphView& graph) {
    for (Value& arg : args) {
        if (arg.is(ValueKind::NodeRef)) {
            auto record = graph.node(arg.as_node_ref());
            arg = record ? node_value_from_record(graph, **record) : Value();
        } else if (arg.is(ValueKind::EdgeRef)) {
            const EdgeRefValue ref = arg.as_edge_ref();
            if (auto record = graph.edge(ref.id)) {
                arg = edge_value_from_record(graph, **record);
            } else {
                arg = Value::edge(EdgeValue{ref.id, std::string(interned_name(graph, ref.edge_type_id)), ref.source,
                                            ref.target, {}});
            }
        }
    }
}

}  // namespace pelmanor
