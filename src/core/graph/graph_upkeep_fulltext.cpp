// Upkeep steps of the full-text indexes on node change (see graph_secondary.cpp for the two halves that
// call them). A full-text index cannot be created yet, so the registry is empty and these are never
// called.
#include "core/graph/graph.h"

namespace pelmanor {

void Graph::fulltext_index_upkeep(NodeId, const NodeRecord&) {}

void Graph::fulltext_index_removal(NodeId) {}

}  // namespace pelmanor
