// The point index: R-tree shapes of the bulk load and the split, and the three searches against a
// brute-force model after random insertions, moves and removals, on cartesian and WGS-84 points (near
// the antimeridian and the poles too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/graph/point_index.h"

namespace pelmanor {
namespace {

// Fills a reproducible, scattered set without a random generator. Both multipliers are coprime to
// their moduli, so x is distinct for the first 1000 entries and y for the first 997. Entry 1, for
// example, lands at (919, 44). The entity id equals the position in the vector.
std::vector<RTreeEntry> grid_entries(std::size_t n) {
    std::vector<RTreeEntry> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back({i, static_cast<double>((i * 7919) % 1000), static_cast<double>((i * 104729) % 997), 0});
    }
    return out;
}

// Counts over the whole node arena rather than walking from the root, so a node that nothing
// points to would be counted too and would upset the expected shapes.
std::size_t count_kind(const RTree& t, bool leaf) {
    return static_cast<std::size_t>(
        std::count_if(t.nodes.begin(), t.nodes.end(), [&](const RTreeNode& n) { return n.leaf == leaf; }));
}

// Every leaf at one depth, every box covering its contents, every entry counted once.
void check_tree(const RTree& t) {
    std::size_t entries = 0;
    // Minus one means no leaf has been reached yet; the first leaf sets the depth that later
    // leaves must match.
    int leaf_depth = -1;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(std::uint32_t, int)> walk = [&](std::uint32_t pos, int depth) {
        const RTreeNode& n = t.nodes[pos];
        if (n.leaf) {
            if (leaf_depth < 0) leaf_depth = depth;
            EXPECT_EQ(depth, leaf_depth);
            entries += n.entries.size();
            EXPECT_LE(n.entries.size(), kRTreeMaxFill);
            for (const RTreeEntry& e : n.entries) {
                EXPECT_TRUE(n.box.min_x <= e.x && e.x <= n.box.max_x && n.box.min_y <= e.y && e.y <= n.box.max_y);
            }
            return;
        }
        EXPECT_LE(n.children.size(), kRTreeMaxFill);
        for (std::uint32_t c : n.children) {
            const BoundingBox& b = t.nodes[c].box;
            EXPECT_TRUE(n.box.min_x <= b.min_x && b.max_x <= n.box.max_x && n.box.min_y <= b.min_y &&
                        b.max_y <= n.box.max_y);
            walk(c, depth + 1);
        }
    };
    walk(t.root, 0);
    // Catches an entry that was lost or stored twice during a split, and equally a size counter
    // that drifted from the contents.
    EXPECT_EQ(entries, t.size);
}

TEST(PointIndexTree, BulkLoadShapes) {
    {
        RTree t = rtree_bulk_load(kSridCartesian, grid_entries(16));
        ASSERT_EQ(t.nodes.size(), 1u);
        ASSERT_TRUE(t.nodes[t.root].leaf);
        const auto& e = t.nodes[t.root].entries;
        ASSERT_EQ(e.size(), 16u);
        // For these sixteen entries y runs 0, 44, 88 up to 660 while x runs 0, 919, 838, so a leaf
        // left in x order would fail here.
        EXPECT_TRUE(std::is_sorted(e.begin(), e.end(), [](auto& a, auto& b) { return a.y < b.y; }));
    }
    {
        RTree t = rtree_bulk_load(kSridCartesian, grid_entries(17));
        const RTreeNode& root = t.nodes[t.root];
        ASSERT_FALSE(root.leaf);
        ASSERT_EQ(root.children.size(), 2u);
        // A multiset, since the test does not fix which of the two children is the full one. Entry
        // seventeen overflows a leaf of sixteen and ends up alone, so bulk loading may leave a
        // leaf below the minimum that splits keep.
        std::multiset<std::size_t> sizes{t.nodes[root.children[0]].entries.size(),
                                         t.nodes[root.children[1]].entries.size()};
        EXPECT_EQ(sizes, (std::multiset<std::size_t>{1, 16}));
    }
    {
        RTree t = rtree_bulk_load(kSridCartesian, grid_entries(1000));
        // Leaves are packed full: 1000 / 16 = 62.5 rounds up to 63 leaves, and 63 / 16 rounds up
        // to 4 inner nodes.
        EXPECT_EQ(count_kind(t, true), 63u);
        EXPECT_EQ(count_kind(t, false), 5u);  // 4 inner nodes and the root
        EXPECT_EQ(t.nodes[t.root].children.size(), 4u);
        EXPECT_EQ(t.size, 1000u);
        check_tree(t);
    }
    {
        // An empty load still yields one node, so the root position is valid to read, and the
        // dimension count comes from the reference system, not from the data.
        RTree t = rtree_bulk_load(kSridWgs84_3d, {});
        EXPECT_EQ(t.size, 0u);
        EXPECT_EQ(t.dims, 3);
        EXPECT_EQ(t.nodes.size(), 1u);
    }
}

TEST(PointIndexTree, InsertionSplitsAndGrowsTheRoot) {
    // Seventeen identical points: seeds 0 and 1, ties to group 1 until group 2 needs the rest.
    RTree t = rtree_new(kSridCartesian);
    for (std::uint64_t i = 0; i < 17; ++i) rtree_insert_entry(t, {i, 3, 4, 0});
    const RTreeNode& root = t.nodes[t.root];
    ASSERT_FALSE(root.leaf);
    // The node that overflowed keeps arena position 0 and its new sibling takes position 1, so the
    // new root is at neither.
    ASSERT_EQ(root.children, (std::vector<std::uint32_t>{0, 1}));
    // Each seed starts a group and 15 points remain. Ties give group 1 ten of them, making 11;
    // then 5 are left and group 2 has 1, so it must take them all to reach 6.
    EXPECT_EQ(t.nodes[0].entries.size(), 11u);
    EXPECT_EQ(t.nodes[1].entries.size(), 6u);
    EXPECT_EQ(t.size, 17u);

    // Spread points: each split leaves both halves between 6 and 11 members.
    RTree spread = rtree_new(kSridCartesian);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-100, 100);
    for (std::uint64_t i = 0; i < 600; ++i) rtree_insert_entry(spread, {i, u(rng), u(rng), 0});
    check_tree(spread);
    // Has to run before the removals below, which leave leaves underfull. The root is exempt
    // because a root that has just grown has only two children.
    for (std::uint32_t pos = 0; pos < spread.nodes.size(); ++pos) {
        if (pos == spread.root) continue;
        const RTreeNode& n = spread.nodes[pos];
        EXPECT_GE(n.leaf ? n.entries.size() : n.children.size(), kRTreeMinFill);
    }
    // Removing what is not there changes nothing; removing an entry leaves its leaf in place.
    EXPECT_FALSE(rtree_remove(spread, spread.root, 9999, BoundingBox::of_point(0, 0, 0)));
    const std::size_t arena = spread.nodes.size();
    for (std::uint64_t i = 0; i < 600; ++i) {
        // Finds the entry by scanning the arena, independently of the tree's own descent, so an
        // entry under a wrong box still turns up here and then makes the removal fail.
        const RTreeEntry* found = nullptr;
        for (const RTreeNode& n : spread.nodes)
            for (const RTreeEntry& e : n.entries)
                if (e.entity == i) found = &e;
        ASSERT_NE(found, nullptr);
        // Copied first, because found points into the leaf entries that the removal changes.
        const RTreeEntry e = *found;
        ASSERT_TRUE(rtree_remove(spread, spread.root, i, BoundingBox::of_point(e.x, e.y, e.z))) << i;
    }
    EXPECT_EQ(spread.nodes.size(), arena);
    // The search now runs over a tree whose leaves have all been emptied, and it has to come back
    // regardless.
    EXPECT_TRUE(rtree_nearest(spread, {0, 0, 0}, 5).size() <= 5);
}

