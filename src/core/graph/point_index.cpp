/*
 * Keeps points in R-trees, one tree per srid, and answers box, radius and nearest-neighbour
 * queries over them. PointIndex holds the current point of an entity in entities, the ids it was
 * handed without a usable point in foreign, and the trees by srid; the stored point is what lets a
 * later update or removal find the old tree entry. The rtree functions work on positions in
 * tree.nodes rather than on pointers, because an insert can append nodes and move the vector.
 * Queries prune subtrees by bounding box and let exact coordinates or distances decide, so a
 * node's box must cover what lies below it.
 */
#include "core/graph/point_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace pelmanor {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kEarthRadius = 6378140.0;
constexpr double kEarthDiameter = 12756280.0;
// Degrees of arc per metre along the surface, for the same radius as the distance formula: 1 /
// (6378140 * pi / 180), so 111319.5 m is about one degree.
constexpr double kMetresToDegrees = 8.983148615910331e-6;

// Orders NaN after every number, so sorts keep a strict weak order whatever the coordinates.
bool less_nan_last(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// fmin and fmax return the other operand when one is NaN, so a NaN coordinate does not spoil
// limits that are already numbers.
void widen(BoundingBox& b, const BoundingBox& o) {
    b.min_x = std::fmin(b.min_x, o.min_x);
    b.min_y = std::fmin(b.min_y, o.min_y);
    b.min_z = std::fmin(b.min_z, o.min_z);
    b.max_x = std::fmax(b.max_x, o.max_x);
    b.max_y = std::fmax(b.max_y, o.max_y);
    b.max_z = std::fmax(b.max_z, o.max_z);
}

BoundingBox united(BoundingBox a, const BoundingBox& b) {
    widen(a, b);
    return a;
}

BoundingBox entry_box(const RTreeEntry& e) { return BoundingBox::of_point(e.x, e.y, e.z); }

// The area for two dimensions, the volume for three. A single point, or a box flat along one axis,
// measures 0, so growth between such boxes often ties and the callers need tie rules.
double volume(const BoundingBox& b, int dims) {
    double v = std::fmax(0.0, b.max_x - b.min_x) * std::fmax(0.0, b.max_y - b.min_y);
    if (dims == 3) v *= std::fmax(0.0, b.max_z - b.min_z);
    return v;
}

// Boxes that only touch count as meeting. The tests look for a proven gap, so a NaN limit never
// rules a box out.
bool boxes_meet(const BoundingBox& a, const BoundingBox& b, int dims) {
    if (a.min_x > b.max_x || b.min_x > a.max_x) return false;
    if (a.min_y > b.max_y || b.min_y > a.max_y) return false;
    if (dims == 3 && (a.min_z > b.max_z || b.min_z > a.max_z)) return false;
    return true;
}

// Edges belong to the box. The tests look for a proven match, so a NaN coordinate is never held,
// the opposite of boxes_meet.
bool box_holds(const BoundingBox& b, double x, double y, double z, int dims) {
    if (!(b.min_x <= x && x <= b.max_x)) return false;
    if (!(b.min_y <= y && y <= b.max_y)) return false;
    return dims != 3 || (b.min_z <= z && z <= b.max_z);
}

// How many members go into one x slice when a level is packed: full nodes times the rounded-up
// square root of the node count. With 16 per node, 100 members need 7 nodes, the root rounds up to
// 3, and a slice takes 48, giving slices of 48, 48 and 4. The result is a multiple of the node
// size, so only the last slice can leave a partly filled node.
std::size_t slice_capacity(std::size_t n) {
    const std::size_t pages = (n + kRTreeMaxFill - 1) / kRTreeMaxFill;
    const auto root = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(pages))));
    return std::max<std::size_t>(1, kRTreeMaxFill * root);
}

