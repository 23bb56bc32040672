#pragma once
// The result of every path algorithm: a list of paths, each with its nodes, the relationships walked, the
// cost at each node, its two ends and its total cost. Two writers turn the list into procedure rows
// (stream rows with the six columns in a fixed order, or one stats row with the path count); no path
// result is ever written back, so the algorithms that return paths have no write mode.
//
// A single-source search answers its shortest-path tree (distances, 32-bit predecessors, predecessor
// relationships) with the targets whose paths it reports; the paths are read from the tree only while
// stream rows are built, each job its own, so a run holds a few words per node whatever the paths'
// lengths. Also the pieces the searches share: the heap of (cost, node) pairs, the readers of the
// source and target keys, and the text of a weight in an error message.

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithms/runtime/live_runner.h"

namespace pelmanor {

struct PathRecord {
    std::vector<NodeId> node_ids;  // source first, target last
    std::vector<EdgeId> edge_ids;  // one between each two consecutive nodes
    std::vector<double> costs;     // the cost with which the path reaches each node
    NodeId source_node_id = 0;
    NodeId target_node_id = 0;
    double total_cost = 0.0;
};

// "None" in a predecessor array and in a predecessor-relationship array. The projection refuses node
// id bounds that would make the former a node id.
inline constexpr std::uint32_t kNoPredecessor = 0xFFFFFFFFu;
inline constexpr EdgeId kNoEdge = ~EdgeId{0};

// The per-node state of a single-source search: the distance (+infinity until reached), the
// predecessor and the relationship from it. Every reached node but the source has a predecessor whose
// chain leads back to the source.
struct ShortestPathTree {
    std::vector<double> distance;
    std::vector<std::uint32_t> predecessor;
    std::vector<EdgeId> predecessor_edge;

    // Reached at a finite distance.
    bool reached(NodeId v) const { return v < distance.size() && std::isfinite(distance[v]); }
    void set(NodeId v, double d, NodeId from, EdgeId edge) {
        distance[v] = d;
        predecessor[v] = static_cast<std::uint32_t>(from);
        predecessor_edge[v] = edge;
    }
};
AlgoResult<ShortestPathTree> allocate_shortest_path_tree(std::uint64_t bound);

// The paths of a run: the records listed first, then one path per target of the tree, read from it
// only when rows are built, so that a stats run never holds the paths themselves.
struct PathResult {
    std::vector<PathRecord> records;
    ShortestPathTree tree;
    NodeId source = 0;
    std::vector<NodeId> targets;
    // Without lists, a tree path carries its ends and total cost alone (empty node, relationship and
    // cost lists).
    bool with_lists = true;

    std::uint64_t size() const { return records.size() + targets.size(); }
    // Every path as a record, in order.
    std::vector<PathRecord> materialize() const;
};

// A result of the tree's paths to the target alone (when reached), or to every reached node in
// ascending node id order, the source left out.
PathResult shortest_path_result(ShortestPathTree tree, NodeId source, std::optional<NodeId> target);

// The six stream columns, in the order every row lists its cells.
inline constexpr std::string_view kPathColumns[] = {"sourceNodeId", "targetNodeId", "totalCost",
                                                   "nodeIds",      "edgeIds",      "costs"};

// One row per record, in record order, built on the worker pool; a row holds the requested columns in
// the fixed order (every column without a list; a name matches only byte for byte). The column list
// always names all six.
AlgoRows stream_path_rows(std::span<const PathRecord> records, const RequestedColumns& requested);
// The same over every path of a result.
AlgoRows stream_path_result_rows(const PathResult& result, const RequestedColumns& requested);
// computeMillis and pathCount, in that (name) order.
AlgoRows path_stats_row(std::uint64_t path_count, double compute_millis);

template <>
struct ResultWriters<PathResult> {
    static AlgoRows stream(const PathResult& r, const RequestedColumns& c) { return stream_path_result_rows(r, c); }
    static AlgoRows stats(const PathResult& r, double ms) { return path_stats_row(r.size(), ms); }
};

// Appends the path from `source` to `target` that the predecessor arrays describe, with each node's
// distance as its cost, unless the target is outside the arrays, its distance is not finite, or the
// chain breaks before the source.
void build_shortest_path_record(std::span<const double> distance, NodeId source,
                                std::span<const std::uint32_t> predecessor, std::span<const EdgeId> predecessor_edge,
                                NodeId target, std::vector<PathRecord>& out);

// A binary min-heap of (cost, node) pairs: costs under the IEEE total order (-0.0 before +0.0, NaN
// after +infinity), equal costs by the smaller node first. Stale pairs are left in and skipped by the
// caller. Each pair is held as its order key, so a comparison is two integer compares.
class CostHeap {
  public:
    struct Entry {
        double cost;
        std::uint64_t node;
    };
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    void push(double cost, std::uint64_t node);
    Entry pop();

  private:
    struct Keyed {
        std::uint64_t key;
        std::uint64_t node;
    };
    std::vector<Keyed> items_;
};

// The bits of a double mapped to an unsigned key that sorts as the IEEE total order does, and back.
inline std::uint64_t total_order_key(double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}
inline double from_total_order_key(std::uint64_t key) {
    return std::bit_cast<double>((key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key);
}

// Visits u's projected neighbours with (neighbour, relationship, weight) until a negative weight comes,
// which it answers; the neighbours after it are not handed on.
template <typename Step>
std::optional<double> visit_non_negative(const AlgorithmGraph& graph, NodeId u, Step&& step) {
    std::optional<double> negative;
    graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId edge, double w) {
        if (negative) return;
        if (w < 0) {
            negative = w;
            return;
        }
        step(v, edge, w);
    });
    return negative;
}

// The same, but over the store's adjacency with unit costs when the projection is unweighted and
// unfiltered (where no weight can be negative).
template <typename Step>
std::optional<double> visit_steps(const AlgorithmGraph& graph, bool unweighted, NodeId u, Step&& step) {
    if (unweighted) {
        if (auto raw = graph.raw_out_edges(u)) {
            for (const AdjacencyEntry& e : *raw) step(NodeId{e.neighbor}, EdgeId{e.edge}, 1.0);
            return std::nullopt;
        }
    }
    return visit_non_negative(graph, u, step);
}

// "{prefix} {weight}" with the weight in the shortest decimal form that reads back to it, never with an
// exponent (-1 for -1.0, -0.5 for -0.5).
AlgoError negative_weight_error(std::string_view prefix, double weight);

// Both `sourceNodeId` and `targetNodeId`, required: first that each is present, then their kinds.
AlgoResult<std::pair<NodeId, NodeId>> read_source_and_target(AlgoConfigMap map);

// A source and an optional target, the keys of the single-source searches.
struct SourceTargetConfig {
    NodeId source = 0;
    std::optional<NodeId> target;
};
// `sourceNodeId` then `targetNodeId`.
AlgoResult<SourceTargetConfig> parse_source_target_config(AlgoConfigMap map);

// `sourceNodeId`: "sourceNodeId is required" when absent; an INTEGER taken bit for bit as a node id;
// any other kind (NULL included) the wrong-type error naming "integer".
AlgoResult<NodeId> read_source_node(AlgoConfigMap map);
// The same for `targetNodeId`, required ("targetNodeId is required").
AlgoResult<NodeId> read_required_target_node(AlgoConfigMap map);
// The node id under the key when present and not NULL; the wrong-type error naming "integer" for
// another kind.
AlgoResult<std::optional<NodeId>> read_optional_node(AlgoConfigMap map, std::string_view key);


}  // namespace pelmanor
