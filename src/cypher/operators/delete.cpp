/*
 * Deletes in two phases: first every expression is evaluated on every row and the ids found are
 * gathered into one Targets, then the graph is changed. No expression thus runs against a partly
 * deleted graph, and an unsuitable value fails the call before anything is deleted. The ids are
 * made unique in between, since many rows may name the same entity.
 */
#include "cypher/operators/delete.h"

#include <algorithm>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/result_set.h"
#include "cypher/writes/checked_writes.h"

namespace pelmanor {

namespace {

struct Targets {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
};

CypherError not_deletable() {
    return CypherError::type("DELETE requires node or relationship");
}

// Collects a node or relationship; false for any other value.
bool collect_entity(const Value& v, Targets& out) {
    if (auto n = v.node_id()) {
        out.nodes.push_back(*n);
        return true;
    }
    if (auto e = v.edge_id()) {
        out.edges.push_back(*e);
        return true;
    }
    return false;
}

// A null names nothing and is accepted, alone or inside a list. A path contributes all its nodes
// and relationships. A list may hold only nodes, relationships and nulls, so a path or another
// list inside it fails.
CypherResult<void> collect(const Value& v, Targets& out) {
    switch (v.kind()) {
        case ValueKind::Null: return {};
        case ValueKind::Path: {
            const PathValue& p = v.as_path();
            for (const Value& n : p.nodes) collect_entity(n, out);
            for (const Value& e : p.edges) collect_entity(e, out);
            return {};
        }
        case ValueKind::List:
            for (const Value& e : v.as_list()) {
                if (!e.is_null() && !collect_entity(e, out)) return cypher_fail(not_deletable());
            }
            return {};
        default:
            if (!collect_entity(v, out)) return cypher_fail(not_deletable());
            return {};
    }
}

template <typename Id>
void sort_unique(std::vector<Id>& ids) {
    // std::unique drops only adjacent duplicates, so the sort must come first: 7, 3, 7 becomes 3,
    // 7, 7 and then 3, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Gone already: deleted earlier in this statement (rows only ever name entities that existed).
bool already_deleted(const CoreError& e) {
    return e.kind == CoreErrorKind::NodeNotFound || e.kind == CoreErrorKind::EdgeNotFound;
}

}  // namespace

CypherResult<std::vector<Row>> DeleteOp::compute(GraphView& graph, const Frame& frame) {
    auto rows = collect_plan_rows(*delete_.input, graph, frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    Targets targets;
    for (const Row& row : *rows) {
        for (const Expr& e : delete_.expressions) {
            auto v = eval_expr(e, row, graph, frame);
            if (!v) return cypher_fail(std::move(v.error()));
            if (auto ok = collect(*v, targets); !ok) return cypher_fail(std::move(ok.error()));
        }
    }
    sort_unique(targets.edges);
    sort_unique(targets.nodes);
    // Relationships go first so that plain DELETE can remove a node together with its
    // relationships when both are named, as in DELETE a, r.
    for (EdgeId id : targets.edges) {
        if (auto ok = delete_edge_write(graph, id); !ok) {
            // Skips the counter below as well, so only relationships removed by this loop are
            // counted in it.
            if (already_deleted(ok.error())) continue;
            return cypher_fail(std::move(ok.error()));
        }
        statistics_add(StatCounter::RelationshipsDeleted);
    }
    for (NodeId id : targets.nodes) {
        // The detach flag is passed on with each node, and any error returned here ends the call,
        // leaving the remaining nodes untouched.
        if (auto ok = delete_node_counted(graph, id, delete_.detach); !ok) return cypher_fail(std::move(ok.error()));
    }
    return std::move(*rows);
}

}  // namespace pelmanor