// The list must not be empty, as the first entry seeds the box.
BoundingBox cover_of_entries(const std::vector<RTreeEntry>& entries) {
    BoundingBox b = entry_box(entries.front());
    for (const RTreeEntry& e : entries) widen(b, entry_box(e));
    return b;
}

// Splits a node that just reached 17 members; group 1 stays, group 2 moves to a new node at the end.
RTreeSplit split_node(RTree& tree, std::uint32_t pos) {
    const bool leaf = tree.nodes[pos].leaf;
    std::vector<BoundingBox> boxes;
    if (leaf) {
        for (const RTreeEntry& e : tree.nodes[pos].entries) boxes.push_back(entry_box(e));
    } else {
        for (std::uint32_t c : tree.nodes[pos].children) boxes.push_back(tree.nodes[c].box);
    }
    auto [g1, g2] = rtree_quadratic_split(tree.dims, boxes);
    // The split returns members in the order it picked them; sorting the indices keeps both halves
    // in the node's former member order.
    std::sort(g1.begin(), g1.end());
    std::sort(g2.begin(), g2.end());
    RTreeNode added;
    added.leaf = leaf;
    RTreeNode& node = tree.nodes[pos];
    if (leaf) {
        std::vector<RTreeEntry> kept;
        for (std::uint32_t i : g1) kept.push_back(node.entries[i]);
        for (std::uint32_t i : g2) added.entries.push_back(node.entries[i]);
        node.entries = std::move(kept);
    } else {
        std::vector<std::uint32_t> kept;
        for (std::uint32_t i : g1) kept.push_back(node.children[i]);
        for (std::uint32_t i : g2) added.children.push_back(node.children[i]);
        node.children = std::move(kept);
    }
    // The push_back below may move the nodes, which ends the life of the reference taken above;
    // from here on both halves are reached by position. The caller must link the added node into a
    // parent.
    const auto added_pos = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.push_back(std::move(added));
    rtree_recompute_box(tree, pos);
    rtree_recompute_box(tree, added_pos);
    return {true, pos, added_pos};
}

double haversine(double lat_q, double lat_p, double dlon_rad) {
    // Takes radians. The cap at 1.0 keeps asin in its domain when rounding lifts the sum slightly
    // above 1 for nearly opposite points.
    const double s1 = std::sin((lat_q - lat_p) / 2);
    const double s2 = std::sin(dlon_rad / 2);
    const double a = s1 * s1 + std::cos(lat_p) * std::cos(lat_q) * s2 * s2;
    return kEarthDiameter * std::asin(std::sqrt(std::fmin(1.0, a)));
}

// Lower bound of the great-circle distance from q to a box of plain degree values. Longitudes are taken
// around the circle (a box just west of the antimeridian is near a point just east of it), and the
// latitude of the closest point is chosen among the interior optimum and both edges, so the bound
// holds for every longitude gap, also one wider than a quarter turn.
double geographic_box_bound(const BoundingBox& b, const SpatialPoint& q) {
    const auto in_range = [](double lat) { return lat >= -90.0 && lat <= 90.0; };
    // Zero is a valid lower bound for any distance, so latitudes out of range or NaN only cost
    // pruning: the box gets opened and its points are measured.
    if (!in_range(q.y) || !in_range(b.min_y) || !in_range(b.max_y)) return 0.0;
    const double width = b.max_x - b.min_x;
    double gap = 0.0;
    if (width < 360.0) {
        // Measures how far east of the box's west edge q lies, in 0..360. For a box from 170 to
        // 175 and q at -175, fmod gives -345, which becomes 15; the width is 5, so the gap is the
        // smaller of 10 and 345, that is 10 degrees across the antimeridian.
        double d = std::fmod(q.x - b.min_x, 360.0);
        if (d < 0) d += 360.0;
        if (d > width) gap = std::fmin(d - width, 360.0 - d);
    }
    if (std::isnan(gap)) return 0.0;
    const double dlon = gap * kDegToRad;
    const double lat_q = q.y * kDegToRad;
    const double lo = b.min_y * kDegToRad;
    const double hi = b.max_y * kDegToRad;
    const double f = std::cos(dlon);
    // The latitude on the box's nearest meridian that is closest to q. With no longitude gap it is
    // q's own latitude; past a quarter turn the cosine is negative and the angle leaves -90..90,
    // so it is clamped to an edge, and taking the minimum with both edges covers the case where
    // the other edge is nearer.
    double best = std::atan2(std::sin(lat_q), f * std::cos(lat_q));
    best = best < lo ? lo : (best > hi ? hi : best);
    double d = std::fmin(haversine(lat_q, best, dlon), std::fmin(haversine(lat_q, lo, dlon), haversine(lat_q, hi, dlon)));
    // Keep clear of rounding: the bound may be low, never above a distance of a point inside.
    return d * (1.0 - 1e-10);
}

