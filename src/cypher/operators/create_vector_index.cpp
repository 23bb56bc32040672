/*
 * Gathers the settings of a vector index and has the graph create it. The similarity is parsed
 * first, then the dimension count is taken from the command or inferred from stored values, and
 * the name is resolved last. Failures in the first two steps are therefore reported even when IF
 * NOT EXISTS would have skipped a taken name.
 */
#include "cypher/operators/create_vector_index.h"

#include <fmt/format.h>

#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Matches without regard to ASCII case, so 'Cosine' and 'COSINE' both give the value 0; an unknown
// name gives nullopt.
std::optional<VectorSimilarity> parse_similarity(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (lower == "cosine") return VectorSimilarity{0};
    if (lower == "euclidean") return VectorSimilarity{1};
    return std::nullopt;
}

// The element count of the first stored non-empty list of numbers (or stored float vector) under the key,
// in label listing order.
std::optional<std::uint64_t> inferred_dimensions(const GraphView& graph, std::string_view label,
                                                 std::string_view key) {
    for (NodeId id : graph.nodes_with_label(label)) {
        auto value = graph.node_property(id, key);
        // A failed read and an absent property both just move the scan on to the next node.
        if (!value || !*value) continue;
        if ((*value)->kind() == PropertyKind::Vector && !(*value)->as_vector().empty()) {
            return (*value)->as_vector().size();
        }
        if ((*value)->kind() != PropertyKind::List) continue;
        const auto& list = (*value)->as_list();
        if (list.empty()) continue;
        // One element that is not a number disqualifies the whole list: [1, 2.5, 3] gives 3, while
        // [1, 'a'] is passed over and the scan goes on.
        bool numeric = true;
        for (const PropertyValue& e : list)
            numeric = numeric && (e.kind() == PropertyKind::Int || e.kind() == PropertyKind::Float);
        if (numeric) return list.size();
    }
    return std::nullopt;
}

}  // namespace

CypherResult<bool> CreateVectorIndexOp::run(GraphView& graph) {
    auto similarity = parse_similarity(command_.similarity);
    if (!similarity) {
        return cypher_fail(CypherError::semantic(fmt::format(
            "unknown vector.similarity_function '{}' \u2014 expected 'cosine' or 'euclidean'", command_.similarity)));
    }
    std::optional<std::uint64_t> dimensions = command_.dimensions;
    // The scan over the label's nodes runs only when the command gives no count, and it ends at
    // the first usable value.
    if (!dimensions) dimensions = inferred_dimensions(graph, command_.label, command_.property);
    if (!dimensions) {
        return cypher_fail(CypherError::semantic(
            "vector.dimensions not given and no existing vector to infer it from \u2014 specify OPTIONS { "
            "indexConfig: { 'vector.dimensions': N } }"));
    }
    VectorIndexParams params;
    // Quantization is on unless the command turns it off.
    params.quantization = command_.quantization.value_or(true);
    auto name = resolve_ddl_name(command_.name);
    if (!name) return cypher_fail(std::move(name.error()));
    if (command_.if_not_exists && index_name_taken(graph, *name)) return false;
    if (auto ok = graph.create_vector_index(*name, command_.label, command_.property, *dimensions, *similarity, params);
        !ok)
        return cypher_fail(std::move(ok.error()));
    return true;
}

}  // namespace pelmanor
