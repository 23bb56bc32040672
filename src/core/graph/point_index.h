#pragma once
// The point index: one R-tree per coordinate system (SRID) over the points that one property holds on
// the nodes of one label, with the nearest-k and box searches and the distances they use.
//
// Each tree keeps its nodes in one arena; nodes refer to each other by position and are never moved or
// freed while the tree lives. Only the first `dims` axes take part in box tests, volumes and splits.
// Points with a NaN coordinate are never entered (removal must always find what was added).

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/graph/id_hash.h"
#include "core/graph/types.h"

namespace pelmanor {

struct SpatialPoint {
    double x = 0, y = 0, z = 0;
};

// (entity id, score or distance)
using ScoredIds = std::vector<std::pair<std::uint64_t, double>>;

inline constexpr std::uint64_t kSridWgs84 = 4326;
inline constexpr std::uint64_t kSridWgs84_3d = 4979;
inline constexpr std::uint64_t kSridCartesian = 7203;
inline constexpr std::uint64_t kSridCartesian3d = 9157;

inline constexpr std::size_t kRTreeMaxFill = 16;
inline constexpr std::size_t kRTreeMinFill = 6;

inline bool srid_is_geographic(std::uint64_t srid) { return srid == kSridWgs84 || srid == kSridWgs84_3d; }
inline int srid_dims(std::uint64_t srid) { return srid == kSridWgs84_3d || srid == kSridCartesian3d ? 3 : 2; }

struct RTreeEntry {
    std::uint64_t entity = 0;
    double x = 0, y = 0, z = 0;
};

struct BoundingBox {
    double min_x = 0, min_y = 0, min_z = 0;
    double max_x = 0, max_y = 0, max_z = 0;

    static BoundingBox of_point(double x, double y, double z) { return {x, y, z, x, y, z}; }
};

struct RTreeNode {
    std::vector<RTreeEntry> entries;        // leaf
    std::vector<std::uint32_t> children;    // inner node
    BoundingBox box;
    bool leaf = true;
};

struct RTree {
    std::vector<RTreeNode> nodes;
    std::uint32_t root = 0;
    std::uint64_t srid = 0;
    std::uint64_t size = 0;
    int dims = 2;
};

struct RTreeSplit {
    bool split = false;
    std::uint32_t node = 0;
    std::uint32_t added = 0;
};

RTree rtree_new(std::uint64_t srid);
// Sort-tile-recursive build: leaves and inner nodes of 16 (the last of a slice may hold fewer).
RTree rtree_bulk_load(std::uint64_t srid, std::vector<RTreeEntry> entries);
// One recursive insertion step into the subtree at `pos`; reports a split of that node.
RTreeSplit rtree_insert(RTree& tree, std::uint32_t pos, const RTreeEntry& entry, const BoundingBox& box);
// Insertion into the whole tree: the recursive step at the root, root growth, size + 1.
void rtree_insert_entry(RTree& tree, const RTreeEntry& entry);
// Takes the entity's entry out of the subtree (found through the boxes that hold `box`); true when one
// was removed. Nodes never merge and the tree never shrinks.
bool rtree_remove(RTree& tree, std::uint32_t pos, std::uint64_t entity, const BoundingBox& box);
void rtree_recompute_box(RTree& tree, std::uint32_t pos);
// Guttman's quadratic split of 17 boxes into two groups of positions (each of 6 to 11), in the order
// they were assigned.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> rtree_quadratic_split(
    int dims, std::span<const BoundingBox> boxes);
// Appends every entry of the subtree inside the box (edges inclusive); `box` is normalised.
void rtree_search_box(const RTree& tree, std::uint32_t pos, const BoundingBox& box, std::vector<RTreeEntry>& out);
// A lower bound of the distance from the point to anything inside the box.
double rtree_box_min_distance(const BoundingBox& box, const SpatialPoint& q, std::uint64_t srid);
// Great-circle metres for 4326/4979 (with the height for 4979), euclidean otherwise.
double point_distance(const SpatialPoint& q, double px, double py, double pz, std::uint64_t srid);
// The k entries nearest to q in ascending distance, equal distances by ascending entity.
ScoredIds rtree_nearest(const RTree& tree, const SpatialPoint& q, std::uint64_t k);

struct IndexedPoint {
    std::uint64_t srid = 0;
    double x = 0, y = 0, z = 0;
};

struct PointIndex {
    std::string name;
    absl::flat_hash_map<std::uint64_t, RTree> trees;
    IdMap<IndexedPoint> entities;
    // Nodes of the label whose key holds a value the index cannot take: no point, or a point with a NaN
    // coordinate. A spatial test on such a node gives no answer the trees could stand for (it fails, or
    // compares NaN), so a search is only equal to a scan of the label while this set is empty.
    IdSet foreign;
    InternId label = 0;
    InternId key = 0;

    // Indexes the node's point, replacing the one indexed before. A point with a NaN coordinate is not
    // indexed (the node's earlier point leaves the index).
    void add_entity(NodeId id, const IndexedPoint& p);
    void remove_entity(NodeId id);
    // The node's key holds a value that is not an indexable point: it leaves the trees and is counted.
    void add_foreign(NodeId id);
    // True when every node the index covers holds either no value in the key or a point of `srid`: a
    // search of that srid's tree then finds what a test of every node of the label would find.
    bool uniform(std::uint64_t srid) const;
    // Replaces all trees by bulk loads of the entity map (the build at creation).
    void rebuild_trees();

    std::vector<std::uint64_t> within_bbox(const SpatialPoint& corner, const SpatialPoint& opposite,
                                           std::uint64_t srid) const;
    ScoredIds within_distance(const SpatialPoint& centre, std::uint64_t srid, double distance) const;
    ScoredIds nearest(const SpatialPoint& q, std::uint64_t k, std::uint64_t srid) const;
};

}  // namespace pelmanor