// The signed offset from q to the nearest value in lo..hi, 0 inside the range. Callers square it,
// so the sign does not matter.
double axis_gap(double q, double lo, double hi) {
    const double c = q < lo ? lo : (q > hi ? hi : q);
    return q - c;
}

// NaN distances order after every number.
double order_key(double d) { return std::isnan(d) ? std::numeric_limits<double>::infinity() : d; }

}  // namespace

RTree rtree_new(std::uint64_t srid) {
    RTree t;
    t.nodes.emplace_back();
    t.srid = srid;
    t.dims = srid_dims(srid);
    return t;
}

// Packs the tree bottom-up: sort by x, cut into slices, sort each slice by y, and fill leaves from
// runs of up to 16; the same is then done with the boxes of each level until one node is left. 100
// entries give 7 leaves and one root, 8 nodes in all. Only x and y steer the packing, also for
// three dimensions, and the last node of a level may hold fewer members than a split would leave.
RTree rtree_bulk_load(std::uint64_t srid, std::vector<RTreeEntry> entries) {
    if (entries.empty()) return rtree_new(srid);
    RTree t;
    t.srid = srid;
    t.dims = srid_dims(srid);
    t.size = entries.size();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RTreeEntry& a, const RTreeEntry& b) { return less_nan_last(a.x, b.x); });
    std::vector<std::uint32_t> level;
    const std::size_t cap = slice_capacity(entries.size());
    for (std::size_t s = 0; s < entries.size(); s += cap) {
        const auto first = entries.begin() + static_cast<std::ptrdiff_t>(s);
        const auto last = entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), s + cap));
        std::stable_sort(first, last, [](const RTreeEntry& a, const RTreeEntry& b) { return less_nan_last(a.y, b.y); });
        // The step is capped at what remains, so the iterator ends exactly on last and never moves
        // past the end of the vector.
        for (auto run = first; run < last; run += std::min<std::ptrdiff_t>(kRTreeMaxFill, last - run)) {
            RTreeNode leaf;
            leaf.entries.assign(run, run + std::min<std::ptrdiff_t>(kRTreeMaxFill, last - run));
            leaf.box = cover_of_entries(leaf.entries);
            level.push_back(static_cast<std::uint32_t>(t.nodes.size()));
            t.nodes.push_back(std::move(leaf));
        }
    }
    while (level.size() >= 2) {
        // The sum of both limits is twice the centre; halving it would not change the order.
        const auto centre_x = [&](std::uint32_t n) { return t.nodes[n].box.min_x + t.nodes[n].box.max_x; };
        const auto centre_y = [&](std::uint32_t n) { return t.nodes[n].box.min_y + t.nodes[n].box.max_y; };
        std::stable_sort(level.begin(), level.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return less_nan_last(centre_x(a), centre_x(b)); });
        std::vector<std::uint32_t> next;
        const std::size_t level_cap = slice_capacity(level.size());
        for (std::size_t s = 0; s < level.size(); s += level_cap) {
            const auto first = level.begin() + static_cast<std::ptrdiff_t>(s);
            const auto last = level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), s + level_cap));
            std::stable_sort(first, last,
                             [&](std::uint32_t a, std::uint32_t b) { return less_nan_last(centre_y(a), centre_y(b)); });
            for (auto run = first; run < last; run += std::min<std::ptrdiff_t>(kRTreeMaxFill, last - run)) {
                RTreeNode inner;
                inner.leaf = false;
                inner.children.assign(run, run + std::min<std::ptrdiff_t>(kRTreeMaxFill, last - run));
                inner.box = t.nodes[inner.children.front()].box;
                for (std::uint32_t c : inner.children) widen(inner.box, t.nodes[c].box);
                next.push_back(static_cast<std::uint32_t>(t.nodes.size()));
                t.nodes.push_back(std::move(inner));
            }
        }
        level = std::move(next);
    }
    t.root = level.front();
    return t;
}

