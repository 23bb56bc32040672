/*
 * Finds one cheapest path by taking nodes from a heap ordered by the cost so far plus an estimate
 * of the rest. astar_compute prepares the estimate first, either as a table of landmark distances
 * or as two coordinate arrays indexed by node id, and only then starts the search, because each
 * push calls the Heuristic. Costs and predecessors collect in a ShortestPathTree, from which
 * shortest_path_result takes the answer at the end. Failures of allocation, deadline or weights
 * leave through AlgoResult before any path is returned.
 */
#include "algorithms/paths/astar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pelmanor {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Distances lie in one flat array, a full row of node ids per landmark: with row = 10, node 3 of
// landmark 2 is at index 23. Infinity marks a node the landmark does not reach.
struct LandmarkTable {
    std::uint64_t count = 0;
    std::uint64_t row = 0;
    std::vector<double> distances;  // landmark-major

    double at(std::uint64_t landmark, NodeId v) const { return distances[landmark * row + v]; }
};

AlgoResult<LandmarkTable> build_landmark_table(const AlgorithmGraph& graph, std::uint64_t wanted) {
    const std::uint64_t bound = graph.node_id_bound();
    std::vector<std::pair<std::uint32_t, NodeId>> by_degree;
    for (NodeId id : graph.node_ids()) by_degree.emplace_back(graph.out_degree(id), id);
    // The stable sort keeps nodes of equal degree in node_ids() order, so ties do not make the
    // choice of landmarks vary.
    std::stable_sort(by_degree.begin(), by_degree.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::uint64_t count = std::min<std::uint64_t>(wanted, by_degree.size());
    // The cap also keeps count * bound from overflowing. A bound of 10,000,000 leaves room for
    // 67,108,864 / 10,000,000 = 6 landmarks; a bound of 100,000,000 divides to 0, which is raised
    // to 1 so that one landmark remains.
    if (bound > 0) count = std::min(count, std::max<std::uint64_t>(1, kMaxLandmarkEntries / bound));
    LandmarkTable table;
    table.count = count;
    table.row = bound;
    auto distances = allocate_algorithm_buffer<double>(count * bound, kInf, "landmark distances");
    if (!distances) return algo_fail(std::move(distances.error()));
    table.distances = std::move(*distances);
    const bool unweighted = graph.is_unweighted();
    CostHeap heap;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        double* dist = table.distances.data() + i * bound;
        const NodeId landmark = by_degree[i].second;
        dist[landmark] = 0.0;
        heap.clear();
        heap.push(0.0, landmark);
        while (!heap.empty()) {
            const auto [d, u] = heap.pop();
            // A lowered node is pushed again rather than moved, so an entry costlier than the
            // recorded distance is outdated and is skipped.
            if (d > dist[u]) continue;
            const auto negative = visit_steps(graph, unweighted, u, [&](NodeId v, EdgeId, double w) {
                if (v < bound && dist[v] > d + w) {
                    dist[v] = d + w;
                    heap.push(d + w, v);
                }
            });
            // This pass covers all that a landmark reaches, so a negative weight can fail the run
            // even where the search itself would not have expanded it.
            if (negative) return algo_fail(AlgoError::other("Landmark Dijkstra requires non-negative weights"));
        }
    }
    return table;
}

double coordinate(const AlgorithmGraph& graph, NodeId id, const std::string& key) {
    auto value = graph.node_property(id, key);
    if (!value) return kNaN;
    if (value->kind() == PropertyKind::Float) return value->as_float();
    if (value->kind() == PropertyKind::Int) return static_cast<double>(value->as_int());
    return kNaN;
}

// A non-null landmarks pointer selects the table; otherwise both coordinate vectors must cover
// each id asked for, the target included.
struct Heuristic {
    const LandmarkTable* landmarks = nullptr;
    bool symmetric = false;
    NodeId target = 0;
    std::vector<double> latitude;
    std::vector<double> longitude;

    double operator()(NodeId v) const {
        if (landmarks != nullptr) {
            double best = 0.0;
            for (std::uint64_t i = 0; i < landmarks->count; ++i) {
                const double to_target = landmarks->at(i, target);
                const double to_v = landmarks->at(i, v);
                if (!std::isfinite(to_target) || !std::isfinite(to_v)) continue;
                // With to_target = 3 and to_v = 8 the directed bound is -5, which leaves best at
                // 0, while the symmetric one is 5. The absolute value holds only where distances
                // are the same both ways.
                const double bound = symmetric ? std::fabs(to_target - to_v) : to_target - to_v;
                best = std::max(best, bound);
            }
            return best;
        }
        const double lat_v = latitude[v];
        const double lon_v = longitude[v];
        const double lat_t = latitude[target];
        const double lon_t = longitude[target];
        // A NaN passed on would spoil the heap order; 0 claims nothing about the remaining cost.
        if (std::isnan(lat_v) || std::isnan(lon_v) || std::isnan(lat_t) || std::isnan(lon_t)) return 0.0;
        return haversine_km(lat_v, lon_v, lat_t, lon_t);
    }
};

}  // namespace

