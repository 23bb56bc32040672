/*
 * Labels each projected node with the smallest id of its component, using a union-find that many
 * threads update at once. All passes share one array of parents, reached only through atomic
 * operations once the threads start. Each pass finishes before the next begins, and the labels are
 * read off after the last link, when roots can no longer change. The result therefore does not
 * depend on how the threads interleave.
 */
#include "algorithms/community/wcc.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>

#include "algorithms/community/neighbors.h"

namespace pelmanor {

namespace {

// Parents of the union-find, one word per node id, read and swapped atomically in place. Every swap
// keeps parent[x] <= x.
class ParentForest {
  public:
    // Keeps only a pointer, so the vector must outlive the forest and must not be resized
    // meanwhile.
    explicit ParentForest(std::vector<std::uint64_t>& parent) : parent_(parent.data()) {}

    std::uint64_t load(std::uint64_t x) const { return std::atomic_ref<std::uint64_t>(parent_[x]).load(); }

    // The root of x's tree, halving the path walked.
    std::uint64_t find(std::uint64_t x) const {
        // With 5 -> 3 -> 1, find(5) reads p = 3 and g = 1, points 5 at 1 and goes on from 1, which
        // is its own parent. Parents never exceed their node, so the walk only descends and must
        // end.
        for (;;) {
            const std::uint64_t p = load(x);
            if (p == x) return x;
            const std::uint64_t g = load(p);
            if (p == g) return p;
            std::uint64_t expected = p;
            // The outcome is ignored on purpose: a failed swap means another thread has already
            // moved x's parent, and g is still an ancestor of x to go on from.
            std::atomic_ref<std::uint64_t>(parent_[x]).compare_exchange_strong(expected, g);
            x = g;
        }
    }

    // Joins the trees of a and b under the smaller of their roots.
    void link(std::uint64_t a, std::uint64_t b) const {
        for (;;) {
            const std::uint64_t ra = find(a);
            const std::uint64_t rb = find(b);
            if (ra == rb) return;
            const std::uint64_t hi = std::max(ra, rb);
            std::uint64_t expected = hi;
            // The swap succeeds only while hi is still its own parent. With roots 5 and 2, slot 5
            // changes from 5 to 2; if another thread has hung 5 elsewhere first, overwriting it
            // would cut that link, so the loop looks up both roots again.
            if (std::atomic_ref<std::uint64_t>(parent_[hi]).compare_exchange_strong(expected, std::min(ra, rb)))
                return;
            a = ra;
            b = rb;
        }
    }

  private:
    std::uint64_t* parent_;
};

// Runs `body` on several threads at once and returns when all nodes are done; a body may write
// only its own node's slot or go through the forest.
template <typename Body>
void for_each_projected(const std::vector<NodeId>& nodes, const Body& body) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 2048), [&](const auto& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) body(nodes[k]);
    });
}

OwnConfigReader<CommunityAssignment> wcc_reader() { return without_own_config<CommunityAssignment>(wcc_compute); }

}  // namespace

AlgoResult<CommunityAssignment> wcc_compute(const AlgorithmGraph& graph) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> nodes = graph.node_ids();
    auto parent = allocate_algorithm_buffer<std::uint64_t>(bound, 0, "component parents");
    if (!parent) return algo_fail(std::move(parent.error()));
    for (std::uint64_t i = 0; i < bound; ++i) (*parent)[i] = i;
    const ParentForest forest(*parent);
    const bool undirected = graph.is_undirected();

    // Sampling: two neighbours per node join most of each component at a fraction of the cost.
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    for_each_projected(nodes, [&](NodeId u) {
        // Counts neighbours tried, not trees joined, so parallel relationships to one neighbour
        // can use up both tries. Missed joins do no harm, since the linking pass below visits the
        // relationships again.
        int linked = 0;
        for_each_out_neighbor_id(graph, u, [&](NodeId v) {
            if (v == u) return true;
            forest.link(u, v);
            return ++linked < 2;
        });
    });
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    for_each_projected(nodes, [&](NodeId u) { forest.find(u); });

    // Linking: every relationship once (from both ends under UNDIRECTED, so from its smaller end only).
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    for_each_projected(nodes, [&](NodeId u) {
        for_each_out_neighbor_id(graph, u, [&](NodeId v) {
            // Under UNDIRECTED the strict comparison also drops self-loops; otherwise link(u, u)
            // finds equal roots and returns at once.
            if (!undirected || u < v) forest.link(u, v);
            return true;
        });
    });
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    for_each_projected(nodes, [&](NodeId u) { forest.find(u); });

    auto ids = allocate_algorithm_buffer<std::int64_t>(bound, -1, "component ids");
    if (!ids) return algo_fail(std::move(ids.error()));
    std::int64_t* out = ids->data();
    // A compressing pass halves paths and need not leave each node directly below its root, so the
    // label comes from another find. Ids outside the projection keep -1.
    for_each_projected(nodes, [&](NodeId u) { out[u] = static_cast<std::int64_t>(forest.find(u)); });
    return CommunityAssignment{std::move(*ids), {}};
}

AlgoResult<AlgoRows> wcc_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                  const RequestedColumns& requested) {
    return run_live_algorithm<CommunityAssignment>(config, graph, mode, requested, wcc_reader());
}

AlgoResult<AlgoRows> wcc_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                      const RequestedColumns& requested) {
    return run_algorithm_on_graph<CommunityAssignment>(config, graph, mode, requested, wcc_reader());
}

AlgorithmEntries wcc_entries() { return algorithm_entries<CommunityAssignment>(wcc_reader()); }

}  // namespace pelmanor
