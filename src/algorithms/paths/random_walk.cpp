/*
 * Parses the walk settings, refuses a run whose worst-case memory cannot be held, then walks the
 * sources in parallel and joins the records in source order. Each job takes blocks of consecutive
 * sources and fills one record list per block, so the lists need no locking. A Walker makes the
 * steps and leaves weighted choices to weighted_step_index. The outcome of the limits has to be
 * read before the lists are joined, because a stopped pass leaves them incomplete.
 */
#include "algorithms/paths/random_walk.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "algorithms/runtime/xorshift.h"

namespace pelmanor {

namespace {

// Sources per job.
constexpr std::size_t kSourcesPerRange = 64;

struct Neighbor {
    NodeId node;
    EdgeId edge;
    double weight;
};

std::uint64_t clock_seed() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0xDEADBEEFCAFEBABEULL;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// The sign is tested before the cast, since -1 would otherwise become a count of 2^64 - 1.
AlgoResult<std::uint64_t> read_count(AlgoConfigMap map, std::string_view key, std::int64_t fallback) {
    auto value = config_get_integer(map, key, fallback);
    if (!value) return algo_fail(algo_error_from_config(value.error()));
    if (*value < 0) return algo_fail(algo_error_from_config(ConfigError::invalid_value(key, "must not be negative")));
    return static_cast<std::uint64_t>(*value);
}

// Each call of the parallel body makes its own Walker, so the counter and the scratch lists are
// private to it, while `limits` is shared. `buffer` and `weights` keep their capacity from step to
// step.
struct Walker {
    const AlgorithmGraph& graph;
    const RandomWalkConfig& config;
    bool raw_steps;
    PassLimits& limits;
    std::uint64_t steps_taken;
    std::vector<Neighbor> buffer;

    // The walks of one source, appended to `out`; cut short once the pass has to stop (the walks are
    // then thrown away).
    void walk_source(NodeId source, std::vector<PathRecord>& out) {
        std::uint64_t state = config.seed + source;
        // A xorshift state of 0 would stay 0 forever, and the sum can wrap to it: seed 2^64 - 1
        // with source 1 gives 0. The state runs on through the walks of the source, so a later
        // walk depends on the draws of the earlier ones.
        if (state == 0) state = 1;
        for (std::uint64_t w = 0; w < config.walks_per_node; ++w) {
            if (limits.check_every(steps_taken)) return;
            PathRecord& rec = out.emplace_back();
            rec.source_node_id = source;
            rec.node_ids.push_back(source);
            rec.costs.push_back(0.0);
            NodeId at = source;
            double total = 0.0;
            for (std::uint64_t step = 0; step < config.walk_length; ++step) {
                if (limits.check_every(steps_taken)) return;
                std::optional<Neighbor> next = raw_steps ? raw_step(at, state) : visit_step(at, state);
                // A dead end keeps the shorter record; a source without neighbours yields one
                // node, no relationships and a cost of 0.
                if (!next) break;
                at = next->node;
                total += next->weight;
                rec.node_ids.push_back(at);
                rec.edge_ids.push_back(next->edge);
                rec.costs.push_back(total);
            }
            rec.target_node_id = at;
            rec.total_cost = total;
        }
    }

    std::optional<Neighbor> raw_step(NodeId at, std::uint64_t& state) {
        auto span = graph.raw_out_edges(at);
        if (!span || span->empty()) return std::nullopt;
        const AdjacencyEntry& e = (*span)[xorshift64star(state) % span->size()];
        return Neighbor{e.neighbor, e.edge, 1.0};
    }

    std::optional<Neighbor> visit_step(NodeId at, std::uint64_t& state) {
        buffer.clear();
        graph.for_each_out_neighbor(at, [&](NodeId v, EdgeId edge, double w) { buffer.push_back({v, edge, w}); });
        // Tested before drawing, so a dead end uses up no random number and weighted_step_index
        // gets the non-empty list it needs.
        if (buffer.empty()) return std::nullopt;
        const std::uint64_t draw = xorshift64star(state);
        weights.clear();
        for (const Neighbor& n : buffer) weights.push_back(n.weight);
        return buffer[weighted_step_index(weights, draw)];
    }