// Descends to one leaf and adds the entry there. A split is reported upwards: each parent links
// the added node beside the child it came from and may overflow in turn. A split of the starting
// node is left to the caller, and so is tree.size.
RTreeSplit rtree_insert(RTree& tree, std::uint32_t pos, const RTreeEntry& entry, const BoundingBox& box) {
    if (tree.nodes[pos].leaf) {
        RTreeNode& leaf = tree.nodes[pos];
        leaf.entries.push_back(entry);
        widen(leaf.box, box);
        if (leaf.entries.size() > kRTreeMaxFill) return split_node(tree, pos);
        return {};
    }
    std::size_t chosen = 0;
    {
        // The block ends this reference before the recursion, which may append nodes and move
        // them. The child that grows least wins, then the smaller one: a point at (0.5, 0.5)
        // enlarges neither a 1 by 1 box nor a 10 by 10 box around it, so it goes to the 1 by 1
        // box.
        const RTreeNode& node = tree.nodes[pos];
        double best_enlargement = 0;
        double best_volume = 0;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            const BoundingBox& cb = tree.nodes[node.children[i]].box;
            const double v = volume(cb, tree.dims);
            const double enlargement = volume(united(cb, box), tree.dims) - v;
            if (i == 0 || enlargement < best_enlargement || (enlargement == best_enlargement && v < best_volume)) {
                chosen = i;
                best_enlargement = enlargement;
                best_volume = v;
            }
        }
    }
    widen(tree.nodes[pos].box, box);
    const std::uint32_t child = tree.nodes[pos].children[chosen];
    const RTreeSplit below = rtree_insert(tree, child, entry, box);
    if (!below.split) return {};
    // Looked up afresh, since the recursive call may have moved the nodes.
    auto& children = tree.nodes[pos].children;
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(chosen) + 1, below.added);
    if (children.size() > kRTreeMaxFill) return split_node(tree, pos);
    return {};
}

void rtree_insert_entry(RTree& tree, const RTreeEntry& entry) {
    const BoundingBox box = entry_box(entry);
    const RTreeSplit split = rtree_insert(tree, tree.root, entry, box);
    // The old root was split, so a new root takes both halves. The tree grows only at the top
    // here, which keeps its leaves at equal depth.
    if (split.split) {
        RTreeNode root;
        root.leaf = false;
        root.children = {split.node, split.added};
        root.box = united(tree.nodes[split.node].box, tree.nodes[split.added].box);
        tree.root = static_cast<std::uint32_t>(tree.nodes.size());
        tree.nodes.push_back(std::move(root));
    }
    ++tree.size;
}

