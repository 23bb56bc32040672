/*
 * Prepares what the breadth-first centralities run on: the source nodes, the adjacency and the
 * working arrays. Parsed settings become a sampling record, from which choose_sources draws the
 * source list, while copy_out_neighbors flattens the graph into offsets and targets.
 * LevelScratch::make sizes its marks by the same node id bound, so an id from those lists can
 * index them directly. Allocation failures come back as the result's error.
 */
#include "algorithms/centrality/bfs_sources.h"

#include <chrono>

namespace pelmanor {

namespace {

std::uint64_t wall_clock_seed() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0xC0FFEEBADBEDF00DULL;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1000000000ULL + static_cast<std::uint64_t>(nanos.count());
}

}  // namespace

AlgoResult<SourceSampling> parse_source_sampling(AlgoConfigMap config) {
    auto size = config_get_integer(config, "samplingSize", 0);
    if (!size) return algo_fail(algo_error_from_config(size.error()));
    auto seed = config_get_integer(config, "samplingSeed", 0);
    if (!seed) return algo_fail(algo_error_from_config(seed.error()));
    SourceSampling s;
    s.enabled = *size > 0;
    s.size = *size;
    s.seed = *seed == 0 ? wall_clock_seed() : static_cast<std::uint64_t>(*seed);
    return s;
}

std::vector<NodeId> sample_sources(const std::vector<NodeId>& ids, std::uint64_t k, std::uint64_t seed) {
    if (k >= ids.size()) return ids;
    // Zero is a fixed point of the xorshift steps: r would stay 0 and each later id would
    // overwrite slot 0.
    std::uint64_t state = seed == 0 ? 1 : seed;
    std::vector<NodeId> sample;
    sample.reserve(k);
    for (std::uint64_t i = 0; i < ids.size(); ++i) {
        if (i < k) {
            sample.push_back(ids[i]);
            continue;
        }
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // r lies in 0..i, so the id at index i enters with a chance of about k / (i + 1). With k =
        // 2 and i = 2, r = 0 or 1 replaces that slot and r = 2 changes nothing.
        const std::uint64_t r = (state * 0x2545F4914F6CDD1DULL) % (i + 1);
        if (r < k) sample[r] = ids[i];
    }
    return sample;
}

std::vector<NodeId> choose_sources(const std::vector<NodeId>& ids, const SourceSampling& sampling) {
    if (!sampling.enabled) return ids;
    std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(sampling.size), ids.size());
    // With no ids k becomes 1, which is at or above the list's size, so sample_sources returns the
    // empty list.
    if (k == 0) k = 1;
    return sample_sources(ids, k, sampling.seed);
}

AlgoResult<OutNeighborLists> copy_out_neighbors(const AlgorithmGraph& graph) {
    const std::uint64_t bound = graph.node_id_bound();
    auto member = projection_membership(graph);
    if (!member) return algo_fail(std::move(member.error()));
    auto offsets = allocate_algorithm_buffer<std::uint64_t>(bound + 1, 0, "neighbour offsets");
    if (!offsets) return algo_fail(std::move(offsets.error()));
    OutNeighborLists lists;
    lists.offsets = std::move(*offsets);
    std::uint64_t* off = lists.offsets.data();
    const std::uint8_t* in = member->data();
    ranged_pass(bound, [&](std::uint64_t first, std::uint64_t last) {
        for (NodeId v = first; v < last; ++v) {
            if (!in[v]) continue;
            std::uint64_t n = 0;
            visit_out_neighbors(graph, v, [&](NodeId t) { n += t < bound ? 1 : 0; });
            // Stored one slot up, ready for the running sum; each node writes its own slot, so
            // ranges need no lock.
            off[v + 1] = n;
        }
    });
    // Turns counts into start positions: counts 2, 0, 3 become offsets 0, 2, 2, 5, and node 1 gets
    // an empty range.
    for (std::uint64_t v = 0; v < bound; ++v) off[v + 1] += off[v];
    auto targets = allocate_algorithm_buffer<std::uint32_t>(off[bound], 0, "neighbour lists");
    if (!targets) return algo_fail(std::move(targets.error()));
    lists.targets = std::move(*targets);
    std::uint32_t* out = lists.targets.data();
    ranged_pass(bound, [&](std::uint64_t first, std::uint64_t last) {
        for (NodeId v = first; v < last; ++v) {
            if (!in[v]) continue;
            std::uint64_t at = off[v];
            // This pass must keep exactly the neighbours the counting pass counted, or the writes
            // would spill into the next node's range.
            visit_out_neighbors(graph, v, [&](NodeId t) {
                if (t < bound) out[at++] = static_cast<std::uint32_t>(t);
            });
        }
    });
    return lists;
}

AlgoResult<LevelScratch> LevelScratch::make(std::uint64_t bound) {
    auto stamps = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "search stamps");
    if (!stamps) return algo_fail(std::move(stamps.error()));
    LevelScratch s;
    s.stamps = std::move(*stamps);
    // Room for every node in each frontier: a search never grows them.
    for (std::vector<std::uint32_t>* frontier : {&s.current, &s.next}) {
        auto room = allocate_algorithm_buffer<std::uint32_t>(bound, 0, "search frontiers");
        if (!room) return algo_fail(std::move(room.error()));
        *frontier = std::move(*room);
        frontier->clear();
    }
    return s;
}

}  // namespace pelmanor
