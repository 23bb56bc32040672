#pragma once
// What the graph exports work on: the ids of the nodes and relationships to write, found in values or
// taken from the whole graph, and the names and properties of one entity as a writer reads them.
//
// Lists keep their order and their repeats: a node named twice is written twice. An id whose entity is
// gone is passed over by every writer without a word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/aggregation/graph_entities.h"
#include "cypher/value/value.h"

namespace pelmanor {

struct ExportEntities {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> relationships;
};

// What a writer hands back: the whole output and its counts.
struct ExportOutput {
    std::string text;
    std::uint64_t nodes = 0;
    std::uint64_t relationships = 0;
    std::uint64_t properties = 0;
    std::uint64_t rows = 0;
};

using ExportProperties = std::vector<std::pair<std::string, PropertyValue>>;

struct ExportNode {
    std::vector<std::string> labels;  // stored order
    ExportProperties properties;      // stored order
};

struct ExportRelationship {
    std::string type;
    NodeId source = 0;
    NodeId target = 0;
    ExportProperties properties;
};

// The ids of the node values of the first list and the relationship values of the second; other values
// are passed over.
ExportEntities entity_ids_from_values(const std::vector<Value>& nodes, const std::vector<Value>& relationships);

// Every node id ascending and every relationship id ascending.
ExportEntities collect_all_ids(const GraphView& graph);

// A copy of the text with every occurrence of the character replaced by the replacement.
std::string str_replace(std::string_view text, char from, std::string_view to);

std::optional<ExportNode> lookup_export_node(const GraphView& graph, NodeId id);
std::optional<ExportRelationship> lookup_export_relationship(const GraphView& graph, EdgeId id);

}  // namespace pelmanor
