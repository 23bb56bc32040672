// Creating and deleting nodes and edges, labels and whole-property-set updates.
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "core/graph/constraint_check.h"
#include "core/graph/graph.h"
#include "core/storage/page.h"
#include "core/storage/records.h"

namespace pelmanor {

namespace {

CoreError id_out_of_range(const char* what, std::uint64_t id) {
    return CoreError::invalid_format(
        fmt::format("{} id {} is out of range: ids must be below {}", what, id, kMaxEntityIds));
}

constexpr std::size_t align8(std::size_t n) {
    return (n + 7) & ~std::size_t{7};
}

// A record that could never fit a page of the data file is refused when it is written, so that no
// checkpoint can fail on it forever. The stored form is at most one byte longer than the archive, so
// only records near the page capacity are encoded (and compressed) to decide.
CoreResult<void> node_record_fits(NodeId id, std::span<const InternId> labels, const CompactProps& block) {
    if (1 + align8(4 * labels.size() + block.bytes.size()) + kNodeRootSize <= kMaxRecordSize) return {};
    if (auto rec = encode_node_record(id, labels, block); !rec) return core_fail(std::move(rec.error()));
    return {};
}

CoreResult<void> edge_record_fits(EdgeId id, InternId type, NodeId source, NodeId target,
                                  const CompactProps& block) {
    if (1 + align8(block.bytes.size()) + kEdgeRootSize <= kMaxRecordSize) return {};
    if (auto rec = encode_edge_record(id, type, source, target, block); !rec) {
        return core_fail(std::move(rec.error()));
    }
    return {};
}

// The ids that interning names in the order they are met will hand out, worked out without interning
// anything, so that a refused record leaves the interner as it was.
class PendingNames {
  public:
    explicit PendingNames(const Interner& interner) : interner_(interner) {}

    // New names are few (a record's labels and keys the first time they are seen), so they are found by
    // a scan: a vector, unlike a hash table that fails to grow, is whole again after memory runs out.
    InternId id_of(std::string_view name) {
        if (auto known = interner_.lookup(name)) return *known;
        const auto at = std::find(fresh_.begin(), fresh_.end(), name);
        if (at == fresh_.end()) {
            fresh_.push_back(name);
            return static_cast<InternId>(interner_.len() + fresh_.size() - 1);
        }
        return static_cast<InternId>(interner_.len() + static_cast<std::size_t>(at - fresh_.begin()));
    }
    void intern_all(Interner& interner) const {
        for (std::string_view name : fresh_) interner.intern(name);
    }
    std::vector<std::string_view> take_fresh() { return std::move(fresh_); }

