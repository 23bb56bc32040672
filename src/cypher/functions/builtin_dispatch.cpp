// Dispatch into the built-in library by the name table.

#include "cypher/functions/builtin_dispatch.h"

#include <fmt/format.h>

#include "cypher/exec/deadline.h"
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
    if (auto ok = charge_call_work(args); !ok) return cypher_fail(std::move(ok.error()));
    return settle_call(f.body(f.name, args));
}

std::uint64_t value_work_units(const Value& v) noexcept {
    switch (v.kind()) {
        case ValueKind::List: return v.as_list().size();
        case ValueKind::Map: return v.as_map().size();
        case ValueKind::String: return v.as_string().size() / 8;
        default: return 0;
    }
}

std::uint64_t call_work_units(std::span<const Value> values) noexcept {
    std::uint64_t units = 1;
    for (const Value& v : values) units += value_work_units(v);
    return units;
}

CypherResult<void> charge_call_work(std::span<const Value> args) {
    // A stop a routine found and nobody took is this thread's stop too.
    if (auto stopped = take_long_work_error()) return cypher_fail(std::move(*stopped));
    return charge_work(call_work_units(args));
}

CypherResult<Value> settle_call(CypherResult<Value> answer) {
    if (auto stopped = take_long_work_error()) return cypher_fail(std::move(*stopped));
    if (answer) {
        if (auto ok = charge_work(value_work_units(*answer)); !ok)
            return cypher_fail(std::move(ok.error()));
    }
    return answer;
}

void materialize_function_args(std::vector<Value>& args, const GraphView& graph) {
    for (Value& arg : args) arg = materialize_reference(std::move(arg), graph);
}

}  // namespace pelmanor