// Fifteen boxes sit at the origin and two at x = 115 and 116. Distance alone would divide them 15
// to 2, so the minimum fill has to push at least four origin boxes into the far group.
TEST(PointIndexTree, QuadraticSplitKeepsGroupsAtLeastSix) {
    std::vector<BoundingBox> boxes;
    for (int i = 0; i < 17; ++i) boxes.push_back(BoundingBox::of_point(i < 15 ? 0.0 : 100.0 + i, 0, 0));
    auto [g1, g2] = rtree_quadratic_split(2, boxes);
    EXPECT_EQ(g1.size() + g2.size(), 17u);
    EXPECT_GE(g1.size(), 6u);
    EXPECT_GE(g2.size(), 6u);
}

TEST(PointIndexDistance, KnownDistances) {
    // On a sphere the haversine formula for two points on one great circle reduces to the diameter
    // times asin(sin(half the angle)). Half a degree is turned into radians here, and the same
    // value must come out along the equator and along a meridian.
    const double one_degree = 12756280.0 * std::asin(std::sin(0.5 * 0.017453292519943295));
    EXPECT_NEAR(one_degree, 111319.5, 0.1);
    EXPECT_DOUBLE_EQ(point_distance({0, 0, 0}, 1, 0, 0, kSridWgs84), one_degree);
    EXPECT_DOUBLE_EQ(point_distance({0, 0, 0}, 0, 1, 0, kSridWgs84), one_degree);
    // Same longitude and latitude, so only the height difference of 100 is left.
    EXPECT_DOUBLE_EQ(point_distance({5, 5, 0}, 5, 5, 100, kSridWgs84_3d), 100.0);
    EXPECT_DOUBLE_EQ(point_distance({0, 0, 0}, 3, 4, 12, kSridCartesian3d), 13.0);
    // The same arguments as the line above, but the two-dimensional system drops z: 5 instead of
    // 13.
    EXPECT_DOUBLE_EQ(point_distance({0, 0, 0}, 3, 4, 12, kSridCartesian), 5.0);
}