// The value a runs from 0 for equal points to 1 for opposite ones. From (0, 0) to (0, 90), a is
// 0.5, both atan2 arguments are equal, the angle is pi / 2 and the result about 10,007.5.
double haversine_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRadians = 0.017453292519943295;
    const double p1 = lat1 * kRadians;
    const double p2 = lat2 * kRadians;
    const double dlat = std::sin((p2 - p1) * 0.5);
    const double dlon = std::sin((lon2 * kRadians - lon1 * kRadians) * 0.5);
    const double a = dlat * dlat + std::cos(p1) * std::cos(p2) * dlon * dlon;
    return 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * 6371.0;
}

AlgoResult<AStarConfig> parse_astar_config(AlgoConfigMap map) {
    auto ends = read_source_and_target(map);
    if (!ends) return algo_fail(std::move(ends.error()));
    AStarConfig config;
    config.source = ends->first;
    config.target = ends->second;
    for (auto [key, out] : {std::pair{"latitudeProperty", &config.latitude_property},
                            std::pair{"longitudeProperty", &config.longitude_property}}) {
        auto text = config_get_string(map, key);
        if (!text) return algo_fail(algo_error_from_config(text.error()));
        if (*text) *out = std::move(**text);
    }
    auto landmarks = config_get_bool(map, "useLandmarks", false);
    if (!landmarks) return algo_fail(algo_error_from_config(landmarks.error()));
    config.use_landmarks = *landmarks;
    auto count = config_get_integer(map, "landmarkCount", 4);
    if (!count) return algo_fail(algo_error_from_config(count.error()));
    // A negative count wraps to a huge unsigned value, which build_landmark_table then cuts to the
    // number of projected nodes.
    config.landmark_count = *count == 0 ? 1 : static_cast<std::uint64_t>(*count);
    return config;
}

AlgoResult<PathResult> astar_compute(const AlgorithmGraph& graph, const AStarConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const NodeId source = config.source;
    const NodeId target = config.target;
    if (source >= bound || target >= bound) return PathResult{};

    Heuristic estimate;
    estimate.target = target;
    LandmarkTable table;
    if (config.use_landmarks) {
        auto built = build_landmark_table(graph, config.landmark_count);
        if (!built) return algo_fail(std::move(built.error()));
        table = std::move(*built);
        // The estimate keeps a pointer to this local table, so the table must stay in place until
        // the search ends.
        estimate.landmarks = &table;
        estimate.symmetric = graph.is_undirected();
    } else {
        auto lat = allocate_algorithm_buffer<double>(bound, kNaN, "latitudes");
        if (!lat) return algo_fail(std::move(lat.error()));
        auto lon = allocate_algorithm_buffer<double>(bound, kNaN, "longitudes");
        if (!lon) return algo_fail(std::move(lon.error()));
        for (NodeId id : graph.node_ids()) {
            (*lat)[id] = coordinate(graph, id, config.latitude_property);
            (*lon)[id] = coordinate(graph, id, config.longitude_property);
        }
        estimate.latitude = std::move(*lat);
        estimate.longitude = std::move(*lon);
    }

    auto allocated = allocate_shortest_path_tree(bound);
    if (!allocated) return algo_fail(std::move(allocated.error()));
    ShortestPathTree tree = std::move(*allocated);
    double* g = tree.distance.data();
    const bool unweighted = graph.is_unweighted();
    CostHeap open;
    g[source] = 0.0;
    open.push(estimate(source), source);
    while (!open.empty()) {
        // The popped cost includes the estimate, so the true cost is read from g. A node can be
        // popped more than once; a repeat without a lower g finds nothing to improve and pushes
        // nothing.
        const NodeId u = open.pop().node;
        // Stopping here gives a cheapest path only if estimates never exceed the remaining cost.
        // With coordinates, that needs weights no smaller than the kilometres they span.
        if (u == target) break;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const double gu = g[u];
        const auto negative = visit_steps(graph, unweighted, u, [&](NodeId v, EdgeId edge, double w) {
            if (v >= bound) return;
            const double c = gu + w;
            if (g[v] > c) {
                tree.set(v, c, u, edge);
                open.push(c + estimate(v), v);
            }
        });
        if (negative) return algo_fail(negative_weight_error("A* requires non-negative edge weights; saw", *negative));
    }
    return shortest_path_result(std::move(tree), source, target);
}

AlgorithmEntries astar_entries() {
    return algorithm_entries<PathResult>(with_own_config(parse_astar_config, astar_compute));
}

}  // namespace pelmanor
