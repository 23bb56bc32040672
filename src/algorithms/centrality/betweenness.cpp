#include "algorithms/centrality/betweenness.h"

#include <algorithm>
#include <cmath>

namespace pelmanor {

namespace {

// Sources are summed in contiguous pieces whose number depends only on the graph, never on the number of
// workers; the pieces' vectors are added in piece order, so the scores do not depend on the pool. More
// pieces balance the workers better; their vectors are held to about 64 MiB beyond the first 16.
constexpr std::size_t kMinSourcePieces = 16;
constexpr std::size_t kMaxSourcePieces = 64;
constexpr std::uint64_t kPieceBudgetBytes = std::uint64_t{64} << 20;

std::size_t source_piece_count(std::uint64_t bound) {
    const std::uint64_t affordable = kPieceBudgetBytes / (sizeof(double) * std::max<std::uint64_t>(bound, 1));
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(affordable, kMinSourcePieces, kMaxSourcePieces));
}

// Path counts grow with the depth as fast as 2^depth (a chain of k diamonds has 2^k shortest paths from
// end to end) and leave the range of a double after about a thousand levels. The dependencies only use
// ratios of the counts of consecutive levels, so a level whose counts have grown past kLargeCount is
// scaled by a power of two (exact) before it passes them on: sigma holds a node's count times
// 2^-(the shifts of its level and of every level above), and a ratio across two levels is corrected by
// the lower level's own shift. Below kLargeCount nothing is scaled and the arithmetic is the plain one.
constexpr double kLargeCount = 0x1p512;

// One worker's working arrays, indexed by node id. dist is −1 and sigma 0 for nodes the current search
// has not reached; `order` lists the reached nodes in the order the search expanded them, which is also
// the queue of the search; shift[d] is the exponent by which the counts of level d were scaled down
// (0 for most). delta needs no reset: a node's slot is written before anything reads it.
struct BrandesScratch {
    std::vector<std::int32_t> dist;
    std::vector<double> sigma;
    std::vector<double> delta;
    std::vector<std::uint32_t> order;
    std::vector<int> shift;

    static AlgoResult<BrandesScratch> make(std::uint64_t bound) {
        BrandesScratch s;
        auto dist = allocate_algorithm_buffer<std::int32_t>(bound, -1, "betweenness distances");
        if (!dist) return algo_fail(std::move(dist.error()));
        auto sigma = allocate_algorithm_buffer<double>(bound, 0.0, "betweenness path counts");
        if (!sigma) return algo_fail(std::move(sigma.error()));
        auto delta = allocate_algorithm_buffer<double>(bound, 0.0, "betweenness dependencies");
        if (!delta) return algo_fail(std::move(delta.error()));
        s.dist = std::move(*dist);
        s.sigma = std::move(*sigma);
        s.delta = std::move(*delta);
        // Room for every node: a search never grows it, so nothing is allocated once the worker started.
        auto order = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "betweenness search order");
        if (!order) return algo_fail(std::move(order.error()));
        s.order = std::move(*order);
        s.order.clear();
        auto shift = allocate_algorithm_buffer<int>(bound + 1, 0, "betweenness level shifts");
        if (!shift) return algo_fail(std::move(shift.error()));
        s.shift = std::move(*shift);
        s.shift.clear();
        return s;
    }
};

