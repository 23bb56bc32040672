// The Graph's vector-index operations: create (with the build over existing nodes), drop, search and the
// descriptor list. The upkeep on node change is in graph_upkeep_vector.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/graph/graph.h"
#include "core/graph/vector/node_vector.h"

namespace pelmanor {

namespace {

// Marks an entry number that has no owner in node_ids.
constexpr NodeId kNoNode = ~NodeId{0};

// The result is borrowed from the registry and dangles once the index is dropped.
const VectorIndex* find_vector_index(const VectorIndexRegistry& reg, std::string_view name) {
    auto it = reg.find(absl_view(name));
    return it == reg.end() ? nullptr : it->second.get();
}

std::string interned_or_empty(const Interner& interner, InternId id) {
    return id < interner.len() ? interner.name(id) : std::string();
}

double similarity_score(VectorSimilarity similarity, float distance) {
    const double d = distance;
    if (similarity == kVectorEuclidean) return 1.0 / (1.0 + d * d);
    const double score = (2.0 - d) * 0.5;
    return std::isnan(score) ? score : std::clamp(score, 0.0, 1.0);
}

}  // namespace

// Accepts a stored vector as it is, or a list that may mix Int and Float. A single element of
// another kind rejects the whole list, while an empty list gives an empty vector, so callers must
// still compare the length with the index's dimensions.
std::optional<std::vector<float>> vector_from_property(const PropertyValue& value) {
    if (value.kind() == PropertyKind::Vector) return value.as_vector();
    if (value.kind() != PropertyKind::List) return std::nullopt;
    std::vector<float> out;
    out.reserve(value.as_list().size());
    for (const PropertyValue& e : value.as_list()) {
        if (e.kind() == PropertyKind::Int) {
            // Large integers round to the nearest float: 16777217 becomes 16777216.
            out.push_back(static_cast<float>(e.as_int()));
        } else if (e.kind() == PropertyKind::Float) {
            out.push_back(static_cast<float>(e.as_float()));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

void VectorIndex::set_node_vector(NodeId node, std::span<const float> vector) {
    // Must come before positions is overwritten below, or the number of the old entry would be
    // lost and it could no longer be flagged.
    remove_node(node);
    const std::uint32_t entry = graph.insert(vector);
    // Any gap up to the new entry is filled with kNoNode, which vector_search skips. The sum is
    // widened first so that the largest 32-bit entry cannot wrap to 0.
    if (node_ids.size() <= entry) node_ids.resize(std::size_t{entry} + 1, kNoNode);
    node_ids[entry] = node;
    positions[node] = entry;
}

void VectorIndex::remove_node(NodeId node) {
    auto it = positions.find(node);
    if (it == positions.end()) return;
    // Only the flag and the positions entry change; node_ids still names the old owner. A second
    // call for the same node finds no position and does not count it again.
    graph.mark_deleted(it->second);
    ++deleted_count;
    positions.erase(it);
}

// ---- lifecycle ---------------------------------------------------------------------------------------

CoreResult<void> Graph::create_vector_index(std::string_view name, std::string_view label, std::string_view key,
                                            std::uint64_t dimensions, VectorSimilarity similarity,
                                            const VectorIndexParams& params) {
    if (dimensions == 0) {
        return core_fail(CoreError::index_error(
            fmt::format("vector index '{}' needs a positive dimension", name)));
    }
    // Since nothing else gets past this check, similarity_score and vector_indexes can treat every
    // value but Euclidean as cosine for the indexes made here.
    if (similarity != kVectorCosine && similarity != kVectorEuclidean) {
        return core_fail(CoreError::index_error(fmt::format("vector index '{}': unknown similarity", name)));
    }
    auto names = intern_index_names(label, key);
    if (!names) return core_fail(std::move(names.error()));
    const auto [label_id, key_id] = *names;
    if (vector_indexes_.contains(absl_view(name))) {
        return core_fail(CoreError::index_error(fmt::format("index '{}' already exists", name)));
    }
    // The index is filled while still outside the registry and entered only when complete. The
    // failure returns above all come earlier, so they leave the registry unchanged.
    auto index = std::make_unique<VectorIndex>(std::string(name), label_id, key_id, dimensions, similarity,
                                               params);
    // A label without members simply yields an empty index.
    if (auto members = label_index_.find(label_id); members != label_index_.end()) {
        for (NodeId node : members->second) {
            auto rec = nodes_.find(node);
            if (rec == nodes_.end()) continue;
            const OptValue value = rec->second.properties.get(key_id);
            if (!value) continue;
            const auto vector = vector_from_property(*value);
            // A value that is not numeric or has another length is skipped without an error: with
            // 3 dimensions, a list of 2 numbers leaves its node out of the index.
            if (vector && vector->size() == dimensions) index->set_node_vector(node, *vector);
        }
    }
    vector_indexes_.emplace(std::string(name), std::move(index));
    return {};
}

CoreResult<void> Graph::drop_vector_index(std::string_view name) {
    auto it = vector_indexes_.find(absl_view(name));
    if (it == vector_indexes_.end()) {
        return core_fail(CoreError::index_error(fmt::format("index '{}' not found", name)));
    }
    // The registry owns the index, so this also frees its graph and entry tables.
    vector_indexes_.erase(it);
    return {};
}

bool Graph::has_vector_index(std::string_view name) const {
    return find_vector_index(vector_indexes_, name) != nullptr;
}

// An unknown name gives nullopt, whereas a known index without hits gives an empty list. Results
// keep the order in which the graph search returns them.
std::optional<ScoredIds> Graph::vector_search(std::string_view name, std::span<const float> query,
                                              std::uint64_t k, std::optional<std::uint64_t> search_breadth) const {
    const VectorIndex* index = find_vector_index(vector_indexes_, name);
    if (index == nullptr) return std::nullopt;
    ScoredIds out;
    // A breadth given by the caller replaces the index's own setting for this query only.
    const std::uint64_t ef = search_breadth.value_or(index->params.ef_search());
    for (const auto& [distance, entry] : index->graph.search(query, k, ef)) {
        const NodeId node = entry < index->node_ids.size() ? index->node_ids[entry] : kNoNode;
        // Dropped entries are not replaced, so the result can be shorter than what the graph
        // search returned.
        if (node == kNoNode) continue;
        out.emplace_back(node, similarity_score(index->similarity, distance));
    }
    return out;
}

// The order follows the hash map and is unspecified; callers that need a stable list must sort it.
std::vector<VectorIndexDescriptor> Graph::vector_indexes() const {
    std::vector<VectorIndexDescriptor> out;
    for (const auto& [name, index] : vector_indexes_) {
        out.push_back(VectorIndexDescriptor{index->name, interned_or_empty(interner_, index->label),
                                            interned_or_empty(interner_, index->key), index->dimensions,
                                            index->similarity == kVectorEuclidean ? "euclidean" : "cosine"});
    }
    return out;
}

}  // namespace pelmanor
