// The two function reads of the static value store.

#include "extended/functions/static_functions.h"

#include "cypher/value/static_store.h"

namespace pelmanor {

CypherResult<Value> apoc_static_get(ApocArgs args, int) {
    const auto name = apoc_string_arg(args, 0);
    if (!name) return Value();
    auto value = apoc_static_get(*name);
    return value ? std::move(*value) : Value();
}

CypherResult<Value> apoc_static_getall(ApocArgs args, int) {
    const auto prefix = apoc_string_arg(args, 0);
    return static_store_get_all(prefix ? *prefix : std::string_view());
}

}  // namespace pelmanor
