/*
 * Walks a graph outward from one node and hands each path found to a callback, which the
 * procedures turn into path, node or subgraph records. Filters are parsed from text and resolved
 * to interned ids once, then walk_paths grows a PathWalk whose entries link back to their parents.
 * Full paths are rebuilt from those links only when a caller asks for them. A walk stopped by the
 * deadline reports false, and the procedures then drop their records and return an error.
 */
#include "extended/procedures/path_expansion.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "core/graph/id_bitmap.h"
#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "extended/procedures/relationship_filter.h"

namespace pelmanor {

namespace {

// The label filter with its names looked up once; a name the graph does not know is no node's label.
struct ResolvedLabels {
    std::vector<InternId> excluded;
    std::vector<InternId> included;
    // Kept apart from included because unknown names are dropped there: a filter that includes
    // only unknown labels must admit no node, not all of them.
    bool restricts = false;  // some label is included, known or not

    // Exclusion is tested first, so a node carrying both an excluded and an included label is
    // refused. An id the graph cannot find is refused as well.
    bool passes(const GraphView& graph, NodeId id) const {
        auto node = graph.node(id);
        if (!node) return false;
        const auto& labels = (*node)->labels;
        const auto has = [&](InternId label) { return std::find(labels.begin(), labels.end(), label) != labels.end(); };
        if (std::any_of(excluded.begin(), excluded.end(), has)) return false;
        return !restricts || std::any_of(included.begin(), included.end(), has);
    }
};

ResolvedLabels resolve_labels(const GraphView& graph, const LabelFilter& filter) {
    ResolvedLabels out;
    out.restricts = !filter.included.empty();
    // An unknown excluded name can be dropped without trace, since no node could carry it.
    for (const std::string& name : filter.excluded)
        if (auto id = graph.interner().lookup(name)) out.excluded.push_back(*id);
    for (const std::string& name : filter.included)
        if (auto id = graph.interner().lookup(name)) out.included.push_back(*id);
    return out;
}

}  // namespace

// For example "-A|+B|C" excludes A and includes B and C. Leading plus signs are all stripped, but
// only one minus is, so "--A" excludes a label named "-A". Calling front() requires that
// filter_pieces hands out no empty piece.
LabelFilter parse_label_filter(std::string_view text) {
    LabelFilter out;
    for (std::string_view piece : filter_pieces(text)) {
        if (piece.front() == '-') {
            out.excluded.emplace_back(piece.substr(1));
            continue;
        }
        while (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        out.included.emplace_back(piece);
    }
    return out;
}

// Fills the path from its end, because entries only link backwards. An entry of depth 2 gives
// three nodes and two relationships: slot 2 takes its node, relationship slot 1 the step that led
// to it, and so on down to the start in slot 0.
ExpandedPath PathWalk::path(std::size_t at) const {
    ExpandedPath out;
    const std::size_t depth = entries[at].depth;
    out.nodes.resize(depth + 1);
    out.relationships.resize(depth);
    for (std::size_t i = depth + 1; i-- > 0;) {
        const WalkEntry& e = entries[at];
        out.nodes[i] = e.node;
        if (i > 0) {
            out.relationships[i - 1] = Value::edge_ref(e.step.edge, e.step.type, e.step.source, e.step.target);
            at = e.parent;
        }
    }
    return out;
}

bool PathWalk::uses_edge(std::size_t at, EdgeId edge) const {
    // The loop stops before the start entry, whose default Step stands for no relationship and
    // must not be compared.
    for (; entries[at].depth > 0; at = entries[at].parent)
        if (entries[at].step.edge == edge) return true;
    return false;
}

bool PathWalk::visits_node(std::size_t at, NodeId node) const {
    for (;; at = entries[at].parent) {
        // The node is compared before the depth test, so the start node counts as visited too.
        if (entries[at].node == node) return true;
        if (entries[at].depth == 0) return false;
    }
}

// Runs one of two loops over the same entry structure. Depth-first cuts entries back as it moves
// between branches, so an index given to emit is valid only during that call and a callback has to
// copy what it needs. Breadth-first only appends, since its entries are also its queue.
bool walk_paths(const GraphView& graph, NodeId start, const RelationshipFilter& relationship_filter,
                const LabelFilter& label_filter, const WalkSettings& settings, PathEmit emit) {
    const std::vector<StepQuery> queries = resolve_relationship_filter(graph, relationship_filter);
    const ResolvedLabels labels = resolve_labels(graph, label_filter);
    // Without label conditions the node lookup in passes is skipped for each step.
    const bool any_label = label_filter.excluded.empty() && label_filter.included.empty();
    const auto admits_label = [&](NodeId node) { return any_label || labels.passes(graph, node); };
    PathWalk walk;
    std::uint64_t steps = 0;
    // The counter is shared by the whole walk, so the deadline check can be spaced out over
    // expansions.
    const auto in_time = [&] { return check_query_deadline_every(steps).has_value(); };
    if (settings.depth_first) {
        // The walk holds the path it stands on (each entry's parent is the one before it) and the children
        // still to take, the last pushed on top; taking one cuts the path back to the child's parent.
        std::vector<WalkEntry> pending = {WalkEntry{0, start, Step{}, 0}};
        while (!pending.empty()) {
            // A copy is needed: the entry is popped at once, and the pushes below may reallocate
            // pending.
            WalkEntry next = pending.back();
            pending.pop_back();
            // With A, B, C on the path, taking another child of A at depth 1 shrinks entries to A
            // alone before the child is appended. Entry index and depth are therefore equal in
            // this mode.
            walk.entries.resize(next.depth);
            next.parent = next.depth == 0 ? 0 : next.depth - 1;
            walk.entries.push_back(next);
            const std::size_t at = walk.entries.size() - 1;
            const std::uint64_t depth = next.depth;
            // The comparison is signed because the minimum may be negative; converted to unsigned,
            // it would become huge and suppress every path. Paths that are too short are still
            // extended.
            if (static_cast<std::int64_t>(depth) >= settings.min_level) emit(walk, at);
            // This comes after emit, so paths of exactly the maximum length are handed out but not
            // extended.
            if (depth >= settings.max_level) continue;
            // The depth test lets the start expand even when it is the end node itself. Simple
            // paths ending elsewhere are emitted as well, so a callback that wants only those
            // reaching the end node must check the last node.
            if (settings.simple_paths_to && depth > 0 && next.node == *settings.simple_paths_to) continue;
            for_each_step(graph, next.node, queries, [&](const Step& step) {
                // Refusing visited nodes also rules out a repeated relationship, since using one
                // again would lead back to a node already on the path.
                if (settings.simple_paths_to ? walk.visits_node(at, step.neighbour) : walk.uses_edge(at, step.edge))
                    return;
                if (!admits_label(step.neighbour)) return;
                pending.push_back(WalkEntry{at, step.neighbour, step, depth + 1});
            });
            // Reached only after an expansion; the paths that stopped above cost no check.
            if (!in_time()) return false;
        }
        return true;
    }
    // Breadth-first: the entries are made in the order the queue takes them, so the queue is a cursor.
    IdBitmap visited;
    // Marking the start keeps the walk from returning to it through a cycle.
    visited.set(start);
    walk.entries.push_back(WalkEntry{0, start, Step{}, 0});
    // The size is read anew each round, as the loop body appends the entries that later rounds
    // process.
    for (std::size_t at = 0; at < walk.entries.size(); ++at) {
        // A copy, because appending children may reallocate entries while the callback still reads
        // the parent.
        const WalkEntry entry = walk.entries[at];
        if (static_cast<std::int64_t>(entry.depth) >= settings.min_level) emit(walk, at);
        if (entry.depth >= settings.max_level) continue;
        for_each_step(graph, entry.node, queries, [&](const Step& step) {
            if (visited.test(step.neighbour) || !admits_label(step.neighbour)) return;
            // Nodes are marked when queued, not when expanded; otherwise two parents on the same
            // level could both add the same child. The first parent in queue order wins.
            visited.set(step.neighbour);
            walk.entries.push_back(WalkEntry{at, step.neighbour, step, entry.depth + 1});
        });
        if (!in_time()) return false;
    }
    return true;
}

// The result of walk_paths is dropped, so a caller cannot tell a complete list from a shortened
// one.
std::vector<ExpandedPath> expand_paths(const GraphView& graph, NodeId start, std::string_view relationship_filter,
                                       std::string_view label_filter, std::int64_t min_level,
                                       std::uint64_t max_level, std::string_view mode) {
    WalkSettings settings;
    settings.min_level = min_level;
    settings.max_level = max_level;
    // The comparison is case-sensitive, so the caller passes the mode in lower case to get the
    // depth-first walk.
    settings.depth_first = mode == "expand";
    std::vector<ExpandedPath> out;
    walk_paths(graph, start, parse_relationship_filter(relationship_filter), parse_label_filter(label_filter),
               settings, [&](const PathWalk& walk, std::size_t at) { out.push_back(walk.path(at)); });
    return out;
}

Value path_value(ExpandedPath path) {
    PathValue value;
    value.nodes.reserve(path.nodes.size());
    for (NodeId id : path.nodes) value.nodes.push_back(Value::node_ref(id));
    value.edges = std::move(path.relationships);
    return Value::path(std::move(value));
}

// Checks the deadline again to obtain its own error. Should that check succeed, a time-out error
// is built here, so a shortened walk still ends in a failure.
CypherError walk_cut_short_error() {
    if (auto stop = check_query_deadline(); !stop) return std::move(stop.error());
    return CypherError::runtime(kQueryTimeoutMessage);
}

CypherResult<std::vector<Row>> apoc_path_expand(const ProcedureInvocation& call) {
    const std::string lower = ascii_lower(call.name);
    // Keeps what follows the last dot: "apoc.path.subgraphNodes" gives "subgraphnodes". For a name
    // without a dot, npos + 1 wraps to 0 and the whole name is kept.
    const std::string mode = lower.substr(lower.rfind('.') + 1);
    const bool positional = mode == "expand";
    const bool nodes_only = mode == "subgraphnodes";
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto start = procedure_argument_value(call, 0, row);
        if (!start) return cypher_fail(std::move(start.error()));
        const std::optional<NodeId> start_id = start->node_id();
        if (!start_id) return records;
        std::string relationships;
        std::string labels;
        std::int64_t min_level = positional ? 1 : 0;
        // Cast to unsigned below, -1 becomes all ones, which is no limit.
        std::int64_t max_level = -1;
        const auto argument = [&](std::size_t i) -> CypherResult<Value> {
            if (call.args->size() <= i) return Value();
            return eval_expr((*call.args)[i], row, call.graph, call.frame);
        };
        // Both helpers leave the default in place when the key is absent or the value has another
        // kind, so a misplaced type raises no error.
        const auto take_text = [](const Value* v, std::string& into) {
            if (v != nullptr && v->is(ValueKind::String)) into = v->as_string();
        };
        const auto take_level = [](const Value* v, std::int64_t& into) {
            if (v != nullptr && v->is(ValueKind::Integer)) into = v->as_int();
        };
        if (positional) {
            Value given[4];
            // All four arguments are evaluated before one is used, so a failure in the last still
            // ends the call.
            for (std::size_t i = 0; i < 4; ++i) {
                auto v = argument(i + 1);
                if (!v) return cypher_fail(std::move(v.error()));
                given[i] = std::move(*v);
            }
            take_text(&given[0], relationships);
            take_text(&given[1], labels);
            take_level(&given[2], min_level);
            take_level(&given[3], max_level);
        } else {
            auto config = argument(1);
            if (!config) return cypher_fail(std::move(config.error()));
            if (config->is(ValueKind::Map)) {
                const Value::Map& map = config->as_map();
                take_text(map.find("relationshipFilter"), relationships);
                take_text(map.find("labelFilter"), labels);
                take_level(map.find("minLevel"), min_level);
                take_level(map.find("maxLevel"), max_level);
            }
        }
        WalkSettings settings;
        settings.min_level = min_level;
        // Other negative levels turn into enormous limits too: -2 becomes 2^64 - 2, beyond the
        // length of a practical walk.
        settings.max_level = static_cast<std::uint64_t>(max_level);
        settings.depth_first = mode == "expand";
        const bool done = walk_paths(call.graph, *start_id, parse_relationship_filter(relationships),
                                     parse_label_filter(labels), settings, [&](const PathWalk& walk, std::size_t at) {
                                         // The breadth-first walk enters each node once, so the
                                         // nodes come out distinct without a further check, and no
                                         // path has to be built. The entry is read here, while its
                                         // index is valid.
                                         if (nodes_only)
                                             records.push_back({{"node", Value::node_ref(walk.entries[at].node)}});
                                         else
                                             records.push_back({{"path", path_value(walk.path(at))}});
                                     });
        if (!done) return cypher_fail(walk_cut_short_error());
        return records;
    });
}

}  // namespace pelmanor

