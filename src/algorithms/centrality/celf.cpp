/*
 * Chooses a seed set greedily by estimated cascade spread and scores each chosen node with the
 * gain it brought. celf_compute copies the adjacency, estimates every node alone in parallel, and
 * queues the results by gain. It then works through the rounds one after another: the top entry is
 * taken if its gain was computed in this round, and otherwise estimated again together with the
 * seeds so far and queued once more. estimate_spread averages many run_cascade calls, whose random
 * streams depend on the seed and the sample index and not on the worker, so the estimates do not
 * vary with scheduling.
 */
#include "algorithms/centrality/celf.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "algorithms/centrality/score_passes.h"
#include "algorithms/runtime/xorshift.h"

namespace pelmanor {

namespace {

// The first failure of a parallel pass, and the flag that makes the other workers stop.
struct FirstFailure {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::optional<AlgoError> error;

    // Later errors are dropped. The flag only asks workers to stop early, so relaxed order is
    // enough; the error itself is read after parallel_for has returned, when no worker can still
    // write it.
    void record(AlgoError e) {
        std::lock_guard lock(mutex);
        if (!error) error = std::move(e);
        stop.store(true, std::memory_order_relaxed);
    }
    bool stopped() const { return stop.load(std::memory_order_relaxed); }
};

// Cascades at a low probability are short: a piece of the sample range carries several, so the pieces
// are worth scheduling. The sum is of integers, so the division changes nothing in the estimate.
constexpr std::uint64_t kSamplesPerPiece = 16;
// Cascades run between two looks at the statement's limits (a power of two).
constexpr std::uint64_t kCascadesPerLook = 64;

// Maps a probability to the bound a uniform 64-bit draw must stay below: 0.5 gives 2^63, so half
// of the draws pass. Callers have already ruled out NaN and values not above 0.
std::uint64_t activation_threshold(double p) {
    constexpr double kTwo64 = 18446744073709551616.0;
    constexpr double kTop = 18446744073709549568.0;  // 2^64 - 2048
    const double product = std::min(p, 1.0) * kTwo64;
    // The doubles just below 2^64 are 2048 apart, so only a product of 2^64 itself, from p = 1,
    // exceeds kTop. Casting that to 64 bits would be undefined.
    if (product > kTop) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(product);
}

// The nodes one cascade activates.
std::uint64_t run_cascade(const std::vector<std::vector<NodeId>>& out, const std::vector<NodeId>& seeds,
                          std::uint64_t threshold, std::uint64_t state, CascadeScratch& s) {
    const std::uint64_t bound = out.size();
    // A new epoch unmarks every node without touching the array. When the counter wraps to 0, old
    // stamps could match a reused epoch, so they are wiped and counting restarts at 1.
    if (++s.epoch == 0) {
        std::fill(s.stamps.begin(), s.stamps.end(), 0u);
        s.epoch = 1;
    }
    // A xorshift state of 0 never leaves 0, and a base seed plus sample index can wrap to it.
    if (state == 0) state = 1;
    std::uint64_t count = 0;
    s.frontier.clear();
    for (NodeId seed : seeds) {
        // A repeated seed is counted once, and one outside the lists is ignored.
        if (seed >= bound || s.stamps[seed] == s.epoch) continue;
        s.stamps[seed] = s.epoch;
        ++count;
        s.frontier.push_back(seed);
    }
    while (!s.frontier.empty()) {
        s.next.clear();
        for (NodeId u : s.frontier) {
            for (NodeId w : out[u]) {
                // Active nodes are skipped before the draw, so they use up no random number. The
                // stream is therefore tied to the order of the neighbour lists: reordering them
                // changes the cascade for the same seed.
                if (w >= bound || s.stamps[w] == s.epoch) continue;
                // A node is expanded once, so each of its relationships gets at most one try;
                // parallel relationships each get their own until the target is active.
                if (xorshift64star(state) < threshold) {
                    s.stamps[w] = s.epoch;
                    ++count;
                    s.next.push_back(w);
                }
            }
        }
        std::swap(s.frontier, s.next);
    }
    return count;
}

// A node's gain as last estimated, with the round that estimated it; 0 marks the estimates made
// before the first round. An entry from an earlier round is stale, because the seed set has
// changed since.
struct CelfEntry {
    double gain;
    NodeId node;
    std::uint64_t iteration;
};

// The IEEE-754 total order of a double as a signed integer key.
std::int64_t total_key(double d) {
    // For a negative number the shifted sign gives a mask of 63 ones, which flips everything but
    // the sign, so larger magnitudes sort lower. −0.0 becomes −1 and lands just below +0.0, whose
    // key is 0.
    const auto bits = std::bit_cast<std::int64_t>(d);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// A max-heap on the gain alone, whose sift rules decide the ties.
class CelfQueue {
  public:
    bool empty() const { return heap_.empty(); }
    void push(CelfEntry e) {
        heap_.push_back(e);
        sift_up(heap_.size() - 1);
    }
    // Needs a non-empty heap. The hole sinks to the bottom along the greater children without
    // looking at the moved entry, which is then put there and sifted up.
    CelfEntry pop() {
        const CelfEntry top = heap_.front();
        const CelfEntry moved = heap_.back();
        heap_.pop_back();
        if (heap_.empty()) return top;
        std::size_t hole = 0;
        const std::size_t n = heap_.size();
        while (2 * hole + 2 < n) {
            const std::size_t left = 2 * hole + 1, right = left + 1;
            // On a tie the right child rises. With four equal gains pushed as a, b, c, d, a comes
            // out first and c next, so changing this comparison can change which seeds are chosen.
            const std::size_t child = greater(heap_[left], heap_[right]) ? left : right;
            heap_[hole] = heap_[child];
            hole = child;
        }
        // The last inner node may have a left child only, which the loop above does not handle.
        if (2 * hole + 1 == n - 1) {
            heap_[hole] = heap_[n - 1];
            hole = n - 1;
        }
        heap_[hole] = moved;
        sift_up(hole);
        return top;
    }

  private:
    static bool greater(const CelfEntry& a, const CelfEntry& b) { return total_key(a.gain) > total_key(b.gain); }
    void sift_up(std::size_t i) {
        const CelfEntry e = heap_[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            // Strictly greater: an entry equal to its parent stays below it.
            if (!greater(e, heap_[parent])) break;
            heap_[i] = heap_[parent];
            i = parent;
        }
        heap_[i] = e;
    }
    std::vector<CelfEntry> heap_;
};

AlgoResult<std::vector<std::vector<NodeId>>> out_neighbour_lists(const AlgorithmGraph& graph,
                                                                  const std::vector<NodeId>& ids) {
    auto lists = allocate_algorithm_buffer<std::vector<NodeId>>(graph.node_id_bound(), {}, "out-neighbour lists");
    if (!lists) return algo_fail(std::move(lists.error()));
    auto& out = *lists;
    // Each node fills only its own list, so the workers need no lock. Targets are not checked
    // against the id bound here; run_cascade does that.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            const NodeId u = ids[i];
            if (auto raw = graph.raw_out_edges(u)) {
                out[u].reserve(raw->size());
                for (const AdjacencyEntry& entry : *raw) out[u].push_back(entry.neighbor);
            } else {
                graph.for_each_out_neighbor(u, [&](NodeId v, EdgeId, double) { out[u].push_back(v); });
            }
        }
    });
    return lists;
}

