#include "cypher/subquery/anchored_exists.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/interner.h"
#include "cypher/subquery/plan_cache.h"

namespace pelmanor {

namespace {

std::atomic<bool> g_enabled{true};

// One node position of the path, in walk order.
struct Position {
    const NodePattern* node = nullptr;
    std::optional<NodeId> bound;                // the node the row binds here
    std::vector<InternId> labels;               // the pattern's labels, looked up
    bool unknown_label = false;                 // a label no node ever carried: nothing matches
};

// One hop between position i and i + 1, in walk order.
struct Hop {
    Direction direction = Direction::Outgoing;
    std::optional<std::string_view> type;
};

struct Walk {
    const GraphView& graph;
    std::vector<Position> positions;
    std::vector<Hop> hops;
    std::vector<EdgeId> path_edges;
    std::vector<std::pair<std::size_t, NodeId>> assignments;

    bool node_matches_position(std::size_t i, NodeId m) {
        const Position& p = positions[i];
        if (p.unknown_label) return false;
        for (InternId label : p.labels) {
            auto has = graph.node_has_label(m, label);
            if (!has || !*has) return false;
        }
        if (p.bound) return *p.bound == m;
        if (!p.node->variable) return true;
        for (const auto& [at, node] : assignments)
            if (positions[at].node->variable == p.node->variable) return node == m;
        assignments.emplace_back(i, m);
        return true;
    }

    bool extend_path_from(std::size_t i, NodeId c) {
        if (i + 1 == positions.size()) return true;
        const Hop& hop = hops[i];
        auto records = graph.adjacent_edge_records(c, hop.direction, hop.type);
        if (!records) return false;
        for (const AdjacentEdgeRecord& r : *records) {
            if (std::find(path_edges.begin(), path_edges.end(), r.edge) != path_edges.end()) continue;
            const std::size_t noted = assignments.size();
            if (node_matches_position(i + 1, r.neighbor)) {
                path_edges.push_back(r.edge);
                if (extend_path_from(i + 1, r.neighbor)) return true;
                path_edges.pop_back();
            }
            assignments.resize(noted);
        }
        return false;
    }
};

bool simple_node(const NodePattern& n) {
    return !n.properties && !n.where_pred && n.dynamic_labels.empty();
}

bool simple_hop(const RelPattern& r) {
    return !r.range && r.dynamic_types.empty() && !r.properties && !r.where_pred && r.types.size() <= 1 &&
           !r.qpp_group && !r.wshortest_weight && !r.wshortest_cost_var;
}

Direction reversed(Direction d) {
    switch (d) {
        case Direction::Outgoing: return Direction::Incoming;
        case Direction::Incoming: return Direction::Outgoing;
        default: return d;
    }
}

// The binding of a node position: free (none), a node, or declined (false).
bool bind_position(const NodePattern& n, const Row& row, const Frame& frame, std::optional<NodeId>& bound) {
    bound.reset();
    if (!n.variable) return true;
    const auto slot = frame_slot_of(frame, *n.variable);
    if (!slot) return true;
    // A name the frame holds but the row leaves Null may still be in scope at the expression (an OPTIONAL
    // MATCH that found nothing); the planned body knows which, so it answers.
    if (*slot >= row.size()) return false;
    const Slot& cell = row[*slot];
    if (cell.tag() != SlotTag::NodeRef) return false;
    bound = cell.as_node_ref();
    return true;
}

}  // namespace

void set_anchored_exists(bool enabled) noexcept {
    g_enabled.store(enabled, std::memory_order_relaxed);
}

bool anchored_exists_enabled() noexcept {
    return g_enabled.load(std::memory_order_relaxed);
}

std::optional<bool> anchored_pattern_exists(const MatchClause& match, const Row& row, const Frame& frame,
                                            const GraphView& graph, const Expr* expr) {
    if (!anchored_exists_enabled()) return std::nullopt;
    if (match.where_clause || !match.hints.empty() || match.search || match.pattern.parts.size() != 1)
        return std::nullopt;
    const PatternPart& part = match.pattern.parts.front();
    if (part.variable || part.shortest_path.tag != ShortestPathKindTag::None || part.weight_property ||
        part.total_cost_var || part.path_mode != PathMode::Trail || !part.qpp_list_groups.empty() ||
        part.path_selector_limit || part.element.chain.empty())
        return std::nullopt;
    const PatternElement& element = part.element;
    if (!simple_node(element.node)) return std::nullopt;
    for (const PatternChain& link : element.chain) {
        if (!simple_hop(link.rel) || !simple_node(link.node)) return std::nullopt;
        // A relationship name the outer frame holds may be bound (or Null and still in scope): the planned
        // body answers.
        if (link.rel.variable && frame_slot_of(frame, *link.rel.variable)) return std::nullopt;
    }

    // A name the frame lacks may still be in scope (as Null): the planned body knows it is bound.
    if (expr != nullptr) {
        const auto outside_frame = [&](const std::optional<std::string>& name) {
            return name && !frame_slot_of(frame, *name);
        };
        bool any = outside_frame(element.node.variable);
        for (const PatternChain& link : element.chain)
            any = any || outside_frame(link.rel.variable) || outside_frame(link.node.variable);
        if (any) {
            const std::optional<NameSet>& scope = names_in_scope_kept(*expr, &frame);
            if (scope) {
                const auto in_scope = [&](const std::optional<std::string>& name) {
                    return outside_frame(name) && scope->contains(*name);
                };
                if (in_scope(element.node.variable)) return std::nullopt;
                for (const PatternChain& link : element.chain)
                    if (in_scope(link.rel.variable) || in_scope(link.node.variable)) return std::nullopt;
            }
        }
    }

    Walk walk{graph, {}, {}, {}, {}};
    const std::size_t k = element.chain.size();
    walk.positions.resize(k + 1);
    walk.hops.resize(k);
    for (std::size_t i = 0; i <= k; ++i) {
        const NodePattern& n = i == 0 ? element.node : element.chain[i - 1].node;
        walk.positions[i].node = &n;
        if (!bind_position(n, row, frame, walk.positions[i].bound)) return std::nullopt;
    }
    for (std::size_t i = 0; i < k; ++i) {
        const RelPattern& r = element.chain[i].rel;
        walk.hops[i].direction = static_cast<Direction>(r.direction);
        if (!r.types.empty()) walk.hops[i].type = r.types.front();
    }
    if (!walk.positions.front().bound) {
        if (!walk.positions.back().bound) return std::nullopt;
        std::reverse(walk.positions.begin(), walk.positions.end());
        std::reverse(walk.hops.begin(), walk.hops.end());
        for (Hop& h : walk.hops) h.direction = reversed(h.direction);
    }
    const Interner& interner = graph.interner();
    for (Position& p : walk.positions) {
        for (const std::string& name : p.node->labels) {
            const auto id = interner.lookup(name);
            if (!id) {
                p.unknown_label = true;
                break;
            }
            p.labels.push_back(*id);
        }
    }
    const NodeId start = *walk.positions.front().bound;
    if (!walk.node_matches_position(0, start)) return false;
    return walk.extend_path_from(0, start);
}

}  // namespace pelmanor
