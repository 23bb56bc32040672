/*
 * Runs one shortest-path search per source node in parallel and joins the results in source order.
 * Each worker keeps its own search scratch, and each source writes only its own slot of
 * per_source, so the results need no lock. from_source ranks and trims one source's targets before
 * it builds any path. The first failure is kept in FirstError, which the other tasks poll to stop
 * early, and it is read only after the parallel loop has ended.
 */
#include "algorithms/paths/all_pairs.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "algorithms/paths/step_source.h"
#include "cypher/exec/deadline.h"

namespace pelmanor {

namespace {

// The first error of the run: claimed once, by whichever failing search comes first.
class FirstError {
  public:
    void offer(AlgoError error) {
        bool expected = false;
        // Only the thread that flips the flag stores its error; later ones are dropped. The flag
        // is set before the error is stored, so raised() can be true a moment too early for
        // take(), which must wait until all tasks are done.
        if (!claimed_.compare_exchange_strong(expected, true)) return;
        std::lock_guard lock(mutex_);
        error_.emplace(std::move(error));
    }
    bool raised() const { return claimed_.load(std::memory_order_acquire); }
    std::optional<AlgoError> take() {
        std::lock_guard lock(mutex_);
        return std::move(error_);
    }

  private:
    std::atomic<bool> claimed_{false};
    std::mutex mutex_;
    std::optional<AlgoError> error_;
};

// The source's paths to its chosen targets, in order of cost then target id.
AlgoResult<std::vector<PathRecord>> from_source(const StepSource& steps, ReusableSearch& s, NodeId source,
                                                std::int64_t top_k, PassLimits& limits) {
    std::uint64_t settled = 0;
    auto done = s.run(
        steps, source, std::nullopt, "All-pairs Dijkstra requires non-negative edge weights; saw",
        [](NodeId, NodeId, EdgeId) { return true; },
        [&]() -> AlgoResult<void> {
            // Checked during the search too, so a single long search can be stopped by the limits.
            if (limits.check_every(settled)) return limits.outcome();
            return {};
        });
    if (!done) return algo_fail(std::move(done.error()));
    const double* distance = s.tree.distance.data();
    std::vector<std::pair<double, NodeId>> targets;
    targets.reserve(s.touched.size());
    // Walks only the nodes this search touched, which is cheaper than scanning the whole id range
    // when few are reachable. The source itself gets no row.
    for (NodeId v : s.touched)
        if (v != source && s.tree.reached(v)) targets.emplace_back(distance[v], v);
    auto cheaper = [](const std::pair<double, NodeId>& a, const std::pair<double, NodeId>& b) {
        const std::uint64_t ka = total_order_key(a.first);
        const std::uint64_t kb = total_order_key(b.first);
        return ka != kb ? ka < kb : a.second < b.second;
    };
    // A negative top_k wraps to a huge unsigned number, so it fails the size test below and keeps
    // everything, as 0 does.
    const auto keep = static_cast<std::uint64_t>(top_k);
    if (keep != 0 && keep < targets.size()) {
        // Partitions the cheapest `keep` targets to the front without a full sort; only these are
        // sorted afterwards. With keep 2 and costs 5, 1, 3, the 5 is cut and the rows come out as
        // 1, 3.
        std::nth_element(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(keep), targets.end(), cheaper);
        targets.resize(keep);
    }
    std::sort(targets.begin(), targets.end(), cheaper);
    std::vector<PathRecord> out;
    out.reserve(targets.size());
    for (const auto& [cost, t] : targets)
        build_shortest_path_record(s.tree.distance, source, s.tree.predecessor, s.tree.predecessor_edge, t, out);
    return out;
}

}  // namespace

// Puts no range check on topK, because zero and negative values have a meaning in from_source.
AlgoResult<std::int64_t> parse_all_shortest_paths_config(AlgoConfigMap map) {
    auto top_k = config_get_integer(map, "topK", 10);
    if (!top_k) return algo_fail(algo_error_from_config(top_k.error()));
    return *top_k;
}

AlgoResult<PathResult> all_shortest_paths_compute(const AlgorithmGraph& graph, const std::int64_t& top_k) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> sources = graph.node_ids();
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    PassLimits limits;
    auto steps = StepSource::create(graph, true);
    if (!steps) return algo_fail(std::move(steps.error()));
    std::vector<std::vector<PathRecord>> per_source(sources.size());
    FirstError first_error;
    // One scratch per worker, kept for every piece of work it takes.
    tbb::enumerable_thread_specific<std::optional<ReusableSearch>> scratches;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sources.size()), [&](const auto& range) {
        // A return leaves only this range, not the whole loop, so every range that starts after a
        // failure has to test the flag itself.
        if (first_error.raised()) return;
        std::optional<ReusableSearch>& mine = scratches.local();
        // Created on the worker's first range and wrapped in an optional because creation can
        // fail. Ranges the same worker takes later reuse it.
        if (!mine) {
            auto created = ReusableSearch::create(bound);
            if (!created) {
                first_error.offer(std::move(created.error()));
                return;
            }
            mine.emplace(std::move(*created));
        }
        ReusableSearch& scratch = *mine;
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
            if (first_error.raised()) return;
            auto paths = from_source(*steps, scratch, sources[i], top_k, limits);
            if (!paths) {
                first_error.offer(std::move(paths.error()));
                return;
            }
            per_source[i] = std::move(*paths);
        }
    });
    // The loop has joined all its tasks by now, so the winning offer has finished and the error is
    // present.
    if (first_error.raised()) return algo_fail(*first_error.take());
    PathResult result;
    std::size_t total = 0;
    for (const auto& paths : per_source) total += paths.size();
    result.records.reserve(total);
    // Joining by source index, not by finishing order, keeps the row order independent of how the
    // ranges were scheduled.
    for (auto& paths : per_source)
        for (PathRecord& p : paths) result.records.push_back(std::move(p));
    return result;
}

AlgorithmEntries all_shortest_paths_entries() {
    return algorithm_entries<PathResult>(with_own_config(parse_all_shortest_paths_config, all_shortest_paths_compute));
}

}  // namespace pelmanor
