/*
 * Finds communities by repeated in-place voting over one shared label array indexed by node id.
 * label_propagation_compute fills the array, has greedy_colour_classes split the nodes once, then
 * hands the classes one after another to a TBB parallel loop that calls propagate_label for their
 * nodes. The labels need no locks because a node's neighbours lie outside its class and the loop
 * returns before the next class starts. Each worker counts votes in its own VoteTable, which must
 * be reset for a node before votes are added.
 */
#include "algorithms/community/label_propagation.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>

#include "algorithms/community/neighbors.h"

namespace pelmanor {

namespace {

constexpr std::uint32_t kNoColour = std::numeric_limits<std::uint32_t>::max();
// Marks a free slot in VoteTable and doubles as the answer for no winner. The -1 of an unprojected
// node would become this same value when cast, so the vote lambda has to keep it out of the table.
constexpr std::uint64_t kNoLabel = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kLabelNodesPerPiece = 256;

// The vote totals of one node: an open-addressed table keyed by label, reused from node to node by one
// worker; only the slots used are cleared again.
class VoteTable {
  public:
    // Room for twice the expected votes leaves at least half the slots free, so the probing in add
    // comes to an end. With 10 expected, max(16, 20) is 20, which rounds up to 32 slots. The table
    // grows but never shrinks, and a new one has no slots at all until its first reset.
    void reset(std::size_t expected) {
        for (std::size_t s : used_) keys_[s] = kNoLabel;
        used_.clear();
        std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, expected * 2));
        if (capacity > keys_.size()) {
            keys_.assign(capacity, kNoLabel);
            totals_.assign(capacity, 0.0);
        }
        // The size is a power of two, so masking acts as a modulo. It is read from keys_ because
        // the table may still be larger than this node needs.
        mask_ = keys_.size() - 1;
    }

    void add(std::uint64_t label, double w) {
        // The shift binds tighter than the mask: the product wraps at 64 bits, loses its low 20
        // bits and is then cut to a slot number. A collision moves on to the next slot, wrapping
        // at the end.
        std::size_t s = (label * 0x9E3779B97F4A7C15ULL) >> 20 & mask_;
        while (keys_[s] != kNoLabel && keys_[s] != label) s = (s + 1) & mask_;
        if (keys_[s] == kNoLabel) {
            keys_[s] = label;
            // reset frees the keys but leaves old sums behind, so a newly claimed slot has to
            // start from zero.
            totals_[s] = 0.0;
            used_.push_back(s);
        }
        totals_[s] += w;
    }

    bool empty() const { return used_.empty(); }

    // The label of the greatest total, the smallest among equal totals; a NaN total never wins, so a
    // table of NaN totals answers kNoLabel (no winner).
    std::uint64_t winner() const {
        double best = -std::numeric_limits<double>::infinity();
        std::uint64_t label = kNoLabel;
        for (std::size_t s : used_) {
            const double t = totals_[s];
            // The tie rule makes the answer independent of the order of used_: labels 7 and 3,
            // both at 2.0, give 3. A total of minus infinity can still win, since it equals the
            // starting best and its label is below kNoLabel.
            if (t > best || (t == best && keys_[s] < label)) {
                best = t;
                label = keys_[s];
            }
        }
        return label;
    }

  private:
    std::vector<std::uint64_t> keys_;
    std::vector<double> totals_;
    std::vector<std::size_t> used_;
    std::size_t mask_ = 0;
};

