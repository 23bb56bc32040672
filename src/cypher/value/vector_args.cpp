/*
 * Turns runtime numbers into the 32-bit floats of a query vector, giving up at the first element
 * that is not a number, null included, and picks one index description out of a list by name.
 */
#include "cypher/value/vector_args.h"

#include <fmt/format.h>

namespace pelmanor {

CypherResult<std::vector<float>> values_to_f32_vector(const std::vector<Value>& values) {
    std::vector<float> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        if (v.is(ValueKind::Integer)) {
            out.push_back(static_cast<float>(v.as_int()));
        } else if (v.is(ValueKind::Float)) {
            out.push_back(static_cast<float>(v.as_float()));
        } else {
            return cypher_fail(
                CypherError::type(fmt::format("vector query element must be numeric, got {}", value_type_name(v))));
        }
    }
    return out;
}

std::optional<VectorIndexDescriptor> take_index_by_name(std::vector<VectorIndexDescriptor>&& indexes,
                                                        std::string_view name) {
    // Moving into a local empties the caller's vector even when no name matches.
    std::vector<VectorIndexDescriptor> list = std::move(indexes);
    for (auto& d : list) {
        if (d.name == name) return std::move(d);
    }
    return std::nullopt;
}

}  // namespace pelmanor
