/*
 * Finds the shortest paths between two bound nodes for each input row and emits one output row per
 * path. next pulls an input row, builds a step source with the type filter and the relationship
 * test for that row, and hands it to search, which picks the kernel that fits the plan's selector.
 * row_with_path then turns each edge list into the relationship list and the path value. Finished
 * rows wait in ready_, which is emptied before the next input row is pulled.
 */
#include "cypher/operators/shortest_path.h"

#include <limits>
#include <memory>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/build_operator.h"
#include "cypher/exec/deadline.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/slots.h"

namespace pelmanor {

namespace {

// Without the stop at the maximum, adding one would wrap to 0 and turn a length cap into no length
// at all.
std::uint64_t saturating_inc(std::uint64_t n) {
    return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

}  // namespace

// A node can sit in a cell as a plain reference or as a boxed node or node reference. Everything
// else, Null included, gives no id, and next skips such a row.
std::optional<NodeId> slot_node(const Slot& s) {
    if (s.tag() == SlotTag::NodeRef) return s.as_node_ref();
    if (s.tag() == SlotTag::Boxed) {
        const Value& v = s.boxed_value();
        if (v.is(ValueKind::Node) || v.is(ValueKind::NodeRef)) return v.node_id();
    }
    return std::nullopt;
}

SearchStepSource::EdgeTest relationship_test(const std::optional<std::string>& var,
                                             const std::optional<Expr>& test, const Row& row,
                                             const GraphView& graph, const Frame& frame) {
    if (!var || !test) return {};
    const auto slot = frame_slot_of(frame, *var);
    struct State {
        Row scratch;
        IdMap<bool> answers;
    };
    // The state is shared because the returned function may be copied: all copies then use one
    // scratch row and one set of answers. The row's slots are copied, but the expression, graph
    // and frame are only referred to and must outlive the function.
    auto state = std::make_shared<State>(State{row_from_slots(row.slots()), {}});
    const Expr* expr = &*test;
    return [state, slot, expr, &graph, &frame](EdgeId id) -> CypherResult<bool> {
        // An answer holds for one input row only, since the test may read that row's other
        // variables. The search can meet a relationship repeatedly, and its expression is
        // evaluated just the first time.
        if (auto it = state->answers.find(id); it != state->answers.end()) return it->second;
        auto e = graph.edge(id);
        if (!e) return cypher_fail(CypherError(std::move(e.error())));
        if (slot) state->scratch[*slot] = Slot::edge_ref(id, (*e)->edge_type, (*e)->source, (*e)->target);
        auto value = eval_expr(*expr, state->scratch, graph, frame);
        if (!value) return cypher_fail(std::move(value.error()));
        const bool pass = value_counts_true(*value);
        state->answers.emplace(id, pass);
        return pass;
    };
}

CypherResult<Row> row_with_path(const Row& row, std::size_t from_slot, std::span<const EdgeId> path,
                                Direction direction, const std::optional<std::string>& rel,
                                const std::optional<std::string>& path_var, const GraphView& graph,
                                const Frame& frame) {
    Row out = row_from_slots(row.slots());
    const auto rel_slot = frame_slot_of_given(frame, rel);
    const auto path_slot = frame_slot_of_given(frame, path_var);
    if (!rel_slot && !path_slot) return out;
    PathValue pv;
    pv.nodes.push_back(slot_to_value(row[from_slot]));
    // Dereferenced without a check: the caller must have found a node in this slot, as next does
    // before it searches.
    NodeId current = *slot_node(row[from_slot]);
    for (EdgeId id : path) {
        auto e = graph.edge(id);
        if (!e) return cypher_fail(CypherError(std::move(e.error())));
        pv.edges.push_back(Value::edge_ref(id, (*e)->edge_type, (*e)->source, (*e)->target));
        // Each relationship is walked from the node reached so far, so the edges must come in path
        // order from the start. A path of n relationships gives n + 1 nodes, and an empty one just
        // the start node.
        current = walk_edge((*e)->source, (*e)->target, current, direction);
        pv.nodes.push_back(Value::node_ref(current));
    }
    // The list copies the edges and must be built first, because the path value below moves them
    // away.
    if (rel_slot) out[*rel_slot] = value_to_slot(Value::list(pv.edges));
    if (path_slot) out[*path_slot] = value_to_slot(Value::path(std::move(pv)));
    return out;
}

CypherResult<std::vector<EdgePath>> ShortestPathOp::search(const SearchStepSource& src, NodeId start,
                                                           NodeId end, const GraphView& graph) const {
    const auto& p = plan_;
    // A GQL selector chooses among the pattern's trails: a node paired with itself keeps the shortest
    // cycles through it, and SHORTEST k takes the k shortest trails, which need not be simple paths.
    if (p.closed && (start == end ? p.min_hops > 0 : p.count && !p.groups)) {
        // A trail uses no relationship twice, so the edge count already bounds its length, even
        // when the pattern sets no tighter maximum.
        const std::uint64_t cap = std::min(saturating_inc(graph.edge_count()), p.max_hops);
        // k groups of lengths hold at least the k shortest trails.
        auto trails = shortest_path_groups(src, start, end, p.count.value_or(1), p.min_hops, cap);
        if (!trails) return trails;
        // Whole groups can hold more than was asked for: with k = 2, three trails of length 1 and
        // four of length 2 come back as seven. They are cut to 2, or all kept when the plan asks
        // for groups.
        const std::uint64_t keep = p.count ? (p.groups ? trails->size() : *p.count) : (p.all ? trails->size() : 1);
        if (trails->size() > keep) trails->resize(static_cast<std::size_t>(keep));
        return trails;
    }
    if (!p.count) {
        if (start == end) {
            std::vector<EdgePath> out;
            // Outside the closed case a node paired with itself has only the empty path, and a
            // minimum above 0 rules that out too.
            if (p.min_hops == 0) out.emplace_back();
            return out;
        }
        // The two nodes differ here, so any path has at least one hop and a minimum of 0 or 1
        // excludes nothing. A higher minimum needs the search below, which reports when the
        // shortest paths fall short of it.
        if (!p.all && p.min_hops <= 1) {
            auto one = shortest_path_bidirectional(src, start, end, p.max_hops);
            if (!one) return cypher_fail(std::move(one.error()));
            std::vector<EdgePath> out;
            if (*one) out.push_back(std::move(**one));
            return out;
        }
        bool below_min = false;
        auto all = all_shortest_paths(src, start, end, p.min_hops, p.max_hops, &below_min);
        if (!all) return all;
        if (below_min) {
            // The shortest paths are shorter than the minimum: the shortest of the longer ones, found
            // among the paths that repeat no relationship.
            const std::uint64_t cap = std::min(saturating_inc(graph.edge_count()), p.max_hops);
            // With a minimum of 3 and a shortest path of 2, this looks for the first group of
            // trails with length 3 or more.
            all = shortest_path_groups(src, start, end, 1, p.min_hops, cap);
            if (!all) return all;
        }
        if (!p.all && all->size() > 1) all->resize(1);
        return all;
    }
    if (!p.groups) {
        // The cap counts nodes here, as a path that repeats no node has fewer relationships than
        // the graph has nodes.
        const std::uint64_t cap = std::min(saturating_inc(graph.node_count()), p.max_hops);
        return k_shortest_paths(src, start, end, *p.count, p.min_hops, cap);
    }
    const std::uint64_t cap = std::min(saturating_inc(graph.edge_count()), p.max_hops);
    return shortest_path_groups(src, start, end, *p.count, p.min_hops, cap);
}

NextRow ShortestPathOp::next(GraphView& graph, const Frame& frame) {
    if (!input_) input_ = build_operator(*plan_.input);
    auto from_slot = required_slot(frame, plan_.from);
    if (!from_slot) return cypher_fail(std::move(from_slot.error()));
    auto to_slot = required_slot(frame, plan_.to);
    if (!to_slot) return cypher_fail(std::move(to_slot.error()));
    for (;;) {
        if (!ready_.empty()) {
            Row out = std::move(ready_.front());
            ready_.pop_front();
            return std::optional<Row>(std::move(out));
        }
        auto input = input_->next(graph, frame);
        if (!input || !*input) return input;
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        const Row& row = **input;
        const auto start = slot_node(row[*from_slot]);
        const auto end = slot_node(row[*to_slot]);
        // No row comes out for this input; the loop goes on to the next one.
        if (!start || !end) continue;
        SearchStepSource src(graph, plan_.direction, resolve_type_filter(graph, plan_.types),
                             relationship_test(plan_.rel_filter_var, plan_.rel_filter, row, graph, frame));
        auto paths = search(src, *start, *end, graph);
        if (!paths) return cypher_fail(std::move(paths.error()));
        // Rows are collected apart from ready_, so an error while building one hands out none of
        // this input's rows. If no path was found the list is empty, the input row disappears and
        // the loop pulls again.
        std::deque<Row> rows;
        for (const EdgePath& path : *paths) {
            auto out = row_with_path(row, *from_slot, path, plan_.direction, plan_.rel, plan_.path, graph, frame);
            if (!out) return cypher_fail(std::move(out.error()));
            rows.push_back(std::move(*out));
        }
        ready_ = std::move(rows);
    }
}

}  // namespace pelmanor
