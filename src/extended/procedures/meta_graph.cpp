#include "extended/procedures/meta_graph.h"

#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "core/graph/interner.h"
#include "cypher/procedures/procedure_frame.h"

namespace pelmanor {

namespace {

// Relationships examined per type.
constexpr std::size_t kSamplePerType = 10'000;

}  // namespace

CypherResult<std::vector<Row>> apoc_meta_graph(const ProcedureInvocation& call) {
    const GraphView& graph = call.graph;
    const Interner& names = graph.interner();

    // The label nodes and relationships are numbered by position, below the virtual range: they are marked so
    // that reading them never asks the graph for a stored element of the same id.
    Value::List nodes;
    absl::flat_hash_map<std::string, std::int64_t> node_of;
    // The store lists labels in no fixed order; numbering them in byte order keeps the ids stable.
    std::vector<std::string> labels = graph.labels();
    std::sort(labels.begin(), labels.end());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        PropertyValue::Map properties;
        properties.insert_or_assign("name", PropertyValue(labels[i]));
        nodes.push_back(Value::node(NodeValue{static_cast<NodeId>(i), {labels[i]}, std::move(properties), true}));
        node_of.emplace(labels[i], static_cast<std::int64_t>(i));
    }

    absl::btree_set<std::tuple<std::string, std::string, std::string>> combinations;
    for (const std::string& type : graph.edge_types()) {
        const std::vector<EdgeId> ids = graph.edges_with_type(type);
        const std::size_t examined = std::min(ids.size(), kSamplePerType);
        for (std::size_t i = 0; i < examined; ++i) {
            auto edge = graph.edge(ids[i]);
            if (!edge) continue;
            auto start = graph.node((*edge)->source);
            auto end = graph.node((*edge)->target);
            if (!start || !end) continue;
            for (InternId a : (*start)->labels)
                for (InternId b : (*end)->labels) combinations.emplace(names.name(a), type, names.name(b));
        }
    }

    Value::List relationships;
    std::uint64_t k = 0;
    for (const auto& [from, type, to] : combinations) {
        const std::uint64_t id = k++;
        auto a = node_of.find(from);
        auto b = node_of.find(to);
        if (a == node_of.end() || b == node_of.end()) continue;
        EdgeValue edge{id, type, static_cast<NodeId>(a->second), static_cast<NodeId>(b->second), {}};
        edge.numbered_apart = true;
        relationships.push_back(Value::edge(std::move(edge)));
    }

    keep_ends_among(relationships, nodes);
    const ProcedureRecord record = {{"nodes", Value::list(std::move(nodes))},
                                    {"relationships", Value::list(std::move(relationships))}};
    return records_to_rows(std::span(&record, 1), OutputBinding::of(call), call.input_rows);
}

}  // namespace pelmanor
