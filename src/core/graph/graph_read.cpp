// The Graph's reads: listings, scans by label and type, property reads (single, batch, columns) and every
// adjacency read by direction with type filters.
#include <algorithm>
#include <cstring>

#include "core/graph/graph.h"

namespace pelmanor {

namespace {

// Walks the node's lists for the direction: outgoing first under Both. Nothing is de-duplicated.
template <typename F>
void walk(const AdjacencyArrays& out, const AdjacencyArrays& in, NodeId id, Direction dir, F&& f) {
    if (dir != Direction::Incoming) {
        for (const AdjacencyEntry& e : out.entries(id)) f(e, true);
    }
    if (dir != Direction::Outgoing) {
        for (const AdjacencyEntry& e : in.entries(id)) f(e, false);
    }
}

bool passes(TypeIdFilter types, InternId type) {
    return types == nullptr || types->contains(type);
}

// The type-name filter resolved to an id: nullopt = every type; an unknown name is reported by `none`.
struct ResolvedTypeName {
    bool any = true;
    bool none = false;
    InternId id = 0;
    bool passes(InternId t) const { return any || (!none && t == id); }
};

ResolvedTypeName resolve(const Interner& interner, TypeNameFilter name) {
    ResolvedTypeName r;
    if (!name) return r;
    r.any = false;
    if (auto id = interner.lookup(*name)) {
        r.id = *id;
    } else {
        r.none = true;
    }
    return r;
}

}  // namespace

// The members of an id set in ascending order, so that a scan over them reads the records and the dense
// adjacency front to back. Ids that lie close enough together are sorted through a bitmap (linear in the
// id range, at most four bytes per member); far-flung ones by comparison.
std::vector<std::uint64_t> ids_in_order(const IdSet& set) {
    std::vector<std::uint64_t> out(set.begin(), set.end());
    if (out.size() < 2) return out;
    const std::uint64_t top = *std::max_element(out.begin(), out.end());
    if (out.size() < 4096 || top / 32 > out.size()) {
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::uint64_t> words((top >> 6) + 1);
    for (std::uint64_t id : out) words[id >> 6] |= std::uint64_t{1} << (id & 63);
    std::size_t i = 0;
    for (std::size_t w = 0; w < words.size(); ++w) {
        for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
            out[i++] = (std::uint64_t{w} << 6) + static_cast<unsigned>(__builtin_ctzll(bits));
    }
    return out;
}

// In id order, which is also the order of the dense adjacency, so scans that expand read it sequentially.
std::vector<NodeId> Graph::node_ids() const {
    std::vector<NodeId> out;
    out.reserve(nodes_.size());
    nodes_.append_ids(out);
    return out;
}

std::vector<EdgeId> Graph::edge_ids() const {
    std::vector<EdgeId> out;
    out.reserve(edge_count());
    // Each table's ids ascending, from its occupancy bits alone.
    full_edges_.append_ids(out);
    compact_edges_.append_ids(out);
    return out;
}

std::vector<NodeId> Graph::nodes_with_label(std::string_view label) const {
    const auto l = interner_.lookup(label);
    if (!l) return {};
    auto it = label_index_.find(*l);
    if (it == label_index_.end()) return {};
    // A label every node carries (the common case of a graph with one label) lists as all nodes, which
    // the node map walks in id order without hashing or sorting.
    if (it->second.size() == nodes_.size()) return node_ids();
    return ids_in_order(it->second);
}

std::uint64_t Graph::node_count_with_label(std::string_view label) const {
    const auto l = interner_.lookup(label);
    if (!l) return 0;
    auto it = label_index_.find(*l);
    return it == label_index_.end() ? 0 : it->second.size();
}

std::vector<EdgeId> Graph::edges_with_type(std::string_view edge_type) const {
    const auto t = interner_.lookup(edge_type);
    if (!t) return {};
    auto it = edge_type_index_.find(*t);
    if (it == edge_type_index_.end()) return {};
    return ids_in_order(it->second);
}

namespace {

// The names of the interned ids a map is keyed by, in the order the names were first interned: the
// maps are hashed, and their own order differs from one database to the next.
template <typename Map>
std::vector<std::string> names_in_intern_order(const Map& map, const Interner& interner) {
    std::vector<std::uint64_t> ids;
    ids.reserve(map.size());
    for (const auto& entry : map) {
        if (entry.first < interner.len()) ids.push_back(entry.first);
    }
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const auto id : ids) out.push_back(interner.name(static_cast<InternId>(id)));
    return out;
}

}  // namespace

std::vector<std::string> Graph::labels() const {
    return names_in_intern_order(label_index_, interner_);
}

std::vector<std::string> Graph::edge_type_names() const {
    return names_in_intern_order(edge_type_index_, interner_);
}

std::vector<std::string> Graph::edge_types() const {
    return edge_type_names();
}

// No node-map probe: a deleted node's lists are cleared and an id that never had a node has none. Ids
// past the 32-bit range would alias another node's overflow list, so they read as empty.
std::span<const AdjacencyEntry> Graph::out_adjacency(NodeId id) const {
    if (id >= kMaxEntityIds) return {};
    return out_.entries(id);
}

std::span<const AdjacencyEntry> Graph::in_adjacency(NodeId id) const {
    if (id >= kMaxEntityIds) return {};
    return in_.entries(id);
}

// ---- properties --------------------------------------------------------------------------------------

namespace {
// Batch reads ask for the record this many ids ahead of the one they read, so that several cache misses
// are in flight at once.
constexpr std::size_t kReadAhead = 16;

// Asks for the record kReadAhead ids ahead of `i`, and for the block bytes of the record asked for half that
// distance ago (in the cache by now): the bytes live apart from the record once they outgrow it.
void read_ahead(const DenseIdMap<NodeRecord>& nodes, std::span<const NodeId> ids, std::size_t i) {
    if (i + kReadAhead >= ids.size()) return;
    nodes.prefetch(ids[i + kReadAhead]);
    if (const NodeRecord* ahead = nodes.get(ids[i + kReadAhead / 2])) __builtin_prefetch(ahead->properties.bytes.data());
}
}  // namespace

CoreResult<OptValue> Graph::node_property(NodeId id, std::string_view key) const {
    const NodeRecord* rec = nodes_.get(id);
    if (rec == nullptr) return core_fail(CoreError::node_not_found(id));
    const auto k = interner_.lookup(key);
    if (!k) return OptValue{};
    return rec->properties.get(*k);
}

CoreResult<OptValue> Graph::node_property_by_id(NodeId id, InternId key) const {
    const NodeRecord* rec = nodes_.get(id);
    if (rec == nullptr) return core_fail(CoreError::node_not_found(id));
    return rec->properties.get(key);
}

CoreResult<OptValue> Graph::edge_property(EdgeId id, std::string_view key) const {
    if (compact_edges_.contains(id)) return OptValue{};
    const EdgeRecord* rec = full_edges_.get(id);
    if (rec == nullptr) return core_fail(CoreError::edge_not_found(id));
    const auto k = interner_.lookup(key);
    if (!k) return OptValue{};
    return rec->properties.get(*k);
}

namespace {

// Walks a block entry by entry, handing each (key, tag, width code, value position) to `f`, which must
// consume or skip the value and return false to stop. Stops at the entry count, the end of the bytes or a
// malformed entry.
template <typename F>
void walk_block(const CompactProps& block, F&& f) {
    const std::span<const std::uint8_t> bytes(block.bytes);
    std::size_t pos = 0;
    for (std::uint32_t left = block.count; left > 0 && pos < bytes.size(); --left) {
        const std::uint8_t header = bytes[pos++];
        const auto key = CompactProps::read_uint(bytes, pos, (header >> 4) & 3);
        if (!key) return;
        if (!f(*key, static_cast<std::uint8_t>(header & 0x0f), static_cast<std::uint8_t>(header >> 6), bytes,
               pos)) {
            return;
        }
    }
}

// First position of `key` in `keys`, or keys.size().
std::size_t key_slot(std::span<const InternId> keys, InternId key) {
    for (std::size_t j = 0; j < keys.size(); ++j) {
        if (keys[j] == key) return j;
    }
    return keys.size();
}

constexpr std::uint8_t kIntTag = 3;

}  // namespace

CoreResult<void> Graph::node_properties_batch(std::span<const NodeId> ids, std::span<const InternId> keys,
                                              std::span<OptValue> out) const {
    const std::size_t k = keys.size();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Rows that do not fit the caller's output are not written.
        if (k > 0 && (i + 1) * k > out.size()) break;
        std::span<OptValue> row = out.subspan(i * k, k);
        for (OptValue& cell : row) cell.reset();
        read_ahead(nodes_, ids, i);
        const NodeRecord* rec = nodes_.get(ids[i]);
        if (rec == nullptr || k == 0) continue;
        std::size_t unfilled = k;
        walk_block(rec->properties, [&](InternId key, std::uint8_t tag, std::uint8_t width,
                                              std::span<const std::uint8_t> bytes, std::size_t& pos) {
            const std::size_t j = key_slot(keys, key);
            if (j < k && !row[j]) {
                auto v = CompactProps::decode_value(bytes, pos, tag, width);
                if (!v) return false;
                row[j] = std::move(*v);
                --unfilled;
            } else if (!CompactProps::skip_value(bytes, pos, tag, width)) {
                return false;
            }
            return unfilled > 0;
        });
    }
    return {};
}