namespace pelmanor {

std::vector<Value> relationships_among(const GraphView& graph, std::span<const NodeId> nodes) {
    // Membership is complete before the scan, so a relationship to a node later in the list is
    // found. Scanning outgoing adjacency alone yields each relationship once when the nodes are
    // distinct, from its source.
    IdBitmap members;
    for (NodeId id : nodes) members.set(id);
    std::vector<Value> out;
    for (NodeId id : nodes)
        for (const AdjacencyEntry& e : graph.out_adjacency(id))
            if (members.test(e.neighbor))
                out.push_back(Value::edge_ref(EdgeId{e.edge}, e.edge_type, id, NodeId{e.neighbor}));
    return out;
}

CypherResult<std::vector<Row>> apoc_path_expand_config(const ProcedureInvocation& call) {
    // Selects between the two procedures served here: one nodes-and-relationships record per
    // start, or one record per path.
    const bool subgraph = ascii_lower(call.name).ends_with("subgraphall");
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto start = procedure_argument_value(call, 0, row);
        if (!start) return cypher_fail(std::move(start.error()));
        const std::optional<NodeId> start_id = start->node_id();
        if (!start_id) return records;
        std::string relationships;
        std::string labels;
        WalkSettings settings;
        settings.depth_first = !subgraph;
        // Level 0 puts the start node into the subgraph, even when nothing else is reached.
        settings.min_level = subgraph ? 0 : 1;
        if (auto config = optional_argument_value(call.args, call.frame, 1, row, call.graph);
            config && config->is(ValueKind::Map)) {
            const Value::Map& map = config->as_map();
            if (const Value* v = map.find("relationshipFilter"); v != nullptr && v->is(ValueKind::String))
                relationships = v->as_string();
            if (const Value* v = map.find("labelFilter"); v != nullptr && v->is(ValueKind::String))
                labels = v->as_string();
            // A subgraph ignores minLevel, as leaving out near nodes would also lose their
            // relationships. For paths, negative values are raised to 0.
            if (const Value* v = map.find("minLevel"); !subgraph && v != nullptr && v->is(ValueKind::Integer))
                settings.min_level = std::max<std::int64_t>(v->as_int(), 0);
            if (const Value* v = map.find("maxLevel"); v != nullptr && v->is(ValueKind::Integer))
                settings.max_level = static_cast<std::uint64_t>(v->as_int());
        }
        // Collected in breadth-first order without repeats, which is what keeps
        // relationships_among from listing a relationship twice.
        std::vector<NodeId> reached;
        const bool done = walk_paths(call.graph, *start_id, parse_relationship_filter(relationships),
                                     parse_label_filter(labels), settings, [&](const PathWalk& walk, std::size_t at) {
                                         if (subgraph)
                                             reached.push_back(walk.entries[at].node);
                                         else
                                             records.push_back({{"path", path_value(walk.path(at))}});
                                     });
        // Checked before the subgraph is assembled, so a partial node set never becomes a record.
        if (!done) return cypher_fail(walk_cut_short_error());
        if (subgraph) {
            std::vector<Value> nodes;
            nodes.reserve(reached.size());
            for (NodeId id : reached) nodes.push_back(Value::node_ref(id));
            records.push_back({{"nodes", Value::list(std::move(nodes))},
                               {"relationships", Value::list(relationships_among(call.graph, reached))}});
        }
        return records;
    });
}

}  // namespace pelmanor