// Gives v the label its neighbours vote for most. A node without a winning vote (no neighbour, or only
// NaN totals) keeps its label, so no projected node is ever left without one.
void propagate_label(const AlgorithmGraph& graph, NodeId v, std::vector<std::int64_t>& labels, bool unweighted,
                     bool undirected, std::atomic<bool>& changed, VoteTable& votes) {
    // Reads through this pointer touch the labels of neighbours, which belong to other classes and
    // are not being written now, or for a self-loop the label of v itself, which this call alone
    // writes.
    const std::int64_t* label = labels.data();
    auto vote = [&](NodeId u, double w) {
        if (label[u] != -1) votes.add(static_cast<std::uint64_t>(label[u]), undirected_entry_weight(undirected, v, u, w));
    };
    if (unweighted) {
        auto out = graph.raw_out_edges(v);
        auto in = graph.raw_in_edges(v);
        if (out && in) {
            // The entry count is an upper bound on the distinct labels, as repeated labels share a
            // slot.
            votes.reset(out->size() + in->size());
            for (const AdjacencyEntry& e : *out) vote(e.neighbor, 1.0);
            for (const AdjacencyEntry& e : *in) vote(e.neighbor, 1.0);
        } else {
            votes.reset(std::size_t{graph.out_degree(v)} + graph.in_degree(v));
            graph.for_each_in_neighbor(v, [&](NodeId u, EdgeId, double) { vote(u, 1.0); });
            graph.for_each_out_neighbor(v, [&](NodeId u, EdgeId, double) { vote(u, 1.0); });
        }
    } else {
        votes.reset(std::size_t{graph.out_degree(v)} + graph.in_degree(v));
        graph.for_each_in_neighbor(v, [&](NodeId u, EdgeId, double w) { vote(u, w); });
        graph.for_each_out_neighbor(v, [&](NodeId u, EdgeId, double w) { vote(u, w); });
    }
    if (votes.empty()) return;
    const std::uint64_t winner = votes.winner();
    if (winner == kNoLabel) return;
    const auto chosen = static_cast<std::int64_t>(winner);
    if (chosen != labels[v]) {
        labels[v] = chosen;
        // Relaxed order is enough: the flag carries no data, and the end of the parallel loop
        // already orders this store before the load in label_propagation_compute.
        changed.store(true, std::memory_order_relaxed);
    }
}

// Ties the config parser to the compute function in one place, so the live run, the run on a graph
// and the entries all behave alike.
OwnConfigReader<CommunityAssignment> label_propagation_reader() {
    return with_own_config<CommunityAssignment, LabelPropagationConfig>(read_label_propagation_config,
                                                                        label_propagation_compute);
}

}  // namespace

AlgoResult<LabelPropagationConfig> read_label_propagation_config(AlgoConfigMap config) {
    auto iterations = config_get_integer(config, "maxIterations", 10);
    if (!iterations) return algo_fail(algo_error_from_config(iterations.error()));
    return LabelPropagationConfig{*iterations};
}

std::vector<std::vector<NodeId>> greedy_colour_classes(const AlgorithmGraph& graph, const std::vector<NodeId>& nodes) {
    // Sorting a copy keeps the caller's order intact for filling the classes at the end.
    std::vector<NodeId> order = nodes;
    if (order.size() >= 2) {
        // Unsigned 32-bit sum, wrapping as the degrees do. Under UNDIRECTED both degrees count every
        // relationship between two nodes and a self-loop once each: adding 2 per loop gives twice the
        // NATURAL sum, so every orientation colours in the same order.
        const bool undirected = graph.is_undirected();
        std::vector<std::uint32_t> degree(graph.node_id_bound(), 0);
        for (NodeId v : order) {
            std::uint32_t d = graph.out_degree(v) + graph.in_degree(v);
            // Example: a node with one self-loop and one other relationship has a NATURAL sum of
            // 3; under UNDIRECTED the degrees give 2 + 2, and the 2 added here make 6, exactly
            // twice as much.
            if (undirected)
                graph.for_each_out_neighbor(v, [&](NodeId u, EdgeId, double) { d += u == v ? 2u : 0u; });
            degree[v] = d;
        }
        std::stable_sort(order.begin(), order.end(), [&](NodeId a, NodeId b) { return degree[a] > degree[b]; });
    }
    std::vector<std::uint32_t> colour(graph.node_id_bound(), kNoColour);
    // used[c] equal to the current stamp means that a neighbour of the current node has colour c.
    // Raising the stamp for each node voids the old marks without clearing; stamps start at 1, so
    // the initial maximum matches none.
    std::vector<std::uint64_t> used(64, std::numeric_limits<std::uint64_t>::max());
    std::uint32_t greatest = 0;
    std::uint64_t stamp = 0;
    for (NodeId v : order) {
        ++stamp;
        for_each_both_neighbor_id(graph, v, [&](NodeId u) {
            const std::uint32_t c = colour[u];
            // Skips neighbours not coloured yet, and v itself on a self-loop, since its colour is
            // stored only after this visit.
            if (c == kNoColour) return;
            if (c >= used.size()) used.resize(std::size_t{c} + 1, std::numeric_limits<std::uint64_t>::max());
            used[c] = stamp;
        });
        // Takes the first free colour: neighbours coloured 0, 1 and 3 give 2. A slot pushed at the
        // end never carries the stamp, so the search stops there at the latest.
        std::uint32_t c = 0;
        for (;; ++c) {
            if (c == used.size()) used.push_back(std::numeric_limits<std::uint64_t>::max());
            if (used[c] != stamp) break;
        }
        colour[v] = c;
        greatest = std::max(greatest, c);
    }
    std::vector<std::vector<NodeId>> classes(nodes.empty() ? 0 : std::size_t{greatest} + 1);
    for (NodeId v : nodes) classes[colour[v]].push_back(v);
    return classes;
}

