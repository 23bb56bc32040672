// The graph-aware part of the extended library: its name table and lookup. Names are matched on their
// length first and then compared whole, so a lookup allocates nothing. The plain extended functions are
// answered in apoc_dispatch.cpp, the algorithm library's in algorithms/functions/gds_functions.cpp.

#include "extended/functions/extended_functions.h"

#include <array>

#include "extended/functions/graph_functions.h"

namespace pelmanor {

namespace {

// One row of the name table. The variant is passed to the routine as its last argument, which lets
// one routine serve several names, as apoc_rel_endpoint does for both ends of a relationship.
struct GraphEntry {
    std::string_view name;
    ApocGraphRoutine routine;
    int variant;
};

// Rows may stand in any order, because kIndex is derived from them at compile time. Names are
// matched byte for byte, so only this lower-case spelling is found. A new row needs a larger array
// size and, if its name is shorter or longer than the others, new length bounds below.
constexpr std::array<GraphEntry, 38> kGraphEntries = {{
    {"apoc.any.properties", apoc_any_properties, 0},
    {"apoc.any.property", apoc_any_property, 0},
    {"apoc.coll.sortnodes", apoc_coll_sortnodes, 0},
    {"apoc.convert.getjsonproperty", apoc_convert_getjsonproperty, 0},
    {"apoc.convert.getjsonpropertymap", apoc_convert_getjsonproperty, 0},
    {"apoc.convert.tojson", apoc_convert_tojson, 0},
    {"apoc.convert.tonode", apoc_convert_tonode, 0},
    {"apoc.convert.tonodelist", apoc_convert_toelementlist, 0},
    {"apoc.convert.torelationship", apoc_convert_torelationship, 0},
    {"apoc.convert.torelationshiplist", apoc_convert_toelementlist, 0},
    {"apoc.create.virtual.fromnode", apoc_create_virtual_fromnode, 0},
    {"apoc.diff.nodes", apoc_diff_nodes, 0},
    {"apoc.hashing.fingerprint", apoc_hashing_fingerprint, 0},
    {"apoc.hashing.fingerprinting", apoc_hashing_fingerprint, 0},
    {"apoc.hashing.fingerprintgraph", apoc_hashing_fingerprintgraph, 0},
    {"apoc.label.exists", apoc_label_exists, 0},
    {"apoc.map.fromnodes", apoc_map_fromnodes, 0},
    {"apoc.meta.nodes.count", apoc_meta_nodes_count, 0},
    {"apoc.node.degree", apoc_node_degree, 0},
    {"apoc.node.degree.in", apoc_node_degree_direction, static_cast<int>(DegreeDirection::In)},
    {"apoc.node.degree.out", apoc_node_degree_direction, static_cast<int>(DegreeDirection::Out)},
    {"apoc.node.id", apoc_node_id, 0},
    {"apoc.node.labels", apoc_node_labels, 0},
    {"apoc.node.relationship.exists", apoc_node_relationship_exists, 0},
    {"apoc.node.relationship.types", apoc_node_relationship_types, 0},
    {"apoc.node.relationships.exist", apoc_node_relationships_exist, 0},
    {"apoc.nodes.connected", apoc_nodes_connected, 0},
    {"apoc.nodes.isdense", apoc_nodes_isdense, 0},
    {"apoc.nodes.relationship.types", apoc_nodes_relationship_types, 0},
    {"apoc.nodes.relationships.exist", apoc_nodes_relationships_exist, 0},
    {"apoc.rel.endnode", apoc_rel_endpoint, static_cast<int>(EndNode::End)},
    {"apoc.rel.id", apoc_rel_id, 0},
    {"apoc.rel.startnode", apoc_rel_endpoint, static_cast<int>(EndNode::Start)},
    {"apoc.rel.type", apoc_rel_type, 0},
    {"apoc.schema.node.constraintexists", apoc_schema_exists, static_cast<int>(SchemaCheck::NodeConstraint)},
    {"apoc.schema.node.indexexists", apoc_schema_exists, static_cast<int>(SchemaCheck::NodeIndex)},
    {"apoc.schema.relationship.constraintexists", apoc_schema_exists,
     static_cast<int>(SchemaCheck::RelationshipConstraint)},
    {"apoc.schema.relationship.indexexists", apoc_schema_exists,
     static_cast<int>(SchemaCheck::RelationshipIndex)},
}};

constexpr std::size_t kShortestGraphName = 11;
constexpr std::size_t kLongestGraphName = 41;

// bucket[n] .. bucket[n + 1] - 1 are the indexes of kByLength whose names are n bytes long.
struct LengthIndex {
    // Row numbers grouped by name length, in table order within a group. One byte each is enough
    // for 38 rows.
    std::array<std::uint8_t, kGraphEntries.size()> by_length{};
    // Two more slots than the longest length, so that bucket[n + 1] exists for n = 41 as well.
    std::array<std::uint8_t, kLongestGraphName + 2> bucket{};
};

constexpr LengthIndex kIndex = [] {
    LengthIndex ix;
    std::size_t k = 0;
    // Runs one step past the longest length to write the end mark of the last group.
    for (std::size_t len = 0; len <= kLongestGraphName + 1; ++len) {
        // Stored before the names of this length are added, so it is the start of their group. The
        // only 11-byte name, apoc.rel.id, gives bucket[11] = 0 and bucket[12] = 1, with its row
        // number 31 in by_length[0].
        ix.bucket[len] = static_cast<std::uint8_t>(k);
        for (std::size_t i = 0; i < kGraphEntries.size(); ++i)
            if (kGraphEntries[i].name.size() == len) ix.by_length[k++] = static_cast<std::uint8_t>(i);
    }
    return ix;
}();

// Fails to compile when a name is longer than the upper bound, as the rows counted up to that
// length then fall short of the table.
static_assert(kIndex.bucket[kLongestGraphName + 1] == kGraphEntries.size(), "graph-aware names are 11 to 41 bytes");
// Fails to compile when a name is shorter than the lower bound. A row left unfilled has an empty
// name and is caught here too.
static_assert(kIndex.bucket[kShortestGraphName] == 0, "graph-aware names are 11 to 41 bytes");

const GraphEntry* find_graph_entry(std::string_view name) noexcept {
    // Also keeps both bucket subscripts below within the array.
    if (name.size() < kShortestGraphName || name.size() > kLongestGraphName) return nullptr;
    // Compares only names of equal length; for an 11-byte name that is a single comparison.
    for (std::size_t k = kIndex.bucket[name.size()]; k < kIndex.bucket[name.size() + 1]; ++k) {
        const GraphEntry& e = kGraphEntries[kIndex.by_length[k]];
        if (e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace

FunctionOutcome call_apoc_graph_function(std::string_view name, std::span<const Value> args, const GraphView& graph) {
    const GraphEntry* e = find_graph_entry(name);
    // Lets the caller look elsewhere or report the name as unknown. An error from a routine that
    // was found is a handled outcome instead.
    if (e == nullptr) return FunctionOutcome::not_handled();
    // Without any argument this name is left to the unknown-function error.
    if (args.empty() && name == "apoc.label.exists") return FunctionOutcome::not_handled();
    // The argument count is not checked here, so each routine has to cope with missing arguments.
    return FunctionOutcome(e->routine(args, graph, e->variant));
}

}  // namespace pelmanor
