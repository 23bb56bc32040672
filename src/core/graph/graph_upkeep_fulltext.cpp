// Upkeep steps of the full-text indexes on node change (see graph_secondary.cpp for the two halves that
// call them).
#include <algorithm>

#include "core/graph/graph.h"

namespace pelmanor {

// Every full-text index that covers one of the node's labels takes the node's texts anew: adding replaces
// what the index held for it, and a node without texts leaves the index.
void Graph::fulltext_index_upkeep(NodeId id, const NodeRecord& rec) {
    for (auto& [name, index] : fulltext_indexes_) {
        const bool covered = std::any_of(index->labels.begin(), index->labels.end(), [&](InternId l) {
            return std::find(rec.labels.begin(), rec.labels.end(), l) != rec.labels.end();
        });
        if (!covered) continue;
        const std::vector<std::string> texts = fulltext_node_texts(rec.properties, index->keys);
        if (texts.empty()) {
            index->remove_entity(id);
        } else {
            index->add_entity(id, texts);
        }
    }
}

void Graph::fulltext_index_removal(NodeId id) {
    for (auto& [name, index] : fulltext_indexes_) index->remove_entity(id);
}

}  // namespace pelmanor