CoreResult<void> Graph::node_properties_columns(std::span<const NodeId> ids, std::span<const InternId> keys,
                                                std::span<std::int64_t> values,
                                                std::span<std::uint8_t> present) const {
    const std::size_t k = keys.size();
    if (k == 0) return {};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if ((i + 1) * k > values.size() || (i + 1) * k > present.size()) break;
        std::int64_t* vrow = values.data() + i * k;
        std::uint8_t* prow = present.data() + i * k;
        if (i > 0 && ids[i] == ids[i - 1]) {
            std::memcpy(vrow, vrow - k, k * sizeof(std::int64_t));
            std::memcpy(prow, prow - k, k);
            continue;
        }
        std::memset(prow, 0, k);
        read_ahead(nodes_, ids, i);
        const NodeRecord* rec = nodes_.get(ids[i]);
        if (rec == nullptr) continue;
        std::size_t unfilled = k;
        walk_block(rec->properties, [&](InternId key, std::uint8_t tag, std::uint8_t width,
                                              std::span<const std::uint8_t> bytes, std::size_t& pos) {
            const std::size_t j = tag == kIntTag ? key_slot(keys, key) : k;
            if (j == k || prow[j] != 0)
                return CompactProps::skip_value(bytes, pos, tag, width) && unfilled > 0;
            const std::size_t n = std::size_t{1} << width;  // 1, 2, 4 or 8 bytes
            if (pos + n > bytes.size()) return false;
            std::uint64_t raw = 0;
            for (std::size_t b = 0; b < n; ++b) raw |= std::uint64_t{bytes[pos + b]} << (8 * b);
            pos += n;
            if (n < 8) {
                const unsigned shift = static_cast<unsigned>(64 - 8 * n);
                raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(raw << shift) >> shift);
            }
            vrow[j] = static_cast<std::int64_t>(raw);
            prow[j] = 1;
            return --unfilled > 0;
        });
    }
    return {};
}