AlgoError invalid(std::string text) { return AlgoError::invalid_config(std::move(text)); }

}  // namespace

AlgoResult<CelfConfig> parse_celf_config(AlgoConfigMap config) {
    CelfConfig c;
    auto size = config_get_integer(config, "seedSetSize", 10);
    if (!size) return algo_fail(algo_error_from_config(size.error()));
    auto p = config_get_float(config, "propagationProbability", 0.1);
    if (!p) return algo_fail(algo_error_from_config(p.error()));
    auto samples = config_get_integer(config, "monteCarloSamples", 100);
    if (!samples) return algo_fail(algo_error_from_config(samples.error()));
    auto seed = config_get_integer(config, "randomSeed", 42);
    if (!seed) return algo_fail(algo_error_from_config(seed.error()));
    // Ranges are checked after all four keys have been read, so a key that cannot be read is
    // reported ahead of a value out of range.
    if (*size < 1) return algo_fail(invalid("seedSetSize must be >= 1"));
    // Written as a negation so that NaN, which fails every comparison, is rejected too.
    if (!(*p >= 0.0 && *p <= 1.0)) return algo_fail(invalid("propagationProbability must be in [0, 1]"));
    // estimate_spread divides by this number.
    if (*samples < 1) return algo_fail(invalid("monteCarloSamples must be >= 1"));
    c.seed_set_size = *size;
    c.propagation_probability = *p;
    c.monte_carlo_samples = *samples;
    c.random_seed = static_cast<std::uint64_t>(*seed);
    return c;
}

