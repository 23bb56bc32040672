// Upkeep steps of the vector indexes on node change (see graph_secondary.cpp for the two halves that
// call them).
#include <algorithm>

#include "core/graph/graph.h"
#include "core/graph/vector/node_vector.h"

namespace pelmanor {

// The node's vector under each vector index of its labels. A value that is not a vector takes the node
// out; a vector of another length than the index's leaves the index as it is (the removal half has
// already taken the node out on every ordinary path).
void Graph::vector_index_upkeep(NodeId id, const NodeRecord& rec) {
    for (auto& [name, index] : vector_indexes_) {
        if (std::find(rec.labels.begin(), rec.labels.end(), index->label) == rec.labels.end()) continue;
        const OptValue value = rec.properties.get(index->key);
        std::optional<std::vector<float>> vector;
        if (value) vector = vector_from_property(*value);
        if (!vector) {
            index->remove_node(id);
        } else if (vector->size() == index->dimensions) {
            index->set_node_vector(id, *vector);
        }
    }
}

void Graph::vector_index_removal(NodeId id) {
    for (auto& [name, index] : vector_indexes_) index->remove_node(id);
}

}  // namespace pelmanor
