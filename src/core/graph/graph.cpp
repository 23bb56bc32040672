// The Graph's fields, record lookups, promotion, counters and change bookkeeping.
#include "core/graph/graph.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>

namespace pelmanor {

Graph::Graph() = default;
Graph::~Graph() {
    // The worker writes into the maps, which go before the worker would.
    edge_worker_.stop();
}
// Through the move assignment, so that what belongs to the graph object itself (the reader of the
// adjacency log, which points at it) is made for this one.
Graph::Graph(Graph&& other) noexcept : Graph() {
    *this = std::move(other);
}
Graph& Graph::operator=(Graph&&) noexcept = default;

namespace {

template <typename Map>
void release_in_parallel(Map& map) {
    tbb::parallel_for(std::size_t{0}, map.directory_count(), [&](std::size_t d) { map.release_directory(d); });
    map.clear();
}

}  // namespace

void Graph::release_for_destruction() {
    note_change();
    edge_worker_.stop();
    tbb::parallel_invoke([&] { release_in_parallel(nodes_); }, [&] { release_in_parallel(full_edges_); },
                         [&] { release_in_parallel(compact_edges_); }, [&] { out_ = AdjacencyArrays(); },
                         [&] { in_ = AdjacencyArrays(); }, [&] { label_index_.clear(); },
                         [&] { edge_type_index_.clear(); });
}

CoreResult<Graph> Graph::from_loaded(LoadedGraphParts parts) {
    Graph g;
    // The record maps hold no id of 2^32 or above (they refuse to), so every id fits the adjacency.
    if (parts.estimated_memory && parts.edge_id_bound) {
        g.estimated_memory_ = *parts.estimated_memory;
        g.edge_id_bound_ = *parts.edge_id_bound;
    } else {
        for (const auto& [id, rec] : parts.nodes) {
            g.estimated_memory_ +=
                kNodeRecordCost + kLabelCost * rec.labels.size() + rec.properties.bytes.size();
        }
        for (const auto& [id, rec] : parts.full_edges) {
            g.estimated_memory_ += kEdgeRecordCost + rec.properties.bytes.size();
            g.edge_id_bound_ = std::max(g.edge_id_bound_, id + 1);
        }
        for (const auto& [id, rec] : parts.compact_edges) {
            g.estimated_memory_ += kEdgeRecordCost;
            g.edge_id_bound_ = std::max(g.edge_id_bound_, id + 1);
        }
    }
    g.out_ = std::move(parts.out);
    g.in_ = std::move(parts.in);
    g.interner_ = std::move(parts.interner);
    g.nodes_ = std::move(parts.nodes);
    g.full_edges_ = std::move(parts.full_edges);
    g.compact_edges_ = std::move(parts.compact_edges);
    g.label_index_ = std::move(parts.label_index);
    g.edge_type_index_ = std::move(parts.edge_type_index);
    g.property_keys_ = std::move(parts.property_keys);
    g.stats_ = std::move(parts.stats);
    g.next_node_id_ = parts.next_node_id;
    g.next_edge_id_ = parts.next_edge_id;
    return g;
}

CoreResult<const NodeRecord*> Graph::node(NodeId id) const {
    const NodeRecord* rec = nodes_.get(id);
    if (rec == nullptr) return core_fail(CoreError::node_not_found(id));
    return rec;
}

CoreResult<EdgeRef> Graph::edge(EdgeId id) const {
    if (const EdgeRecord* rec = full_edges_.get(id); rec != nullptr) return EdgeRef(rec);
    if (const CompactEdgeRecord* c = compact_edges_.get(id); c != nullptr) {
        return EdgeRef(EdgeRecord{CompactProps{}, id, c->source, c->target, c->edge_type});
    }
    return core_fail(CoreError::edge_not_found(id));
}

DerivedData* Graph::derived_data() const {
    // While a bulk load stores edges on the worker or holds their lists back, the records and the lists
    // are still being made.
    if (adjacency_log_.log != nullptr || edge_worker_.running()) return nullptr;
    // What is derived is laid out by node and relationship: a part of the graph's own memory.
    derived_.set_budget(std::max<std::uint64_t>(estimated_memory_ / 4, std::uint64_t{64} << 20));
    return &derived_;
}

CoreResult<NodeRecord*> Graph::node_mut(NodeId id) {
    note_change();
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return core_fail(CoreError::node_not_found(id));
    dirty_nodes_.insert(id);
    return &it->second;
}

CoreResult<EdgeRecord*> Graph::edge_mut(EdgeId id) {
    note_change();
    promote_compact_edge(id);
    auto it = full_edges_.find(id);
    if (it == full_edges_.end()) return core_fail(CoreError::edge_not_found(id));
    dirty_edges_.insert(id);
    return &it->second;
}

void Graph::promote_compact_edge(EdgeId id) {
    note_change();
    auto it = compact_edges_.find(id);
    if (it == compact_edges_.end()) return;
    const CompactEdgeRecord c = it->second;
    compact_edges_.erase(it);
    full_edges_.emplace(id, EdgeRecord{CompactProps{}, id, c.source, c.target, c.edge_type});
}

void Graph::clear_dirty_sets() {
    for (DenseIdSet* s : {&dirty_nodes_, &dirty_edges_, &deleted_nodes_, &deleted_edges_}) s->clear();
    schema_changed_ = false;
}

ChangeSets Graph::take_change_sets() {
    ChangeSets out{std::move(dirty_nodes_), std::move(dirty_edges_), std::move(deleted_nodes_),
                   std::move(deleted_edges_), schema_changed_};
    dirty_nodes_.clear();
    dirty_edges_.clear();
    deleted_nodes_.clear();
    deleted_edges_.clear();
    schema_changed_ = false;
    return out;
}

void Graph::restore_change_sets(ChangeSets taken) {
    for (NodeId id : taken.dirty_nodes) {
        if (!deleted_nodes_.contains(id)) dirty_nodes_.insert(id);
    }
    for (EdgeId id : taken.dirty_edges) {
        if (!deleted_edges_.contains(id)) dirty_edges_.insert(id);
    }
    deleted_nodes_.insert(taken.deleted_nodes.begin(), taken.deleted_nodes.end());
    deleted_edges_.insert(taken.deleted_edges.begin(), taken.deleted_edges.end());
    schema_changed_ = schema_changed_ || taken.schema_changed;
}

CoreResult<CompactProps> Graph::set_properties_from_list(const PropertyValue::Map& properties) {
    auto block = build_compact_props(interner_, property_keys_, properties);
    if (block && !properties.empty()) schema_changed_ = true;
    return block;
}

InternId Graph::register_property_key(std::string_view key) {
    schema_changed_ = true;
    const InternId id = interner_.intern(key);
    property_keys_.insert(id);
    return id;
}

std::vector<std::string> Graph::property_keys() const {
    return property_keys_.sorted_names(interner_);
}

void Graph::set_id_counters(std::uint64_t next_node, std::uint64_t next_edge) {
    note_change();
    next_node_id_ = next_node;
    next_edge_id_ = next_edge;
}

void Graph::reserve(std::uint64_t nodes, std::uint64_t edges) {
    nodes_.reserve(nodes);
    compact_edges_.reserve(edges);
}

void Graph::set_adjacency(AdjacencyArrays out, AdjacencyArrays in) {
    note_change();
    // Edges logged for the lists being replaced go with them.
    const bool deferring = adjacency_log_.log != nullptr;
    if (deferring) adjacency_log_.log->clear();
    defer_adjacency(false);
    out_ = std::move(out);
    in_ = std::move(in);
    if (deferring) defer_adjacency(true);
}

void Graph::store_edges_on_worker(bool on) {
    note_change();
    if (!on) {
        edge_worker_.stop();
        return;
    }
    edge_worker_.start([this](std::span<CheckedEdge> batch, std::size_t& done) {
        for (; done < batch.size(); ++done) {
            CheckedEdge& e = batch[done];
            store_edge_record(e.id, e.source, e.target, e.type, e.block);
        }
    });
}

void Graph::defer_adjacency(bool on) {
    note_change();
    edge_worker_.drain();
    if (on && !adjacency_log_.log) {
        adjacency_log_.log = std::make_unique<AdjacencyLog>();
        adjacency_log_.log->source = &adjacency_log_;
        out_.attach_log(adjacency_log_.log.get(), true);
        in_.attach_log(adjacency_log_.log.get(), false);
    } else if (!on && adjacency_log_.log) {
        // The mode ends even when memory runs out during the fold. Each direction marks the log folded
        // before it changes its lists, so a failed fold leaves some logged edges out of one list or both;
        // the caller's failure rolls those edges back, and deleting an edge takes out whatever entries
        // it has.
        const auto detach = [this] {
            out_.attach_log(nullptr, true);
            in_.attach_log(nullptr, false);
            adjacency_log_.log.reset();
        };
        try {
            AdjacencyArrays::settle_pair(out_, in_);
        } catch (...) {
            adjacency_log_.log->folded[0] = adjacency_log_.log->folded[1] = adjacency_log_.log->size;
            detach();
            throw;
        }
        detach();
    }
}

void Graph::end_bulk_modes() {
    note_change();
    edge_worker_.drain();
    AdjacencyArrays::settle_pair(out_, in_);
    // Nothing is held or logged any more: ending the modes stores and folds nothing.
    store_edges_on_worker(false);
    defer_adjacency(false);
}

std::size_t Graph::DeferredEdges::ends(std::uint32_t first, std::uint32_t count, AdjacencyLog::Edge* out) const {
    std::size_t n = 0;
    for (std::uint64_t id = first; id < std::uint64_t{first} + count; ++id) {
        if (const EdgeRecord* rec = owner_->full_edges_.get(id); rec != nullptr) {
            out[n++] = AdjacencyLog::Edge{static_cast<std::uint32_t>(id), rec->source, rec->target, rec->edge_type};
        } else if (const CompactEdgeRecord* c = owner_->compact_edges_.get(id); c != nullptr) {
            out[n++] = AdjacencyLog::Edge{static_cast<std::uint32_t>(id), c->source, c->target, c->edge_type};
        }
    }
    return n;
}

std::uint64_t Graph::DeferredEdges::node_bound() const {
    // An edge joins stored nodes, and every stored node lies below the next id.
    return owner_->next_node_id_;
}

void Graph::compact_adjacency() {
    note_change();
    edge_worker_.drain();
    // The two directions fold the log side by side: it holds only ids, their lists are the memory.
    AdjacencyArrays::settle_pair(out_, in_);
    tbb::parallel_invoke([this] { out_.compact(); }, [this] { in_.compact(); });
}

void Graph::release_memory(std::uint64_t bytes) {
    estimated_memory_ = estimated_memory_ > bytes ? estimated_memory_ - bytes : 0;
}

DenseIdSet& Graph::id_index_set(IdIndex& index, std::uint64_t key) {
    if (auto it = index.find(key); it != index.end()) return it->second;
    // A hash table that runs out of memory while it grows is left broken. So a new key goes into a new
    // table made at its full size up front (a failure there leaves the old one as it was), which takes
    // the sets over by moving them (nothing allocated) and then replaces the old one. The table is small:
    // one entry per label or type.
    IdIndex grown(2 * (index.size() + 1));
    for (auto& [k, members] : index) grown.emplace(k, std::move(members));
    auto& added = grown.emplace(key, DenseIdSet{}).first->second;
    index.swap(grown);
    return added;
}

void Graph::remove_from_id_index(IdIndex& index, std::uint64_t key, std::uint64_t member) {
    auto it = index.find(key);
    if (it == index.end()) return;
    it->second.erase(member);
    if (it->second.empty()) index.erase(it);
}

NamedProperties Graph::node_named_properties(const NodeRecord& rec) const {
    return named_properties(rec.properties, interner_);
}

bool Graph::has_label(NodeId id, InternId label) const {
    auto it = label_index_.find(label);
    return it != label_index_.end() && it->second.contains(id);
}

}  // namespace pelmanor
