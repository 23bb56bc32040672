/*
 * Presents a store as a filtered, oriented graph without copying its relationships. The builder
 * resolves configured names to ids, fills the node mask and fixes the node count; after that,
 * degrees and visits read the store's adjacency spans and apply the filters entry by entry.
 * Orientation decides only which span is read, and the undirected case reads both. The projection
 * refers to the store rather than owning it, so the store must outlive it.
 */
#include "algorithms/runtime/projected_graph.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <bit>
#include <functional>

#include "core/graph/interner.h"

namespace pelmanor {

namespace {

// The node-id bound the algorithms can hold: the store's adjacency entries carry the low 32 bits of an
// id, and per-node arrays of 32-bit ids keep all ones to mark "none", so that value is no node.
constexpr std::uint64_t kAdjacencyIdLimit = 0xFFFFFFFFULL;

}  // namespace

// Counts entries, not distinct neighbours: parallel relationships each add one. With neither a
// filter nor an id to skip, the span's length is already the answer and no entry is read.
std::uint32_t ProjectedGraph::count_passing(std::span<const AdjacencyEntry> span,
                                            std::optional<std::uint32_t> skip) const {
    if (passes_nothing()) return 0;
    if (!filters_entries() && !skip) return static_cast<std::uint32_t>(span.size());
    std::uint32_t n = 0;
    for (const AdjacencyEntry& e : span)
        if ((!skip || e.neighbor != *skip) && passes(e)) ++n;
    return n;
}

// Needs a weight key to be set, as it is dereferenced unchecked. The found flag tells a
// relationship the store lacks from one whose weight really is 0.0.
double ProjectedGraph::weight_of(EdgeId edge, bool& found) const {
    auto record = store_.edge(edge);
    found = record.has_value();
    if (!found) return 0.0;
    const OptValue v = (*record)->properties.get(*weight_key_);
    if (v && v->kind() == PropertyKind::Int) return static_cast<double>(v->as_int());
    if (v && v->kind() == PropertyKind::Float) return v->as_float();
    return 1.0;
}

// Applies the same skip and filter tests as count_passing. The relationship's record is looked up
// only when a weight key is set, so unweighted visits stay within the span.
void ProjectedGraph::visit_span(std::span<const AdjacencyEntry> span, std::optional<std::uint32_t> skip,
                                NeighborVisitor visit) const {
    if (passes_nothing()) return;
    for (const AdjacencyEntry& e : span) {
        if (skip && e.neighbor == *skip) continue;
        if (!passes(e)) continue;
        if (!weight_key_) {
            visit(e.neighbor, e.edge, 1.0);
            continue;
        }
        bool found = false;
        const double w = weight_of(e.edge, found);
        if (found) visit(e.neighbor, e.edge, w);
    }
}

// A mask is absent only when the node count equals the id bound, so every id below the bound is
// then a node. In that case the id is not compared with the bound; with a mask, ids at or past it
// give false.
bool ProjectedGraph::contains_node(NodeId id) const { return !node_mask_ || in_mask(id); }

std::uint32_t ProjectedGraph::out_degree(NodeId id) const {
    switch (orientation_) {
        case Orientation::Natural: return count_passing(store_.out_adjacency(id), std::nullopt);
        case Orientation::Reverse: return count_passing(store_.in_adjacency(id), std::nullopt);
        case Orientation::Undirected:
            // A self-loop stands in both spans, so the incoming one skips the node's own id. Node
            // 5 with 5->5, 5->7 and 3->5 has two outgoing entries and two incoming ones, one of
            // them skipped: degree 3.
            return count_passing(store_.out_adjacency(id), std::nullopt) +
                   count_passing(store_.in_adjacency(id), static_cast<std::uint32_t>(id));
    }
    return 0;
}

std::uint32_t ProjectedGraph::in_degree(NodeId id) const {
    switch (orientation_) {
        case Orientation::Natural: return count_passing(store_.in_adjacency(id), std::nullopt);
        case Orientation::Reverse: return count_passing(store_.out_adjacency(id), std::nullopt);
        case Orientation::Undirected: return out_degree(id);
    }
    return 0;
}

void ProjectedGraph::for_each_out_neighbor(NodeId id, NeighborVisitor visit) const {
    switch (orientation_) {
        case Orientation::Natural: visit_span(store_.out_adjacency(id), std::nullopt, visit); return;
        case Orientation::Reverse: visit_span(store_.in_adjacency(id), std::nullopt, visit); return;
        case Orientation::Undirected:
            visit_span(store_.out_adjacency(id), std::nullopt, visit);
            // Skipping the node's own id keeps a self-loop to one visit, in step with out_degree.
            // A neighbour joined in both directions is still visited twice.
            visit_span(store_.in_adjacency(id), static_cast<std::uint32_t>(id), visit);
            return;
    }
}

void ProjectedGraph::for_each_in_neighbor(NodeId id, NeighborVisitor visit) const {
    switch (orientation_) {
        case Orientation::Natural: visit_span(store_.in_adjacency(id), std::nullopt, visit); return;
        case Orientation::Reverse: visit_span(store_.out_adjacency(id), std::nullopt, visit); return;
        case Orientation::Undirected: for_each_out_neighbor(id, visit); return;
    }
}

// Offers the span only if reading it directly gives the same entries as a visit: no type or label
// filter, and natural orientation. A weight key does not withhold it, so callers that need weights
// must use the visiting methods.
std::optional<std::span<const AdjacencyEntry>> ProjectedGraph::raw_out_edges(NodeId id) const {
    if (filters_entries() || orientation_ != Orientation::Natural) return std::nullopt;
    return store_.out_adjacency(id);
}

std::optional<std::span<const AdjacencyEntry>> ProjectedGraph::raw_in_edges(NodeId id) const {
    if (filters_entries() || orientation_ != Orientation::Natural) return std::nullopt;
    return store_.in_adjacency(id);
}

// Gives the ids in ascending order, with or without a mask; build_neighbor_lists relies on that
// order.
std::vector<NodeId> ProjectedGraph::node_ids() const {
    std::vector<NodeId> out;
    out.reserve(node_count_);
    if (!node_mask_) {
        for (NodeId id = 0; id < bound_; ++id) out.push_back(id);
        return out;
    }
    const std::vector<std::uint64_t>& words = *node_mask_;
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::uint64_t bits = words[w];
        while (bits != 0) {
            // Word index times 64 plus the position of the lowest set bit: bit 3 of word 2 is node
            // 131.
            const NodeId id = (static_cast<NodeId>(w) << 6) + static_cast<NodeId>(std::countr_zero(bits));
            if (id >= bound_) return out;
            out.push_back(id);
            // Clears the lowest set bit, so the loop runs once per node rather than once per bit:
            // 1100 becomes 1000, then 0.
            bits &= bits - 1;
        }
    }
    return out;
}

