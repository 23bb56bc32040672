#pragma once
// The shared benchmark graph: 1M nodes and 10M relationships built through the graph API, with the dense
// adjacency a load builds. Every node is a Person with age = id % 100; one node in 1000 is also a Start;
// relationships of types KNOWS and LIKES join random nodes.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor::bench {

inline constexpr std::uint64_t kNodes = 1'000'000;
inline constexpr std::uint64_t kEdges = 10'000'000;
inline constexpr std::uint64_t kStarts = 1'000;

inline Graph& million_graph() {
    static std::unique_ptr<Graph> g = [] {
        auto graph = std::make_unique<Graph>();
        graph->reserve(kNodes, kEdges);
        const std::vector<std::string> person = {"Person"};
        const std::vector<std::string> start = {"Person", "Start"};
        for (std::uint64_t i = 0; i < kNodes; ++i) {
            auto r = graph->create_node(i % (kNodes / kStarts) == 0 ? start : person,
                                        {{"age", PropertyValue(static_cast<std::int64_t>(i % 100))}});
            if (!r) std::abort();
        }
        std::mt19937_64 rng(7);
        const char* types[] = {"KNOWS", "LIKES"};
        for (std::uint64_t i = 0; i < kEdges; ++i) {
            if (!graph->create_edge(rng() % kNodes, rng() % kNodes, types[i & 1], {})) std::abort();
        }
        std::vector<AdjacencyEdge> edges;
        edges.reserve(kEdges);
        for (const auto& [id, c] : graph->compact_edge_map())
            edges.push_back({id, c.source, c.target, c.edge_type});
        auto built = AdjacencyArrays::rebuild_parallel(edges, graph->next_node_id());
        graph->set_adjacency(std::move(built.first), std::move(built.second));
        return graph;
    }();
    return *g;
}

}  // namespace pelmanor::bench
