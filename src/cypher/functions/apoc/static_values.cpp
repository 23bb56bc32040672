/*
 * Reads the static store by key or by prefix; neither lookup fails, since a missing key or a
 * non-String argument still yields a value.
 */
#include "cypher/functions/apoc/static_values.h"

#include "cypher/triggers/static_store.h"

namespace pelmanor {

CypherResult<Value> apoc_static_get_function(ApocArgs args, int) {
    const std::optional<std::string_view> key = apoc_string_arg(args, 0);
    if (!key) return Value();
    return apoc_static_get(*key).value_or(Value());
}

CypherResult<Value> apoc_static_get_all(ApocArgs args, int) {
    return Value::map(static_store_get_all(apoc_string_arg(args, 0).value_or(std::string_view())));
}

}  // namespace pelmanor
