#include "cypher/operators/node_point_index_scan.h"

#include <cmath>
#include <limits>

#include "cypher/eval/evaluator.h"
#include "cypher/operators/node_index_scan.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

std::optional<double> numeric(const Value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is(ValueKind::Integer)) return static_cast<double>(v->as_int());
    if (v->is(ValueKind::Float)) return v->as_float();
    return std::nullopt;
}

SpatialPoint spatial(const IndexPoint& p) { return SpatialPoint{p.x, p.y, p.z}; }

std::vector<NodeId> ids_of(const ScoredIds& scored) {
    std::vector<NodeId> ids;
    ids.reserve(scored.size());
    for (const auto& [id, distance] : scored) ids.push_back(id);
    return ids;
}

}  // namespace

std::optional<IndexPoint> index_point_from_value(const Value& v) {
    if (!v.is(ValueKind::Map)) return std::nullopt;
    const Value::Map& m = v.as_map();
    const auto x = numeric(m.find("x"));
    const auto y = numeric(m.find("y"));
    if (!x || !y) return std::nullopt;
    IndexPoint p{*x, *y, 0.0, 7203};
    if (const auto z = numeric(m.find("z"))) {
        p.z = *z;
        p.srid = 9157;
    }
    if (const Value* srid = m.find("srid"); srid != nullptr && srid->is(ValueKind::Integer)) p.srid = srid->as_int();
    return p;
}

CypherResult<std::vector<NodeId>> NodePointIndexScanOp::candidates(GraphView& graph, const Frame& frame) const {
    const PointQuery& q = plan_.query;
    auto first = eval_expr(q.first, row_acquire(frame.width()), graph, frame);
    if (!first) return cypher_fail(std::move(first.error()));
    auto second = eval_expr(q.second, row_acquire(frame.width()), graph, frame);
    if (!second) return cypher_fail(std::move(second.error()));
    std::vector<NodeId> none;
    const auto point = index_point_from_value(*first);
    // The test above the scan is the judge. Whenever the index could answer otherwise than that test run
    // on every node of the label (the query's operands are no point or no number, the corners differ in
    // coordinate system, or some node holds a value that is no point or a point of another coordinate
    // system, on which the test fails), the scan hands over the label's nodes and the test decides.
    const auto label_nodes = [&] { return graph.nodes_with_label(plan_.label); };
    const auto index_answers = [&](std::int64_t srid) {
        return graph.point_index_uniform(plan_.label, plan_.property, static_cast<std::uint64_t>(srid));
    };
    switch (q.kind) {
        case PointQueryKind::Distance: {
            const auto bound = numeric(&*second);
            if (!point || !bound || !index_answers(point->srid)) return label_nodes();
            // A hair wider than asked: the Filter above decides with the function's own arithmetic.
            const double widened = *bound + std::fabs(*bound) * 1e-9 + 1e-9;
            auto found = graph.point_index_within_distance(plan_.label, plan_.property, spatial(*point),
                                                           static_cast<std::uint64_t>(point->srid), widened);
            return found ? ids_of(*found) : none;
        }
        case PointQueryKind::WithinBBox: {
            const auto upper = index_point_from_value(*second);
            if (!point || !upper || point->srid != upper->srid || !index_answers(point->srid)) return label_nodes();
            auto found = graph.point_index_within_bbox(plan_.label, plan_.property, spatial(*point),
                                                       spatial(*upper), static_cast<std::uint64_t>(point->srid));
            return found ? std::move(*found) : none;
        }
        case PointQueryKind::Knn: {
            const auto count = numeric(&*second);
            if (!point || !count || std::isnan(*count) || *count < 0 || !index_answers(point->srid)) {
                return label_nodes();
            }
            const std::uint64_t k = *count >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                      : static_cast<std::uint64_t>(*count);
            // One more than asked, to see whether the k-th distance is shared beyond the cut.
            const std::uint64_t asked = k == std::numeric_limits<std::uint64_t>::max() ? k : k + 1;
            auto found = graph.point_index_nearest(plan_.label, plan_.property, spatial(*point), asked,
                                                   static_cast<std::uint64_t>(point->srid));
            if (!found) return none;
            // Equal distances: which tied node the Limit keeps, and in which order tied rows come out,
            // depend on the order the (stable) Sort sees them in, so the Sort then gets the label's nodes
            // in the order a label scan gives.
            for (std::size_t i = 1; i < found->size(); ++i) {
                if ((*found)[i].second == (*found)[i - 1].second) return graph.nodes_with_label(plan_.label);
            }
            if (found->size() > k) found->resize(k);
            std::vector<NodeId> ids = ids_of(*found);
            // Fewer than k points: the Sort above ranks the label's other nodes too (their distance is
            // null, or the query fails on a value of another coordinate system), so they follow.
            if (ids.size() < k) {
                IdSet seen(ids.begin(), ids.end());
                for (NodeId id : graph.nodes_with_label(plan_.label)) {
                    if (!seen.contains(id)) ids.push_back(id);
                }
            }
            return ids;
        }
    }
    return none;
}

NextRow NodePointIndexScanOp::next(GraphView& graph, const Frame& frame) {
    if (!ids_) {
        auto slot = required_slot(frame, plan_.variable);
        if (!slot) return cypher_fail(std::move(slot.error()));
        slot_ = *slot;
        auto ids = candidates(graph, frame);
        if (!ids) return cypher_fail(std::move(ids.error()));
        drop_missing_nodes(graph, *ids);
        ids_ = std::move(*ids);
    }
    if (position_ >= ids_->size()) return std::optional<Row>{};
    return std::optional<Row>(node_row(frame, slot_, (*ids_)[position_++]));
}

}  // namespace pelmanor