std::optional<PropertyValue> ProjectedGraph::node_property(NodeId id, std::string_view key) const {
    auto v = store_.node_property(id, key);
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::uint64_t ProjectedGraph::count_relationships() const {
    // Each relationship stands once in the outgoing span of its source: the sum over the projection's
    // nodes counts every projected relationship once, whatever the orientation.
    // Without filters (a mask of the existing nodes leaves out only nodes without relationships) that
    // is every relationship of the store.
    if (passes_nothing()) return 0;
    if (!filters_entries()) return store_.edge_count();
    return tbb::parallel_reduce(
        tbb::blocked_range<NodeId>(0, bound_, 4096), std::uint64_t{0},
        [&](const tbb::blocked_range<NodeId>& range, std::uint64_t sum) {
            // The filters test only the neighbour, so the source is tested here; otherwise
            // relationships entering the projection from outside would be counted.
            for (NodeId v = range.begin(); v < range.end(); ++v)
                if (contains_node(v)) sum += count_passing(store_.out_adjacency(v), std::nullopt);
            return sum;
        },
        std::plus<>());
}

std::uint64_t ProjectedGraph::relationship_count() const {
    // Counting may scan all nodes, so it waits for the first request. Concurrent first callers
    // block until one of them has stored the result, which makes the mutable field readable from
    // const methods.
    std::call_once(count_once_, [this] { relationship_count_ = count_relationships(); });
    return relationship_count_;
}

std::uint64_t ProjectedGraph::memory_bytes() const {
    std::uint64_t bytes = sizeof(*this);
    if (node_mask_) bytes += node_mask_->capacity() * sizeof(std::uint64_t);
    // Each slot of the flat hash set takes the 32-bit id plus one control byte.
    if (type_filter_) bytes += type_filter_->capacity() * (sizeof(std::uint32_t) + 1);
    return bytes;
}

AlgoResult<std::unique_ptr<ProjectedGraph>> build_projected_graph(const GraphView& store,
                                                                 const CommonAlgoConfig& config) {
    if (store.has_deferred_work()) return algo_fail(AlgoError::snapshot_unavailable());
    // The constructor is private and open to this friend function, which std::make_unique could
    // not call.
    std::unique_ptr<ProjectedGraph> g(new ProjectedGraph(store));
    g->bound_ = store.next_node_id();
    // The bound is exclusive: 4294967295 itself is accepted, as the highest id is then 4294967294.
    if (g->bound_ > kAdjacencyIdLimit)
        return algo_fail(AlgoError::other("graph algorithms support node ids below 4294967295"));
    const std::uint64_t words = (g->bound_ + 63) / 64;
    const Interner& interner = store.interner();

    if (config.node_labels) {
        auto mask = allocate_algorithm_buffer<std::uint64_t>(words, 0, "the node mask");
        if (!mask) return algo_fail(std::move(mask.error()));
        // Labels add up: a node with any one of them joins. An empty list leaves the mask all
        // zero, which projects no nodes.
        for (const std::string& label : *config.node_labels) {
            if (!interner.lookup(label)) return algo_fail(AlgoError::unknown_label(label));
            // The bound test keeps the write inside the mask. Id 70 sets bit 6 of word 1.
            for (NodeId id : store.nodes_with_label(label))
                if (id < g->bound_) (*mask)[id >> 6] |= std::uint64_t{1} << (id & 63);
        }
        g->node_mask_ = std::move(*mask);
        g->filters_neighbors_ = true;
    }
    // An absent list leaves the filter unset and admits every type, while a present but empty one
    // admits none.
    if (config.relationship_types) {
        absl::flat_hash_set<std::uint32_t> types;
        for (const std::string& name : *config.relationship_types) {
            auto id = interner.lookup(name);
            if (!id) return algo_fail(AlgoError::unknown_edge_type(name));
            types.insert(static_cast<std::uint32_t>(*id));
        }
        g->type_filter_ = std::move(types);
    }
    if (config.relationship_weight_property) {
        auto key = interner.lookup(*config.relationship_weight_property);
        if (!key) return algo_fail(AlgoError::unknown_property(*config.relationship_weight_property));
        g->weight_key_ = *key;
    }
    g->orientation_ = config.orientation;

    if (g->node_mask_) {
        std::uint64_t n = 0;
        // Counting mask bits counts a node with several of the labels once, which summing label
        // sizes would not.
        for (std::uint64_t w : *g->node_mask_) n += static_cast<std::uint64_t>(std::popcount(w));
        g->node_count_ = n;
    } else {
        g->node_count_ = store.node_count();
        // Six as the bound with five nodes means one id is unused, so a mask is needed; equal
        // numbers mean no gaps.
        if (g->node_count_ != g->bound_) {
            // Ids with no node (deleted ones) are left out: the mask holds the existing nodes.
            auto mask = allocate_algorithm_buffer<std::uint64_t>(words, 0, "the node mask");
            if (!mask) return algo_fail(std::move(mask.error()));
            for (NodeId id : store.node_ids())
                if (id < g->bound_) (*mask)[id >> 6] |= std::uint64_t{1} << (id & 63);
            g->node_mask_ = std::move(*mask);
        }
    }
    return g;
}

}  // namespace pelmanor
