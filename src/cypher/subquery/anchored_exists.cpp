#include "cypher/subquery/anchored_exists.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/id_hash.h"
#include "core/graph/interner.h"
#include "cypher/eval/binary_ops.h"
#include "cypher/eval/evaluator.h"
#include "cypher/subquery/plan_cache.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

std::atomic<bool> g_enabled{true};

// A name looked up in the interner once it is known; a name never interned yet is looked up again on
// each use (the statement may create it).
struct InternedName {
    std::string_view name;
    std::optional<InternId> id;

    std::optional<InternId> resolve(const Interner& interner) {
        if (!id) id = interner.lookup(name);
        return id;
    }
};

// What a qualifying pattern asks of every row, worked out once per pattern and frame.
struct WalkShape {
    bool qualifies = false;
    struct Node {
        const NodePattern* pattern = nullptr;
        std::optional<std::size_t> slot;  // the frame's cell of its variable
        std::vector<InternedName> labels;
        // The property map's entries: key and value expression (a literal or a parameter).
        std::vector<std::pair<std::string_view, const Expr*>> properties;
    };
    struct Hop {
        Direction direction = Direction::Outgoing;
        std::optional<InternedName> type;
    };
    std::vector<Node> nodes;  // in pattern order
    std::vector<Hop> hops;
};

// One node position of the walk.
struct Position {
    WalkShape::Node* node = nullptr;
    std::optional<NodeId> bound;
    std::vector<Value> values;  // the property map's values for this row, in entry order
};

struct WalkHop {
    Direction direction = Direction::Outgoing;
    WalkShape::Hop* hop = nullptr;
};

struct Walk {
    const GraphView* graph = nullptr;
    std::vector<Position> positions;
    std::vector<WalkHop> hops;
    std::vector<EdgeId> path_edges;
    std::vector<std::pair<std::size_t, NodeId>> assignments;
    InternIdSet type_filter;
    bool failed = false;  // a comparison failed: the planned body answers, with its error

    bool node_matches_position(std::size_t i, NodeId m) {
        const Position& p = positions[i];
        for (InternedName& label : p.node->labels) {
            const auto id = label.resolve(graph->interner());
            if (!id) return false;
            auto has = graph->node_has_label(m, *id);
            if (!has || !*has) return false;
        }
        for (std::size_t e = 0; e < p.values.size(); ++e) {
            // As the planned body's filter `m.key = value`: only true keeps the node.
            auto stored = graph->node_property(m, p.node->properties[e].first);
            if (!stored) return false;
            const Value have = *stored ? value_from_property(**stored) : Value();
            auto equal = compare_values(have, ComparisonKind::Eq, p.values[e]);
            if (!equal) {
                failed = true;
                return false;
            }
            if (equal->kind() != ValueKind::Bool || !equal->as_bool()) return false;
        }
        if (p.bound) return *p.bound == m;
        const auto& variable = p.node->pattern->variable;
        if (!variable) return true;
        for (const auto& [at, node] : assignments)
            if (positions[at].node->pattern->variable == variable) return node == m;
        assignments.emplace_back(i, m);
        return true;
    }

    bool extend_path_from(std::size_t i, NodeId c) {
        if (i + 1 == positions.size()) return true;
        const WalkHop& hop = hops[i];
        TypeIdFilter types = nullptr;
        if (hop.hop->type) {
            const auto id = hop.hop->type->resolve(graph->interner());
            if (!id) return false;
            type_filter.clear();
            type_filter.insert(*id);
            types = &type_filter;
        }
        auto records = graph->adjacent_edges(c, hop.direction, types);
        if (!records) return false;
        for (const auto& [edge, neighbour] : *records) {
            if (std::find(path_edges.begin(), path_edges.end(), edge) != path_edges.end()) continue;
            const std::size_t noted = assignments.size();
            const bool matches = node_matches_position(i + 1, neighbour);
            if (failed) return false;
            if (matches) {
                path_edges.push_back(edge);
                if (extend_path_from(i + 1, neighbour)) return true;
                if (failed) return false;
                path_edges.pop_back();
            }
            assignments.resize(noted);
        }
        return false;
    }
};

// A property map of literals and parameters only, or none.
bool simple_properties(const std::optional<Expr>& properties) {
    if (!properties) return true;
    const auto* map = properties->as<Expr::MapLiteral>();
    if (map == nullptr) return false;
    return std::all_of(map->entries.begin(), map->entries.end(), [](const auto& entry) {
        return entry.second.template as<Literal>() != nullptr || entry.second.kind() == ExprKind::Parameter;
    });
}

