/*
 * Finds strongly connected components with Tarjan's algorithm and labels each node with the
 * smallest node id of its component. The depth-first search keeps its path in a vector of frames
 * instead of recursing, so a long path cannot exhaust the call stack. scc_compute allocates the
 * per-node arrays, starts a search from each node not met yet and hands back the component array
 * that the searches filled.
 */
#include "algorithms/community/scc.h"

#include <algorithm>
#include <limits>

namespace pelmanor {

namespace {

// One node on the search path. Its neighbours are the store's own adjacency (borrowed) or ids collected
// from the projection's visit into the shared buffer, which frames use and release in stack order.
struct Frame {
    NodeId node = 0;
    std::span<const AdjacencyEntry> raw;
    // A node without neighbours may have an empty span too, so the flag, not the span, tells which
    // source the frame reads.
    bool has_raw = false;
    std::size_t start = 0;  // first collected neighbour in the buffer
    std::size_t count = 0;  // neighbours in all
    std::size_t next = 0;   // position of the next neighbour
};

// Borrows arrays indexed by node id, which must arrive with index filled with -1 and the stack
// flags with 0. They and the counter carry over from one search to the next, so a node is entered
// once in the whole run.
class Tarjan {
  public:
    Tarjan(const AlgorithmGraph& graph, std::vector<std::int32_t>& index, std::vector<std::int32_t>& low,
           std::vector<std::uint8_t>& on_stack, std::vector<std::int64_t>& component)
        : graph_(graph), bound_(graph.node_id_bound()), index_(index), low_(low), on_stack_(on_stack),
          component_(component) {}

    bool met(NodeId v) const { return index_[v] != -1; }

    // The root must not have been met. Its low link cannot fall below its own index, so its
    // component closes last and all three stacks are empty again on return.
    void search(NodeId root) {
        push(root);
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            if (f.next < f.count) {
                // The position advances before push, which may reallocate frames_ and leave f
                // dangling; f is fetched anew on the next turn.
                const NodeId w = neighbor(f, f.next++);
                if (w >= bound_) continue;
                if (index_[w] == -1) {
                    push(w);
                } else if (on_stack_[w] != 0) {
                    // Only nodes still on the component stack count: one whose component is closed
                    // cannot lead back to this path, and using its index would merge separate
                    // components.
                    low_[f.node] = std::min(low_[f.node], index_[w]);
                }
                continue;
            }
            // Copied out because v is still needed after pop_back has destroyed the frame.
            const NodeId v = f.node;
            if (low_[v] == index_[v]) close_component(v);
            // Deeper frames have already cut their own ids off the end, so this frame's are the
            // last ones in the buffer.
            if (!f.has_raw) collected_.resize(f.start);
            frames_.pop_back();
            if (!frames_.empty()) {
                const NodeId u = frames_.back().node;
                // What the child reached is reachable from its parent too. After a closed child
                // this changes nothing, since its low link is its own index, higher than the
                // parent's.
                low_[u] = std::min(low_[u], low_[v]);
            }
        }
    }

  private:
    NodeId neighbor(const Frame& f, std::size_t k) const {
        return f.has_raw ? static_cast<NodeId>(f.raw[k].neighbor) : collected_[f.start + k];
    }

    void push(NodeId v) {
        index_[v] = counter_;
        low_[v] = counter_;
        ++counter_;
        on_stack_[v] = 1;
        component_stack_.push_back(v);
        Frame f;
        f.node = v;
        if (auto raw = graph_.raw_out_edges(v)) {
            f.raw = *raw;
            f.has_raw = true;
            f.count = raw->size();
        } else {
            f.start = collected_.size();
            graph_.for_each_out_neighbor(v, [&](NodeId w, EdgeId, double) { collected_.push_back(w); });
            f.count = collected_.size() - f.start;
        }
        frames_.push_back(f);
    }

    // v is the first node of its component on the component stack: the nodes from v up are the component.
    void close_component(NodeId v) {
        // Searching from the top costs no more than the component's size. base() points one past
        // v, hence the - 1: on a stack of 4, 7, 2, 9 with v = 7, first lands on 7, the component
        // is 7, 2, 9 and its id is 2.
        auto first = std::find(component_stack_.rbegin(), component_stack_.rend(), v).base() - 1;
        const NodeId smallest = *std::min_element(first, component_stack_.end());
        for (auto it = first; it != component_stack_.end(); ++it) {
            component_[*it] = static_cast<std::int64_t>(smallest);
            on_stack_[*it] = 0;
        }
        component_stack_.erase(first, component_stack_.end());
    }

    const AlgorithmGraph& graph_;
    const std::uint64_t bound_;
    std::vector<std::int32_t>& index_;
    std::vector<std::int32_t>& low_;
    std::vector<std::uint8_t>& on_stack_;
    std::vector<std::int64_t>& component_;
    std::int32_t counter_ = 0;
    // Nodes stay here after their frame is popped, until their component closes.
    std::vector<NodeId> component_stack_;
    std::vector<Frame> frames_;
    std::vector<NodeId> collected_;
};

OwnConfigReader<CommunityAssignment> scc_reader() { return without_own_config<CommunityAssignment>(scc_compute); }

}  // namespace

AlgoResult<CommunityAssignment> scc_compute(const AlgorithmGraph& graph) {
    const std::uint64_t bound = graph.node_id_bound();
    const std::vector<NodeId> nodes = graph.node_ids();
    // Sized by the id bound, not the node count, because it is indexed by node id; ids never
    // reached keep -1.
    auto component = allocate_algorithm_buffer<std::int64_t>(bound, -1, "component ids");
    if (!component) return algo_fail(std::move(component.error()));
    if (nodes.empty()) return CommunityAssignment{std::move(*component), {}};
    // Discovery indexes are 32-bit.
    if (nodes.size() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return algo_fail(allocation_failed("discovery indexes", nodes.size()));
    auto index = allocate_algorithm_buffer<std::int32_t>(bound, -1, "discovery indexes");
    if (!index) return algo_fail(std::move(index.error()));
    auto low = allocate_algorithm_buffer<std::int32_t>(bound, 0, "low links");
    if (!low) return algo_fail(std::move(low.error()));
    auto on_stack = allocate_algorithm_buffer<std::uint8_t>(bound, 0, "stack flags");
    if (!on_stack) return algo_fail(std::move(on_stack.error()));

    Tarjan tarjan(graph, *index, *low, *on_stack, *component);
    for (const NodeId r : nodes) {
        if (tarjan.met(r)) continue;
        // Looked at only between searches; a search that has begun runs to its end.
        if (auto ok = check_algorithm_deadline(); !ok) return algo_fail(std::move(ok.error()));
        tarjan.search(r);
    }
    return CommunityAssignment{std::move(*component), {}};
}

AlgoResult<AlgoRows> scc_run_live(AlgoConfigMap config, GraphView& graph, RunMode mode,
                                  const RequestedColumns& requested) {
    return run_live_algorithm<CommunityAssignment>(config, graph, mode, requested, scc_reader());
}

AlgoResult<AlgoRows> scc_run_on_graph(AlgoConfigMap config, const AlgorithmGraph& graph, RunMode mode,
                                      const RequestedColumns& requested) {
    return run_algorithm_on_graph<CommunityAssignment>(config, graph, mode, requested, scc_reader());
}

AlgorithmEntries scc_entries() { return algorithm_entries<CommunityAssignment>(scc_reader()); }

}  // namespace pelmanor