// ---- adjacency ---------------------------------------------------------------------------------------

CoreResult<std::vector<NodeId>> Graph::neighbors(NodeId id, Direction dir, TypeIdFilter types) const {
    if (!has_node(id)) return core_fail(CoreError::node_not_found(id));
    std::vector<NodeId> out;
    walk(out_, in_, id, dir, [&](const AdjacencyEntry& e, bool) {
        if (passes(types, e.edge_type)) out.push_back(e.neighbor);
    });
    return out;
}

CoreResult<std::vector<NodeId>> Graph::neighbors_of_type(NodeId id, Direction dir,
                                                         TypeNameFilter edge_type) const {
    if (!has_node(id)) return core_fail(CoreError::node_not_found(id));
    const ResolvedTypeName t = resolve(interner_, edge_type);
    std::vector<NodeId> out;
    if (t.none) return out;
    walk(out_, in_, id, dir, [&](const AdjacencyEntry& e, bool) {
        if (t.passes(e.edge_type)) out.push_back(e.neighbor);
    });
    return out;
}

CoreResult<std::vector<std::pair<EdgeId, NodeId>>> Graph::adjacent_edges(NodeId id, Direction dir,
                                                                         TypeIdFilter types) const {
    if (!has_node(id)) return core_fail(CoreError::node_not_found(id));
    std::vector<std::pair<EdgeId, NodeId>> out;
    walk(out_, in_, id, dir, [&](const AdjacencyEntry& e, bool) {
        if (passes(types, e.edge_type)) out.emplace_back(e.edge, e.neighbor);
    });
    return out;
}

