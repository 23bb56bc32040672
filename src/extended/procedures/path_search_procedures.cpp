/*
 * Answers path questions by reading a graph: one cheapest path, the simple paths between two
 * nodes, and the relationships among a set of nodes. The procedure entry points pass a callback to
 * run_procedure_per_row; it reads the arguments of one row, runs the search and returns records.
 * The two searches between nodes share search_ends for their first three arguments and give no
 * records when an end is not a node. weighted_shortest_path keeps its search state in local
 * variables, so nothing carries over between rows.
 */
#include "extended/procedures/path_search_procedures.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "algorithms/paths/path_records.h"
#include "core/graph/id_bitmap.h"
#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "extended/procedures/relationship_filter.h"

namespace pelmanor {

namespace {

// A weight as the search counts it: numbers as they are, anything else (absent, another kind, a failed
// read) 1.0.
double step_weight(const GraphView& graph, EdgeId edge, std::string_view property) {
    // The outer test catches a failed read, the inner one an absent property. An integer beyond
    // 2^53 may be rounded as it becomes a double, before costs are summed.
    auto value = graph.edge_property(edge, property);
    if (!value || !*value) return 1.0;
    const PropertyValue& v = **value;
    if (v.kind() == PropertyKind::Int) return static_cast<double>(v.as_int());
    if (v.kind() == PropertyKind::Float) return v.as_float();
    return 1.0;
}

// A node argument of the path searches: missing fails with the missing-argument error; an evaluation error
// or a value that is not a node gives nothing.
CypherResult<std::optional<NodeId>> node_argument(const ProcedureInvocation& call, std::size_t index,
                                                  const Row& row) {
    // optional_argument_value gives nothing both for a missing argument and for one that fails, so
    // presence is tested first to turn the missing one into an error.
    if (auto present = procedure_argument(call.args, call.name, index); !present)
        return cypher_fail(std::move(present.error()));
    auto value = optional_argument_value(call.args, call.frame, index, row, call.graph);
    if (!value) return std::optional<NodeId>();
    return value->node_id();
}

// The relationship filter argument: required; an evaluation error ends the call; a value that is not a
// String is the empty filter.
CypherResult<std::string> filter_argument(const ProcedureInvocation& call, std::size_t index, const Row& row) {
    auto value = procedure_argument_value(call, index, row);
    if (!value) return cypher_fail(std::move(value.error()));
    return value->is(ValueKind::String) ? std::string(value->as_string()) : std::string();
}

// The first three arguments of the searches between two nodes.
struct SearchEnds {
    std::optional<NodeId> start;
    std::optional<NodeId> end;
    std::string filter;
};
// Reads the arguments in order and stops at the first that fails. A start or end that is not a
// node is no failure: it comes back empty and the caller decides.
CypherResult<SearchEnds> search_ends(const ProcedureInvocation& call, const Row& row) {
    SearchEnds out;
    auto start = node_argument(call, 0, row);
    if (!start) return cypher_fail(std::move(start.error()));
    auto end = node_argument(call, 1, row);
    if (!end) return cypher_fail(std::move(end.error()));
    auto filter = filter_argument(call, 2, row);
    if (!filter) return cypher_fail(std::move(filter.error()));
    return SearchEnds{*start, *end, std::move(*filter)};
}

}  // namespace

// Nodes leave the heap cheapest first, their steps are relaxed, and the path is read back through
// the predecessors. This rests on weights not being negative: only then is a node's cost final
// once it is popped. With 1-2 costing 5, 1-3 costing 1 and 3-2 costing 2, a search from 1 enters
// node 2 at 5, lowers it to 3 through node 3, and pops it at 3.
CypherResult<std::optional<WeightedPath>> weighted_shortest_path(const GraphView& graph, NodeId start,
                                                                 NodeId target, std::string_view relationship_filter,
                                                                 std::string_view weight_property,
                                                                 std::string_view procedure) {
    // Returned before the filter is parsed, so self-loops and their weights play no part when both
    // ends are the same node.
    if (start == target) return WeightedPath{ExpandedPath{{start}, {}}, 0.0};
    const std::vector<StepQuery> queries =
        resolve_relationship_filter(graph, parse_relationship_filter(relationship_filter));
    // The best way known so far to a node. The entry of start holds no real predecessor or step,
    // so the walk back must not read it.
    struct Reached {
        double distance = 0.0;
        NodeId predecessor = 0;
        Step step;
    };
    absl::flat_hash_map<NodeId, Reached> reached;
    reached[start] = Reached{};
    CostHeap heap;
    heap.push(0.0, start);
    std::uint64_t steps = 0;
    // The step callback returns nothing, so an error is parked here; the steps after it do
    // nothing, and the loop looks at it once for_each_step is back.
    std::optional<CypherError> failure;
    while (!heap.empty()) {
        const auto [cost, node] = heap.pop();
        const NodeId u{node};
        // Stopping when the target is popped, not when it is first reached, makes its cost the
        // least. Nodes still waiting in the heap are not expanded, so a negative weight beyond
        // them raises no error.
        if (u == target) break;
        // Lowering a distance leaves the old heap entry behind. In the example above, a target
        // beyond node 2 would let its entry at 5 come up too; 5 > 3 marks it as stale.
        if (cost > reached[u].distance) continue;
        for_each_step(graph, u, queries, [&](const Step& step) {
            if (failure) return;
            const double weight = step_weight(graph, step.edge, weight_property);
            if (weight < 0) {
                failure = CypherError::runtime(
                    fmt::format("{}: negative weight on relationship {}", procedure, step.edge));
                return;
            }
            const double d = cost + weight;
            auto [it, fresh] = reached.try_emplace(step.neighbour, Reached{d, u, step});
            if (!fresh) {
                // The strict comparison lets an equal cost leave the first predecessor in place.
                // It also stops zero-weight cycles from linking predecessors into a ring, on which
                // the walk back would not end.
                if (!(d < it->second.distance)) return;
                it->second = Reached{d, u, step};
            }
            heap.push(d, step.neighbour);
        });
        if (failure) return cypher_fail(std::move(*failure));
        if (auto in_time = check_query_deadline_every(steps); !in_time) return cypher_fail(std::move(in_time.error()));
    }
    // A target that was reached was also pushed, so the loop ended by popping it and its distance
    // is final.
    const auto found = reached.find(target);
    if (found == reached.end()) return std::optional<WeightedPath>();
    WeightedPath out;
    out.weight = found->second.distance;
    // Both lists are collected from target to start and reversed below. The loop ends before
    // start's entry is read; start is appended afterwards, which leaves one node more than
    // relationships.
    for (NodeId at = target; at != start;) {
        const Reached& r = reached[at];
        out.path.nodes.push_back(at);
        out.path.relationships.push_back(Value::edge_ref(r.step.edge, r.step.type, r.step.source, r.step.target));
        at = r.predecessor;
    }
    out.path.nodes.push_back(start);
    std::reverse(out.path.nodes.begin(), out.path.nodes.end());
    std::reverse(out.path.relationships.begin(), out.path.relationships.end());
    return out;
}

CypherResult<std::vector<Row>> apoc_algo_dijkstra(const ProcedureInvocation& call) {
    const bool configured = ascii_lower(call.name) == "apoc.algo.astarconfig";
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto ends = search_ends(call, row);
        if (!ends) return cypher_fail(std::move(ends.error()));
        std::string weight = "weight";
        // The fourth argument is the property name itself or, in the configured form, a map
        // holding it under "weight". A missing or failing argument, a map without that entry or a
        // name that is not a String leaves the default in place.
        if (auto given = optional_argument_value(call.args, call.frame, 3, row, call.graph)) {
            const Value* name = &*given;
            if (configured) name = given->is(ValueKind::Map) ? given->as_map().find("weight") : nullptr;
            if (name != nullptr && name->is(ValueKind::String)) weight = name->as_string();
        }
        if (!ends->start || !ends->end) return records;
        auto found = weighted_shortest_path(call.graph, *ends->start, *ends->end, ends->filter, weight, call.name);
        if (!found) return cypher_fail(std::move(found.error()));
        if (*found)
            records.push_back({{"path", path_value(std::move((*found)->path))},
                               {"weight", Value::floating((*found)->weight)}});
        return records;
    });
}

