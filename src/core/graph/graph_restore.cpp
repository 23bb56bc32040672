// Putting records back for the undo of a write transaction. Each step keeps every structure that
// follows a record in line with it: label index, adjacency, edge-type index, property and edge
// indexes (through index_node / index_edge), property-key registry, change sets and memory estimate.
#include <algorithm>
#include <tuple>

#include "core/graph/graph.h"

namespace pelmanor {

namespace {

// Reads the keys out of the block, so callers run it before they move the block into a record.
void register_block_keys(PropertyKeyRegistry& registry, const CompactProps& block) {
    PropsCursor cursor(block);
    while (auto entry = cursor.next_entry()) registry.insert(entry->first);
}

bool holds(const LabelList& labels, InternId l) {
    return std::find(labels.begin(), labels.end(), l) != labels.end();
}

}  // namespace

// Covers both undo cases: a node that still exists is overwritten in place, a deleted one is
// inserted again. Adjacency is not touched here. Since restore_edge ignores an edge whose
// endpoints are absent, nodes have to come back before their edges.
void Graph::restore_node(NodeId id, LabelList labels, CompactProps block) {
    note_change();
    if (id >= kMaxEntityIds) return;
    register_block_keys(property_keys_, block);
    // Worked out before labels and block are moved from below.
    const std::uint64_t new_cost = kNodeRecordCost + kLabelCost * labels.size() + block.bytes.size();
    if (auto it = nodes_.find(id); it != nodes_.end()) {
        // The old state leaves the indexes before the record is overwritten; index_node at the end
        // enters the new state. The iterator is looked up afresh instead of being carried across
        // the call.
        unindex_node(id);
        it = nodes_.find(id);
        NodeRecord& rec = it->second;
        // Only the difference between the label lists reaches the label index. Going from {1, 2}
        // back to {2, 3}, the id leaves the set of 1, enters that of 3, and the set of 2 stays as
        // it is.
        for (InternId l : rec.labels) {
            if (!holds(labels, l)) remove_from_id_index(label_index_, l, id);
        }
        for (InternId l : labels) {
            if (!holds(rec.labels, l)) label_index_[l].insert(id);
        }
        // Same formula as new_cost but over the old record, so it must run before the two moves.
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

// Does nothing to the edge if its id is out of range or already in either table, or if an endpoint
// is missing. `places` gives the positions in the source's outgoing and the target's incoming
// list.
void Graph::restore_edge(EdgeId id, NodeId source, NodeId target, InternId type, CompactProps block,
                         bool full, AdjacencyPlaces places) {
    note_change();
    if (id >= kMaxEntityIds || full_edges_.contains(id) || compact_edges_.contains(id)) return;
    if (!has_node(source) || !has_node(target)) return;
    register_block_keys(property_keys_, block);
    // One past the highest id seen, and not lowered here: with a bound of 5, id 9 raises it to 10
    // and id 3 leaves it at 5.
    edge_id_bound_ = std::max(edge_id_bound_, id + 1);
    const std::uint64_t cost = kEdgeRecordCost + block.bytes.size();
    // A compact record has no property block, so an edge with properties must be full. `full` also
    // keeps an edge with an empty block in the full table.
    if (full || block.count != 0) {
        full_edges_.emplace(id, EdgeRecord{std::move(block), id, source, target, type});
    } else {
        compact_edges_.emplace(id, CompactEdgeRecord{source, target, type});
    }
    const auto e32 = static_cast<std::uint32_t>(id);
    // Each list entry names the far end: the source's list holds the target and the target's list
    // the source. A self-loop gets one entry in each.
    out_.insert_entry(source, places.out, AdjacencyEntry{e32, static_cast<std::uint32_t>(target), type});
    in_.insert_entry(target, places.in, AdjacencyEntry{e32, static_cast<std::uint32_t>(source), type});
    edge_type_index_[type].insert(id);
    index_edge(id, type);
    dirty_edges_.insert(id);
    deleted_edges_.erase(id);
    estimated_memory_ += cost;
}

// Gives the position each edge will have in its two lists at the moment it is removed, if the
// edges go in `order`. Must run while the edges are still in the graph; an unknown id keeps
// default places. With a list [5, 7, 9] and order 5, 9, 7 the places are 0, 1, 0. Inserting in
// reverse, 7 at 0, 9 at 1, 5 at 0, rebuilds [5, 7, 9].
std::vector<AdjacencyPlaces> Graph::removal_positions(std::span<const EdgeId> order) const {
    std::vector<AdjacencyPlaces> places(order.size());
    // One item per (list, edge): the list is the node's outgoing (2n) or incoming (2n + 1) one; `index`
    // becomes the edge's index in the list before any of the edges goes.
    struct Item {
        std::uint64_t list = 0;
        std::uint32_t edge = 0;
        std::uint32_t at = 0;  // the edge's place in `order`
        std::uint32_t index = AdjacencyPlaces::kAtEnd;
    };
    std::vector<Item> items;
    items.reserve(2 * order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const EdgeId id = order[i];
        NodeId source = 0;
        NodeId target = 0;
        if (auto f = full_edges_.find(id); f != full_edges_.end()) {
            source = f->second.source;
            target = f->second.target;
        } else if (auto c = compact_edges_.find(id); c != compact_edges_.end()) {
            source = c->second.source;
            target = c->second.target;
        } else {
            continue;
        }
        const auto e32 = static_cast<std::uint32_t>(id);
        const auto at = static_cast<std::uint32_t>(i);
        // Node 4 has outgoing list 8 and incoming list 9, so a self-loop's two items fall into
        // separate groups.
        items.push_back(Item{2 * source, e32, at});
        items.push_back(Item{2 * target + 1, e32, at});
    }
    // Makes the items of a list adjacent for the grouping, and sorted by edge for the binary
    // search.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return std::tie(a.list, a.edge) < std::tie(b.list, b.edge); });

    std::vector<std::uint32_t> removed;  // Fenwick tree over a list's items in index order
    std::size_t i = 0;
    while (i < items.size()) {
        std::size_t j = i;
        while (j < items.size() && items[j].list == items[i].list) ++j;
        const std::span<Item> group(items.begin() + static_cast<std::ptrdiff_t>(i),
                                    items.begin() + static_cast<std::ptrdiff_t>(j));
        const std::uint64_t node = group.front().list / 2;
        const bool outgoing = group.front().list % 2 == 0;
        const std::span<const AdjacencyEntry> list = outgoing ? out_.entries(node) : in_.entries(node);
        // One pass over the list finds the index of every edge in the group, instead of one scan
        // per edge.
        for (std::size_t k = 0; k < list.size(); ++k) {
            auto hit = std::lower_bound(group.begin(), group.end(), list[k].edge,
                                        [](const Item& a, std::uint32_t e) { return a.edge < e; });
            if (hit != group.end() && hit->edge == list[k].edge) hit->index = static_cast<std::uint32_t>(k);
        }
        // An edge's place when it goes is its index less the edges of the list that went before it from
        // in front of it.
        std::sort(group.begin(), group.end(), [](const Item& a, const Item& b) { return a.index < b.index; });
        removed.assign(group.size() + 1, 0);
        std::vector<std::uint32_t> by_order(group.size());
        for (std::uint32_t r = 0; r < group.size(); ++r) by_order[r] = r;
        std::sort(by_order.begin(), by_order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return group[a].at < group[b].at; });
        // Visits ranks in removal order. For [5, 7, 9] going 5, 9, 7: rank 0 has none before it,
        // place 0; rank 2 counts one, place 2 - 1 = 1; rank 1 counts one, place 1 - 1 = 0.
        for (const std::uint32_t r : by_order) {
            const Item& item = group[r];
            std::uint32_t before = 0;
            // f & (~f + 1) is the lowest set bit of f. The sum steps down by it (6, 4, 0) over the
            // ranks below r, and the update steps up by it from r + 1, the tree being 1-based.
            for (std::size_t f = r; f > 0; f -= f & (~f + 1)) before += removed[f];
            for (std::size_t f = r + 1; f <= group.size(); f += f & (~f + 1)) ++removed[f];
            if (item.index == AdjacencyPlaces::kAtEnd) continue;
            (outgoing ? places[item.at].out : places[item.at].in) = item.index - before;
        }
        i = j;
    }
    return places;
}

// May also move the edge between the tables, so that it ends up in the one it had.
void Graph::restore_edge_properties(EdgeId id, CompactProps block, bool full) {
    note_change();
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
    // Only the block bytes change: restore_edge charges kEdgeRecordCost for either table, so a
    // move between them costs nothing.
    release_memory(it->second.properties.bytes.size());
    estimated_memory_ += block.bytes.size();
    if (!full && block.count == 0) {
        // Copied out first, because the erase ends the life of the record `it` refers to.
        const CompactEdgeRecord c{it->second.source, it->second.target, type};
        full_edges_.erase(it);
        compact_edges_.emplace(id, c);
    } else {
        it->second.properties = std::move(block);
    }
    // Goes by id and type, as `it` may no longer be valid.
    index_edge(id, type);
    dirty_edges_.insert(id);
}

}  // namespace pelmanor
