/*
 * Gathers the nodes and relationships nested in a value, and separately removes repeats from a
 * list of values. Collecting appends entities in the order met and keeps duplicates, so a caller
 * that wants a set passes each list through distinct_entities afterwards.
 */
#include "cypher/aggregation/graph_entities.h"

#include <absl/container/flat_hash_set.h>

#include "cypher/eval/evaluator.h"
#include "cypher/value/value_equality.h"

namespace pelmanor {

namespace {

void walk(const Value& v, std::vector<Value>& nodes, std::vector<Value>& relationships, unsigned depth) {
    // The outer value has depth 0 and each list or path adds one; a value past the limit is
    // skipped without an error.
    if (depth > kMaxBuiltValueDepth) return;
    switch (v.kind()) {
        case ValueKind::Node:
        case ValueKind::NodeRef:
            nodes.push_back(v);
            return;
        case ValueKind::Edge:
        case ValueKind::EdgeRef:
            relationships.push_back(v);
            return;
        case ValueKind::List:
            for (const Value& e : v.as_list()) walk(e, nodes, relationships, depth + 1);
            return;
        case ValueKind::Path: {
            const PathValue& p = v.as_path();
            for (const Value& n : p.nodes) walk(n, nodes, relationships, depth + 1);
            for (const Value& e : p.edges) walk(e, nodes, relationships, depth + 1);
            return;
        }
        default:
            return;
    }
}

}  // namespace

void collect_graph_entities(const Value& v, std::vector<Value>& nodes, std::vector<Value>& relationships) {
    walk(v, nodes, relationships, 0);
}

std::vector<Value> distinct_entities(std::vector<Value> values) {
    std::vector<Value> out;
    // Nodes and relationships have separate id sets because their numbers may coincide: node 7 and
    // relationship 7 both stay.
    absl::flat_hash_set<std::uint64_t> node_ids;
    absl::flat_hash_set<std::uint64_t> edge_ids;
    for (Value& v : values) {
        bool fresh = true;
        if (auto id = v.node_id()) {
            fresh = node_ids.insert(*id).second;
        } else if (auto eid = v.edge_id()) {
            fresh = edge_ids.insert(*eid).second;
        } else {
            // A value with neither id is compared with everything kept so far, so many such values
            // cost quadratic time.
            for (const Value& kept : out) {
                if (value_equals_full(kept, v)) {
                    fresh = false;
                    break;
                }
            }
        }
        if (fresh) out.push_back(std::move(v));
    }
    return out;
}

}  // namespace pelmanor