AlgoResult<double> estimate_spread(const std::vector<std::vector<NodeId>>& out, const std::vector<NodeId>& seeds,
                                   double probability, std::uint64_t samples, std::uint64_t base_seed,
                                   PassLimits& limits, CascadeScratchPool& scratch) {
    // With no seeds or no chance of spreading, the answer is the seed count itself and no cascade
    // is run.
    if (seeds.empty() || !(probability > 0.0)) return static_cast<double>(seeds.size());
    const std::uint64_t threshold = activation_threshold(probability);
    FirstFailure failure;
    std::atomic<std::uint64_t> total{0};
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, samples, kSamplesPerPiece), [&](const tbb::blocked_range<std::uint64_t>& r) {
        // A piece holds its worker's scratch only while its own cascades run, which never wait on other
        // work, so nested estimates on the same worker never share it.
        CascadeScratch& s = scratch.local();
        // A worker's first use, or a graph of another size, gets zeroed marks. The epoch restarts
        // at 0 with them, and run_cascade raises it before comparing, so no node starts out
        // active.
        if (s.stamps.size() != out.size()) {
            auto stamps = allocate_algorithm_buffer<std::uint32_t>(out.size(), 0u, "cascade marks");
            if (!stamps) return failure.record(std::move(stamps.error()));
            s.stamps = std::move(*stamps);
            s.epoch = 0;
            s.frontier.reserve(64);
            s.next.reserve(64);
        }
        std::uint64_t local = 0;
        std::uint64_t looked = 0;
        for (std::uint64_t i = r.begin(); i < r.end(); ++i) {
            if (failure.stopped()) break;
            // Cascades at a low probability take a few steps each: the limits are looked at every so many.
            if (limits.check_every(looked, 1, kCascadesPerLook)) break;
            // Sample i has its own stream, whichever piece runs it.
            local += run_cascade(out, seeds, threshold, base_seed + i, s);
        }
        total.fetch_add(local, std::memory_order_relaxed);
    });
    // Workers that stopped early leave the total short, so both outcomes are examined before it is
    // used. For a full run, 250 activations over 100 samples give 2.5.
    if (failure.error) return algo_fail(std::move(*failure.error));
    if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));
    return static_cast<double>(total.load()) / static_cast<double>(samples);
}

