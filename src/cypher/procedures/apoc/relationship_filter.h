#pragma once
// The relationship-filter texts of the walking procedures and the steps they allow out of a node.
//
// A filter text is split at '|'; each piece, trimmed of white space and skipped when empty, is "TYPE>"
// (outgoing TYPE), "<TYPE" (incoming TYPE) or "TYPE" (both directions); a lone ">" or "<" stands for every
// type in that direction. The end marker is tested first, so "<A>" is outgoing of type "<A". White space
// between a marker and the name stays part of the name. The empty filter allows every relationship both ways.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph_view.h"

namespace pelmanor {

struct RelationshipFilterEntry {
    std::optional<std::string> type_name;  // absent: every type
    Direction direction = Direction::Both;
};
using RelationshipFilter = std::vector<RelationshipFilterEntry>;

RelationshipFilter parse_relationship_filter(std::string_view text);

// The (relationship, neighbour) steps out of the node the filter allows, in filter order: for each entry the
// outgoing relationships first, then the incoming ones (the empty filter: every outgoing, then every
// incoming relationship). A self-loop leads to the node itself; a relationship two entries allow is listed
// twice. A node the graph lacks has no steps.
std::vector<std::pair<EdgeId, NodeId>> neighbour_pairs(const GraphView& graph, NodeId node,
                                                       const RelationshipFilter& filter);

}  // namespace pelmanor
