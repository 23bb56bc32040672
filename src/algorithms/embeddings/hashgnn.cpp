/*
 * Gives each node a row of bits, refines it by min-hashing over its neighbourhood, and returns the
 * bits as floats 0 and 1. The seed sets the first bits; in each round a node gathers candidate
 * bits from itself and its neighbours, and a series of hash functions each picks one of them. A
 * round reads one buffer and writes the other, which are swapped only after it has ended well.
 * Randomness is derived from the seed, the round and the node id and never from shared generator
 * state, so tasks may run in any order.
 */
#include "algorithms/embeddings/hashgnn.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "algorithms/embeddings/embedding_support.h"
#include "algorithms/runtime/xorshift.h"

namespace pelmanor {

namespace {

// Used twice: to spread the node ids before the first bits are set, and to set apart the hash
// functions within one round.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
// The distance between the offsets of two successive rounds, so that each round samples and hashes
// differently.
constexpr std::uint64_t kIterationStep = 0xC2B2AE3D27D4EB4FULL;
// Scrambles between two looks at the statement's limits (a power of two).
constexpr std::uint64_t kScrambleCheckSteps = std::uint64_t{1} << 16;

// The output step of xorshift64* applied to a value of its own: a hash.
std::uint64_t scramble(std::uint64_t x) {
    // The generator advances its argument, but that is the local copy here, so the caller's value
    // stays as it was and equal inputs give equal hashes.
    return xorshift64star(x);
}

// neighborInfluence as a cut-off on a uniform 64-bit draw: clamped to [0, 1] and scaled by 2^64, with 1.0
// (and NaN) keeping every draw.
std::uint64_t sampling_threshold(double influence) {
    // Both cases must leave before the cast below: NaN has no integer value, and 1.0 times 2^64 is
    // one more than 64 bits can hold.
    if (std::isnan(influence) || influence >= 1.0) return std::numeric_limits<std::uint64_t>::max();
    if (influence <= 0.0) return 0;
    // An influence of 0.5 gives 2^63, and a draw below that is kept, which happens about half the
    // time.
    return static_cast<std::uint64_t>(influence * 18446744073709551616.0);
}

// The candidates of u's next row: its own set bits in increasing order, then each set bit of each other
// neighbour (outgoing first) that the node's generator keeps.
void gather_candidates(const AlgorithmGraph& graph, NodeId u, const std::uint8_t* bits, std::uint64_t d,
                       std::uint64_t bound, std::uint64_t rho, std::uint64_t threshold,
                       std::vector<std::uint64_t>& candidates) {
    // The vector is reused from node to node by one task; clearing it keeps its capacity.
    candidates.clear();
    const std::uint8_t* own = bits + u * d;
    for (std::uint64_t j = 0; j < d; ++j)
        if (own[j] != 0) candidates.push_back(j);
    // The generator depends only on the node and the round offset, so the sample is the same
    // whichever task handles the node.
    std::uint64_t g = u + rho;
    // From state 0 xorshift would yield only zeros, and every neighbour bit would pass any
    // positive threshold.
    if (g == 0) g = 1;
    auto sample = [&](NodeId v) {
        // The node's own bits are already in the list without sampling, so a relationship to
        // itself must not add them again.
        if (v == u || v >= bound) return;
        const std::uint8_t* row = bits + v * d;
        for (std::uint64_t j = 0; j < d; ++j) {
            if (row[j] == 0) continue;
            // One draw is used per set bit, so the order of the neighbours decides which draw a
            // bit gets. A bit kept from two neighbours is listed twice, which does not change the
            // minimum because equal bits hash alike.
            if (xorshift64star(g) < threshold) candidates.push_back(j);
        }
    };
    auto out = graph.raw_out_edges(u);
    auto in = graph.raw_in_edges(u);
    if (out && in) {
        for (const AdjacencyEntry& e : *out) sample(e.neighbor);
        for (const AdjacencyEntry& e : *in) sample(e.neighbor);
        // Going on to the general walk would sample the same neighbours a second time.
        return;
    }
    auto visit = [&](NodeId v, EdgeId, double) { sample(v); };
    graph.for_each_out_neighbor(u, visit);
    graph.for_each_in_neighbor(u, visit);
}

}  // namespace

AlgoResult<HashGnnConfig> parse_hashgnn_config(AlgoConfigMap config) {
    HashGnnConfig c;
    auto dimension = config_get_integer(config, "embeddingDimension", 128);
    if (!dimension) return algo_fail(algo_error_from_config(dimension.error()));
    auto density = config_get_integer(config, "embeddingDensity", 2);
    if (!density) return algo_fail(algo_error_from_config(density.error()));
    auto iterations = config_get_integer(config, "iterations", 3);
    if (!iterations) return algo_fail(algo_error_from_config(iterations.error()));
    // The three integers are read first and then checked together, so they share one message. The
    // compute step divides by the dimension, which must not be 0.
    if (*dimension <= 0 || *density <= 0 || *iterations <= 0)
        return algo_fail(AlgoError::invalid_config("embeddingDimension, embeddingDensity, and iterations must be positive"));
    auto influence = config_get_float(config, "neighborInfluence", 1.0);
    if (!influence) return algo_fail(algo_error_from_config(influence.error()));
    auto seed = config_get_integer(config, "randomSeed", 0);
    if (!seed) return algo_fail(algo_error_from_config(seed.error()));
    c.embedding_dimension = *dimension;
    c.embedding_density = *density;
    c.iterations = *iterations;
    // No range check is made here, because sampling_threshold brings the value into 0 to 1.
    c.neighbor_influence = *influence;
    c.random_seed = *seed == 0 ? wall_clock_seed(0xA5A55A5AA5A55A5AULL) : static_cast<std::uint64_t>(*seed);
    return c;
}

AlgoResult<NodeEmbeddings> hashgnn_compute(const AlgorithmGraph& graph, const HashGnnConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const auto d = static_cast<std::uint64_t>(config.embedding_dimension);
    const auto k = static_cast<std::uint64_t>(config.embedding_density);
    const std::uint64_t seed = config.random_seed;
    const std::vector<NodeId> ids = graph.node_ids();
    auto result = embeddings_frame(bound, d);
    // One return serves two cases: the error of a failed allocation, and the untouched frame of a
    // graph without nodes.
    if (!result || ids.empty()) return result;
    std::vector<std::uint8_t>& present = result->present;
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    auto current = node_rows_of<std::uint8_t>(bound, d, 0, "HashGNN bits");
    if (!current) return algo_fail(std::move(current.error()));
    auto next = node_rows_of<std::uint8_t>(bound, d, 0, "HashGNN bits");
    if (!next) return algo_fail(std::move(next.error()));
    auto values = node_rows_of<float>(bound, d, 0.0f, "HashGNN embeddings");
    if (!values) return algo_fail(std::move(values.error()));

    // Initial bits: k scrambles of the id and the seed; collisions leave fewer bits. k is the caller's to
    // choose, so the statement's limits are looked at as the scrambles go.
    std::uint64_t scrambles = 0;
    for (NodeId v : ids) {
        // Unsigned arithmetic wraps at 2^64, so large ids and seeds are well defined here.
        std::uint64_t x = (v + seed) * kGolden;
        for (std::uint64_t i = 0; i < k; ++i) {
            if (auto ok = check_algorithm_deadline_every(scrambles, kScrambleCheckSteps); !ok)
                return algo_fail(std::move(ok.error()));
            // Each scramble feeds the next, so a node's positions form a chain. With a dimension
            // of 128, a value of 300 sets bit 44.
            x = scramble(x);
            (*current)[v * d + x % d] = 1;
        }
    }
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    for (NodeId v : ids) present[v] = 1;

    const std::uint64_t threshold = sampling_threshold(config.neighbor_influence);
    const std::uint8_t* is_present = present.data();
    // Round r works with (seed + r) times the step, modulo 2^64. The tasks only read this value,
    // and it moves on between rounds.
    std::uint64_t rho = seed * kIterationStep;
    for (std::int64_t r = 0; r < config.iterations; ++r, rho += kIterationStep) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const std::uint8_t* cur = current->data();
        std::uint8_t* nxt = next->data();
        PassLimits limits;
        tbb::parallel_for(tbb::blocked_range<NodeId>(0, bound), [&](const tbb::blocked_range<NodeId>& range) {
            std::vector<std::uint64_t> candidates;
            // Room for the node's own bits; the list can grow past this when neighbours add
            // theirs.
            candidates.reserve(d);
            std::uint64_t hashed = 0;
            for (NodeId u = range.begin(); u < range.end(); ++u) {
                // The check further down is reached only by nodes with candidates, so this one
                // lets a task leave at other nodes as well.
                if (limits.stopped()) return;
                std::uint8_t* row = nxt + u * d;
                // The buffer holds bits from an older round, and the picks below only ever set
                // bits, so stale ones would survive.
                std::fill(row, row + d, std::uint8_t{0});
                if (is_present[u] == 0) continue;
                gather_candidates(graph, u, cur, d, bound, rho, threshold, candidates);
                if (candidates.empty()) continue;
                // Makes one pick per hash function. Since a node's own bits are always candidates
                // and the density is at least 1, each present node keeps at least one bit and
                // never has more than the density.
                for (std::uint64_t i = 0; i < k; ++i) {
                    // A pick hashes every candidate, so the work is counted by the size of the
                    // list.
                    if (limits.check_every(hashed, candidates.size(), kScrambleCheckSteps)) return;
                    // The base does not depend on the node, so two nodes with the same candidates
                    // pick the same bits; this is what makes similar neighbourhoods give similar
                    // rows.
                    const std::uint64_t base = rho + i * kGolden;
                    std::uint64_t chosen = 0;
                    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
                    for (std::uint64_t c : candidates) {
                        const std::uint64_t h = scramble(base + c);
                        // The strict comparison keeps the first candidate when two hashes are
                        // equal.
                        if (h < least) {
                            least = h;
                            chosen = c;
                        }
                    }
                    // Two hash functions may choose the same bit, and the row then has fewer bits
                    // than the density.
                    row[chosen] = 1;
                }
            }
        });
        // Must come before the swap, since a stopped pass leaves rows that are cleared or only
        // partly picked.
        if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));
        // Swaps the holders themselves, so the data pointers are taken again at the start of each
        // round and after the loop.
        std::swap(current, next);
    }
    const std::uint8_t* bits = current->data();
    float* out = values->data();
    // Covers the whole id range; ids without a node have no bits and come out as zeros.
    for (std::uint64_t i = 0; i < bound * d; ++i) out[i] = bits[i] != 0 ? 1.0f : 0.0f;
    result->values = std::move(*values);
    return result;
}

// Only joins the parse and compute functions to the shared runner; checks on the config belong in
// parse_hashgnn_config.
AlgoResult<AlgoRows> hashgnn_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                      const RequestedColumns& requested) {
    return run_live_algorithm<NodeEmbeddings>(
        config, graph, mode, requested, with_own_config<NodeEmbeddings, HashGnnConfig>(parse_hashgnn_config, hashgnn_compute));
}

AlgoResult<AlgoRows> hashgnn_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                          const RequestedColumns& requested) {
    return run_algorithm_on_graph<NodeEmbeddings>(
        config, graph, mode, requested, with_own_config<NodeEmbeddings, HashGnnConfig>(parse_hashgnn_config, hashgnn_compute));
}

// Uses the same pair as both run functions, so that every way in applies the same defaults and
// checks.
AlgorithmEntries hashgnn_entries() {
    return algorithm_entries<NodeEmbeddings>(
        with_own_config<NodeEmbeddings, HashGnnConfig>(parse_hashgnn_config, hashgnn_compute));
}

}  // namespace pelmanor