bool simple_node(const NodePattern& n) {
    return simple_properties(n.properties) && !n.where_pred && n.dynamic_labels.empty();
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

// Whether the pattern's form qualifies and no name of it is bound in a way only the planned body knows.
bool pattern_qualifies(const MatchClause& match, const Frame& frame, const Expr* expr) {
    if (match.where_clause || !match.hints.empty() || match.search || match.pattern.parts.size() != 1) return false;
    const PatternPart& part = match.pattern.parts.front();
    if (part.variable || part.shortest_path.tag != ShortestPathKindTag::None || part.weight_property ||
        part.total_cost_var || part.path_mode != PathMode::Trail || !part.qpp_list_groups.empty() ||
        part.path_selector_limit || part.element.chain.empty())
        return false;
    const PatternElement& element = part.element;
    if (!simple_node(element.node)) return false;
    for (const PatternChain& link : element.chain) {
        if (!simple_hop(link.rel) || !simple_node(link.node)) return false;
        // A relationship name the outer frame holds may be bound (or Null and still in scope): the planned
        // body answers.
        if (link.rel.variable && frame_slot_of(frame, *link.rel.variable)) return false;
    }
    // A name the frame lacks may still be in scope (as Null): the planned body knows it is bound.
    if (expr == nullptr) return true;
    const auto outside_frame = [&](const std::optional<std::string>& name) {
        return name && !frame_slot_of(frame, *name);
    };
    bool any = outside_frame(element.node.variable);
    for (const PatternChain& link : element.chain)
        any = any || outside_frame(link.rel.variable) || outside_frame(link.node.variable);
    if (!any) return true;
    const std::optional<NameSet>& scope = names_in_scope_kept(*expr, &frame);
    if (!scope) return true;
    const auto in_scope = [&](const std::optional<std::string>& name) {
        return outside_frame(name) && scope->contains(*name);
    };
    if (in_scope(element.node.variable)) return false;
    for (const PatternChain& link : element.chain)
        if (in_scope(link.rel.variable) || in_scope(link.node.variable)) return false;
    return true;
}

std::shared_ptr<WalkShape> build_shape(const MatchClause& match, const Frame& frame, const Expr* expr) {
    auto shape = std::make_shared<WalkShape>();
    if (!pattern_qualifies(match, frame, expr)) return shape;
    shape->qualifies = true;
    const PatternElement& element = match.pattern.parts.front().element;
    const auto add_node = [&](const NodePattern& n) {
        WalkShape::Node node{&n, std::nullopt, {}};
        if (n.variable) node.slot = frame_slot_of(frame, *n.variable);
        for (const std::string& label : n.labels) node.labels.push_back({label, std::nullopt});
        if (n.properties)
            for (const auto& [key, value] : n.properties->as<Expr::MapLiteral>()->entries)
                node.properties.emplace_back(key, &value);
        shape->nodes.push_back(std::move(node));
    };
    add_node(element.node);
    for (const PatternChain& link : element.chain) {
        WalkShape::Hop hop{static_cast<Direction>(link.rel.direction), std::nullopt};
        if (!link.rel.types.empty()) hop.type = InternedName{link.rel.types.front(), std::nullopt};
        shape->hops.push_back(std::move(hop));
        add_node(link.node);
    }
    return shape;
}

// The binding of a node position from the row: free (none) or a node; false declines.
bool bind_position(const WalkShape::Node& n, const Row& row, std::optional<NodeId>& bound) {
    bound.reset();
    if (!n.slot) return true;
    // A name the frame holds but the row leaves Null may still be in scope at the expression (an OPTIONAL
    // MATCH that found nothing); the planned body knows which, so it answers.
    if (*n.slot >= row.size()) return false;
    const Slot& cell = row[*n.slot];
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
    std::shared_ptr<WalkShape> shape =
        std::static_pointer_cast<WalkShape>(find_statement_memo(&match, &frame));
    if (shape == nullptr) {
        shape = build_shape(match, frame, expr);
        keep_statement_memo(&match, &frame, shape);
    }
    if (!shape->qualifies) return std::nullopt;

    // The walk evaluates only literals and parameters, so it never runs inside another walk on this thread:
    // one set of buffers per thread serves every call without allocating again.
    thread_local Walk walk;
    walk.graph = &graph;
    walk.failed = false;
    walk.path_edges.clear();
    walk.assignments.clear();
    const std::size_t k = shape->hops.size();
    walk.positions.resize(k + 1);
    walk.hops.resize(k);
    for (std::size_t i = 0; i <= k; ++i) {
        walk.positions[i].node = &shape->nodes[i];
        if (!bind_position(shape->nodes[i], row, walk.positions[i].bound)) return std::nullopt;
        walk.positions[i].values.clear();
        for (const auto& entry : shape->nodes[i].properties) {
            auto value = eval_expr(*entry.second, row, graph, frame);
            if (!value) return std::nullopt;
            walk.positions[i].values.push_back(std::move(*value));
        }
    }
    for (std::size_t i = 0; i < k; ++i) walk.hops[i] = WalkHop{shape->hops[i].direction, &shape->hops[i]};
    if (!walk.positions.front().bound) {
        if (!walk.positions.back().bound) return std::nullopt;
        std::reverse(walk.positions.begin(), walk.positions.end());
        std::reverse(walk.hops.begin(), walk.hops.end());
        for (WalkHop& h : walk.hops) h.direction = reversed(h.direction);
    }
    const NodeId start = *walk.positions.front().bound;
    const bool found = walk.node_matches_position(0, start) && walk.extend_path_from(0, start);
    if (walk.failed) return std::nullopt;
    return found;
}

}  // namespace pelmanor
