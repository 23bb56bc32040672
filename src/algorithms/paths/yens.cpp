/*
 * Finds up to k cheapest node sequences by running one filtered Dijkstra over and over.
 * yens_compute gets the first path from an unfiltered run, then each round branches off the newest
 * accepted path, queues the detours found and accepts the cheapest one pending. All runs share one
 * SpurScratch, so its mask has to be back to zero after each spur search. The set of seen
 * sequences keeps a path from being queued twice.
 */
#include "algorithms/paths/yens.h"

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <limits>
#include <queue>
#include <utility>

#include "algorithms/paths/step_source.h"

namespace pelmanor {

namespace {

// The inner searches' state: the reusable search and the mask of blocked nodes.
struct SpurScratch {
    StepSource steps;
    ReusableSearch search;
    // One byte per node id below the bound, 1 only while a spur search must keep out of that node.
    std::vector<std::uint8_t> blocked;
};

// A Dijkstra search from `start` to `target` that enters no blocked node and takes no step from `start`
// to a node of `removed`; the path found (its costs from 0 at `start`), or none. A removed step is removed
// with every parallel relationship: paths differ by their node sequences, so a parallel relationship
// would only lead back to a path already known and hide the next one.
AlgoResult<std::optional<PathRecord>> restricted_dijkstra(SpurScratch& s, NodeId start, NodeId target,
                                                          const absl::flat_hash_set<NodeId>& removed) {
    auto done = s.search.run(
        s.steps, start, target, "Yen's requires non-negative edge weights; saw",
        [&](NodeId u, NodeId v, EdgeId) {
            // Only the node being entered is tested, so `start` needs no exemption from the mask.
            // The removed set applies to steps out of `start` alone; its nodes may still be
            // reached by another way.
            return s.blocked[v] == 0 && (removed.empty() || u != start || !removed.contains(v));
        },
        [] { return check_algorithm_deadline(); });
    if (!done) return algo_fail(std::move(done.error()));
    const ShortestPathTree& tree = s.search.tree;
    std::vector<PathRecord> out;
    build_shortest_path_record(tree.distance, start, tree.predecessor, tree.predecessor_edge, target, out);
    // An unreachable target is a normal outcome, kept apart from a failed search: the caller gets
    // an empty optional, not an error.
    if (out.empty()) return std::optional<PathRecord>{};
    return std::optional<PathRecord>{std::move(out.front())};
}

// Whether both paths agree on nodes 0 to `last` inclusive. Only the length of `a` is checked, so
// the caller must ensure that `b` has more than `last` nodes.
bool same_prefix(const PathRecord& a, const PathRecord& b, std::size_t last) {
    return a.node_ids.size() > last && std::equal(a.node_ids.begin(), a.node_ids.begin() + last + 1, b.node_ids.begin());
}

}  // namespace

AlgoResult<YensConfig> parse_yens_config(AlgoConfigMap map) {
    auto ends = read_source_and_target(map);
    if (!ends) return algo_fail(std::move(ends.error()));
    auto k = config_get_integer(map, "k", 3);
    if (!k) return algo_fail(algo_error_from_config(k.error()));
    // Tested before the cast below, which would turn a negative k into a huge unsigned count.
    if (*k < 1) return algo_fail(AlgoError::invalid_config("k must be >= 1"));
    return YensConfig{ends->first, ends->second, static_cast<std::uint64_t>(*k)};
}

AlgoResult<PathResult> yens_compute(const AlgorithmGraph& graph, const YensConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const NodeId source = config.source;
    const NodeId target = config.target;
    PathResult result;
    std::vector<PathRecord>& accepted = result.records;
    // Ids beyond the bound give an empty result, not an error; the mask is indexed by node id, so
    // this must come first.
    if (source >= bound || target >= bound) return result;
    if (source == target) {
        accepted.push_back(PathRecord{{source}, {}, {0.0}, source, target, 0.0});
        return result;
    }
    SpurScratch scratch;
    auto search = ReusableSearch::create(bound);
    if (!search) return algo_fail(std::move(search.error()));
    scratch.search = std::move(*search);
    // Beyond the first path every spur search reads the weights again: copy them once.
    auto steps = StepSource::create(graph, config.k > 1);
    if (!steps) return algo_fail(std::move(steps.error()));
    scratch.steps = std::move(*steps);
    auto blocked = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "blocked nodes");
    if (!blocked) return algo_fail(std::move(blocked.error()));
    scratch.blocked = std::move(*blocked);

