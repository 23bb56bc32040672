/*
 * Helpers on rows and adjacency for the expansion operators. Some read a row's cells, giving the
 * node in a slot or the set of relationships already bound; others list a node's relationships or
 * join two known nodes, building output rows from a copy of the input row. They keep no state
 * between calls, and results go into containers the caller owns or are returned.
 */
#include "cypher/operators/expand_kernels.h"

#include <fmt/format.h>

#include "core/graph/interner.h"

namespace pelmanor {

namespace {

Direction reverse(Direction d) {
    switch (d) {
        case Direction::Outgoing:
            return Direction::Incoming;
        case Direction::Incoming:
            return Direction::Outgoing;
        case Direction::Both:
            break;
    }
    return Direction::Both;
}

// Takes a single relationship or a list of them, the form a variable-length expansion leaves in
// its `rel` cell. List elements that are not relationships are passed over, and nested lists are
// not searched.
void add_bound_value(const Value& v, EdgeIdSet& out) {
    if (auto id = v.edge_id()) {
        out.insert(*id);
        return;
    }
    if (v.is(ValueKind::List)) {
        for (const Value& element : v.as_list())
            if (auto id = element.edge_id()) out.insert(*id);
    }
}

}  // namespace

// Accepts a node held as a plain reference or boxed in a value. Null gives a semantic error and
// anything else a type error, so a caller for whom Null means "no rows" has to look at the slot
// itself.
CypherResult<NodeId> row_node_id(std::span<const Slot> row, std::size_t slot) {
    const Slot& s = row[slot];
    switch (s.tag()) {
        case SlotTag::Null:
            return cypher_fail(CypherError::semantic("variable not bound"));
        case SlotTag::NodeRef:
            return s.as_node_ref();
        case SlotTag::Boxed:
            if (auto id = s.boxed_value().node_id()) return *id;
            break;
        default:
            break;
    }
    return cypher_fail(CypherError::type(fmt::format("expected node, got {}", slot_type_name(s))));
}

EdgeIdSet row_bound_edge_ids(std::span<const Slot> row, std::span<const std::size_t> slots) {
    EdgeIdSet out;
    collect_bound_edge_ids(row, slots, out);
    return out;
}

void collect_bound_edge_ids(std::span<const Slot> row, std::span<const std::size_t> slots, EdgeIdSet& out) {
    // The set describes one row only; clearing it here lets a caller reuse it from row to row.
    out.clear();
    for (std::size_t i : slots) {
        const Slot& s = row[i];
        if (s.tag() == SlotTag::EdgeRef) {
            out.insert(s.edge_id());
        } else if (s.tag() == SlotTag::Boxed) {
            add_bound_value(s.boxed_value(), out);
        }
    }
}

// No result means no restriction, while an empty set means nothing can match. With types A and B
// of which only A is interned, the set holds one id; with neither interned it is empty, and must
// not be taken for "any type".
std::optional<InternIdSet> resolve_type_filter(const GraphView& graph, std::span<const std::string> types) {
    if (types.empty()) return std::nullopt;
    InternIdSet filter;
    const Interner& interner = graph.interner();
    for (const std::string& name : types)
        if (auto id = interner.lookup(name)) filter.insert(*id);
    return filter;
}

Row row_with_expansion(std::span<const Slot> row, std::size_t rel_slot, Slot rel, std::size_t to_slot,
                       NodeId to) {
    // One copy of the cells, then the expansion's two slots are overwritten.
    std::vector<Slot> cells = row_pool_take();
    cells.assign(row.begin(), row.end());
    cells[rel_slot] = std::move(rel);
    cells[to_slot] = Slot::node_ref(to);
    return Row(std::move(cells));
}

// Appends to `out` without clearing it, so calls for several types can gather in one list. Source
// and target follow the stored direction, whichever side is read. With Both, a self-loop on node 5
// is in both lists and is appended twice, each time as 5 to 5.
CypherResult<void> append_adjacent_records(const GraphView& graph, NodeId node, Direction direction,
                                           std::optional<InternId> type, std::vector<AdjacentEdgeRecord>& out) {
    // The degree read doubles as the existence check.
    auto degree = graph.degree(node, direction);
    if (!degree) return cypher_fail(CypherError(std::move(degree.error())));
    // With a type given, the degree may far exceed the matches, so space is reserved only for the
    // untyped case.
    if (!type) out.reserve(out.size() + *degree);
    if (direction != Direction::Incoming) {
        for (const AdjacencyEntry& e : graph.out_adjacency(node))
            if (!type || e.edge_type == *type) out.push_back({e.edge, e.neighbor, node, e.neighbor, e.edge_type});
    }
    if (direction != Direction::Outgoing) {
        for (const AdjacencyEntry& e : graph.in_adjacency(node))
            if (!type || e.edge_type == *type) out.push_back({e.edge, e.neighbor, e.neighbor, node, e.edge_type});
    }
    return {};
}

CypherResult<void> expand_into_edges(NodeId from, NodeId to, Direction direction,
                                     std::span<const std::string> types, const EdgeIdSet& bound,
                                     std::size_t rel_slot, std::size_t to_slot, std::span<const Slot> row,
                                     const GraphView& graph, std::optional<std::size_t> limit,
                                     std::vector<Row>& out) {
    NodeId scan = from;
    NodeId other = to;
    Direction dir = direction;
    if (direction == Direction::Both) {
        // A self-loop is outgoing and incoming at its one node, so a single direction already
        // covers them all.
        if (from == to) dir = Direction::Outgoing;
    } else {
        const auto from_degree = graph.degree(from, direction);
        const auto to_degree = graph.degree(to, reverse(direction));
        const std::uint64_t to_count = to_degree ? *to_degree : 0;
        // Starts from the end with fewer relationships in the relevant direction. If `from` has
        // 1000 outgoing and `to` has 3 incoming, the query becomes `to`, `from`, Incoming, which
        // names the same relationships; on a tie `from` stays first.
        if (from_degree && *from_degree > to_count) {
            scan = to;
            other = from;
            dir = reverse(direction);
        }
    }
    const std::optional<InternIdSet> filter = resolve_type_filter(graph, types);
    auto ids = graph.edges_between(scan, other, dir, filter ? &*filter : nullptr);
    if (!ids) return cypher_fail(CypherError(std::move(ids.error())));
    for (EdgeId id : *ids) {
        if (bound.contains(id)) continue;
        auto record = graph.edge(id);
        if (!record) return cypher_fail(CypherError(std::move(record.error())));
        // Built from the stored source and target and from `to`, never from `scan` and `other`, so
        // swapping the ends does not show in the row.
        out.push_back(row_with_expansion(
            row, rel_slot, Slot::edge_ref(id, (*record)->edge_type, (*record)->source, (*record)->target), to_slot,
            to));
        // Rows held in `out` on entry count too: with 8 there and a limit of 10, two more are
        // added.
        if (limit && out.size() >= *limit) break;
    }
    return {};
}

}  // namespace pelmanor
