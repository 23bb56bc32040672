#pragma once
// What the breadth-first centralities (closeness, harmonic closeness, betweenness) share: the sampling
// keys and the seeded source sampler, the epoch-stamped level search, and the parallel run over the
// sources with one scratch per worker.
//
// Sources are cut into contiguous pieces on the worker pool; a worker keeps its scratch (allocated once,
// on its first piece) for every piece it runs. Results that are sums over sources are kept per piece of
// a fixed cut, so they do not depend on the number of workers either. The statement's interruption and
// deadline are looked at before every source: once either is reached, no further source starts and the
// run fails with Cancelled "interrupted" or "timeout".

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "algorithms/centrality/score_passes.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

struct SourceSampling {
    bool enabled = false;             // samplingSize > 0
    std::int64_t size = 0;            // samplingSize as read
    std::uint64_t seed = 0;           // after the wall-clock rule
};

// Reads `samplingSize` and `samplingSeed` (integers, default 0). A seed of 0 is replaced by the real-time
// clock in nanoseconds since the epoch (wrapping), or 0xC0FFEEBADBEDF00D before the epoch; a negative
// seed is taken as its two's-complement pattern.
AlgoResult<SourceSampling> parse_source_sampling(AlgoConfigMap config);

// Reservoir sampling (Algorithm R) of k ids, drawn with xorshift64* from the seed (0 counts as 1). The
// first k ids fill the sample in order; later ones may replace an entry in place. k at or above the
// number of ids gives every id in order.
std::vector<NodeId> sample_sources(const std::vector<NodeId>& ids, std::uint64_t k, std::uint64_t seed);

// Every id in order, or a sample of min(samplingSize, n) ids when sampling is enabled.
std::vector<NodeId> choose_sources(const std::vector<NodeId>& ids, const SourceSampling& sampling);

// The out-neighbours of every node of the projection, copied once per run into one array of 32-bit ids
// (4 bytes a relationship, 8 a node id slot), in the order the graph hands them out; targets at or above
// the id bound are left out. Searches then read one compact list per node instead of the store's
// adjacency entries or the filtering callback.
struct OutNeighborLists {
    std::vector<std::uint64_t> offsets;  // node id bound + 1 entries
    std::vector<std::uint32_t> targets;

    std::span<const std::uint32_t> of(NodeId v) const {
        return {targets.data() + offsets[v], static_cast<std::size_t>(offsets[v + 1] - offsets[v])};
    }
};

AlgoResult<OutNeighborLists> copy_out_neighbors(const AlgorithmGraph& graph);

// Visited marks for a level-by-level search: a node is visited when its stamp is the current epoch.
struct LevelScratch {
    std::vector<std::uint32_t> stamps;
    std::uint32_t epoch = 0;
    std::vector<std::uint32_t> current;  // node ids fit 32 bits in a projection
    std::vector<std::uint32_t> next;

    static AlgoResult<LevelScratch> make(std::uint64_t bound);
};

// Breadth-first search over the out-neighbours from `source`: reached(level) is called once for every
// node first reached at that level (1 for the neighbours), in discovery order. The source, self-loops
// and repeated relationships reach nothing new.
template <typename Reached>
void breadth_first_levels(const OutNeighborLists& lists, LevelScratch& s, NodeId source, Reached&& reached) {
    if (++s.epoch == 0) {
        std::fill(s.stamps.begin(), s.stamps.end(), 0u);
        s.epoch = 1;
    }
    const std::uint32_t epoch = s.epoch;
    std::uint32_t* stamps = s.stamps.data();
    stamps[source] = epoch;
    s.current.clear();
    s.current.push_back(static_cast<std::uint32_t>(source));
    std::uint64_t level = 0;
    while (!s.current.empty()) {
        ++level;
        s.next.clear();
        for (std::uint32_t u : s.current) {
            for (std::uint32_t t : lists.of(u)) {
                if (stamps[t] == epoch) continue;
                stamps[t] = epoch;
                reached(level);
                s.next.push_back(t);
            }
        }
        std::swap(s.current, s.next);
    }
}

// Runs visit(scratch, piece, source) for every source on the worker pool. The sources are cut into
// contiguous pieces of `piece_size` (the last one shorter), numbered from 0; each piece runs in order on
// one worker, with the scratch that make() answered (AlgoResult<Scratch>) for that worker on its first
// piece. Answers nothing, or the first error: an allocation failure, or Cancelled "interrupted" or "timeout".
template <typename Scratch, typename Make, typename Visit>
AlgoResult<void> run_over_sources(const std::vector<NodeId>& sources, std::size_t piece_size, Make&& make,
                                  Visit&& visit) {
    PassLimits limits;
    tbb::enumerable_thread_specific<std::optional<Scratch>> scratch;
    std::atomic<bool> stop{false};
    std::mutex failure_lock;
    std::optional<AlgoError> failure;
    auto fail = [&](AlgoError e) {
        std::lock_guard<std::mutex> guard(failure_lock);
        if (!failure) failure = std::move(e);
        stop.store(true, std::memory_order_relaxed);
    };
    const std::size_t size = std::max<std::size_t>(piece_size, 1);
    const std::size_t pieces = (sources.size() + size - 1) / size;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces), [&](const tbb::blocked_range<std::size_t>& r) {
        std::optional<Scratch>& mine = scratch.local();
        if (!mine) {
            if (stop.load(std::memory_order_relaxed)) return;
            auto made = make();
            if (!made) return fail(std::move(made.error()));
            mine.emplace(std::move(*made));
        }
        for (std::size_t piece = r.begin(); piece < r.end(); ++piece) {
            const std::size_t end = std::min(sources.size(), (piece + 1) * size);
            for (std::size_t i = piece * size; i < end; ++i) {
                if (stop.load(std::memory_order_relaxed)) return;
                if (limits.check()) {
                    stop.store(true, std::memory_order_relaxed);
                    return;
                }
                visit(*mine, piece, sources[i]);
            }
        }
    });
    if (failure) return algo_fail(std::move(*failure));
    return limits.outcome();
}

// Answers B NaN slots with score_of(lists, scratch, source) stored at each source's slot, over the
// out-neighbour lists of the projection's nodes: run_over_sources for per-source scores, which land at
// their source whatever the division of the work.
template <typename Score>
AlgoResult<NodeScores> score_each_source(const AlgorithmGraph& graph, const std::vector<NodeId>& sources,
                                         Score&& score_of) {
    const std::uint64_t bound = graph.node_id_bound();
    auto lists = copy_out_neighbors(graph);
    if (!lists) return algo_fail(std::move(lists.error()));
    auto out = unscored_slots(bound);
    if (!out) return out;
    double* scores = out->scores.data();
    auto done = run_over_sources<LevelScratch>(
        sources, 1, [bound] { return LevelScratch::make(bound); },
        [&](LevelScratch& s, std::size_t, NodeId source) { scores[source] = score_of(*lists, s, source); });
    if (!done) return algo_fail(std::move(done.error()));
    return out;
}

}  // namespace pelmanor
