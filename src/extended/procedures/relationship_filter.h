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

#include "core/graph/adjacency.h"
#include "core/graph/graph_view.h"

namespace pelmanor {

struct RelationshipFilterEntry {
    std::optional<std::string> type_name;  // absent: every type
    Direction direction = Direction::Both;
};
using RelationshipFilter = std::vector<RelationshipFilterEntry>;

RelationshipFilter parse_relationship_filter(std::string_view text);

// The pieces of a filter text: split at '|', trimmed of white space, empty pieces left out.
std::vector<std::string_view> filter_pieces(std::string_view text);

// The filter with its type names looked up in the graph once: one query per direction, in the order the
// steps are listed. A name the graph does not know matches nothing.
struct StepQuery {
    Direction direction = Direction::Outgoing;
    bool any_type = true;
    std::optional<InternId> type;  // for a named type; absent when the graph lacks the name
};
std::vector<StepQuery> resolve_relationship_filter(const GraphView& graph, const RelationshipFilter& filter);

// One step out of a node: the relationship as stored (its source and target are kept when it is walked
// against its direction) and the node it leads to.
struct Step {
    EdgeId edge = 0;
    NodeId neighbour = 0;
    NodeId source = 0;
    NodeId target = 0;
    InternId type = 0;
};

// Calls visit(step) for each step out of the node the queries allow, in order: for each filter entry the
// outgoing relationships first, then the incoming ones (the empty filter: every outgoing, then every
// incoming relationship). A self-loop leads to the node itself; a relationship two entries allow is listed
// twice. A node the graph lacks has no steps.
template <class Visit>
void for_each_step(const GraphView& graph, NodeId node, const std::vector<StepQuery>& queries, Visit&& visit) {
    for (const StepQuery& query : queries) {
        if (!query.any_type && !query.type) continue;
        const bool out = query.direction == Direction::Outgoing;
        for (const AdjacencyEntry& e : out ? graph.out_adjacency(node) : graph.in_adjacency(node)) {
            if (!query.any_type && e.edge_type != *query.type) continue;
            const NodeId other{e.neighbor};
            visit(Step{EdgeId{e.edge}, other, out ? node : other, out ? other : node, e.edge_type});
        }
    }
}

// The same steps as a list.
std::vector<std::pair<EdgeId, NodeId>> neighbour_pairs(const GraphView& graph, NodeId node,
                                                       const RelationshipFilter& filter);

}  // namespace pelmanor
