/*
 * Gives the Cypher type name of a value, of each value in a map, or the answer to whether a value
 * has a named type. One naming helper serves the three query functions, so their names agree. A
 * missing value is treated as Null.
 */
#include "extended/functions/meta_types.h"

#include <string>

#include "cypher/text_case.h"

namespace pelmanor {

std::string_view meta_cypher_type_name(const Value& v) noexcept {
    return v.is(ValueKind::List) ? std::string_view("LIST OF ANY") : value_type_name(v);
}

Value::Map meta_cypher_type_names_of_map(const Value::Map& map) {
    Value::Map out;
    out.reserve(map.size());
    // Copying the keys in the source's order keeps them ascending, which appending without a
    // search requires.
    for (const auto& [k, v] : map) out.push_back_sorted(k, Value::string(std::string(meta_cypher_type_name(v))));
    return out;
}

CypherResult<Value> apoc_meta_cypher_type(ApocArgs args, int) {
    return Value::string(std::string(meta_cypher_type_name(apoc_arg_or_null(args, 0))));
}

CypherResult<Value> apoc_meta_cypher_types(ApocArgs args, int) {
    if (args.empty() || !args[0].is(ValueKind::Map)) return Value();
    return Value::map(meta_cypher_type_names_of_map(args[0].as_map()));
}

CypherResult<Value> apoc_meta_cypher_istype(ApocArgs args, int) {
    // A missing or non-text type name compares as the empty text, which names no type.
    const std::string_view wanted = args.size() >= 2 && args[1].is(ValueKind::String) ? std::string_view(args[1].as_string()) : std::string_view();
    return Value::boolean(ascii_iequals(meta_cypher_type_name(apoc_arg_or_null(args, 0)), wanted));
}

}  // namespace pelmanor