// Adds the dependencies of every node on the source's shortest paths to `partial`.
void accumulate_source(const OutNeighborLists& lists, BrandesScratch& s, NodeId source, double* partial) {
    std::int32_t* dist = s.dist.data();
    double* sigma = s.sigma.data();
    double* delta = s.delta.data();
    std::vector<std::uint32_t>& order = s.order;
    std::vector<int>& shift = s.shift;
    order.clear();
    order.push_back(static_cast<std::uint32_t>(source));
    shift.clear();
    shift.push_back(0);
    dist[source] = 0;
    sigma[source] = 1.0;
    // Counting: a node's paths are the sum of its predecessors' paths, one term per relationship. The
    // level being expanded is order[.., level_end); once it is done, the next one's counts are complete.
    std::size_t level_end = 1;
    bool large = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == level_end) {
            int e = 0;
            if (large) {
                double top = 0.0;
                for (std::size_t j = i; j < order.size(); ++j) top = std::max(top, sigma[order[j]]);
                e = std::ilogb(top);
                for (std::size_t j = i; j < order.size(); ++j) sigma[order[j]] = std::ldexp(sigma[order[j]], -e);
                large = false;
            }
            shift.push_back(e);
            level_end = order.size();
        }
        const NodeId v = order[i];
        const std::int32_t d = dist[v];
        const double paths = sigma[v];
        for (std::uint32_t w : lists.of(v)) {
            if (dist[w] < 0) {
                dist[w] = d + 1;
                order.push_back(w);
            }
            if (dist[w] == d + 1) {
                sigma[w] += paths;
                large |= sigma[w] > kLargeCount;
            }
        }
    }
    // Dependencies, farthest first: a node collects (1 + δ(w)) / σ(w) from each successor w one level
    // further, times its own σ (and the successors' level shift). Once its dependency is known, its slot
    // of delta holds (1 + δ) / σ for the nodes of the level above.
    for (std::size_t i = order.size(); i-- > 0;) {
        const NodeId v = order[i];
        const std::int32_t below = dist[v] + 1;
        double collected = 0.0;
        for (std::uint32_t w : lists.of(v))
            if (dist[w] == below) collected += delta[w];
        double dependency = sigma[v] * collected;
        if (static_cast<std::size_t>(below) < shift.size() && shift[below] != 0)
            dependency = std::ldexp(dependency, -shift[below]);
        if (v != source) partial[v] += dependency;
        delta[v] = (dependency + 1.0) / sigma[v];
    }
    for (NodeId v : order) {
        dist[v] = -1;
        sigma[v] = 0.0;
    }
}

}  // namespace

AlgoResult<BetweennessConfig> parse_betweenness_config(AlgoConfigMap config) {
    auto sampling = parse_source_sampling(config);
    if (!sampling) return algo_fail(std::move(sampling.error()));
    auto normalize = config_get_bool(config, "normalize", false);
    if (!normalize) return algo_fail(algo_error_from_config(normalize.error()));
    return BetweennessConfig{*sampling, *normalize};
}

AlgoResult<NodeScores> betweenness_compute(const AlgorithmGraph& graph, const BetweennessConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> ids = graph.node_ids();
    if (ids.empty()) return unscored_slots(bound);
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    const std::vector<NodeId> sources = choose_sources(ids, config.sampling);
    auto lists = copy_out_neighbors(graph);
    if (!lists) return algo_fail(std::move(lists.error()));
    const double n = static_cast<double>(ids.size());
    const double scale = config.sampling.enabled ? n / static_cast<double>(sources.size()) : 1.0;
    const double factor = config.normalize && ids.size() >= 3 ? 1.0 / ((n - 1.0) * (n - 2.0)) : 1.0;

    // One vector of sums per piece of sources.
    const std::size_t wanted = source_piece_count(bound);
    const std::size_t piece_size = (sources.size() + wanted - 1) / wanted;
    const std::size_t pieces = (sources.size() + piece_size - 1) / piece_size;
    std::vector<std::vector<double>> sums(pieces);
    for (std::vector<double>& sum : sums) {
        auto buffer = allocate_algorithm_buffer<double>(bound, 0.0, "betweenness sums");
        if (!buffer) return algo_fail(std::move(buffer.error()));
        sum = std::move(*buffer);
    }
    auto done = run_over_sources<BrandesScratch>(
        sources, piece_size, [bound] { return BrandesScratch::make(bound); },
        [&](BrandesScratch& s, std::size_t piece, NodeId source) {
            accumulate_source(*lists, s, source, sums[piece].data());
        });
    if (!done) return algo_fail(std::move(done.error()));
    auto out = unscored_slots(bound);
    if (!out) return out;
    double* scores = out->scores.data();
    // Every node of the projection gets a score, sampled or not.
    ranged_pass(bound, [&](std::uint64_t first, std::uint64_t last) {
        for (NodeId v = first; v < last; ++v) {
            if (!graph.contains_node(v)) continue;
            double sum = 0.0;
            for (const std::vector<double>& piece : sums) sum += piece[v];
            scores[v] = (sum * factor) * scale;
        }
    });
    return out;
}

AlgorithmEntries betweenness_entries() {
    return algorithm_entries<NodeScores>(
        with_own_config<NodeScores, BetweennessConfig>(parse_betweenness_config, betweenness_compute));
}

}  // namespace pelmanor
