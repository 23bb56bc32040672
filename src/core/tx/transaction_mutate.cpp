// The data-changing operations of the write transaction: each wraps one Graph mutation in its undo
// entry, version records and logged operation. Recovery replays through the same operations.
#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <functional>
#include <new>

#include "core/graph/compact_props.h"
#include "core/graph/events.h"
#include "core/graph/graph.h"
#include "core/tx/transaction.h"

namespace pelmanor {

namespace {

PropertyList property_list(const PropertyValue::Map& map) {
    return PropertyList(map.begin(), map.end());
}

// (key id, value before the change) for each new key whose name is already interned.
using PropertyChanges = absl::InlinedVector<std::pair<InternId, PropertyValue>, 4>;

PropertyChanges property_changes(const Interner& interner, const CompactProps& block,
                                 const PropertyValue::Map& map) {
    PropertyChanges out;
    for (const auto& [name, value] : map) {
        const auto key = interner.lookup(name);
        if (!key) continue;
        OptValue previous = block.get(*key);
        out.emplace_back(*key, previous ? std::move(*previous) : PropertyValue());
    }
    return out;
}

}  // namespace

// Creation with a given id is logged like creation with the next id: a caller other than recovery
// (which replays with no log) may use it too, and what it creates must come back at the next open.
CoreResult<void> WriteTransaction::create_node_with_id(NodeId id, std::span<const std::string> labels,
                                                       const PropertyValue::Map& properties) {
    if (auto open = check_open(); !open) return open;
    reserve_change_room(1);
    WriterWindow window(state_);
    return create_node_in_window(id, labels, properties);
}

CoreResult<void> WriteTransaction::create_node_in_window(NodeId id, std::span<const std::string> labels,
                                                         const PropertyValue::Map& properties,
                                                         undo::NodesCreated* batch_undo, CreatedRange* range) {
    std::optional<logop::CreateNode> op;
    if (!no_log_ && range == nullptr) {
        op = logop::CreateNode{id, std::vector<std::string>(labels.begin(), labels.end()),
                               property_list(properties)};
    }
    if (auto ok = state_.graph.create_node_with_id(id, labels, properties); !ok) return ok;
    if (batch_undo != nullptr) {
        ++batch_undo->count;
    } else {
        undo_log_.push_back(undo::NodeCreated{id});
    }
    created_nodes_.insert(id);
    if (op) op_list_.push_back(std::move(*op));
    if (range != nullptr) ++range->count;
    record_node_version(id, version::NodeAdded{});
    ++mutation_count_;
    return {};
}

CoreResult<void> WriteTransaction::create_edge_with_id(EdgeId id, NodeId source, NodeId target,
                                                       std::string_view edge_type,
                                                       const PropertyValue::Map& properties) {
    if (auto open = check_open(); !open) return open;
    reserve_change_room(1);
    WriterWindow window(state_);
    return create_edge_in_window(id, source, target, edge_type, properties);
}

CoreResult<void> WriteTransaction::create_edges(std::string_view edge_type,
                                                std::span<const std::pair<NodeId, NodeId>> ends) {
    if (auto open = check_open(); !open) return open;
    if (ends.empty()) return {};
    CreatedRange* range = open_created_range(true);
    reserve_change_room(range != nullptr ? 0 : ends.size(), 1);
    static const PropertyValue::Map kNoProperties;
    WriterWindow window(state_);
    undo::EdgesCreated& undo = begin_edge_batch_undo();
    for (const auto& [source, target] : ends) {
        const EdgeId id = state_.graph.next_edge_id();
        if (auto ok = create_edge_in_window(id, source, target, edge_type, kNoProperties, &undo, range); !ok)
            return ok;
        if (change_capture_enabled()) queue_change_event(EdgeCreatedEvent{id});
    }
    return {};
}

CoreResult<void> WriteTransaction::create_node_batch(std::span<const NodeToCreate> nodes, std::vector<NodeId>* ids) {
    if (auto open = check_open(); !open) return open;
    if (nodes.empty()) return {};
    CreatedRange* range = open_created_range(false);
    reserve_change_room(range != nullptr ? 0 : nodes.size(), 1);
    static const PropertyValue::Map kNoProperties;
    WriterWindow window(state_);
    undo::NodesCreated& undo = begin_node_batch_undo();
    for (const NodeToCreate& node : nodes) {
        const NodeId id = state_.graph.next_node_id();
        const PropertyValue::Map& properties = node.properties != nullptr ? *node.properties : kNoProperties;
        if (auto ok = create_node_in_window(id, node.labels, properties, &undo, range); !ok) return ok;
        if (change_capture_enabled()) queue_change_event(NodeCreatedEvent{id});
        if (ids != nullptr) ids->push_back(id);
    }
    return {};
}

CoreResult<void> WriteTransaction::create_edge_batch(std::span<const EdgeToCreate> edges) {
    if (auto open = check_open(); !open) return open;
    if (edges.empty()) return {};
    CreatedRange* range = open_created_range(true);
    reserve_change_room(range != nullptr ? 0 : edges.size(), 1);
    static const PropertyValue::Map kNoProperties;
    WriterWindow window(state_);
    undo::EdgesCreated& undo = begin_edge_batch_undo();
    const auto create_all = [&]() -> CoreResult<void> {
        for (const EdgeToCreate& edge : edges) {
            const EdgeId id = state_.graph.next_edge_id();
            const PropertyValue::Map& properties = edge.properties != nullptr ? *edge.properties : kNoProperties;
            if (auto ok = create_edge_in_window(id, edge.source, edge.target, edge.edge_type, properties, &undo,
                                                range);
                !ok)
                return ok;
            if (change_capture_enabled()) queue_change_event(EdgeCreatedEvent{id});
        }
        return {};
    };
    // A batch large beside the lists gathers its adjacency and builds them anew before the window closes.
    Graph& g = state_.graph;
    if (g.adjacency_deferred() || !g.adjacency_rebuild_pays(edges.size())) return create_all();
    g.defer_adjacency(true);
    CoreResult<void> created;
    try {
        created = create_all();
    } catch (...) {
        // The mode never outlives the window; the failure rolls the batch back.
        try {
            g.defer_adjacency(false);
        } catch (const std::bad_alloc&) {
        }
        throw;
    }
    g.defer_adjacency(false);
    return created;
}

// A batch's one undo entry; the batch's room (taken before) holds it, and nothing else enters the undo log
// until the batch ends, so the reference stays good.
undo::NodesCreated& WriteTransaction::begin_node_batch_undo() {
    return std::get<undo::NodesCreated>(
        undo_log_.emplace_back(undo::NodesCreated{state_.graph.next_node_id(), 0}));
}

undo::EdgesCreated& WriteTransaction::begin_edge_batch_undo() {
    return std::get<undo::EdgesCreated>(
        undo_log_.emplace_back(undo::EdgesCreated{state_.graph.next_edge_id(), 0}));
}

WriteTransaction::CreationRun::CreationRun(WriteTransaction& tx) {
    if (tx.finished_ || tx.state_.graph.adjacency_deferred()) return;
    tx_ = &tx;
    WriterWindow window(tx.state_);
    tx.state_.graph.defer_adjacency(true);
    tx.creation_run_open_ = true;
}

WriteTransaction::CreationRun::~CreationRun() {
    try {
        finish();
    } catch (const std::bad_alloc&) {
    }
}

void WriteTransaction::CreationRun::finish() {
    if (tx_ == nullptr) return;
    WriteTransaction& tx = *tx_;
    tx_ = nullptr;
    tx.end_creation_run();
}

void WriteTransaction::end_creation_run() {
    if (!creation_run_open_) return;
    creation_run_open_ = false;
    WriterWindow window(state_);
    state_.graph.defer_adjacency(false);
}

CoreResult<void> WriteTransaction::create_edge_in_window(EdgeId id, NodeId source, NodeId target,
                                                         std::string_view edge_type,
                                                         const PropertyValue::Map& properties,
                                                         undo::EdgesCreated* batch_undo, CreatedRange* range) {
    std::optional<logop::CreateEdge> op;
    if (!no_log_ && range == nullptr)
        op = logop::CreateEdge{id, source, target, std::string(edge_type), property_list(properties)};
    if (auto ok = state_.graph.create_edge_with_id(id, source, target, edge_type, properties); !ok) return ok;
    if (batch_undo != nullptr) {
        ++batch_undo->count;
    } else {
        undo_log_.push_back(undo::EdgeCreated{id});
    }
    created_edges_.insert(id);
    if (op) op_list_.push_back(std::move(*op));
    if (range != nullptr) ++range->count;
    record_edge_version(id, version::EdgeAdded{});
    ++mutation_count_;
    return {};
}

CoreResult<void> WriteTransaction::set_node_properties(NodeId id, const PropertyValue::Map& properties) {
    if (auto open = check_open(); !open) return open;
    // The graph refuses such text too, but only after the before-image and the version records are taken.
    if (auto ok = check_property_texts(properties); !ok) return ok;
    save_node_undo(id);
    Graph& g = state_.graph;
    const auto& nodes = g.node_map();
    auto it = nodes.find(id);
    if (it == nodes.end()) return core_fail(CoreError::node_not_found(id));
    PropertyChanges changes;
    if (!no_version_) changes = property_changes(g.interner(), it->second.properties, properties);
    std::optional<PropertyList> logged;
    if (!no_log_) logged = property_list(properties);

    // With change capture on, the replaced properties are reported as property changes.
    const bool capture = change_capture_enabled();
    NamedProperties before;
    if (capture) before = named_properties(it->second.properties, g.interner());

    WriterWindow window(state_);
    for (auto& [key, previous] : changes)
        record_node_version(id, version::NodePropertySet{key, std::move(previous)});
    if (auto ok = g.set_node_properties(id, properties); !ok) return ok;
    if (capture)
        queue_property_diff(false, id, before, named_properties(nodes.find(id)->second.properties, g.interner()));
    if (logged) op_list_.push_back(logop::SetNodeProperties{id, std::move(*logged)});
    ++mutation_count_;
    return {};
}

CoreResult<void> WriteTransaction::set_edge_properties(EdgeId id, const PropertyValue::Map& properties) {
    if (auto open = check_open(); !open) return open;
    if (auto ok = check_property_texts(properties); !ok) return ok;
    save_edge_undo(id);
    Graph& g = state_.graph;
    PropertyChanges changes;
    const bool capture = change_capture_enabled();
    NamedProperties before;
    {
        auto e = g.edge(id);
        if (!e) return core_fail(std::move(e.error()));
        if (!no_version_) changes = property_changes(g.interner(), (*e)->properties, properties);
        if (capture) before = named_properties((*e)->properties, g.interner());
    }
    std::optional<PropertyList> logged;
    if (!no_log_) logged = property_list(properties);

    WriterWindow window(state_);
    for (auto& [key, previous] : changes)
        record_edge_version(id, version::EdgePropertySet{key, std::move(previous)});
    if (auto ok = g.set_edge_properties(id, properties); !ok) return ok;
    if (capture) {
        auto e = g.edge(id);
        if (e) queue_property_diff(true, id, before, named_properties((*e)->properties, g.interner()));
    }
    if (logged) op_list_.push_back(logop::SetEdgeProperties{id, std::move(*logged)});
    ++mutation_count_;
    return {};
}

CoreResult<void> WriteTransaction::delete_node(NodeId id) {
    if (auto open = check_open(); !open) return open;
    reserve_change_room(1);
    keep_node_creation(id);
    Graph& g = state_.graph;
    if (created_nodes_.contains(id)) {
        WriterWindow window(state_);
        if (auto ok = g.delete_node(id); !ok) return ok;
        push_op(logop::DeleteNode{id});
        return {};
    }
    const auto& nodes = g.node_map();
    auto it = nodes.find(id);
    if (it == nodes.end()) return core_fail(CoreError::node_not_found(id));
    undo::NodeDeleted before{id, it->second.properties, it->second.labels};

    WriterWindow window(state_);
    if (!no_version_) record_node_version(id, version::NodeRemoved{it->second});
    if (auto ok = g.delete_node(id); !ok) return ok;
    undo_log_.push_back(std::move(before));
    push_op(logop::DeleteNode{id});
    ++mutation_count_;
    return {};
}

CoreResult<void> WriteTransaction::delete_edge(EdgeId id) {
    if (auto open = check_open(); !open) return open;
    reserve_change_room(1);
    keep_edge_creation(id);
    Graph& g = state_.graph;
    if (created_edges_.contains(id)) {
        WriterWindow window(state_);
        if (auto ok = g.delete_edge(id); !ok) return ok;
        push_op(logop::DeleteEdge{id});
        return {};
    }
    undo::EdgeDeleted before;
    std::optional<EdgeRecord> image;  // for the version record
    {
        auto e = g.edge(id);
        if (!e) return core_fail(std::move(e.error()));
        const EdgeRecord& rec = e->get();
        before = undo::EdgeDeleted{id, rec.properties, static_cast<std::uint32_t>(rec.source),
                                   static_cast<std::uint32_t>(rec.target), rec.edge_type, !e->is_owned()};
        if (!no_version_) image = rec;
    }
    before.places = g.removal_positions(std::span(&id, 1)).front();
    WriterWindow window(state_);
    if (image) record_edge_version(id, version::EdgeRemoved{std::move(*image)});
    if (auto ok = g.delete_edge(id); !ok) return ok;
    undo_log_.push_back(std::move(before));
    push_op(logop::DeleteEdge{id});
    ++mutation_count_;
    return {};
}

CoreResult<void> WriteTransaction::detach_delete_node(NodeId id) {
    return detach_delete_nodes(std::span<const NodeId>(&id, 1));
}

CoreResult<void> WriteTransaction::detach_delete_nodes(std::span<const NodeId> ids) {
    if (auto open = check_open(); !open) return open;
    Graph& g = state_.graph;
    // The nodes once each, in the order given.
    std::vector<NodeId> nodes;
    {
        IdSet seen;
        for (NodeId id : ids) {
            if (seen.insert(id).second) nodes.push_back(id);
        }
    }
    const auto& node_map = g.node_map();
    for (NodeId id : nodes) {
        if (!node_map.contains(id)) return core_fail(CoreError::node_not_found(id));
    }
    if (nodes.empty()) return {};
    // Nodes this transaction created are taken one at a time (each on the path below), as they always were.
    const auto made_here = [&](NodeId id) { return created_nodes_.contains(id); };
    if (nodes.size() > 1 && std::any_of(nodes.begin(), nodes.end(), made_here)) {
        for (NodeId id : nodes) {
            if (auto ok = detach_delete_node(id); !ok) return ok;
        }
        return {};
    }

    // The nodes' edges, each node's outgoing then incoming, each once (a self-loop is in both lists, an
    // edge between two of the nodes in the lists of both).
    std::vector<EdgeId> edges;
    {
        IdSet seen;
        for (NodeId id : nodes) {
            for (Direction dir : {Direction::Outgoing, Direction::Incoming}) {
                auto listed = g.edges_of_type(id, dir, std::nullopt);
                if (!listed) continue;
                for (EdgeId e : *listed) {
                    if (seen.insert(e).second) edges.push_back(e);
                }
            }
        }
    }

    reserve_change_room(edges.size() + nodes.size());
    for (NodeId id : nodes) keep_node_creation(id);
    for (EdgeId e : edges) keep_edge_creation(e);
    if (created_nodes_.contains(nodes[0])) {
        // A node this transaction created leaves no undo of its own.
        WriterWindow window(state_);
        try {
            if (auto ok = g.detach_delete_nodes(nodes); !ok) return ok;
        } catch (const std::bad_alloc&) {
            state_.undo_incomplete.store(true);
            throw;
        }
        for (EdgeId e : edges) push_op(logop::DeleteEdge{e});
        push_op(logop::DeleteNode{nodes[0]});
        ++mutation_count_;
        return {};
    }

    std::vector<undo::NodeDeleted> node_befores;
    node_befores.reserve(nodes.size());
    for (NodeId id : nodes) {
        const NodeRecord& rec = node_map.find(id)->second;
        node_befores.push_back(undo::NodeDeleted{id, rec.properties, rec.labels});
    }
    std::vector<undo::EdgeDeleted> edge_befores;
    // The edges in the order their undo sees them go: the ones this statement created first (they do not
    // come back), then the others in the order of their entries. Those go highest id first, so that the
    // undo puts them back lowest id first: the lists hold their edges in id order, so each goes back at
    // the end of the node's own lists (a hub's thousands of edges are appended, not each inserted at the
    // front).
    std::vector<EdgeId> removal_order;
    removal_order.reserve(edges.size());
    for (EdgeId e : edges) {
        if (created_edges_.contains(e)) removal_order.push_back(e);
    }
    const std::size_t created = removal_order.size();
    std::vector<EdgeId> old_edges;
    old_edges.reserve(edges.size() - created);
    for (EdgeId e : edges) {
        if (!created_edges_.contains(e)) old_edges.push_back(e);
    }
    std::sort(old_edges.begin(), old_edges.end(), std::greater<>());
    for (EdgeId e : old_edges) {
        auto rec = g.edge(e);
        if (!rec) continue;
        const EdgeRecord& r = rec->get();
        edge_befores.push_back(undo::EdgeDeleted{e, r.properties, static_cast<std::uint32_t>(r.source),
                                                 static_cast<std::uint32_t>(r.target), r.edge_type,
                                                 !rec->is_owned()});
        removal_order.push_back(e);
    }
    const std::vector<AdjacencyPlaces> places = g.removal_positions(removal_order);
    for (std::size_t i = 0; i < edge_befores.size(); ++i) edge_befores[i].places = places[created + i];

    WriterWindow window(state_);
    if (!no_version_) {
        for (const undo::EdgeDeleted& b : edge_befores) {
            record_edge_version(
                b.id, version::EdgeRemoved{EdgeRecord{b.properties, b.id, b.source, b.target, b.edge_type}});
        }
        for (NodeId id : nodes) record_node_version(id, version::NodeRemoved{node_map.find(id)->second});
    }
    // Memory running out part way leaves some of the edges gone without their undo: the graph can no longer
    // be taken back, so it is marked never to be written again (as an undo that runs out of memory does).
    try {
        if (auto ok = g.detach_delete_nodes(nodes); !ok) return ok;
    } catch (const std::bad_alloc&) {
        state_.undo_incomplete.store(true);
        throw;
    }
    // Undone last to first: the nodes come back before their edges.
    for (undo::EdgeDeleted& b : edge_befores) undo_log_.push_back(std::move(b));
    for (undo::NodeDeleted& b : node_befores) undo_log_.push_back(std::move(b));
    for (EdgeId e : edges) push_op(logop::DeleteEdge{e});
    for (NodeId id : nodes) push_op(logop::DeleteNode{id});
    mutation_count_ += static_cast<std::uint32_t>(nodes.size());
    return {};
}

CoreResult<void> WriteTransaction::add_label(NodeId id, std::string_view label) {
    if (auto open = check_open(); !open) return open;
    save_node_undo(id);
    Graph& g = state_.graph;
    std::optional<InternId> label_id = g.interner().lookup(label);
    WriterWindow window(state_);
    if (auto ok = g.add_label(id, label); !ok) return ok;
    if (!label_id) label_id = g.interner().lookup(label);
    if (label_id) record_node_version(id, version::LabelAdded{*label_id});
    push_op(logop::AddLabel{id, std::string(label)});
    ++mutation_count_;
    return {};
}

CoreResult<void> WriteTransaction::remove_label(NodeId id, std::string_view label) {
    if (auto open = check_open(); !open) return open;
    save_node_undo(id);
    Graph& g = state_.graph;
    const std::optional<InternId> label_id = g.interner().lookup(label);
    if (!label_id) return core_fail(CoreError::label_not_present(id, std::string(label)));
    WriterWindow window(state_);
    record_node_version(id, version::LabelRemoved{*label_id});
    if (auto ok = g.remove_label(id, label); !ok) return ok;
    push_op(logop::RemoveLabel{id, std::string(label)});
    ++mutation_count_;
    return {};
}

}  // namespace pelmanor