// Finds the entry by entity id; the box only steers the descent and must be the point box the
// entry was inserted with, or the search can miss it. Sibling boxes may overlap, so a child
// without the entry is no reason to stop. Nodes are not merged or freed, and tree.size is left to
// the caller.
bool rtree_remove(RTree& tree, std::uint32_t pos, std::uint64_t entity, const BoundingBox& box) {
    if (tree.nodes[pos].leaf) {
        auto& entries = tree.nodes[pos].entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].entity != entity) continue;
            // The order within a leaf carries no meaning, so the last entry fills the hole instead
            // of shifting the rest.
            entries[i] = entries.back();
            entries.pop_back();
            rtree_recompute_box(tree, pos);
            return true;
        }
        return false;
    }
    for (std::size_t i = 0; i < tree.nodes[pos].children.size(); ++i) {
        const std::uint32_t c = tree.nodes[pos].children[i];
        if (!box_holds(tree.nodes[c].box, box.min_x, box.min_y, box.min_z, tree.dims)) continue;
        if (rtree_remove(tree, c, entity, box)) {
            rtree_recompute_box(tree, pos);
            return true;
        }
    }
    return false;
}

// Uses only the node's direct members, so the children's boxes must be right first; callers work
// from the leaf upwards. A node without members keeps the box it had.
void rtree_recompute_box(RTree& tree, std::uint32_t pos) {
    RTreeNode& node = tree.nodes[pos];
    if (node.leaf) {
        if (!node.entries.empty()) node.box = cover_of_entries(node.entries);
        return;
    }
    if (node.children.empty()) return;
    BoundingBox b = tree.nodes[node.children.front()].box;
    for (std::uint32_t c : node.children) widen(b, tree.nodes[c].box);
    node.box = b;
}

// Expects at least two boxes and returns their indices in two groups. The seeds are the pair that
// would waste the most space in one box: for points (0,0), (1,1) and (10,10) the pairs waste 1,
// 100 and 81, so the first and third start the groups, and (1,1) then joins the first, which it
// grows by 1 instead of 81.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> rtree_quadratic_split(
    int dims, std::span<const BoundingBox> boxes) {
    const std::size_t n = boxes.size();
    std::uint32_t seed1 = 0;
    std::uint32_t seed2 = 1;
    double worst = -std::numeric_limits<double>::infinity();
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i + 1; j < n; ++j) {
            const double waste =
                volume(united(boxes[i], boxes[j]), dims) - volume(boxes[i], dims) - volume(boxes[j], dims);
            if (waste > worst) {
                worst = waste;
                seed1 = i;
                seed2 = j;
            }
        }
    }
    std::vector<std::uint32_t> g1{seed1};
    std::vector<std::uint32_t> g2{seed2};
    BoundingBox b1 = boxes[seed1];
    BoundingBox b2 = boxes[seed2];
    std::vector<std::uint32_t> rest;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i != seed1 && i != seed2) rest.push_back(i);
    }
    while (!rest.empty()) {
        // Once a group can reach the minimum only by taking all that is left, it takes all.
        // Testing for equality is enough, because this sum drops by at most one per round.
        if (g1.size() + rest.size() == kRTreeMinFill) {
            g1.insert(g1.end(), rest.begin(), rest.end());
            break;
        }
        if (g2.size() + rest.size() == kRTreeMinFill) {
            g2.insert(g2.end(), rest.begin(), rest.end());
            break;
        }
        // Places next the box with the strongest preference, the largest difference in growth,
        // while the groups are still small enough for the choice to matter.
        std::size_t pick = 0;
        double pick_diff = 0;
        double pick_d1 = 0;
        double pick_d2 = 0;
        for (std::size_t r = 0; r < rest.size(); ++r) {
            const BoundingBox& e = boxes[rest[r]];
            const double d1 = volume(united(b1, e), dims) - volume(b1, dims);
            const double d2 = volume(united(b2, e), dims) - volume(b2, dims);
            const double diff = std::fabs(d1 - d2);
            if (r == 0 || diff > pick_diff) {
                pick = r;
                pick_diff = diff;
                pick_d1 = d1;
                pick_d2 = d2;
            }
        }
        const std::uint32_t chosen = rest[pick];
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(pick));
        bool first;
        if (pick_d1 < pick_d2) {
            first = true;
        } else if (pick_d1 == pick_d2) {
            first = volume(b1, dims) <= volume(b2, dims);
        } else {
            first = false;  // greater, or the two do not compare
        }
        if (first) {
            g1.push_back(chosen);
            widen(b1, boxes[chosen]);
        } else {
            g2.push_back(chosen);
            widen(b2, boxes[chosen]);
        }
    }
    return {std::move(g1), std::move(g2)};
}