AlgoResult<CommunityAssignment> label_propagation_compute(const AlgorithmGraph& graph,
                                                          const LabelPropagationConfig& config) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> nodes = graph.node_ids();
    auto buffer = allocate_algorithm_buffer<std::int64_t>(bound, -1, "labels");
    if (!buffer) return algo_fail(std::move(buffer.error()));
    std::vector<std::int64_t> labels = std::move(*buffer);
    // With no projected node the array of -1 is the whole answer, returned before the deadline is
    // looked at.
    if (nodes.empty()) return CommunityAssignment{std::move(labels), {}};
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    for (NodeId v : nodes) labels[v] = static_cast<std::int64_t>(v);
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    const std::vector<std::vector<NodeId>> classes = greedy_colour_classes(graph, nodes);
    if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
    const bool unweighted = graph.is_unweighted();
    const bool undirected = graph.is_undirected();

    tbb::enumerable_thread_specific<VoteTable> tables;
    std::atomic<bool> changed{false};
    // On the path 0-1-2 node 1 has the highest degree and forms the first class, 0 and 2 the
    // second. Node 1 sees one vote each for 0 and 2 and takes 0; then 0 keeps 0 and 2 takes 0. The
    // second iteration changes nothing and ends the loop. A limit of zero or less leaves every
    // node with its own id.
    for (std::int64_t iteration = 1; iteration <= config.max_iterations; ++iteration) {
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        changed.store(false, std::memory_order_relaxed);
        for (const std::vector<NodeId>& members : classes) {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, members.size(), kLabelNodesPerPiece), [&](const auto& r) {
                    VoteTable& votes = tables.local();
                    for (std::size_t k = r.begin(); k < r.end(); ++k)
                        propagate_label(graph, members[k], labels, unweighted, undirected, changed, votes);
                });
        }
        if (!changed.load(std::memory_order_relaxed)) break;
    }
    return CommunityAssignment{std::move(labels), {}};
}

AlgoResult<AlgoRows> label_propagation_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                                const RequestedColumns& requested) {
    return run_live_algorithm<CommunityAssignment>(config, graph, mode, requested, label_propagation_reader());
}

AlgoResult<AlgoRows> label_propagation_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph,
                                                    RunMode mode, const RequestedColumns& requested) {
    return run_algorithm_on_graph<CommunityAssignment>(config, graph, mode, requested, label_propagation_reader());
}

AlgorithmEntries label_propagation_entries() {
    return algorithm_entries<CommunityAssignment>(label_propagation_reader());
}

}  // namespace pelmanor
