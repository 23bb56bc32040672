/*
 * Walks outward from a start node one hop at a time and shapes the resulting levels into rows. For
 * each input row, apoc_neighbors evaluates the node, filter and distance, then hands them to
 * hop_levels, which returns one vector of node ids per hop. The procedure name, read once per
 * call, picks which levels are returned and whether as nodes or as sizes. The shapes all share the
 * same walk, so they agree on which node belongs to which hop.
 */
#include "extended/procedures/neighbourhood.h"

#include <string>
#include <utility>

#include "core/graph/id_bitmap.h"
#include "cypher/eval/evaluator.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "extended/procedures/relationship_filter.h"

namespace pelmanor {

namespace {

enum class HopMode { At, To, By };

// The levels around the start node, the last one empty when the walk ran out of nodes before `distance`.
std::vector<std::vector<NodeId>> hop_levels(const GraphView& graph, NodeId start, const RelationshipFilter& filter,
                                            std::int64_t distance) {
    std::vector<std::vector<NodeId>> levels;
    // The filter is resolved against the graph once, before the walk, and the same queries serve
    // every node visited.
    const std::vector<StepQuery> queries = resolve_relationship_filter(graph, filter);
    // Node ids stay below 2^32; a bitmap of the chunks the walk touches answers faster than a hash set.
    IdBitmap visited;
    // Marking the start first keeps it out of the levels even when a cycle or a self-loop leads
    // back to it.
    visited.set(start);
    const std::vector<NodeId> first = {start};
    while (true) {
        // The frontier refers to an element of levels, so new nodes are gathered in a separate
        // vector and pushed only after the loop; a push during it could reallocate and leave the
        // reference dangling.
        const std::vector<NodeId>& frontier = levels.empty() ? first : levels.back();
        std::vector<NodeId> next;
        for (NodeId node : frontier)
            for_each_step(graph, node, queries, [&](const Step& step) {
                // A whole level is finished before the next begins, so the first visit to a node
                // is by a shortest path, and later paths to it are ignored here.
                if (visited.test(step.neighbour)) return;
                visited.set(step.neighbour);
                next.push_back(step.neighbour);
            });
        const bool done = next.empty();
        levels.push_back(std::move(next));
        // The check follows the push, so at least one level is returned. For a chain start, a, b
        // and distance 5 the levels are {a}, {b}, {} and the walk ends at three; with distance 2
        // it ends after {b}.
        if (done || static_cast<std::int64_t>(levels.size()) >= distance) break;
    }
    return levels;
}

Value node_list(const std::vector<NodeId>& nodes) {
    Value::List out;
    out.reserve(nodes.size());
    for (NodeId id : nodes) out.push_back(Value::node_ref(id));
    return Value::list(std::move(out));
}

}  // namespace

CypherResult<std::vector<Row>> apoc_neighbors(const ProcedureInvocation& call) {
    const std::string lower = ascii_lower(call.name);
    // Only the beginning of the name is compared, so the counted forms choose the same mode as the
    // plain ones.
    const HopMode mode = lower.starts_with("apoc.neighbors.athop")   ? HopMode::At
                         : lower.starts_with("apoc.neighbors.tohop") ? HopMode::To
                                                                     : HopMode::By;
    const bool counted = lower.ends_with("count");
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto node_expr = procedure_argument(call.args, call.name, 0);
        if (!node_expr) return cypher_fail(std::move(node_expr.error()));
        auto node = eval_expr(**node_expr, row, call.graph, call.frame);
        if (!node) return records;  // the error is dropped: the row has no neighbours
        const std::optional<NodeId> start = node->node_id();
        if (!start) return records;
        std::string filter_text;
        if (call.args->size() > 1) {
            auto filter = eval_expr((*call.args)[1], row, call.graph, call.frame);
            if (!filter) return cypher_fail(std::move(filter.error()));
            if (filter->is(ValueKind::String)) filter_text = filter->as_string();
        }
        std::int64_t distance = 1;
        if (call.args->size() > 2) {
            auto given = eval_expr((*call.args)[2], row, call.graph, call.frame);
            if (!given) return cypher_fail(std::move(given.error()));
            if (given->is(ValueKind::Integer) && given->as_int() >= 2) distance = given->as_int();
        }
        const auto levels = hop_levels(call.graph, *start, parse_relationship_filter(filter_text), distance);
        switch (mode) {
            case HopMode::At: {
                // With distance 5 and a walk that ended after three levels, index 4 does not
                // exist, so the empty vector stands in. The counted form then still gives one row,
                // with the value 0.
                const bool reached = static_cast<std::int64_t>(levels.size()) >= distance;
                const std::vector<NodeId> none;
                const std::vector<NodeId>& level = reached ? levels[static_cast<std::size_t>(distance - 1)] : none;
                if (counted) {
                    records.push_back({{"value", Value::integer(static_cast<std::int64_t>(level.size()))}});
                } else {
                    for (NodeId id : level) records.push_back({{"node", Value::node_ref(id)}});
                }
                break;
            }
            case HopMode::To: {
                std::int64_t total = 0;
                for (const auto& level : levels) {
                    total += static_cast<std::int64_t>(level.size());
                    if (!counted)
                        for (NodeId id : level) records.push_back({{"node", Value::node_ref(id)}});
                }
                // The total is pushed after the loop, so the counted form gives a single row even
                // when no neighbour was found.
                if (counted) records.push_back({{"value", Value::integer(total)}});
                break;
            }
            case HopMode::By: {
                if (!counted) {
                    for (const auto& level : levels) records.push_back({{"nodes", node_list(level)}});
                    break;
                }
                Value::List sizes;
                // The empty level that ended a walk is counted too: levels of 2, 1 and 0 nodes
                // give the List [2, 1, 0].
                for (const auto& level : levels) sizes.push_back(Value::integer(static_cast<std::int64_t>(level.size())));
                records.push_back({{"value", Value::list(std::move(sizes))}});
                break;
            }
        }
        return records;
    });
}

}  // namespace pelmanor