    absl::flat_hash_set<NodeId> removed;
    auto first = restricted_dijkstra(scratch, source, target, removed);
    if (!first) return algo_fail(std::move(first.error()));
    if (!*first) return result;
    // Node sequences of every path accepted or queued so far.
    absl::flat_hash_set<std::vector<NodeId>> seen;
    seen.insert((*first)->node_ids);
    accepted.push_back(std::move(**first));

    std::vector<PathRecord> candidates;
    // (total cost, candidate number), the cheapest and then the earliest first.
    auto later = [&](const std::pair<double, std::size_t>& a, const std::pair<double, std::size_t>& b) {
        // priority_queue puts the greatest element on top, so this returns true when `a` must wait
        // behind `b`: with equal cost keys, candidate 1 comes out before candidate 2.
        const std::uint64_t ka = total_order_key(a.first);
        const std::uint64_t kb = total_order_key(b.first);
        return ka != kb ? ka > kb : a.second > b.second;
    };
    std::priority_queue<std::pair<double, std::size_t>, std::vector<std::pair<double, std::size_t>>, decltype(later)>
        pending(later);
    while (accepted.size() < config.k) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        const std::size_t last = accepted.size() - 1;
        const std::size_t length = accepted[last].node_ids.size();
        // The target is never a spur node: a path of 4 nodes is branched at positions 0, 1 and 2.
        // `accepted` doesn't grow inside this loop, which keeps the reference `p` valid.
        for (std::size_t i = 0; i + 1 < length; ++i) {
            const PathRecord& p = accepted[last];
            const NodeId spur = p.node_ids[i];
            const double root_cost = p.costs[i];
            removed.clear();
            // `p` is itself in `accepted`, so its own next node is always removed. With S-A-T and
            // S-B-T accepted and `p` the latter, position 0 removes A and B, position 1 only T.
            for (const PathRecord& a : accepted)
                if (same_prefix(a, p, i) && a.node_ids.size() > i + 1) removed.insert(a.node_ids[i + 1]);
            for (std::size_t j = 0; j < i; ++j) scratch.blocked[p.node_ids[j]] = 1;
            auto spur_path = restricted_dijkstra(scratch, spur, target, removed);
            // Undone before the result is looked at, so that the `continue` below can't leave
            // nodes blocked for the next spur.
            for (std::size_t j = 0; j < i; ++j) scratch.blocked[p.node_ids[j]] = 0;
            if (!spur_path) return algo_fail(std::move(spur_path.error()));
            if (!*spur_path) continue;
            const PathRecord& tail = **spur_path;
            PathRecord joined;
            // The spur node is left out here because the tail begins with it.
            joined.node_ids.assign(p.node_ids.begin(), p.node_ids.begin() + i);
            joined.node_ids.insert(joined.node_ids.end(), tail.node_ids.begin(), tail.node_ids.end());
            // A candidate still pending can be found again, since only accepted paths feed the
            // removed set.
            if (seen.contains(joined.node_ids)) continue;
            joined.edge_ids.assign(p.edge_ids.begin(), p.edge_ids.begin() + i);
            joined.edge_ids.insert(joined.edge_ids.end(), tail.edge_ids.begin(), tail.edge_ids.end());
            joined.costs.assign(p.costs.begin(), p.costs.begin() + i);
            // Tail costs start at 0 and are shifted by the cost of reaching the spur: costs 0, 2,
            // 5, 9 branched at position 2 with tail 0, 1 give 0, 2, 5, 6.
            for (double c : tail.costs) joined.costs.push_back(c + root_cost);
            joined.total_cost = joined.costs.back();
            joined.source_node_id = source;
            joined.target_node_id = target;
            seen.insert(joined.node_ids);
            // The number is taken before the push below, so it equals the index the candidate
            // gets.
            pending.emplace(joined.total_cost, candidates.size());
            candidates.push_back(std::move(joined));
        }
        // No detour is left, so fewer than k paths exist and those found are returned.
        if (pending.empty()) break;
        const std::size_t chosen = pending.top().second;
        pending.pop();
        accepted.push_back(std::move(candidates[chosen]));
        // The emptied slot stays in place because queued numbers are indexes into this vector.
        candidates[chosen] = PathRecord{};
    }
    return result;
}

AlgorithmEntries yens_entries() {
    return algorithm_entries<PathResult>(with_own_config(parse_yens_config, yens_compute));
}

}  // namespace pelmanor