  private:
    const Interner& interner_;
    std::vector<std::string_view> fresh_;
};

// The ids of a record's first name (a label or a type) and of its property keys in key order, when the
// interner holds all of them.
struct KnownNames {
    bool all = false;
    InternId first = 0;
    absl::InlinedVector<InternId, 4> keys;
};

// The id of a name the interner holds, trying the id this slot of the cache found last time first: a
// load repeats the same type and keys call after call, and a comparison of the name is cheaper than a
// hash lookup. A slot whose id does not name the name is only a miss (the interner never renumbers a
// name, so a confirmed id is the right one).
// Gives kNoName for a name the interner does not hold (a plain id, not an optional: this runs for every
// name of every record a load creates).
inline InternId cached_lookup(const Interner& interner, std::string_view name, InternId& slot) {
    if (slot < interner.len() && interner.name(slot) == name) return slot;
    const auto id = interner.lookup(name);
    if (!id) return kNoName;
    slot = *id;
    return *id;
}

KnownNames known_names(const Interner& interner, std::string_view first, const PropertyValue::Map& properties,
                       std::span<InternId> cache) {
    KnownNames known;
    const InternId id = cached_lookup(interner, first, cache[0]);
    if (id == kNoName) return known;
    known.first = id;
    std::size_t slot = 1;
    for (const auto& entry : properties) {
        InternId none = kNoName;
        const InternId key = cached_lookup(interner, entry.first, slot < cache.size() ? cache[slot] : none);
        ++slot;
        if (key == kNoName) return known;
        known.keys.push_back(key);
    }
    known.all = true;
    return known;
}

// A node's label ids with repeats dropped, first occurrence kept. Hashed past a few labels, so that a
// list of many labels costs time in proportion to its length.
LabelList distinct_labels(std::span<const InternId> ids) {
    LabelList out;
    if (ids.size() <= 8) {
        for (InternId id : ids) {
            if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
        }
        return out;
    }
    absl::flat_hash_set<InternId> seen;
    for (InternId id : ids) {
        if (seen.insert(id).second) out.push_back(id);
    }
    return out;
}

}  // namespace

void Graph::register_new_keys(const PropertyValue::Map& properties) {
    for (const auto& entry : properties) {
        if (auto id = interner_.lookup(entry.first)) property_keys_.insert(*id);
    }
    if (!properties.empty()) schema_changed_ = true;
}

// Whether the names a creating call brings (labels or a type, and property keys) all fit the stored name
// section; checked before anything changes.
CoreResult<void> Graph::check_name_room(std::span<const std::string> names,
                                        const PropertyValue::Map& properties) const {
    std::vector<std::string_view> all(names.begin(), names.end());
    for (const auto& [key, value] : properties) all.push_back(key);
    return interner_.check_room(all);
}

// ---- ids ---------------------------------------------------------------------------------------------

CoreResult<void> Graph::check_new_node_id(NodeId id) const {
    if (id >= kMaxEntityIds) return core_fail(id_out_of_range("node", id));
    if (has_node(id))
        return core_fail(CoreError::invalid_format(fmt::format("node {} already exists", node_text(id))));
    return {};
}

CoreResult<void> Graph::check_new_edge_id(EdgeId id) const {
    if (id >= kMaxEntityIds) return core_fail(id_out_of_range("edge", id));
    if (id < edge_id_bound_ && (full_edges_.contains(id) || compact_edges_.contains(id))) {
        return core_fail(CoreError::invalid_format(fmt::format("edge {} already exists", edge_text(id))));
    }
    return {};
}

// ---- nodes -------------------------------------------------------------------------------------------

CoreResult<NodeId> Graph::create_node(std::span<const std::string> labels,
                                      const PropertyValue::Map& properties) {
    note_change();
    const NodeId id = next_node_id_;
    if (auto ok = create_node_with_id(id, labels, properties); !ok) return core_fail(std::move(ok.error()));
    queue_change_event(NodeCreatedEvent{id});
    return id;
}

CoreResult<void> Graph::create_node_with_id(NodeId id, std::span<const std::string> labels,
                                            const PropertyValue::Map& properties) {
    note_change();
    if (auto ok = check_new_node_id(id); !ok) return ok;

    // The common node brings only names the interner already holds: each is looked up once, and there is
    // no room to check and nothing to intern.
    absl::InlinedVector<InternId, 4> known;
    known.reserve(labels.size() + properties.size());
    for (const std::string& name : labels) {
        const auto label = interner_.lookup(name);
        if (!label) break;
        known.push_back(*label);
    }
    if (known.size() == labels.size()) {
        for (const auto& entry : properties) {
            const auto key = interner_.lookup(entry.first);
            if (!key) break;
            known.push_back(*key);
        }
    }
    if (known.size() == labels.size() + properties.size()) {
        const std::span<const InternId> keys = std::span(known).subspan(labels.size());
        LabelList label_ids = distinct_labels(std::span(known).first(labels.size()));
        std::size_t next_key = 0;
        auto block = encode_compact_props(properties, [&](std::string_view) { return keys[next_key++]; });
        if (!block) return core_fail(std::move(block.error()));
        if (auto ok = node_record_fits(id, label_ids, *block); !ok) return ok;
        for (InternId key : keys) property_keys_.insert(key);
        if (!properties.empty() || !labels.empty()) schema_changed_ = true;
        insert_node_record(id, std::move(label_ids), std::move(*block));
        return {};
    }

    if (auto ok = check_name_room(labels, properties); !ok) return ok;

    // Label names are interned before property keys; a label given twice is listed once.
    PendingNames names(interner_);
    absl::InlinedVector<InternId, 4> ids;
    ids.reserve(labels.size());
    for (const std::string& name : labels) ids.push_back(names.id_of(name));
    LabelList label_ids = distinct_labels(ids);
    auto block = encode_compact_props(properties, [&](std::string_view k) { return names.id_of(k); });
    if (!block) return core_fail(std::move(block.error()));
    if (auto ok = node_record_fits(id, label_ids, *block); !ok) return ok;

    names.intern_all(interner_);
    register_new_keys(properties);
    if (!labels.empty()) schema_changed_ = true;
    insert_node_record(id, std::move(label_ids), std::move(*block));
    return {};
}

void Graph::insert_node_record(NodeId id, LabelList labels, CompactProps block) {
    note_change();
    const std::uint64_t cost = kNodeRecordCost + kLabelCost * labels.size() + block.bytes.size();
    // Memory running out part way takes back what was entered, so a caller that goes on after the
    // failure finds the graph as it was (the node is not half there).
    const LabelList entered = labels;
    const NodeId next_before = next_node_id_;
    if (id >= next_node_id_) next_node_id_ = id + 1;
    bool indexing = false;
    try {
        for (InternId label : entered) id_index_set(label_index_, label).insert(id);
        nodes_.emplace(id, NodeRecord{std::move(block), id, std::move(labels)});
        dirty_nodes_.insert(id);
        indexing = true;
        index_node(id);
    } catch (const std::bad_alloc&) {
        if (indexing) unindex_node(id);
        dirty_nodes_.erase(id);
        nodes_.erase(id);
        // Every label: an index set made for the id and left empty goes too.
        for (InternId label : entered) remove_from_id_index(label_index_, label, id);
        next_node_id_ = next_before;
        throw;
    }
    estimated_memory_ += cost;
}

// The names of a record built from a bulk load's values.
struct Graph::BuiltNames {
    // The ids of the names that come before the property keys (labels, or the edge type), in order.
    absl::InlinedVector<InternId, 4> first;
    // The names the interner does not hold yet, in the order they are to be interned.
    std::vector<std::string_view> fresh;
};

// Orders the builder's entries and finds the ids of `first_names` and then of the keys, as a map's path
// would intern them: the common record brings only names the interner holds, each tried against the id
// its cache slot found last time. When a name is new, the room for all of them is checked first, and the
// ids the new names will get are worked out without interning anything.
CoreResult<void> Graph::resolve_built_names(std::span<const std::string_view> first_names,
                                            CompactPropsBuilder& properties, std::span<InternId> cache,
                                            BuiltNames& out) const {
    // A refill of names this graph resolved before brings the same ids again.
    if (const auto* first = properties.resolved_first(this); first != nullptr && first->size() == first_names.size()) {
        out.first.assign(first->begin(), first->end());
        return {};
    }
    properties.forget_resolved();
    properties.finish_order();
    const auto entries = properties.entries();
    out.first.resize(first_names.size());
    std::size_t slot = 0;
    const auto known = [&](std::string_view name, InternId& id) {
        InternId none = kNoName;
        id = cached_lookup(interner_, name, slot < cache.size() ? cache[slot] : none);
        ++slot;
        return id != kNoName;
    };
    bool all = true;
    for (std::size_t i = 0; all && i < first_names.size(); ++i) all = known(first_names[i], out.first[i]);
    for (std::size_t i = 0; all && i < entries.size(); ++i) all = known(entries[i].name, entries[i].id);
    if (all) return {};

    absl::InlinedVector<std::string_view, 8> names(first_names.begin(), first_names.end());
    for (const auto& e : entries) names.push_back(e.name);
    if (auto room = interner_.check_room(names); !room) return room;
    PendingNames pending(interner_);
    for (std::size_t i = 0; i < first_names.size(); ++i) out.first[i] = pending.id_of(first_names[i]);
    for (auto& e : entries) e.id = pending.id_of(e.name);
    out.fresh = pending.take_fresh();
    return {};
}

CoreResult<NodeId> Graph::create_node_built(std::span<const std::string_view> labels,
                                            CompactPropsBuilder& properties, ConstraintPrecheck* check) {
    note_change();
    const NodeId id = next_node_id_;
    if (auto ok = check_new_node_id(id); !ok) return core_fail(std::move(ok.error()));
    BuiltNames names;
    if (auto ok = resolve_built_names(labels, properties, node_name_cache_, names); !ok) {
        return core_fail(std::move(ok.error()));
    }
    LabelList label_ids = distinct_labels(names.first);
    CompactProps block;
    if (auto ok = properties.build(block); !ok) return core_fail(std::move(ok.error()));
    if (auto ok = node_record_fits(id, label_ids, block); !ok) return core_fail(std::move(ok.error()));
    if (check != nullptr) {
        if (auto ok = check->node(id, label_ids, block); !ok) return core_fail(std::move(ok.error()));
    }

    if (!names.fresh.empty()) edge_worker_.drain();
    for (std::string_view name : names.fresh) interner_.intern(name);
    for (const auto& e : properties.entries()) property_keys_.insert(e.id);
    if (!properties.empty() || !labels.empty()) schema_changed_ = true;
    insert_node_record(id, std::move(label_ids), std::move(block));
    if (check != nullptr) check->accept(id);
    properties.mark_resolved(this, names.first);
    if (change_capture_enabled()) queue_change_event(NodeCreatedEvent{id});
    return id;
}

CoreResult<void> Graph::delete_node(NodeId id) {
    note_change();
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return core_fail(CoreError::node_not_found(id));
    if (out_.len(id) + in_.len(id) != 0) return core_fail(CoreError::node_has_edges(id));

    if (change_capture_enabled()) {
        NodeDeletedEvent ev{id, {}, node_named_properties(it->second)};
        for (InternId l : it->second.labels) {
            if (l < interner_.len()) ev.labels.push_back(interner_.name(l));
        }
        queue_change_event(std::move(ev));
    }
    unindex_node(id);
    it = nodes_.find(id);
    NodeRecord rec = std::move(it->second);
    nodes_.erase(it);
    for (InternId l : rec.labels) remove_from_id_index(label_index_, l, id);
    out_.clear_node(id);
    in_.clear_node(id);
    deleted_nodes_.insert(id);
    dirty_nodes_.erase(id);
    release_memory(kNodeRecordCost + kLabelCost * rec.labels.size() + rec.properties.bytes.size());
    return {};
}

// The hub's own adjacency lists are cleared once at the end instead of edge by edge, and the entries in
// the neighbours' lists are removed with one pass per neighbour, so a node of degree d costs O(d) plus
// one scan of each distinct neighbour's list.
struct Graph::DetachContext {
    std::span<const NodeId> nodes;  // the nodes being deleted, in ascending order
    bool deleting(NodeId n) const { return std::binary_search(nodes.begin(), nodes.end(), n); }
    // (neighbour, edge) pairs still to remove from the neighbours' incoming / outgoing lists.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> in_removals;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out_removals;
};

namespace {

void remove_grouped(AdjacencyArrays& arrays, std::vector<std::pair<std::uint32_t, std::uint32_t>>& removals) {
    std::sort(removals.begin(), removals.end());
    std::size_t i = 0;
    while (i < removals.size()) {
        std::size_t j = i;
        while (j < removals.size() && removals[j].first == removals[i].first) ++j;
        const auto first = removals.begin() + static_cast<std::ptrdiff_t>(i);
        const auto last = removals.begin() + static_cast<std::ptrdiff_t>(j);
        arrays.remove_entries_if(removals[i].first, [&](std::uint32_t edge) {
            return std::binary_search(first, last, std::pair{removals[i].first, edge});
        });
        i = j;
    }
}

}  // namespace

CoreResult<void> Graph::detach_delete_node(NodeId id) {
    return detach_delete_nodes(std::span<const NodeId>(&id, 1));
}

CoreResult<void> Graph::detach_delete_nodes(std::span<const NodeId> ids) {
    note_change();
    std::vector<NodeId> nodes(ids.begin(), ids.end());
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    for (NodeId id : ids) {
        if (!has_node(id)) return core_fail(CoreError::node_not_found(id));
    }
    std::vector<EdgeId> edges;
    for (NodeId id : nodes) {
        for (const AdjacencyEntry& e : out_.entries(id)) edges.push_back(e.edge);
        for (const AdjacencyEntry& e : in_.entries(id)) edges.push_back(e.edge);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    DetachContext ctx;
    ctx.nodes = nodes;
    for (EdgeId e : edges) (void)delete_edge_impl(e, &ctx);
    remove_grouped(in_, ctx.in_removals);
    remove_grouped(out_, ctx.out_removals);
    for (NodeId id : ids) {
        out_.clear_node(id);
        in_.clear_node(id);
        if (auto ok = delete_node(id); !ok) return ok;
    }
    return {};
}

// ---- edges -------------------------------------------------------------------------------------------

CoreResult<EdgeId> Graph::create_edge(NodeId source, NodeId target, std::string_view edge_type,
                                      const PropertyValue::Map& properties) {
    note_change();
    const EdgeId id = next_edge_id_;
    if (auto ok = create_edge_with_id(id, source, target, edge_type, properties); !ok) {
        return core_fail(std::move(ok.error()));
    }
    queue_change_event(EdgeCreatedEvent{id});
    return id;
}

CoreResult<void> Graph::create_edge_with_id(EdgeId id, NodeId source, NodeId target,
                                            std::string_view edge_type,
                                            const PropertyValue::Map& properties) {
    note_change();
    if (!has_node(source)) return core_fail(CoreError::source_node_not_found(source));
    if (!has_node(target)) return core_fail(CoreError::target_node_not_found(target));
    if (auto ok = check_new_edge_id(id); !ok) return ok;

    // The common edge brings only names the interner already holds: each is looked up once, and there is
    // no room to check and nothing to intern.
    const KnownNames known = known_names(interner_, edge_type, properties, edge_name_cache_);
    if (!known.all) {
        const std::string type_name(edge_type);
        if (auto ok = check_name_room(std::span(&type_name, 1), properties); !ok) return ok;
    }
    // The type name is interned before the property keys.
    PendingNames names(interner_);
    const InternId type = known.all ? known.first : names.id_of(edge_type);
    std::size_t next_key = 0;
    auto block = known.all
                     ? encode_compact_props(properties, [&](std::string_view) { return known.keys[next_key++]; })
                     : encode_compact_props(properties, [&](std::string_view k) { return names.id_of(k); });
    if (!block) return core_fail(std::move(block.error()));
    if (auto ok = edge_record_fits(id, type, source, target, *block); !ok) return ok;

    if (known.all) {
        for (InternId key : known.keys) property_keys_.insert(key);
        if (!properties.empty()) schema_changed_ = true;
    } else {
        names.intern_all(interner_);
        register_new_keys(properties);
    }
    insert_edge_record(id, source, target, type, std::move(*block));
    return {};
}

CoreResult<EdgeId> Graph::create_edge_built(NodeId source, NodeId target, std::string_view edge_type,
                                            CompactPropsBuilder& properties, ConstraintPrecheck* check) {
    note_change();
    // Edges the worker could not store for want of memory are stored first, here (or this call fails).
    if (edge_worker_.failed()) edge_worker_.drain();
    const EdgeId id = next_edge_id_;
    if (!has_node(source)) return core_fail(CoreError::source_node_not_found(source));
    if (!has_node(target)) return core_fail(CoreError::target_node_not_found(target));
    if (edge_worker_.running()) {
        // The maps belong to the worker now; the next id is past every edge they hold or will.
        if (id >= kMaxEntityIds) return core_fail(id_out_of_range("edge", id));
    } else if (auto ok = check_new_edge_id(id); !ok) {
        return core_fail(std::move(ok.error()));
    }
    BuiltNames names;
    if (auto ok = resolve_built_names(std::span(&edge_type, 1), properties, edge_name_cache_, names); !ok) {
        return core_fail(std::move(ok.error()));
    }
    const InternId type = names.first[0];
    CompactProps block;
    if (auto ok = properties.build(block); !ok) return core_fail(std::move(ok.error()));
    if (auto ok = edge_record_fits(id, type, source, target, block); !ok) return core_fail(std::move(ok.error()));
    if (check != nullptr) {
        if (auto ok = check->edge(id, type, block); !ok) return core_fail(std::move(ok.error()));
    }

    // The worker's index upkeep reads names: none is added under it.
    if (!names.fresh.empty()) edge_worker_.drain();
    for (std::string_view name : names.fresh) interner_.intern(name);
    for (const auto& e : properties.entries()) property_keys_.insert(e.id);
    if (!properties.empty()) schema_changed_ = true;
    if (edge_worker_.running()) {
        const std::size_t property_bytes = block.bytes.size();
        // Every id here is below 2^32: the edge id was checked above, the ends are stored nodes. An edge
        // the worker could not be handed is not counted.
        edge_worker_.add(CheckedEdge{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(source),
                                     static_cast<std::uint32_t>(target), type, std::move(block)});
        count_new_edge(id, property_bytes);
    } else {
        insert_edge_record(id, source, target, type, std::move(block));
    }
    if (check != nullptr) check->accept(id);
    properties.mark_resolved(this, names.first);
    if (change_capture_enabled()) queue_change_event(EdgeCreatedEvent{id});
    return id;
}

void Graph::insert_edge_record(EdgeId id, NodeId source, NodeId target, InternId type, CompactProps block) {
    note_change();
    const std::size_t property_bytes = block.bytes.size();
    store_edge_record(id, source, target, type, block);
    count_new_edge(id, property_bytes);
}

void Graph::count_new_edge(EdgeId id, std::size_t property_bytes) {
    if (id >= next_edge_id_) next_edge_id_ = id + 1;
    edge_id_bound_ = std::max(edge_id_bound_, id + 1);
    schema_changed_ = true;
    estimated_memory_ += kEdgeRecordCost + property_bytes;
}

void Graph::store_edge_record(EdgeId id, NodeId source, NodeId target, InternId type, CompactProps& block) {
    note_change();
    const bool full = block.count != 0;
    if (full) {
        // The block is moved in only once the map has the slot, so a failed insert leaves it with the caller.
        full_edges_.emplace(id, std::move(block), id, source, target, type);
    } else {
        compact_edges_.emplace(id, CompactEdgeRecord{source, target, type});
    }
    // Memory running out after the record went in takes it back out with whatever else was entered, and
    // gives the caller its block back, so the same edge can be stored again.
    const auto e32 = static_cast<std::uint32_t>(id);
    enum class Step : std::uint8_t { Record, Out, Adjacency, Indexing } step = Step::Record;
    try {
        if (adjacency_log_.log) {
            adjacency_log_.log->push(e32);
            step = Step::Out;
        } else {
            out_.add_entry(source, AdjacencyEntry{e32, static_cast<std::uint32_t>(target), type});
            step = Step::Out;
            in_.add_entry(target, AdjacencyEntry{e32, static_cast<std::uint32_t>(source), type});
        }
        step = Step::Adjacency;
        id_index_set(edge_type_index_, type).insert(id);
        step = Step::Indexing;  // a failure inside index_edge may leave some of its entries
        index_edge(id, type);
        dirty_edges_.insert(id);
    } catch (const std::bad_alloc&) {
        if (step == Step::Indexing && full) edge_index_step(id, type, full_edges_.at(id).properties, false);
        // An index set made for the id and left empty goes too.
        if (step >= Step::Adjacency) remove_from_id_index(edge_type_index_, type, id);
        if (step >= Step::Adjacency && !adjacency_log_.log) in_.remove_entry(target, e32);
        if (step >= Step::Out) {
            if (adjacency_log_.log) {
                adjacency_log_.log->pop_last();
            } else {
                out_.remove_entry(source, e32);
            }
        }
        if (full) block = std::move(full_edges_.at(id).properties);
        full_edges_.erase(id);
        compact_edges_.erase(id);
        throw;
    }
}

CoreResult<void> Graph::delete_edge(EdgeId id) {
    note_change();
    return delete_edge_impl(id, nullptr);
}

CoreResult<void> Graph::delete_edge_impl(EdgeId id, DetachContext* detaching) {
    note_change();
    // The adjacency log reads logged edges' ends from their records: it is folded before one goes.
    out_.settle();
    in_.settle();
    NodeId source = 0;
    NodeId target = 0;
    InternId type = 0;
    bool full = false;
    if (auto it = full_edges_.find(id); it != full_edges_.end()) {
        full = true;
        source = it->second.source;
        target = it->second.target;
        type = it->second.edge_type;
        if (change_capture_enabled()) {
            queue_change_event(EdgeDeletedEvent{id, source, target,
                                                type < interner_.len() ? interner_.name(type) : std::string(),
                                                named_properties(it->second.properties, interner_)});
        }
    } else if (auto c = compact_edges_.find(id); c != compact_edges_.end()) {
        source = c->second.source;
        target = c->second.target;
        type = c->second.edge_type;
        if (change_capture_enabled()) {
            queue_change_event(EdgeDeletedEvent{
                id, source, target, type < interner_.len() ? interner_.name(type) : std::string(), {}});
        }
    } else {
        return core_fail(CoreError::edge_not_found(id));
    }

    std::uint64_t amount = kEdgeRecordCost;
    if (full) {
        unindex_edge(id, type);
        auto it = full_edges_.find(id);
        amount += it->second.properties.bytes.size();
        full_edges_.erase(it);
    } else {
        compact_edges_.erase(id);
    }

    const auto e32 = static_cast<std::uint32_t>(id);
    if (detaching == nullptr) {
        out_.remove_entry(source, e32);
        in_.remove_entry(target, e32);
    } else {
        if (!detaching->deleting(source)) {
            detaching->out_removals.emplace_back(static_cast<std::uint32_t>(source), e32);
        }
        if (!detaching->deleting(target)) {
            detaching->in_removals.emplace_back(static_cast<std::uint32_t>(target), e32);
        }
    }
    remove_from_id_index(edge_type_index_, type, id);
    deleted_edges_.insert(id);
    dirty_edges_.erase(id);
    release_memory(amount);
    return {};
}

// ---- labels ------------------------------------------------------------------------------------------

CoreResult<void> Graph::add_label(NodeId id, std::string_view label) {
    note_change();
    auto interned = interner_.intern_checked(label);
    if (!interned) return core_fail(std::move(interned.error()));
    const InternId l = *interned;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return core_fail(CoreError::node_not_found(id));
    LabelList& labels = it->second.labels;
    if (std::find(labels.begin(), labels.end(), l) != labels.end()) {
        return core_fail(CoreError::label_already_present(id, std::string(label)));
    }
    LabelList grown = labels;
    grown.push_back(l);
    if (auto ok = node_record_fits(id, grown, it->second.properties); !ok) return ok;
    labels.push_back(l);
    label_index_[l].insert(id);
    dirty_nodes_.insert(id);
    schema_changed_ = true;
    update_label_indexes(id, l, true);
    update_secondary_indexes(id);
    estimated_memory_ += kLabelCost;
    queue_change_event(LabelAddedEvent{id, std::string(label)});
    return {};
}

CoreResult<void> Graph::remove_label(NodeId id, std::string_view label) {
    note_change();
    const std::optional<InternId> l = interner_.lookup(label);
    if (!l) return core_fail(CoreError::label_not_present(id, std::string(label)));
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return core_fail(CoreError::node_not_found(id));
    auto pos = std::find(it->second.labels.begin(), it->second.labels.end(), *l);
    if (pos == it->second.labels.end())
        return core_fail(CoreError::label_not_present(id, std::string(label)));

    update_label_indexes(id, *l, false);
    remove_from_secondary_indexes(id);
    it = nodes_.find(id);
    LabelList& labels = it->second.labels;
    labels.erase(std::find(labels.begin(), labels.end(), *l));
    remove_from_id_index(label_index_, *l, id);
    update_secondary_indexes(id);
    dirty_nodes_.insert(id);
    release_memory(kLabelCost);
    queue_change_event(LabelRemovedEvent{id, std::string(label)});
    return {};
}

// ---- whole property sets -----------------------------------------------------------------------------

namespace {

std::uint64_t replace_estimate(std::uint64_t m, std::uint64_t old_len, std::uint64_t new_len) {
    return m < old_len ? new_len : m - old_len + new_len;
}

}  // namespace

CoreResult<void> Graph::set_node_properties(NodeId id, const PropertyValue::Map& properties) {
    note_change();
    if (!has_node(id)) return core_fail(CoreError::node_not_found(id));
    auto block = set_properties_from_list(properties);
    if (!block) return core_fail(std::move(block.error()));
    if (auto ok = node_record_fits(id, nodes_.find(id)->second.labels, *block); !ok) return ok;

    unindex_node(id);
    NodeRecord& rec = nodes_.find(id)->second;
    const std::uint64_t old_len = rec.properties.bytes.size();
    const std::uint64_t new_len = block->bytes.size();
    rec.properties = std::move(*block);
    dirty_nodes_.insert(id);
    index_node(id);
    estimated_memory_ = replace_estimate(estimated_memory_, old_len, new_len);
    return {};
}

CoreResult<void> Graph::set_edge_properties(EdgeId id, const PropertyValue::Map& properties) {
    note_change();
    InternId type = 0;
    NodeId source = 0;
    NodeId target = 0;
    std::uint64_t old_len = 0;
    bool compact = false;
    if (auto it = full_edges_.find(id); it != full_edges_.end()) {
        type = it->second.edge_type;
        source = it->second.source;
        target = it->second.target;
        old_len = it->second.properties.bytes.size();
    } else if (auto c = compact_edges_.find(id); c != compact_edges_.end()) {
        type = c->second.edge_type;
        source = c->second.source;
        target = c->second.target;
        compact = true;
    } else {
        return core_fail(CoreError::edge_not_found(id));
    }
    auto block = set_properties_from_list(properties);
    if (!block) return core_fail(std::move(block.error()));
    if (auto ok = edge_record_fits(id, type, source, target, *block); !ok) return ok;

    unindex_edge(id, type);
    if (block->count == 0 && compact) {
        index_edge(id, type);
        return {};
    }
    if (compact) promote_compact_edge(id);
    const std::uint64_t new_len = block->bytes.size();
    full_edges_.find(id)->second.properties = std::move(*block);
    index_edge(id, type);
    dirty_edges_.insert(id);
    estimated_memory_ = replace_estimate(estimated_memory_, old_len, new_len);
    return {};
}

}  // namespace pelmanor