CoreResult<std::vector<EdgeId>> Graph::edges_of_type(NodeId id, Direction dir,
                                                     TypeNameFilter edge_type) const {
    if (!has_node(id)) return core_fail(CoreError::node_not_found(id));
    const ResolvedTypeName t = resolve(interner_, edge_type);
    std::vector<EdgeId> out;
    if (t.none) return out;
    walk(out_, in_, id, dir, [&](const AdjacencyEntry& e, bool) {
        if (t.passes(e.edge_type)) out.push_back(e.edge);
    });
    return out;
}

CoreResult<std::vector<AdjacentEdgeRecord>> Graph::adjacent_edge_records(NodeId id, Direction dir,
                                                                         TypeNameFilter edge_type) const {
    if (!has_node(id)) return core_fail(CoreError::node_not_found(id));
    const ResolvedTypeName t = resolve(interner_, edge_type);
    std::vector<AdjacentEdgeRecord> out;
    if (t.none) return out;
    walk(out_, in_, id, dir, [&](const AdjacencyEntry& e, bool outgoing) {
        if (!t.passes(e.edge_type)) return;
        const NodeId source = outgoing ? id : e.neighbor;
        const NodeId target = outgoing ? e.neighbor : id;
        out.push_back(AdjacentEdgeRecord{e.edge, e.neighbor, source, target, e.edge_type});
    });
    return out;
}

CoreResult<std::vector<EdgeId>> Graph::edges_between(NodeId a, NodeId b, Direction dir,
                                                     TypeIdFilter types) const {
    if (!has_node(a)) return core_fail(CoreError::node_not_found(a));
    std::vector<EdgeId> out;
    walk(out_, in_, a, dir, [&](const AdjacencyEntry& e, bool) {
        if (e.neighbor == b && passes(types, e.edge_type)) out.push_back(e.edge);
    });
    return out;
}

CoreResult<void> Graph::for_each_neighbor(NodeId id, Direction dir, TypeIdFilter types,
                                          NeighborCallback callback, void* context) const {
    if (!has_node(id)) return core_fail(CoreError::node_not_found(id));
    walk(out_, in_, id, dir, [&](const AdjacencyEntry& e, bool) {
        if (passes(types, e.edge_type)) callback(context, e.neighbor);
    });
    return {};
}

CoreResult<void> Graph::for_each_neighbor_batch(std::span<const NodeId> ids, Direction dir,
                                                TypeIdFilter types, NodeIdSet& out) const {
    for (NodeId id : ids) {
        if (!has_node(id)) continue;
        walk(out_, in_, id, dir, [&](const AdjacencyEntry& e, bool) {
            if (passes(types, e.edge_type)) out.insert(e.neighbor);
        });
    }
    return {};
}

CoreResult<std::uint64_t> Graph::degree(NodeId id, Direction dir) const {
    if (!has_node(id)) return core_fail(CoreError::node_not_found(id));
    std::uint64_t d = 0;
    if (dir != Direction::Incoming) d += out_.len(id);
    if (dir != Direction::Outgoing) d += in_.len(id);
    return d;
}

}  // namespace pelmanor
