// Upkeep steps of the vector indexes on node change (see graph_secondary.cpp for the two halves that
// call them). A vector index cannot be created yet, so the registry is empty and these are never called.
#include "core/graph/graph.h"

namespace pelmanor {

void Graph::vector_index_upkeep(NodeId, const NodeRecord&) {}

void Graph::vector_index_removal(NodeId) {}

}  // namespace pelmanor