    std::vector<double> weights;
};

}  // namespace

std::size_t weighted_step_index(std::span<const double> weights, std::uint64_t draw) {
    const std::size_t n = weights.size();
    const std::size_t uniform = static_cast<std::size_t>((draw >> 32) % n);
    bool equal = !std::isnan(weights[0]);
    for (double w : weights) equal = equal && w == weights[0];
    if (equal) return uniform;
    double total = -0.0;
    for (double w : weights) total += w;
    // Written as a negation so that a NaN total also takes the uniform index, like a zero or
    // negative one: {1, -1} sums to 0.
    if (!(total > 0.0)) return uniform;
    // The upper 53 bits scaled by 2^-53 give a fraction in [0, 1). With weights {1, 3} and draw
    // 2^63 the fraction is 0.5 and r is 2; the running sums 1 and 4 then select index 1.
    const double r = static_cast<double>(draw >> 11) * 0x1.0p-53 * total;
    double running = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        running += weights[i];
        if (running >= r) return i;
    }
    // Reached when r is NaN, as with an infinite total and a fraction of 0, because no comparison
    // then holds.
    return n - 1;
}

AlgoResult<RandomWalkConfig> parse_random_walk_config(AlgoConfigMap map) {
    RandomWalkConfig config;
    auto source = read_optional_node(map, "sourceNodeId");
    if (!source) return algo_fail(std::move(source.error()));
    config.source = *source;
    auto walks = read_count(map, "walksPerNode", 10);
    if (!walks) return algo_fail(std::move(walks.error()));
    auto length = read_count(map, "walkLength", 80);
    if (!length) return algo_fail(std::move(length.error()));
    auto seed = config_get_integer(map, "randomSeed", 0);
    if (!seed) return algo_fail(algo_error_from_config(seed.error()));
    config.walks_per_node = *walks;
    config.walk_length = *length;
    config.seed = *seed == 0 ? clock_seed() : static_cast<std::uint64_t>(*seed);
    if (config.seed == 0) config.seed = 1;
    return config;
}

AlgoResult<PathResult> random_walk_compute(const AlgorithmGraph& graph, const RandomWalkConfig& config) {
    std::vector<NodeId> sources;
    if (config.source) {
        // A source outside the projection is not an error here: the list stays empty and no walk
        // is made.
        if (*config.source < graph.node_id_bound() && graph.contains_node(*config.source))
            sources.push_back(*config.source);
    } else {
        sources = graph.node_ids();
    }
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    // What the walks may hold: a record per walk with a node, a relationship and a cost per step and a
    // node and a cost more, for every walk. Refused up front when that cannot be held.
    const std::uint64_t walks = sources.size() * config.walks_per_node;
    // The product above wraps silently, so it is divided back: a quotient other than the source
    // count reveals the wrap.
    bool overflow = config.walks_per_node != 0 && walks / config.walks_per_node != sources.size();
    // This cap keeps the product below from wrapping. The default 80 steps count (80 * 3 + 2) * 8
    // = 1936 bytes besides the record itself.
    overflow = overflow || config.walk_length > (std::uint64_t{1} << 40);
    const std::uint64_t per_walk = sizeof(PathRecord) + (config.walk_length * 3 + 2) * sizeof(std::uint64_t);
    overflow = overflow || (walks != 0 && per_walk > std::numeric_limits<std::uint64_t>::max() / walks);
    if (auto ok = check_algorithm_footprint(overflow ? 0 : walks * per_walk, overflow, "random walks", walks); !ok)
        return algo_fail(std::move(ok.error()));
    const bool raw_steps = graph.is_unweighted() && !sources.empty() && graph.raw_out_edges(sources.front());
    PassLimits limits;

    // Rounded up: 130 sources make 3 ranges of 64, 64 and 2.
    const std::size_t ranges = (sources.size() + kSourcesPerRange - 1) / kSourcesPerRange;
    std::vector<std::vector<PathRecord>> per_range(ranges);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges, 1), [&](const auto& r) {
        Walker walker{graph, config, raw_steps, limits, 0, {}, {}};
        for (std::size_t p = r.begin(); p < r.end(); ++p) {
            if (limits.check()) return;
            const std::size_t end = std::min(sources.size(), (p + 1) * kSourcesPerRange);
            for (std::size_t i = p * kSourcesPerRange; i < end && !limits.stopped(); ++i)
                walker.walk_source(sources[i], per_range[p]);
        }
    });
    if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));
    PathResult result;
    result.records.reserve(walks);
    for (auto& part : per_range)
        for (PathRecord& rec : part) result.records.push_back(std::move(rec));
    return result;
}

AlgorithmEntries random_walk_entries() {
    return algorithm_entries<PathResult>(with_own_config(parse_random_walk_config, random_walk_compute));
}

}  // namespace pelmanor