// Records gather while the walk is under way; a walk that is cut short fails the call and drops
// them.
CypherResult<std::vector<Row>> apoc_algo_all_simple_paths(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto ends = search_ends(call, row);
        if (!ends) return cypher_fail(std::move(ends.error()));
        WalkSettings settings;
        settings.max_level = 5;
        // The argument counts nodes and max_level relationships, hence the minus one: 6 gives 5,
        // the same as the default, and 2 gives 1. Values below 2 become 0, which also keeps a
        // negative number from turning into a huge unsigned limit.
        if (auto most = optional_argument_value(call.args, call.frame, 3, row, call.graph);
            most && most->is(ValueKind::Integer))
            settings.max_level = most->as_int() >= 2 ? static_cast<std::uint64_t>(most->as_int() - 1) : 0;
        if (!ends->start || !ends->end) return records;
        settings.simple_paths_to = ends->end;
        const NodeId target = *ends->end;
        const bool done = walk_paths(call.graph, *ends->start, parse_relationship_filter(ends->filter), LabelFilter{},
                                     settings,
                                     [&](const PathWalk& walk, std::size_t at) {
                                         if (walk.entries[at].node == target)
                                             records.push_back({{"path", path_value(walk.path(at))}});
                                     });
        if (!done) return cypher_fail(walk_cut_short_error());
        return records;
    });
}

std::vector<NodeId> listed_node_ids(const Value& value) {
    std::vector<NodeId> out;
    if (value.is(ValueKind::List)) {
        for (const Value& element : value.as_list())
            if (auto id = element.node_id()) out.push_back(*id);
    } else if (auto id = value.node_id()) {
        out.push_back(*id);
    }
    return out;
}

// A value without nodes is no error here: it hands relationships_among an empty list.
CypherResult<std::vector<Row>> apoc_algo_cover(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto given = procedure_argument_value(call, 0, row);
        if (!given) return cypher_fail(std::move(given.error()));
        const std::vector<NodeId> ids = listed_node_ids(*given);
        for (Value& rel : relationships_among(call.graph, ids)) records.push_back({{"rel", std::move(rel)}});
        return records;
    });
}

}  // namespace pelmanor