// Appends to out without clearing it, so several searches can collect into one list, in which an
// entry may then appear twice.
void rtree_search_box(const RTree& tree, std::uint32_t pos, const BoundingBox& box,
                      std::vector<RTreeEntry>& out) {
    const RTreeNode& node = tree.nodes[pos];
    if (!boxes_meet(node.box, box, tree.dims)) return;
    if (!node.leaf) {
        for (std::uint32_t c : node.children) rtree_search_box(tree, c, box, out);
        return;
    }
    for (const RTreeEntry& e : node.entries) {
        if (box_holds(box, e.x, e.y, e.z, tree.dims)) out.push_back(e);
    }
}

// Must never exceed point_distance for a point inside the box: rtree_nearest treats a point as
// final on the strength of this bound. A change to one distance formula has to be matched in the
// other.
double rtree_box_min_distance(const BoundingBox& box, const SpatialPoint& q, std::uint64_t srid) {
    if (srid_is_geographic(srid)) {
        const double d = geographic_box_bound(box, q);
        if (srid != kSridWgs84_3d) return d;
        const double dz = axis_gap(q.z, box.min_z, box.max_z);
        return std::sqrt(d * d + dz * dz);
    }
    const double dx = axis_gap(q.x, box.min_x, box.max_x);
    const double dy = axis_gap(q.y, box.min_y, box.max_y);
    if (srid != kSridCartesian3d) return std::sqrt(dx * dx + dy * dy);
    const double dz = axis_gap(q.z, box.min_z, box.max_z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double point_distance(const SpatialPoint& q, double px, double py, double pz, std::uint64_t srid) {
    // Evaluated in the same order as the point.distance function, so that an index scan and a filter
    // over the same points agree to the last bit.
    if (srid_is_geographic(srid)) {
        const double s1 = std::sin((q.y - py) * kDegToRad / 2);
        const double s2 = std::sin((q.x - px) * kDegToRad / 2);
        const double a = std::cos(py * kDegToRad) * std::cos(q.y * kDegToRad) * (s2 * s2) + s1 * s1;
        const double e = kEarthDiameter * std::asin(std::sqrt(a));
        if (srid != kSridWgs84_3d) return e;
        const double dz = q.z - pz;
        return std::sqrt(e * e + dz * dz);
    }
    const double dx = q.x - px;
    const double dy = q.y - py;
    if (srid == kSridCartesian3d) {
        const double dz = q.z - pz;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return std::sqrt(dx * dx + dy * dy);
}

// Best-first search with nodes and points in one heap. A node enters with the lower bound of its
// box, a point with its exact distance, so when a point reaches the top nothing still in the heap
// can be nearer, and results come out in ascending distance. Subtrees farther away than the last
// result are never opened.
ScoredIds rtree_nearest(const RTree& tree, const SpatialPoint& q, std::uint64_t k) {
    ScoredIds out;
    if (k == 0 || tree.size == 0) return out;
    struct Candidate {
        double distance;
        bool point;
        std::uint64_t id;  // entity of a point, position of a node
    };
    // Smaller distance first; at equal distance nodes before points, points by entity.
    const auto after = [](const Candidate& a, const Candidate& b) {
        const double da = order_key(a.distance);
        const double db = order_key(b.distance);
        if (da != db) return da > db;
        // A node with bound 5 is opened before a point at distance 5 is given out, because it may
        // hold another point at 5 with a smaller id. Without this, ties would depend on the shape
        // of the tree.
        if (a.point != b.point) return a.point;
        return a.point && a.id > b.id;
    };
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(after)> heap(after);
    heap.push({rtree_box_min_distance(tree.nodes[tree.root].box, q, tree.srid), false, tree.root});
    // k comes from the caller and may far exceed the number of points, so the reservation is
    // capped by the tree size.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(k, tree.size)));
    while (!heap.empty()) {
        const Candidate c = heap.top();
        heap.pop();
        if (c.point) {
            out.emplace_back(c.id, c.distance);
            if (out.size() >= k) break;
            continue;
        }
        const RTreeNode& node = tree.nodes[c.id];
        if (node.leaf) {
            for (const RTreeEntry& e : node.entries)
                heap.push({point_distance(q, e.x, e.y, e.z, tree.srid), true, e.entity});
        } else {
            for (std::uint32_t child : node.children)
                heap.push({rtree_box_min_distance(tree.nodes[child].box, q, tree.srid), false, child});
        }
    }
    return out;
}

// ---- PointIndex ------------------------------------------------------------------------------------

namespace {

bool has_nan(const IndexedPoint& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// The point must carry the srid and coordinates the entity was last inserted with. An emptied tree
// stays in the map with size 0.
void take_out_of_tree(absl::flat_hash_map<std::uint64_t, RTree>& trees, NodeId id, const IndexedPoint& p) {
    auto it = trees.find(p.srid);
    if (it == trees.end()) return;
    RTree& tree = it->second;
    if (rtree_remove(tree, tree.root, id, BoundingBox::of_point(p.x, p.y, p.z))) --tree.size;
}

}  // namespace

void PointIndex::add_entity(NodeId id, const IndexedPoint& p) {
    // Box tests never hold a NaN coordinate, so such a point could not be found again in a tree;
    // the id is kept as foreign instead.
    if (has_nan(p)) {
        add_foreign(id);
        return;
    }
    foreign.erase(id);
    auto [it, inserted] = entities.try_emplace(id, p);
    if (!inserted) {
        // Copied before the overwrite: the old coordinates are needed to find the old entry, which
        // may sit in the tree of another srid.
        const IndexedPoint before = it->second;
        it->second = p;
        take_out_of_tree(trees, id, before);
    }
    auto tree = trees.find(p.srid);
    if (tree == trees.end()) tree = trees.emplace(p.srid, rtree_new(p.srid)).first;
    rtree_insert_entry(tree->second, RTreeEntry{id, p.x, p.y, p.z});
}

void PointIndex::remove_entity(NodeId id) {
    foreign.erase(id);
    auto it = entities.find(id);
    if (it == entities.end()) return;
    // Copied because the erase destroys the stored point. An id that was not indexed leaves the
    // trees untouched.
    const IndexedPoint before = it->second;
    entities.erase(it);
    take_out_of_tree(trees, id, before);
}

void PointIndex::add_foreign(NodeId id) {
    // The removal has to come first: it drops any former point, but it also erases the id from
    // foreign and would undo an earlier insert.
    remove_entity(id);
    foreign.insert(id);
}

// Whether the index holds nothing but points of this srid. Emptied trees do not count against it,
// and an empty index is uniform for any srid.
bool PointIndex::uniform(std::uint64_t srid) const {
    if (!foreign.empty()) return false;
    for (const auto& [tree_srid, tree] : trees) {
        if (tree_srid != srid && tree.size > 0) return false;
    }
    return true;
}

// Derives the trees from entities alone, so whatever they held before is dropped, emptied trees
// included.
void PointIndex::rebuild_trees() {
    absl::flat_hash_map<std::uint64_t, std::vector<RTreeEntry>> groups;
    for (const auto& [id, p] : entities) groups[p.srid].push_back(RTreeEntry{id, p.x, p.y, p.z});
    trees.clear();
    for (auto& [srid, entries] : groups) trees.emplace(srid, rtree_bulk_load(srid, std::move(entries)));
}

std::vector<std::uint64_t> PointIndex::within_bbox(const SpatialPoint& a, const SpatialPoint& b,
                                                   std::uint64_t srid) const {
    std::vector<std::uint64_t> out;
    auto it = trees.find(srid);
    if (it == trees.end()) return out;
    // The corners may be given in any order: x values 5 and 2 search 2..5. Points on the edge are
    // included, and the result follows the tree's layout, not the ids.
    const BoundingBox box{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z),
                          std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
    std::vector<RTreeEntry> found;
    rtree_search_box(it->second, it->second.root, box, found);
    out.reserve(found.size());
    for (const RTreeEntry& e : found) out.push_back(e.entity);
    return out;
}

// On the sphere the search box is widened to what the circle really covers: the full longitude range
// once the circle reaches a pole, and the exact longitude half-width asin(sin r / cos latitude) short of
// it; a box that crosses the antimeridian is also searched shifted by a full turn either way. The exact
// distance test decides.
ScoredIds PointIndex::within_distance(const SpatialPoint& c, std::uint64_t srid, double d) const {
    ScoredIds out;
    auto it = trees.find(srid);
    if (it == trees.end() || d < 0) return out;
    const RTree& tree = it->second;
    std::vector<RTreeEntry> found;
    if (srid_is_geographic(srid)) {
        // The radius as an angle in degrees, enlarged a little so that rounding cannot lose a
        // point right on the circle.
        const double r = d * kMetresToDegrees * (1.0 + 1e-9);
        double w = 180.0;
        if (c.y + r < 90.0 && c.y - r > -90.0 && r < 90.0) {
            // The longitude half-width grows with latitude: one degree of radius at latitude 60
            // gives sin 1 / cos 60 = 0.0349, an asin of about 2.0003 degrees. If no width can be
            // derived, w stays 180 and covers all longitudes.
            const double ratio = std::sin(r * kDegToRad) / std::cos(c.y * kDegToRad);
            if (ratio < 1.0) w = std::asin(ratio) / kDegToRad * (1.0 + 1e-9);
        }
        BoundingBox box{c.x - w, std::max(c.y - r, -90.0), c.z, c.x + w, std::min(c.y + r, 90.0), c.z};
        if (srid == kSridWgs84_3d) {
            box.min_z = c.z - d;
            box.max_z = c.z + d;
        }
        rtree_search_box(tree, tree.root, box, found);
        // A centre at 179 with w = 2 searches 177..181; shifted by -360 that is -183..-179, which
        // finds a point stored at -179.5.
        if (box.min_x < -180.0 || box.max_x > 180.0) {
            for (const double shift : {-360.0, 360.0}) {
                BoundingBox moved = box;
                moved.min_x += shift;
                moved.max_x += shift;
                rtree_search_box(tree, tree.root, moved, found);
            }
        }
    } else {
        BoundingBox box{c.x - d, c.y - d, c.z, c.x + d, c.y + d, c.z};
        if (srid == kSridCartesian3d) {
            box.min_z = c.z - d;
            box.max_z = c.z + d;
        }
        rtree_search_box(tree, tree.root, box, found);
    }
    // The shifted boxes can share an edge with the first one and return an entry twice, so an
    // entity is given out once. Results are not sorted by distance, unlike those of nearest.
    IdSet seen;
    for (const RTreeEntry& e : found) {
        const double dist = point_distance(c, e.x, e.y, e.z, srid);
        if (dist <= d && seen.insert(e.entity).second) out.emplace_back(e.entity, dist);
    }
    return out;
}

ScoredIds PointIndex::nearest(const SpatialPoint& q, std::uint64_t k, std::uint64_t srid) const {
    auto it = trees.find(srid);
    if (it == trees.end()) return {};
    return rtree_nearest(it->second, q, k);
}

}  // namespace pelmanor