// ---- searches against a brute-force model ------------------------------------------------------------

struct Model {
    std::map<NodeId, IndexedPoint> points;
};

using Scored = std::vector<std::pair<std::uint64_t, double>>;

// Scores each point of the system, sorts and cuts to k. Breaking ties by id gives a total order,
// so exactly one answer is right and the index must match it in order as well as in content.
Scored brute_nearest(const Model& m, const SpatialPoint& q, std::uint64_t srid, std::size_t k) {
    Scored all;
    for (const auto& [id, p] : m.points) {
        if (p.srid == srid) all.emplace_back(id, point_distance(q, p.x, p.y, p.z, srid));
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    if (all.size() > k) all.resize(k);
    return all;
}

// Edges count as inside, and z matters only in three-dimensional systems. Longitudes are compared
// as plain numbers, so a box from -170 to 170 runs through 0 and not across the antimeridian.
std::set<std::uint64_t> brute_box(const Model& m, const BoundingBox& b, std::uint64_t srid) {
    std::set<std::uint64_t> out;
    const bool three = srid_dims(srid) == 3;
    for (const auto& [id, p] : m.points) {
        if (p.srid != srid) continue;
        if (p.x < b.min_x || p.x > b.max_x || p.y < b.min_y || p.y > b.max_y) continue;
        if (three && (p.z < b.min_z || p.z > b.max_z)) continue;
        out.insert(id);
    }
    return out;
}

// The radius is inclusive, so a point exactly at distance d belongs to the result.
std::set<std::uint64_t> brute_within(const Model& m, const SpatialPoint& c, std::uint64_t srid, double d) {
    std::set<std::uint64_t> out;
    for (const auto& [id, p] : m.points) {
        if (p.srid == srid && point_distance(c, p.x, p.y, p.z, srid) <= d) out.insert(id);
    }
    return out;
}

// Coordinates of one flavour: a plane, the globe, the antimeridian band or the polar caps.
struct Flavour {
    const char* name;
    std::uint64_t srid;
    // An x_hi above 180 asks for longitudes to be folded: 185 becomes -175.
    double x_lo, x_hi, y_lo, y_hi;
};

TEST(PointIndexSearch, AgreesWithBruteForceAfterRandomChanges) {
    const Flavour flavours[] = {
        {"cartesian", kSridCartesian, -50, 50, -50, 50},
        {"cartesian 3d", kSridCartesian3d, -50, 50, -50, 50},
        {"globe", kSridWgs84, -180, 180, -90, 90},
        {"antimeridian", kSridWgs84, 170, 190, -20, 20},
        {"poles", kSridWgs84, -180, 180, 80, 90},
        {"globe 3d", kSridWgs84_3d, -180, 180, -89, 89},
    };
    for (const Flavour& f : flavours) {
        SCOPED_TRACE(f.name);
        // Seeding from the name gives each flavour its own sequence, repeatable with the same
        // standard library; another library may hash or draw differently.
        std::mt19937_64 rng(std::hash<std::string>{}(f.name));
        std::uniform_real_distribution<double> ux(f.x_lo, f.x_hi);
        std::uniform_real_distribution<double> uy(f.y_lo, f.y_hi);
        std::uniform_real_distribution<double> uz(0, 1000);
        // The antimeridian band: longitudes beyond 180 are folded back, so both sides of the line hold points.
        auto lon = [&] {
            double x = ux(rng);
            // Folding comes before rounding, so both 180 and -180 can occur as names for the same
            // meridian. Eighths are exact in binary, which makes the shared edges truly equal.
            if (f.x_hi > 180 && x > 180) x -= 360;
            return std::round(x * 8) / 8;  // a coarse grid makes equal distances and shared edges common
        };
        auto point = [&](std::uint64_t srid) {
            // Braced initialisers are evaluated left to right, so the draws happen in a fixed
            // order: x, y, then z for three-dimensional systems only.
            return IndexedPoint{srid, lon(), std::round(uy(rng) * 8) / 8, srid_dims(srid) == 3 ? uz(rng) : 0};
        };
        Model m;
        PointIndex index;
        for (NodeId id = 0; id < 300; ++id) {
            // A few points of another system share the index.
            m.points[id] = point(id % 10 == 0 ? kSridCartesian : f.srid);
            // Written straight into entities, past add_entity, so the trees know nothing of these
            // points until rebuild_trees runs.
            index.entities.emplace(id, m.points[id]);
        }
        index.rebuild_trees();
        // Ids 300 to 399 are absent at the start, so the changes include fresh insertions and
        // removals of unknown ids besides moves and real removals.
        std::uniform_int_distribution<NodeId> pick(0, 399);
        for (int round = 0; round < 8; ++round) {
            for (int change = 0; change < 60; ++change) {
                const NodeId id = pick(rng);
                if (rng() % 3 == 0) {
                    m.points.erase(id);
                    index.remove_entity(id);
                } else {
                    m.points[id] = point(rng() % 12 == 0 ? kSridCartesian : f.srid);
                    index.add_entity(id, m.points[id]);
                }
            }
            std::size_t in_trees = 0;
            for (const auto& [srid, tree] : index.trees) {
                check_tree(tree);
                in_trees += tree.size;
            }
            // A point that moved to another system but stayed behind in its old tree would make
            // this sum too large.
            ASSERT_EQ(in_trees, m.points.size());
            for (int q = 0; q < 10; ++q) {
                const IndexedPoint qp = point(f.srid);
                const SpatialPoint c{qp.x, qp.y, qp.z};
                const std::size_t k = 1 + rng() % 40;
                // Compares the distances exactly too, so the index has to compute them to the same
                // bits as point_distance does.
                EXPECT_EQ(index.nearest(c, k, f.srid), brute_nearest(m, c, f.srid, k));

                const IndexedPoint other = point(f.srid);
                const SpatialPoint corner{other.x, other.y, other.z};
                const BoundingBox box{std::min(c.x, corner.x), std::min(c.y, corner.y), std::min(c.z, corner.z),
                                      std::max(c.x, corner.x), std::max(c.y, corner.y), std::max(c.z, corner.z)};
                // The corners go in unsorted, so the index has to work out the minimum and maximum
                // per axis, as the box above does for the model.
                const auto found = index.within_bbox(corner, c, f.srid);
                EXPECT_EQ(std::set<std::uint64_t>(found.begin(), found.end()), brute_box(m, box, f.srid));
                // The set comparison hides duplicates; comparing the sizes exposes a point
                // returned twice.
                EXPECT_EQ(found.size(), brute_box(m, box, f.srid).size());

                // The exponent is drawn evenly, so geographic radii spread over scales from about
                // 3 thousand to 8.9 million metres instead of being nearly all large.
                const double d = srid_is_geographic(f.srid) ? std::exp(std::uniform_real_distribution<double>(8, 16)(rng))
                                                            : std::uniform_real_distribution<double>(0, 40)(rng);
                std::set<std::uint64_t> within;
                for (const auto& [id, dist] : index.within_distance(c, f.srid, d)) {
                    // The insertion fails when an id comes back a second time, as could happen if
                    // a search covers both sides of the antimeridian with overlapping boxes.
                    EXPECT_TRUE(within.insert(id).second) << "twice: " << id;
                    EXPECT_LE(dist, d);
                }
                EXPECT_EQ(within, brute_within(m, c, f.srid, d)) << "centre " << c.x << "," << c.y << " d " << d;
            }
        }
    }
}

TEST(PointIndexSearch, EdgeCases) {
    PointIndex index;
    index.add_entity(1, {kSridCartesian, 0, 0, 0});
    index.add_entity(2, {kSridCartesian, 10, 10, 0});
    index.add_entity(3, {kSridCartesian, 10, 0, 0});
    index.add_entity(4, {kSridCartesian, 0, 10, 0});
    index.add_entity(5, {kSridCartesian, std::nan(""), 1, 0});  // never indexed
    EXPECT_FALSE(index.entities.contains(5));
    // Corners in any order; points on the edges are inside.
    auto sorted = [](std::vector<std::uint64_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(index.within_bbox({10, 10, 0}, {0, 0, 0}, kSridCartesian)), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // A box of zero height is still valid and finds the two points lying on it.
    EXPECT_EQ(sorted(index.within_bbox({0, 0, 0}, {10, 0, 0}, kSridCartesian)), (std::vector<std::uint64_t>{1, 3}));
    // Equal distances by ascending id; k = 0 and a k beyond the size.
    EXPECT_EQ(index.nearest({5, 5, 0}, 2, kSridCartesian), (Scored{{1, std::sqrt(50.0)}, {2, std::sqrt(50.0)}}));
    EXPECT_TRUE(index.nearest({5, 5, 0}, 0, kSridCartesian).empty());
    EXPECT_EQ(index.nearest({0, 0, 0}, 100, kSridCartesian).size(), 4u);
    EXPECT_EQ(index.nearest({0, 0, 0}, 1, kSridCartesian), (Scored{{1, 0.0}}));
    // Exactly at the distance along an axis; a negative distance; an unused system.
    EXPECT_EQ(index.within_distance({0, 0, 0}, kSridCartesian, 10).size(), 3u);
    EXPECT_EQ(index.within_distance({0, 0, 0}, kSridCartesian, 0), (Scored{{1, 0.0}}));
    // A negative radius gives an empty result, not even the point at distance zero.
    EXPECT_TRUE(index.within_distance({0, 0, 0}, kSridCartesian, -1).empty());
    EXPECT_TRUE(index.nearest({0, 0, 0}, 3, kSridWgs84).empty());
    // A NaN query neither fails nor hangs.
    EXPECT_EQ(index.nearest({std::nan(""), 0, 0}, 2, kSridCartesian).size(), 2u);
    // Moving a point to another system leaves the old tree (which stays, possibly empty).
    index.add_entity(1, {kSridWgs84, 1, 1, 0});
    EXPECT_EQ(index.trees.at(kSridCartesian).size, 3u);
    EXPECT_EQ(index.trees.at(kSridWgs84).size, 1u);
    index.remove_entity(1);
    // Removing an id that is already gone must change nothing.
    index.remove_entity(1);
    // Reading through at() also proves that the emptied tree still exists, since at() throws for a
    // missing key.
    EXPECT_EQ(index.trees.at(kSridWgs84).size, 0u);
    // A 3-D tree tests z; a 2-D one ignores it.
    PointIndex three;
    three.add_entity(1, {kSridCartesian3d, 1, 1, 5});
    EXPECT_TRUE(three.within_bbox({0, 0, 0}, {2, 2, 4}, kSridCartesian3d).empty());
    EXPECT_EQ(three.within_bbox({0, 0, 0}, {2, 2, 5}, kSridCartesian3d).size(), 1u);
    // The box lies at z 50 to 60 and the points at z 0, yet points 2, 3 and 4 are found; point 1
    // left this system above.
    EXPECT_EQ(index.within_bbox({0, 0, 50}, {10, 10, 60}, kSridCartesian).size(), 3u);
}

TEST(PointIndexSearch, GeographicWithinDistanceNearAPoleAndAcrossTheAntimeridian) {
    PointIndex index;
    index.add_entity(1, {kSridWgs84, 179.9, 0, 0});
    index.add_entity(2, {kSridWgs84, -179.9, 0, 0});
    index.add_entity(3, {kSridWgs84, 0, 89.5, 0});
    index.add_entity(4, {kSridWgs84, 180, 89.5, 0});
    // 0.2 degrees of longitude at the equator, across the line.
    auto ids = [](const Scored& s) {
        std::set<std::uint64_t> out;
        for (const auto& [id, d] : s) out.insert(id);
        return out;
    };
    // From 179.95 the points are 0.05 and 0.15 degrees away, about 5.6 and 16.7 km, so both fit in
    // 20 km although their longitudes have opposite signs.
    EXPECT_EQ(ids(index.within_distance({179.95, 0, 0}, kSridWgs84, 20000)), (std::set<std::uint64_t>{1, 2}));
    // Over the pole: the two points 1 degree of arc apart.
    EXPECT_EQ(ids(index.within_distance({0, 89.5, 0}, kSridWgs84, 112000)), (std::set<std::uint64_t>{3, 4}));
    // Point 2 is 0.09 degrees away and point 1 is 0.11 degrees away across the line; comparing raw
    // longitudes would judge point 1 to be almost a full turn off.
    EXPECT_EQ(index.nearest({-179.99, 0, 0}, 1, kSridWgs84).front().first, 2u);
    EXPECT_EQ(index.nearest({179.99, 0.5, 0}, 2, kSridWgs84).size(), 2u);
}

}  // namespace
}  // namespace pelmanor
