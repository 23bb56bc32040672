// Dispatch into the built-in library by the name table.

#include "cypher/functions/builtin_dispatch.h"

#include <fmt/format.h>

#include "cypher/functions/function_table.h"
#include "cypher/value/materialize.h"

namespace pelmanor {

CypherResult<Value> call_builtin_function(std::string_view name, std::span<const Value> args) {
    const BuiltinFunction* f = find_builtin_function(name);
    if (f == nullptr) return cypher_fail(CypherError::semantic(fmt::format("unknown function: {}", name)));
    return call_builtin_function(*f, args);
}

CypherResult<Value> call_builtin_function(const BuiltinFunction& f, std::span<const Value> args) {
    // The table is looked up by exact name, so the entry's own name is the name as called.
    if (auto arity = check_builtin_arity(f, f.name, args.size()); !arity) return cypher_fail(std::move(arity.error()));
    // Every name of the table has a body; a missing one is a fault of the build, not of the query.
    if (f.body == nullptr)
        return cypher_fail(CypherError::runtime(fmt::format("internal error: function {} has no body", f.name)));
    return f.body(f.name, args);
}

void materialize_function_args(std::vector<Value>& args, const GraphView& graph) {
    for (Value& arg : args) arg = materialize_reference(std::move(arg), graph);
}

}  // namespace pelmanor
