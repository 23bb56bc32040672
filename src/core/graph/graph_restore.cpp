// Putting records back for the undo of a write transaction. Each step keeps every structure that
// follows a record in line with it: label index, adjacency, edge-type index, property and edge
// indexes (through index_node / index_edge), property-key registry, change sets and memory estimate.
#include <algorithm>

#include "core/graph/graph.h"

namespace pelmanor {

namespace {

void register_block_keys(PropertyKeyRegistry& registry, const CompactProps& block) {
    PropsCursor cursor(block);
    while (auto entry = cursor.next_entry()) registry.insert(entry->first);
}

bool holds(const LabelList& labels, InternId l) {
    return std::find(labels.begin(), labels.end(), l) != labels.end();
}

}  // namespace

void Graph::restore_node(NodeId id, LabelList labels, CompactProps block) {
    if (id >= kMaxEntityIds) return;
    register_block_keys(property_keys_, block);
    const std::uint64_t new_cost = kNodeRecordCost + kLabelCost * labels.size() + block.bytes.size();
    if (auto it = nodes_.find(id); it != nodes_.end()) {
        unindex_node(id);
        it = nodes_.find(id);
        NodeRecord& rec = it->second;
        for (InternId l : rec.labels) {
            if (!holds(labels, l)) remove_from_id_index(label_index_, l, id);
        }
        for (InternId l : labels) {
            if (!holds(rec.labels, l)) label_index_[l].insert(id);
        }
        release_memory(kNodeRecordCost + kLabelCost * rec.labels.size() + rec.properties.bytes.size());
        rec.labels = std::move(labels);
        rec.properties = std::move(block);
    } else {
        for (InternId l : labels) label_index_[l].insert(id);
        nodes_.emplace(id, NodeRecord{std::move(block), id, std::move(labels)});
        deleted_nodes_.erase(id);
    }
    estimated_memory_ += new_cost;
    dirty_nodes_.insert(id);
    index_node(id);
}

void Graph::restore_edge(EdgeId id, NodeId source, NodeId target, InternId type, CompactProps block,
                         bool full) {
    if (id >= kMaxEntityIds || full_edges_.contains(id) || compact_edges_.contains(id)) return;
    if (!has_node(source) || !has_node(target)) return;
    register_block_keys(property_keys_, block);
    edge_id_bound_ = std::max(edge_id_bound_, id + 1);
    const std::uint64_t cost = kEdgeRecordCost + block.bytes.size();
    if (full || block.count != 0) {
        full_edges_.emplace(id, EdgeRecord{std::move(block), id, source, target, type});
    } else {
        compact_edges_.emplace(id, CompactEdgeRecord{source, target, type});
    }
    const auto e32 = static_cast<std::uint32_t>(id);
    out_.add_entry(source, AdjacencyEntry{e32, static_cast<std::uint32_t>(target), type});
    in_.add_entry(target, AdjacencyEntry{e32, static_cast<std::uint32_t>(source), type});
    edge_type_index_[type].insert(id);
    index_edge(id, type);
    dirty_edges_.insert(id);
    deleted_edges_.erase(id);
    estimated_memory_ += cost;
}

void Graph::restore_edge_properties(EdgeId id, CompactProps block, bool full) {
    if (compact_edges_.contains(id)) {
        if (!full && block.count == 0) return;  // already what it was
        promote_compact_edge(id);
    }
    auto it = full_edges_.find(id);
    if (it == full_edges_.end()) return;
    const InternId type = it->second.edge_type;
    unindex_edge(id, type);
    it = full_edges_.find(id);
    register_block_keys(property_keys_, block);
    release_memory(it->second.properties.bytes.size());
    estimated_memory_ += block.bytes.size();
    if (!full && block.count == 0) {
        const CompactEdgeRecord c{it->second.source, it->second.target, type};
        full_edges_.erase(it);
        compact_edges_.emplace(id, c);
    } else {
        it->second.properties = std::move(block);
    }
    index_edge(id, type);
    dirty_edges_.insert(id);
}

}  // namespace pelmanor
