/*
 * Parses relationship-filter texts into entries and lists the steps those entries allow out of one
 * node. parse_relationship_filter needs no graph; neighbour_pairs applies its result to a node,
 * gathering every entry's steps into one vector through add_steps. Names stay text here and go to
 * the graph with each lookup.
 */
#include "cypher/procedures/apoc/relationship_filter.h"

#include "cypher/functions/unicode_text.h"

namespace pelmanor {

namespace {

void add_steps(const GraphView& graph, NodeId node, Direction direction, const std::optional<std::string>& type,
               std::vector<std::pair<EdgeId, NodeId>>& out) {
    const TypeNameFilter filter = type ? TypeNameFilter(*type) : std::nullopt;
    auto edges = graph.edges_of_type(node, direction, filter);
    if (!edges) return;
    for (EdgeId id : *edges) {
        auto edge = graph.edge(id);
        if (!edge) continue;
        // Picks the end that is not the node. For a self-loop source and target are equal, so the
        // target is the node itself.
        out.emplace_back(id, (*edge)->source == node ? NodeId{(*edge)->target} : NodeId{(*edge)->source});
    }
}

}  // namespace

RelationshipFilter parse_relationship_filter(std::string_view text) {
    RelationshipFilter out;
    std::size_t start = 0;
    // The bound is inclusive so that the text after a final '|' gets its own pass. "A|" has size
    // 2: the first pass yields A and sets start to 2, the second sees an empty piece and sets
    // start to 3, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('|', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = trim_text(text.substr(start, end - start), true, true, false);
        start = end + 1;
        if (piece.empty()) continue;
        RelationshipFilterEntry entry;
        if (piece.back() == '>') {
            entry.direction = Direction::Outgoing;
            // A lone marker leaves type_name absent, meaning every type, instead of naming a type
            // with no characters.
            if (piece.size() > 1) entry.type_name = std::string(piece.substr(0, piece.size() - 1));
        } else if (piece.front() == '<') {
            entry.direction = Direction::Incoming;
            if (piece.size() > 1) entry.type_name = std::string(piece.substr(1));
        } else {
            entry.type_name = std::string(piece);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<std::pair<EdgeId, NodeId>> neighbour_pairs(const GraphView& graph, NodeId node,
                                                       const RelationshipFilter& filter) {
    std::vector<std::pair<EdgeId, NodeId>> out;
    if (filter.empty()) {
        add_steps(graph, node, Direction::Outgoing, std::nullopt, out);
        add_steps(graph, node, Direction::Incoming, std::nullopt, out);
        return out;
    }
    for (const RelationshipFilterEntry& entry : filter) {
        // Direction::Both passes this test and the next one, so such an entry adds its outgoing
        // steps and then its incoming ones.
        if (entry.direction != Direction::Incoming) add_steps(graph, node, Direction::Outgoing, entry.type_name, out);
        if (entry.direction != Direction::Outgoing) add_steps(graph, node, Direction::Incoming, entry.type_name, out);
    }
    return out;
}

}  // namespace pelmanor
