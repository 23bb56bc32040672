/*
 * Ranks the elements of a list by a distance and returns them in ascending order. NodePointCursor
 * supplies the located nodes of a path one by one, path_distance adds up the straight segments
 * between them, and the procedure sorts pointers to the elements by the result.
 */
#include "extended/procedures/path_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/graph/compact_props.h"
#include "cypher/procedures/procedure_frame.h"

namespace pelmanor {

std::optional<Point2D> NodePointCursor::next_node_point() {
    while (pos_ < nodes_.size()) {
        // The position moves on before the checks, so skipped nodes and returned ones alike are
        // never looked at again.
        const Value& v = nodes_[pos_++];
        NodeId id = 0;
        if (v.is(ValueKind::Node)) {
            id = v.as_node().id;
        } else if (v.is(ValueKind::NodeRef)) {
            id = v.as_node_ref();
        } else {
            continue;
        }
        auto record = graph_.node(id);
        if (!record) continue;
        PropsCursor cursor((*record)->properties);
        while (auto entry = cursor.next_entry())
            if (entry->second.kind() == PropertyKind::Point2D) return entry->second.as_point2d();
    }
    return std::nullopt;
}

// A value that is not a path gets the largest finite double, which places it behind paths of
// ordinary length.
double path_distance(const Value& element, const GraphView& graph) {
    if (!element.is(ValueKind::Path)) return std::numeric_limits<double>::max();
    const PathValue& path = element.as_path();
    NodePointCursor cursor(path.nodes, graph);
    std::optional<Point2D> previous = cursor.next_node_point();
    double total = -0.0;
    std::size_t points = previous ? 1 : 0;
    // Nodes without a point are bridged by a straight segment: (0,0), no point, (3,4) gives 5.
    while (auto point = cursor.next_node_point()) {
        total += std::sqrt((point->x - previous->x) * (point->x - previous->x) +
                           (point->y - previous->y) * (point->y - previous->y));
        previous = point;
        ++points;
    }
    // With fewer than two points there is no segment, so the node count stands in: three nodes
    // with one point sort as 3.0, among the real lengths.
    return points >= 2 ? total : static_cast<double>(path.nodes.size());
}

CypherResult<std::vector<Row>> apoc_spatial_sort_by_distance(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& row) -> CypherResult<std::vector<ProcedureRecord>> {
        auto list = procedure_argument_value(call, 0, row);
        if (!list) return cypher_fail(std::move(list.error()));
        std::vector<ProcedureRecord> records;
        if (!list->is(ValueKind::List)) return records;
        // The pointers refer into list, which must stay unchanged until the records are copied
        // out.
        std::vector<std::pair<double, const Value*>> ranked;
        ranked.reserve(list->as_list().size());
        for (const Value& element : list->as_list()) ranked.emplace_back(path_distance(element, call.graph), &element);
        // NaN distances sort last.
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            // With a plain less-than, NaN would look equal to every number and break the strict
            // weak ordering std::stable_sort requires. Equal distances keep their list order.
            if (std::isnan(a.first)) return false;
            return std::isnan(b.first) || a.first < b.first;
        });
        records.reserve(ranked.size());
        for (const auto& [distance, element] : ranked)
            records.push_back({{"path", *element}, {"distance", Value::floating(distance)}});
        return records;
    });
}

}  // namespace pelmanor
