/*
 * Turns a list argument into node ids and, for each input row, searches closed walks from those
 * nodes, chains them with new relationships, or presents them as one virtual node. The search and
 * the collapse answer with records built per row; the linking writes to the graph, produces no
 * records and fetches the input rows afterwards. A failed argument evaluation ends the call, while
 * a first argument that is not a list contributes nothing.
 */
#include "extended/procedures/node_set_procedures.h"

#include <string>
#include <utility>

#include "core/graph/id_bitmap.h"
#include "core/graph/interner.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/writes/checked_writes.h"
#include "cypher/writes/property_writes.h"
#include "extended/procedures/path_expansion.h"
#include "extended/procedures/path_search_procedures.h"
#include "extended/procedures/relationship_filter.h"
#include "extended/procedures/virtual_elements.h"

namespace pelmanor {

namespace {

// Bounds the depth-first walk, whose number of paths can grow exponentially with length in a dense
// graph.
constexpr std::uint64_t kLongestCycle = 6;

}  // namespace

CypherResult<std::vector<Row>> apoc_nodes_cycles(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto given = procedure_argument_value(call, 0, row);
        if (!given) return cypher_fail(std::move(given.error()));
        if (!given->is(ValueKind::List)) return records;
        WalkSettings settings;
        settings.max_level = kLongestCycle;
        // Each start is walked on its own, so a triangle whose three nodes are all listed comes
        // back from each of them, in both directions.
        for (NodeId start : listed_node_ids(*given)) {
            const bool done = walk_paths(call.graph, start, RelationshipFilter{}, LabelFilter{}, settings,
                                         [&](const PathWalk& walk, std::size_t at) {
                                             // The default minimum level of 1 keeps the start node
                                             // alone from counting as a cycle. The walk also goes
                                             // on through the start, so a path may pass it before
                                             // closing there again.
                                             if (walk.entries[at].node == start)
                                                 records.push_back({{"path", path_value(walk.path(at))}});
                                         });
            if (!done) return cypher_fail(walk_cut_short_error());
        }
        return records;
    });
}

CypherResult<std::vector<Row>> apoc_nodes_link(const ProcedureInvocation& call) {
    auto linked = run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto given = procedure_argument_value(call, 0, row);
        if (!given) return cypher_fail(std::move(given.error()));
        auto type = procedure_argument_value(call, 1, row);
        if (!type) return cypher_fail(std::move(type.error()));
        if (!given->is(ValueKind::List) || !type->is(ValueKind::String)) return std::vector<ProcedureRecord>();
        const std::vector<NodeId> ids = listed_node_ids(*given);
        // Starting at 1 pairs each node with its predecessor, so [a, b, c] gives a to b and b to
        // c, and a list of one node or none writes nothing.
        for (std::size_t i = 1; i < ids.size(); ++i) {
            auto edge = create_edge_checked(call.graph, ids[i - 1], ids[i], type->as_string(), {});
            if (!edge) return cypher_fail(CypherError(std::move(edge.error())));
            count_relationship_created();
        }
        return std::vector<ProcedureRecord>();
    });
    // The linked rows hold nothing useful, as no record was returned; only the error matters here.
    if (!linked) return linked;
    return pass_input_rows(call);
}

CypherResult<std::vector<Row>> apoc_nodes_collapse(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto given = procedure_argument_value(call, 0, row);
        if (!given) return cypher_fail(std::move(given.error()));
        if (!given->is(ValueKind::List)) return records;
        const std::vector<NodeId> members = listed_node_ids(*given);
        if (members.empty()) return records;
        const Value collapsed = Value::node(NodeValue{take_virtual_id(), {"Collapsed"}, {}});
        IdBitmap inside;
        // All members are marked before the first step is looked at, so a relationship to a member
        // later in the list is already recognised as internal.
        for (NodeId id : members) inside.set(id);
        const NodeId collapsed_id = collapsed.as_node().id;
        const std::vector<StepQuery> every = resolve_relationship_filter(call.graph, RelationshipFilter{});
        for (NodeId member : members) {
            for_each_step(call.graph, member, every, [&](const Step& step) {
                if (inside.test(step.neighbour)) return;
                // The stored direction survives the collapse: for member 5 and outside node 9, a
                // relationship from 9 to 5 gives from = 9 and to = the collapsed node.
                const bool outgoing = step.source == member;
                const Value outside = Value::node_ref(step.neighbour);
                EdgeValue rel{take_virtual_id(), call.graph.interner().name(step.type),
                              outgoing ? collapsed_id : step.neighbour, outgoing ? step.neighbour : collapsed_id, {}};
                // This has to come before rel is moved into the record.
                keep_virtual_ends(rel, outgoing ? collapsed : outside, outgoing ? outside : collapsed);
                records.push_back({{"from", outgoing ? collapsed : outside},
                                   {"rel", Value::edge(std::move(rel))},
                                   {"to", outgoing ? outside : collapsed}});
            });
        }
        return records;
    });
}

}  // namespace pelmanor
