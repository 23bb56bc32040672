#pragma once
// Where a search reads the steps out of a node: the store's adjacency with unit costs on an unweighted
// projection that filters nothing, or the projection's weighted visit. A search that reads nearly every
// relationship, or reads them more than once, may ask for a copy: the weighted visit of every projected
// node is then taken once, on the worker pool, into arrays of neighbours, relationship ids and weights
// (about 20 bytes per visited relationship and 12 per node id), in the visit's own order, so the
// searches see exactly what the visit gives.

#include <optional>
#include <vector>

#include "algorithms/paths/path_records.h"

namespace pelmanor {

class StepSource {
  public:
    // With `copy`, a weighted projection is copied as described above; an unweighted one never is.
    static AlgoResult<StepSource> create(const AlgorithmGraph& graph, bool copy);

    // Hands u's steps (neighbour, relationship, cost) to `step` until a negative cost comes, which it
    // answers; the steps after it are not handed on.
    template <typename Step>
    std::optional<double> visit(NodeId u, Step&& step) const {
        if (!copied_) return visit_steps(*graph_, unweighted_, u, step);
        const std::uint64_t begin = offsets_[u];
        const std::uint64_t end = begin + filled_[u];
        for (std::uint64_t i = begin; i < end; ++i) {
            const double w = weights_[i];
            if (w < 0) return w;
            step(NodeId{neighbors_[i]}, edges_[i], w);
        }
        return std::nullopt;
    }

    // Hands every step of u to `step`, negative costs included.
    template <typename Step>
    void visit_all(NodeId u, Step&& step) const {
        if (!copied_) {
            if (unweighted_) {
                if (auto raw = graph_->raw_out_edges(u)) {
                    for (const AdjacencyEntry& e : *raw) step(NodeId{e.neighbor}, EdgeId{e.edge}, 1.0);
                    return;
                }
            }
            graph_->for_each_out_neighbor(u, [&](NodeId v, EdgeId edge, double w) { step(v, edge, w); });
            return;
        }
        const std::uint64_t begin = offsets_[u];
        for (std::uint64_t i = begin; i < begin + filled_[u]; ++i) step(NodeId{neighbors_[i]}, edges_[i], weights_[i]);
    }

  private:
    const AlgorithmGraph* graph_ = nullptr;
    bool unweighted_ = true;
    bool copied_ = false;
    std::vector<std::uint64_t> offsets_;  // first slot of each node id
    std::vector<std::uint32_t> filled_;   // slots each node id filled
    std::vector<std::uint32_t> neighbors_;
    std::vector<EdgeId> edges_;
    std::vector<double> weights_;
};

// A Dijkstra search whose per-node arrays serve search after search: each one first resets only the
// nodes the previous one reached. `enter(u, v, edge)` tells whether the step from u may be taken, `check()` is asked
// before each expansion (the deadline) and may fail the search; a negative weight met fails it with
// `negative_prefix` and the weight. Stops once `target` is settled, or when nothing is left.
struct ReusableSearch {
    ShortestPathTree tree;
    std::vector<NodeId> touched;  // the reached nodes, in the order reached
    CostHeap heap;

    static AlgoResult<ReusableSearch> create(std::uint64_t bound);

    template <typename Enter, typename Check>
    AlgoResult<void> run(const StepSource& steps, NodeId start, std::optional<NodeId> target,
                         std::string_view negative_prefix, Enter&& enter, Check&& check) {
        reset();
        const std::uint64_t bound = tree.distance.size();
        double* distance = tree.distance.data();
        distance[start] = 0.0;
        touched.push_back(start);
        heap.push(0.0, start);
        while (!heap.empty()) {
            const auto [c, u] = heap.pop();
            if (c > distance[u]) continue;
            if (target && u == *target) break;
            if (auto ok = check(); !ok) return ok;
            const auto negative = steps.visit(u, [&](NodeId v, EdgeId edge, double w) {
                if (v >= bound || !(c + w < distance[v]) || !enter(u, v, edge)) return;
                if (!std::isfinite(distance[v])) touched.push_back(v);
                tree.set(v, c + w, u, edge);
                heap.push(c + w, v);
            });
            if (negative) return algo_fail(negative_weight_error(negative_prefix, *negative));
        }
        return {};
    }

  private:
    void reset();
};

}  // namespace pelmanor
