/*
 * Runs one shortest-path search per input row and turns each path found into an output row.
 * compute gathers all the input first, resolves the slots it reads and writes, then calls dijkstra
 * for rows whose two endpoints differ. dijkstra pulls the steps leaving a node from a
 * SearchStepSource, prices each one through edge_weight, and rebuilds the path from the recorded
 * parents. Results are layered: the outer one carries a failure that ends the query, the inner
 * optional means "no weight" or "no path" and merely drops an edge or a row.
 */
#include "cypher/operators/weighted_shortest_path.h"

#include <fmt/format.h>

#include <cmath>
#include <queue>

#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/shortest_path.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

// The cost of walking a relationship; none when it lacks the property.
CypherResult<std::optional<double>> edge_weight(const GraphView& graph, EdgeId edge, const std::string& key) {
    if (key.empty()) return std::optional<double>(1.0);
    auto value = graph.edge_property(edge, key);
    if (!value) return cypher_fail(CypherError(std::move(value.error())));
    // The empty optional is not an error: dijkstra reads it as an edge that cannot be walked.
    if (!*value) return std::optional<double>{};
    double w = 0;
    switch ((*value)->kind()) {
        case PropertyKind::Int: w = static_cast<double>((*value)->as_int()); break;
        case PropertyKind::Float: w = (*value)->as_float(); break;
        default: return cypher_fail(CypherError::type(fmt::format("Weight property '{}' must be numeric", key)));
    }
    // Dijkstra settles a node when it is first popped, which holds only if a longer path can never
    // be cheaper, so a negative weight has to stop the query. NaN passes this test, since NaN < 0
    // is false, and is dropped in dijkstra instead.
    if (w < 0)
        return cypher_fail(CypherError::semantic(fmt::format("Negative edge weight {} on property '{}'", w, key)));
    return std::optional<double>(w);
}

// The last step of the cheapest known way to a node: the edge walked and the node it was walked
// from. The start never gets an entry, because no sum of non-negative weights is below its
// distance of 0.
struct Parent {
    EdgeId edge = 0;
    NodeId node = 0;
};

// The cheapest path from start to a different end, with its cost; none when the end cannot be reached.
CypherResult<std::optional<std::pair<EdgePath, double>>> dijkstra(const SearchStepSource& src, NodeId start,
                                                                  NodeId end, const std::string& weight) {
    using Entry = std::pair<double, NodeId>;
    // Smallest cost first, ties by the smaller node id, costs compared under the total order of floats.
    auto greater = [](const Entry& a, const Entry& b) {
        const auto c = std::strong_order(a.first, b.first);
        if (c != 0) return c > 0;
        return a.second > b.second;
    };
    // priority_queue keeps its greatest element on top, so a comparator that means "greater"
    // brings the cheapest entry there.
    std::priority_queue<Entry, std::vector<Entry>, decltype(greater)> heap(greater);
    IdMap<double> distance;
    IdMap<Parent> parents;
    distance.emplace(start, 0.0);
    heap.emplace(0.0, start);
    std::vector<SearchStep> steps;
    while (!heap.empty()) {
        const auto [cost, u] = heap.top();
        heap.pop();
        // The test belongs at the pop, not where the end is first reached: a dearer route may
        // reach it first, and only the pop proves that no cheaper one is left. The parents then
        // lead back to the start, giving the edges in reverse.
        if (u == end) {
            EdgePath path;
            for (NodeId at = end; at != start;) {
                const Parent& p = parents.at(at);
                path.push_back(p.edge);
                at = p.node;
            }
            std::reverse(path.begin(), path.end());
            return std::optional<std::pair<EdgePath, double>>(std::pair{std::move(path), cost});
        }
        // Entries are not updated in the heap, so a node may be in it several times. If it was
        // reached at cost 5 and later at 3, the 3 is popped first and the 5 is skipped here.
        if (cost > distance.at(u)) continue;
        if (auto ok = src.steps(u, false, steps); !ok) return cypher_fail(std::move(ok.error()));
        for (const SearchStep& s : steps) {
            auto w = edge_weight(src.graph(), s.edge, weight);
            if (!w) return cypher_fail(std::move(w.error()));
            if (!*w) continue;
            const double n = cost + **w;
            auto d = distance.find(s.neighbor);
            // Only a strictly smaller cost replaces a known one, so among equal paths the one
            // found first stays. A NaN sum also ends here, as no comparison with it is true.
            if (d != distance.end() && !(d->second > n)) continue;
            // A node not reached before has no distance to compare with, so NaN needs its own
            // test; once stored, it would break the comparisons above.
            if (d == distance.end() && std::isnan(n)) continue;
            distance[s.neighbor] = n;
            parents[s.neighbor] = Parent{s.edge, u};
            heap.emplace(n, s.neighbor);
        }
    }
    return std::optional<std::pair<EdgePath, double>>{};
}

}  // namespace

CypherResult<std::vector<Row>> WeightedShortestPathOp::compute(GraphView& graph, const Frame& frame) {
    const auto* p = plan().as<Plan::WeightedShortestPath>();
    if (p == nullptr) return cypher_fail(unreachable_error("WeightedShortestPath over another plan kind"));
    auto input = collect_plan_rows(*p->input, graph, frame);
    if (!input) return cypher_fail(std::move(input.error()));
    auto from_slot = required_slot(frame, p->from);
    if (!from_slot) return cypher_fail(std::move(from_slot.error()));
    auto to_slot = required_slot(frame, p->to);
    if (!to_slot) return cypher_fail(std::move(to_slot.error()));
    const auto cost_slot = frame_slot_of_given(frame, p->total_cost);
    std::vector<Row> out;
    for (const Row& row : *input) {
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        const auto start = slot_node(row[*from_slot]);
        const auto end = slot_node(row[*to_slot]);
        // A row lacking a node at either end gives no output row and no error.
        if (!start || !end) continue;
        // Equal endpoints keep this value: an empty path of cost 0, still built into an output row
        // without a search.
        std::pair<EdgePath, double> found{{}, 0.0};
        if (*start != *end) {
            // Built anew for each row because the relationship filter is evaluated against that
            // row's values.
            SearchStepSource src(graph, p->direction, resolve_type_filter(graph, p->types),
                                 relationship_test(p->rel_filter_var, p->rel_filter, row, graph, frame));
            auto best = dijkstra(src, *start, *end, p->weight);
            if (!best) return cypher_fail(std::move(best.error()));
            if (!*best) continue;
            found = std::move(**best);
        }
        auto built = row_with_path(row, *from_slot, found.first, p->direction, p->rel, p->path, graph, frame);
        if (!built) return cypher_fail(std::move(built.error()));
        // The cost is written only when the plan names a variable for it that has a slot.
        if (cost_slot) (*built)[*cost_slot] = Slot::floating(found.second);
        out.push_back(std::move(*built));
    }
    return out;
}

}  // namespace pelmanor
