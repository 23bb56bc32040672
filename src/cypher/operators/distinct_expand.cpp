#include "cypher/operators/distinct_expand.h"

#include <algorithm>

#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

CypherResult<NodeIdSet> reachable_by_walks(const GraphView& graph, NodeId start, std::uint64_t min_hops,
                                           std::uint64_t max_hops, Direction direction, TypeIdFilter types) {
    NodeIdSet result;
    if (min_hops > max_hops) return result;
    if (min_hops == 0) result.insert(start);  // the walk of no steps
    if (max_hops == 0) return result;
    // Up to the minimum, every level holds the ends of all walks of exactly that many steps.
    NodeIdSet frontier{start};
    const std::uint64_t first = std::max<std::uint64_t>(min_hops, 1);
    for (std::uint64_t d = 1; d <= first; ++d) {
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        std::vector<NodeId> ids(frontier.begin(), frontier.end());
        NodeIdSet next;
        if (auto ok = graph.for_each_neighbor_batch(ids, direction, types, next); !ok)
            return cypher_fail(CypherError(std::move(ok.error())));
        frontier = std::move(next);
        if (frontier.empty()) return result;
    }
    // Beyond it a node belongs to the result when it lies within max - first steps of that level, so a
    // breadth-first search with a visited set finishes the work, also without an upper bound.
    result.insert(frontier.begin(), frontier.end());
    std::vector<NodeId> level(frontier.begin(), frontier.end());
    for (std::uint64_t d = first; d < max_hops && !level.empty(); ++d) {
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        NodeIdSet next;
        if (auto ok = graph.for_each_neighbor_batch(level, direction, types, next); !ok)
            return cypher_fail(CypherError(std::move(ok.error())));
        level.clear();
        for (NodeId n : next)
            if (result.insert(n).second) level.push_back(n);
    }
    return result;
}

CypherResult<std::vector<Row>> DistinctExpandOp::compute(GraphView& graph, const Frame& frame) {
    const auto* p = plan().as<Plan::DistinctExpand>();
    if (p == nullptr) return cypher_fail(unreachable_error("DistinctExpand over another plan kind"));
    auto input = collect_plan_rows(*p->input, graph, frame);
    if (!input) return cypher_fail(std::move(input.error()));
    const std::optional<InternIdSet> types = resolve_type_filter(graph, p->types);
    std::optional<std::optional<InternId>> label;  // outer: a label is required; inner: its id, if interned
    if (p->target_label) label = graph.interner().lookup(*p->target_label);
    auto from_slot = required_slot(frame, p->from);
    if (!from_slot) return cypher_fail(std::move(from_slot.error()));
    auto to_slot = required_slot(frame, p->to);
    if (!to_slot) return cypher_fail(std::move(to_slot.error()));

    NodeIdSet produced;  // with global de-duplication: nodes already produced for an earlier row
    std::vector<Row> out;
    for (const Row& row : *input) {
        auto start = row_node_id(row.slots(), *from_slot);
        if (!start) {
            if (row[*from_slot].is_null()) continue;
            return cypher_fail(std::move(start.error()));
        }
        auto reached = reachable_by_walks(graph, *start, p->min_hops, p->max_hops, p->direction,
                                          types ? &*types : nullptr);
        if (!reached) return cypher_fail(std::move(reached.error()));
        std::vector<NodeId> nodes(reached->begin(), reached->end());
        std::sort(nodes.begin(), nodes.end());
        std::optional<Row> scratch;
        for (NodeId n : nodes) {
            if (p->global_dedup && produced.contains(n)) continue;
            if (label) {
                if (!*label) continue;
                auto has = graph.node_has_label(n, **label);
                if (!has || !*has) continue;
            }
            if (p->target_filter) {
                if (!scratch) scratch = row_from_slots(row.slots());
                (*scratch)[*to_slot] = Slot::node_ref(n);
                auto v = eval_expr(*p->target_filter, *scratch, graph, frame);
                if (!v) return cypher_fail(std::move(v.error()));
                if (!value_counts_true(*v)) continue;
            }
            if (p->global_dedup) produced.insert(n);
            Row r = row_from_slots(row.slots());
            r[*to_slot] = Slot::node_ref(n);
            out.push_back(std::move(r));
        }
    }
    return out;
}

}  // namespace pelmanor
