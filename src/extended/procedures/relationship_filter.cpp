/*
 * Turns a filter text into graph steps in stages: the text is cut into pieces, each piece becomes
 * an entry with a direction and an optional type name, and the entries are resolved against one
 * graph into single-direction queries that for_each_step runs. A parsed filter holds names and no
 * graph ids, while the resolved queries hold interned ids and so belong to the graph that was
 * asked for them.
 */
#include "extended/procedures/relationship_filter.h"

#include "core/graph/interner.h"
#include "cypher/text/unicode_text.h"

namespace pelmanor {

// The returned views own no characters, so the text behind them must outlive the result.
std::vector<std::string_view> filter_pieces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The bound includes size() itself, where one last empty piece is cut and dropped. For "A|B"
    // start goes 0, 2, 4, and 4 passes the size of 3.
    while (start <= text.size()) {
        std::size_t end = text.find('|', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = trim_text(text.substr(start, end - start), true, true, false);
        start = end + 1;
        if (!piece.empty()) out.push_back(piece);
    }
    return out;
}

RelationshipFilter parse_relationship_filter(std::string_view text) {
    RelationshipFilter out;
    for (const std::string_view piece : filter_pieces(text)) {
        RelationshipFilterEntry entry;
        // back() and front() need a non-empty piece, which filter_pieces guarantees.
        if (piece.back() == '>') {
            entry.direction = Direction::Outgoing;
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

std::vector<StepQuery> resolve_relationship_filter(const GraphView& graph, const RelationshipFilter& filter) {
    std::vector<StepQuery> out;
    if (filter.empty()) {
        out.push_back(StepQuery{Direction::Outgoing, true, std::nullopt});
        out.push_back(StepQuery{Direction::Incoming, true, std::nullopt});
        return out;
    }
    for (const RelationshipFilterEntry& entry : filter) {
        StepQuery query;
        query.any_type = !entry.type_name;
        // An unknown name leaves type empty while any_type is false, the combination for_each_step
        // skips.
        if (entry.type_name) query.type = graph.interner().lookup(*entry.type_name);
        for (Direction direction : {Direction::Outgoing, Direction::Incoming}) {
            if (entry.direction != Direction::Both && entry.direction != direction) continue;
            query.direction = direction;
            out.push_back(query);
        }
    }
    return out;
}

std::vector<std::pair<EdgeId, NodeId>> neighbour_pairs(const GraphView& graph, NodeId node,
                                                       const RelationshipFilter& filter) {
    std::vector<std::pair<EdgeId, NodeId>> out;
    for_each_step(graph, node, resolve_relationship_filter(graph, filter),
                  [&](const Step& step) { out.emplace_back(step.edge, step.neighbour); });
    return out;
}

}  // namespace pelmanor
