// Upkeep of the secondary indexes (vector, full-text, point, text) when a node changes.
//
// Two halves around every change: the removal half takes the node out of every secondary index before
// its labels or properties change or it goes; the update half enters it into the indexes of its current
// labels afterwards. Both are reached from index_node / unindex_node, so every mutation, change hook and
// undo step keeps them. Each kind has its own pair of steps, called only while its registry holds an
// index. Entering is idempotent for point and text indexes: a node's earlier entry is replaced.
#include <absl/container/flat_hash_set.h>

#include <algorithm>

#include "core/graph/graph.h"

namespace pelmanor {

namespace {

// The indexes of a registry whose label is one of `labels`: label by label, registry order within a
// label, each index once.
template <typename T>
std::vector<T*> indexes_of_labels(NamedIndexRegistry<T>& reg, std::span<const InternId> labels) {
    std::vector<T*> out;
    for (InternId label : labels) {
        for (auto& [name, index] : reg) {
            if (index->label != label) continue;
            if (std::find(out.begin(), out.end(), index.get()) == out.end()) out.push_back(index.get());
        }
    }
    return out;
}

std::optional<double> number_of(const PropertyValue& v) {
    if (v.kind() == PropertyKind::Int) return static_cast<double>(v.as_int());
    if (v.kind() == PropertyKind::Float) return v.as_float();
    return std::nullopt;
}

}  // namespace

void Graph::update_secondary_indexes(NodeId id) {
    if (!has_secondary_indexes()) return;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    const NodeRecord& rec = it->second;
    if (rec.labels.empty()) return;
    if (!vector_indexes_.empty()) vector_index_upkeep(id, rec);
    if (!fulltext_indexes_.empty()) fulltext_index_upkeep(id, rec);
    if (!point_indexes_.empty()) point_index_upkeep(id, rec);
    if (!text_indexes_.empty()) text_index_upkeep(id, rec);
}

void Graph::remove_from_secondary_indexes(NodeId id) {
    if (!vector_indexes_.empty()) vector_index_removal(id);
    if (!fulltext_indexes_.empty()) fulltext_index_removal(id);
    if (!point_indexes_.empty()) point_index_removal(id);
    if (!text_indexes_.empty()) text_index_removal(id);
}

// ---- point indexes -----------------------------------------------------------------------------------

std::optional<IndexedPoint> Graph::point_from_value(NodeId id, InternId key) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return std::nullopt;
    const OptValue v = it->second.properties.get(key);
    if (!v) return std::nullopt;
    switch (v->kind()) {
        case PropertyKind::Point2D: {
            const Point2D& p = v->as_point2d();
            return IndexedPoint{p.srid, p.x, p.y, 0.0};
        }
        case PropertyKind::Point3D: {
            const Point3D& p = v->as_point3d();
            return IndexedPoint{p.srid, p.x, p.y, p.z};
        }
        case PropertyKind::Map: break;
        default: return std::nullopt;
    }
    const PropertyValue::Map& m = v->as_map();
    const auto field = [&](const char* name) -> std::optional<double> {
        auto f = m.find(name);
        return f == m.end() ? std::nullopt : number_of(f->second);
    };
    const auto x = field("x");
    const auto y = field("y");
    if (!x || !y) return std::nullopt;
    IndexedPoint p{kSridCartesian, *x, *y, 0.0};
    if (const auto z = field("z")) {
        p.z = *z;
        p.srid = kSridCartesian3d;
    }
    if (auto s = m.find("srid"); s != m.end() && s->second.kind() == PropertyKind::Int) {
        p.srid = static_cast<std::uint64_t>(s->second.as_int());
    }
    return p;
}

void Graph::point_index_upkeep(NodeId id, const NodeRecord& rec) {
    for (PointIndex* index : indexes_of_labels(point_indexes_, rec.labels)) {
        if (const auto p = point_from_value(id, index->key)) {
            index->add_entity(id, *p);
        } else if (rec.properties.get(index->key)) {
            index->add_foreign(id);
        } else {
            index->remove_entity(id);
        }
    }
}

void Graph::point_index_removal(NodeId id) {
    for (auto& [name, index] : point_indexes_) index->remove_entity(id);
}

// ---- text indexes ------------------------------------------------------------------------------------

void Graph::text_index_upkeep(NodeId id, const NodeRecord& rec) {
    for (TextIndex* index : indexes_of_labels(text_indexes_, rec.labels)) {
        if (const auto text = rec.properties.get_str(index->key)) {
            index->add_entity(id, *text);
        } else {
            index->remove_entity(id);
        }
    }
}

void Graph::text_index_removal(NodeId id) {
    for (auto& [name, index] : text_indexes_) index->remove_entity(id);
}

}  // namespace pelmanor
