#include "algorithms/paths/delta_stepping.h"

#include <cmath>
#include <map>
#include <utility>

#include "algorithms/paths/step_source.h"
#include "algorithms/paths/unweighted_search.h"

namespace pelmanor {

namespace {

constexpr std::uint64_t kNoBucket = ~std::uint64_t{0};

// Bucket indexes 0 .. dense_limit - 1 in a vector, the others in an ordered map. A node may wait in more
// than one bucket; its recorded index only keeps it from entering the same bucket twice.
class Buckets {
  public:
    explicit Buckets(std::uint64_t dense_limit) : dense_limit_(dense_limit) {}

    std::vector<NodeId>& at(std::uint64_t b) {
        if (b >= dense_limit_) return sparse_[b];
        if (b >= dense_.size()) dense_.resize(b + 1);
        return dense_[b];
    }
    // The smallest index at or above `from` whose bucket is not empty, or none.
    std::optional<std::uint64_t> next_nonempty(std::uint64_t from) {
        for (std::uint64_t b = from; b < dense_.size(); ++b)
            if (!dense_[b].empty()) return b;
        for (auto it = sparse_.lower_bound(std::max(from, dense_limit_)); it != sparse_.end();) {
            if (!it->second.empty()) return it->first;
            it = sparse_.erase(it);
        }
        return std::nullopt;
    }

  private:
    std::uint64_t dense_limit_;
    std::vector<std::vector<NodeId>> dense_;
    std::map<std::uint64_t, std::vector<NodeId>> sparse_;
};

struct DeltaRequest {
    NodeId node;
    double candidate;
    NodeId from;
    EdgeId edge;
};

// The bucket of a distance: the quotient rounded down, saturating below the "no bucket" mark.
std::uint64_t bucket_of(double distance, double delta) {
    const double q = std::floor(distance / delta);
    if (!(q < 18446744073709549568.0)) return kNoBucket - 1;  // the largest double below 2^64
    return q <= 0.0 ? 0 : static_cast<std::uint64_t>(q);
}

double automatic_delta(const AlgorithmGraph& graph, const StepSource& steps) {
    double largest = 0.0;
    for (NodeId u : graph.node_ids())
        steps.visit_all(u, [&](NodeId, EdgeId, double w) {
            if (w > largest) largest = w;
        });
    return std::max(largest * 0.0625, 1.0);
}

}  // namespace

AlgoResult<DeltaSteppingConfig> parse_delta_stepping_config(AlgoConfigMap map) {
    auto ends = parse_source_target_config(map);
    if (!ends) return algo_fail(std::move(ends.error()));
    auto delta = config_get_float(map, "delta", 0.0);
    if (!delta) return algo_fail(algo_error_from_config(delta.error()));
    return DeltaSteppingConfig{ends->source, ends->target, *delta};
}

AlgoResult<PathResult> delta_stepping_compute(const AlgorithmGraph& graph, const DeltaSteppingConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const NodeId source = config.source;
    if (source >= bound || !graph.contains_node(source)) return PathResult{};
    if (graph.is_unweighted()) return unweighted_path_search(graph, source, config.target);

    auto steps = StepSource::create(graph, true);
    if (!steps) return algo_fail(std::move(steps.error()));
    const double delta = config.delta > 0.0 ? config.delta : automatic_delta(graph, *steps);
    auto allocated = allocate_shortest_path_tree(bound);
    if (!allocated) return algo_fail(std::move(allocated.error()));
    ShortestPathTree tree = std::move(*allocated);
    auto bucket_index = allocate_algorithm_buffer<std::uint64_t>(bound, kNoBucket, "bucket indexes");
    if (!bucket_index) return algo_fail(std::move(bucket_index.error()));
    double* distance = tree.distance.data();
    std::uint64_t* bucket_of_node = bucket_index->data();

    Buckets buckets(std::max<std::uint64_t>(std::uint64_t{1} << 16, 2 * bound));
    std::uint64_t current = 0;
    // Moves v to the bucket of its distance; never below the bucket being settled, so that rounding
    // cannot leave a node behind.
    auto move_to_bucket = [&](NodeId v) {
        const std::uint64_t b = std::max(bucket_of(distance[v], delta), current);
        if (bucket_of_node[v] == b) return;
        bucket_of_node[v] = b;
        buckets.at(b).push_back(v);
    };

    distance[source] = 0.0;
    bucket_of_node[source] = 0;
    buckets.at(0).push_back(source);
    std::vector<NodeId> taken;
    std::vector<NodeId> settled;
    std::vector<DeltaRequest> requests;
    while (auto next = buckets.next_nonempty(current)) {
        current = *next;
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        settled.clear();
        // Light passes until the bucket stays empty.
        for (;;) {
            std::vector<NodeId>& bucket = buckets.at(current);
            if (bucket.empty()) break;
            taken.clear();
            std::swap(taken, bucket);
            requests.clear();
            for (NodeId u : taken) {
                bucket_of_node[u] = kNoBucket;
                settled.push_back(u);
                const double du = distance[u];
                const auto negative = steps->visit(u, [&](NodeId v, EdgeId edge, double w) {
                    if (w <= delta && v < bound && distance[v] > du + w) requests.push_back({v, du + w, u, edge});
                });
                if (negative)
                    return algo_fail(
                        negative_weight_error("Δ-stepping requires non-negative edge weights; saw", *negative));
            }
            for (const DeltaRequest& r : requests) {
                if (!(r.candidate < distance[r.node])) continue;
                tree.set(r.node, r.candidate, r.from, r.edge);
                move_to_bucket(r.node);
            }
        }
        // Heavy relationships of every node settled in this bucket, once.
        for (NodeId u : settled) {
            const double du = distance[u];
            steps->visit_all(u, [&](NodeId v, EdgeId edge, double w) {
                if (!(w > delta) || v >= bound || !(distance[v] > du + w)) return;
                tree.set(v, du + w, u, edge);
                move_to_bucket(v);
            });
        }
        // The bucket is looked at again only when a relaxation put a node back into it.
    }
    return shortest_path_result(std::move(tree), source, config.target);
}

AlgorithmEntries delta_stepping_entries() {
    return algorithm_entries<PathResult>(with_own_config(parse_delta_stepping_config, delta_stepping_compute));
}

}  // namespace pelmanor
