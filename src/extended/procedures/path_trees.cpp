/*
 * Folds paths into nested maps in two phases. paths_to_trees first goes through the whole list,
 * filling TreeParts with a map per node and the links from parent to child, and noting candidate
 * roots and children. Then build_tree_map recurses from each candidate that is nobody's child. The
 * order matters, because a node's children and the final roots are known only after the last path.
 */
#include "extended/procedures/path_trees.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "core/graph/interner.h"
#include "cypher/exec/deadline.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_store.h"
#include "extended/procedures/entity_operations.h"

namespace pelmanor {

namespace {

struct TreeParts {
    absl::flat_hash_map<NodeId, Value::Map> node_maps;
    // Per parent: per relationship key (in key order) the children in the order first met, each once.
    absl::flat_hash_map<NodeId, std::map<std::string, std::vector<NodeId>>> children;
    // Handed to the deadline check for each map built and shared by all roots, so many small trees
    // count together like one large tree.
    std::uint64_t built = 0;
};

// An id the graph has no node for gives an empty map, without even "_id". Properties go in last
// because a later insert replaces an earlier entry of the same key.
Value::Map node_map(const GraphView& graph, NodeId id) {
    Value::Map out;
    if (!graph.node(id)) return out;
    out.insert("_id", Value::integer(static_cast<std::int64_t>(id)));
    std::string type;
    for (const std::string& label : node_label_names(graph, id)) {
        if (!type.empty()) type += ':';
        type += label;
    }
    out.insert("_type", Value::string(std::move(type)));
    for (const auto& [key, value] : read_properties(graph, EntityId{false, id}))
        out.insert(key, value_from_property(value));
    return out;
}

// A value that is neither kind of edge is filed under REL, lower-cased like other names when
// asked.
std::string relationship_key(const GraphView& graph, const Value& rel, bool lower_case) {
    std::string name = "REL";
    if (rel.is(ValueKind::Edge))
        name = rel.as_edge().edge_type;
    else if (rel.is(ValueKind::EdgeRef))
        name = graph.interner().name(rel.as_edge_ref().edge_type_id);
    return lower_case ? full_lower(name) : name;
}

// Copies the stored map instead of moving it, since the same node can come up again under another
// parent or further round a cycle. A node reached in two ways is built twice, so the result can
// hold far more maps than there are nodes.
CypherResult<Value> build_tree_map(TreeParts& parts, NodeId id, std::size_t depth) {
    if (auto in_time = check_query_deadline_every(parts.built); !in_time)
        return cypher_fail(std::move(in_time.error()));
    auto found = parts.node_maps.find(id);
    Value::Map out = found == parts.node_maps.end() ? Value::Map() : found->second;
    // The root has depth 0, so maps exist at depths 0 to 32. On a cycle this test is what ends the
    // recursion.
    if (depth < kPathTreeDepth) {
        // The iterator stays in use across the recursive calls, so nothing below may insert into
        // parts.children: a rehash would invalidate it.
        if (auto kids = parts.children.find(id); kids != parts.children.end()) {
            for (const auto& [key, ids] : kids->second) {
                Value::List maps;
                maps.reserve(ids.size());
                for (NodeId child : ids) {
                    auto map = build_tree_map(parts, child, depth + 1);
                    if (!map) return map;
                    maps.push_back(std::move(*map));
                }
                out.insert(key, Value::list(std::move(maps)));
            }
        }
    }
    return Value::map(std::move(out));
}

}  // namespace

CypherResult<std::vector<Value>> paths_to_trees(const GraphView& graph, const Value::List& paths,
                                                bool lower_case_rels) {
    TreeParts parts;
    absl::flat_hash_set<NodeId> is_child;
    std::vector<NodeId> roots;
    absl::flat_hash_set<NodeId> is_root;
    for (const Value& element : paths) {
        if (!element.is(ValueKind::Path)) continue;
        const PathValue& path = element.as_path();
        std::vector<NodeId> ids;
        for (const Value& node : path.nodes)
            if (auto id = node.node_id()) ids.push_back(*id);
        for (NodeId id : ids)
            if (!parts.node_maps.contains(id)) parts.node_maps.emplace(id, node_map(graph, id));
        if (!ids.empty() && is_root.insert(ids.front()).second) roots.push_back(ids.front());
        // A path of one node adds no link here, though it has already named a candidate root.
        for (std::size_t i = 0; i < path.edges.size() && i + 1 < ids.size(); ++i) {
            std::vector<NodeId>& kids = parts.children[ids[i]][relationship_key(graph, path.edges[i], lower_case_rels)];
            // The linear search keeps first-met order without repeats: paths 1-2-3 and 1-2-4 over
            // one type give node 1 the list [2] and node 2 the list [3, 4].
            if (std::find(kids.begin(), kids.end(), ids[i + 1]) == kids.end()) kids.push_back(ids[i + 1]);
            is_child.insert(ids[i + 1]);
        }
    }
    std::vector<Value> out;
    for (NodeId root : roots) {
        // A later path can turn a candidate into a child: paths 2-3 and then 1-2 give the
        // candidates 2 and 1, and only 1 yields a tree. A path that returns to its first node
        // makes that node a child too.
        if (is_child.contains(root)) continue;
        auto map = build_tree_map(parts, root, 0);
        if (!map) return cypher_fail(std::move(map.error()));
        out.push_back(std::move(*map));
    }
    return out;
}

CypherResult<std::vector<Row>> apoc_convert_to_tree(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        std::vector<ProcedureRecord> records;
        auto paths = procedure_argument_value(call, 0, row);
        if (!paths) return cypher_fail(std::move(paths.error()));
        if (!paths->is(ValueKind::List)) return records;
        // A flag that is missing, fails to evaluate or is not a Bool keeps lower-casing on.
        bool lower_case = true;
        if (auto flag = optional_argument_value(call.args, call.frame, 1, row, call.graph);
            flag && flag->is(ValueKind::Bool))
            lower_case = flag->as_bool();
        auto trees = paths_to_trees(call.graph, paths->as_list(), lower_case);
        if (!trees) return cypher_fail(std::move(trees.error()));
        for (Value& tree : *trees) records.push_back({{"value", std::move(tree)}});
        return records;
    });
}

}  // namespace pelmanor