AlgoResult<NodeScores> celf_compute(const AlgorithmGraph& graph, const CelfConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> ids = graph.node_ids();
    if (ids.empty()) return unscored_slots(bound);
    const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(config.seed_set_size), ids.size());
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    PassLimits limits;
    auto lists = out_neighbour_lists(graph, ids);
    if (!lists) return algo_fail(std::move(lists.error()));
    const auto& out = *lists;
    const double p = config.propagation_probability;
    const auto samples = static_cast<std::uint64_t>(config.monte_carlo_samples);

    // Shared by all estimates of this run, so a worker's marks are allocated once and not for each
    // estimate.
    CascadeScratchPool scratch;
    auto first_gains = allocate_algorithm_buffer<double>(ids.size(), 0.0, "first estimates");
    if (!first_gains) return algo_fail(std::move(first_gains.error()));
    std::vector<double>& first = *first_gains;
    FirstFailure failure;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        std::uint64_t looked = 0;
        for (std::size_t i = r.begin(); i < r.end() && !failure.stopped(); ++i) {
            if (limits.check_every(looked, samples, kCascadesPerLook)) break;
            // The stream depends on the node and the configured seed alone. The estimate runs its
            // own parallel loop inside this one.
            auto gain = estimate_spread(out, {ids[i]}, p, samples, ids[i] ^ config.random_seed, limits, scratch);
            if (!gain) return failure.record(std::move(gain.error()));
            first[i] = *gain;
        }
    });
    if (failure.error) return algo_fail(std::move(*failure.error));
    if (auto ok = limits.outcome(); !ok) return algo_fail(std::move(ok.error()));

    CelfQueue queue;
    // Pushed in id order after the parallel pass, since the heap's layout decides ties and must
    // not depend on which estimate finished first.
    for (std::size_t i = 0; i < ids.size(); ++i) queue.push({first[i], ids[i], 0});
    std::vector<NodeId> seeds;
    std::vector<double> gains;
    seeds.reserve(k);
    gains.reserve(k);
    auto marks = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "selected flags");
    if (!marks) return algo_fail(std::move(marks.error()));
    std::vector<std::uint8_t>& selected = *marks;
    double spread = 0.0;
    // Rounds start at 1, so even the first one re-estimates its top entry. Say A, B, C hold 5, 4,
    // 1: A comes back as 4.5 and is taken. In round 2, A and B together give 6, so B returns with
    // 1.5, still above C's 1, and is taken without estimating C again.
    for (std::uint64_t round = 1; round <= k; ++round) {
        while (true) {
            if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
            if (queue.empty()) break;
            const CelfEntry top = queue.pop();
            if (top.node < bound && selected[top.node] != 0) continue;
            if (top.iteration == round) {
                seeds.push_back(top.node);
                gains.push_back(top.gain);
                if (top.node < bound) selected[top.node] = 1;
                // The sum of the accepted gains is the baseline the next candidates are measured
                // against.
                spread += top.gain;
                break;
            }
            // A copy, because the candidate joins the seeds only if its fresh gain comes out on
            // top.
            std::vector<NodeId> candidate = seeds;
            candidate.push_back(top.node);
            auto estimate = estimate_spread(out, candidate, p, samples, round + top.node + config.random_seed,
                                            limits, scratch);
            if (!estimate) return algo_fail(std::move(estimate.error()));
            const double difference = *estimate - spread;
            // Each estimate draws other random numbers, so a larger set can come out lower: 5.8
            // against a spread of 6.0 is queued as a gain of 0.
            queue.push({difference > 0.0 ? difference : 0.0, top.node, round});
        }
    }
    auto scores = unscored_slots(bound);
    if (!scores) return scores;
    // Nodes that were not chosen keep the unscored value.
    for (std::size_t i = 0; i < seeds.size(); ++i)
        if (seeds[i] < bound) scores->scores[seeds[i]] = gains[i];
    return scores;
}

// The live and on-graph runs and the registered entries all use the same parse and compute pair,
// so a change to either reaches all three.
AlgoResult<AlgoRows> celf_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                   const RequestedColumns& requested) {
    return run_live_algorithm<NodeScores>(config, graph, mode, requested,
                                          with_own_config<NodeScores, CelfConfig>(parse_celf_config, celf_compute));
}

AlgoResult<AlgoRows> celf_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                       const RequestedColumns& requested) {
    return run_algorithm_on_graph<NodeScores>(config, graph, mode, requested,
                                              with_own_config<NodeScores, CelfConfig>(parse_celf_config, celf_compute));
}

AlgorithmEntries celf_entries() {
    return algorithm_entries<NodeScores>(with_own_config<NodeScores, CelfConfig>(parse_celf_config, celf_compute));
}

}  // namespace pelmanor
