#pragma once
// Routines every expansion shares: the start node of a row, the relationships a row already binds, and the
// one-hop expansion between two bound nodes.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/graph_view.h"
#include "core/graph/id_hash.h"
#include "cypher/exec/row.h"

namespace pelmanor {

// The node held in the slot: a node reference, or a boxed Node or NodeRef. Null fails with the Semantic
// error "variable not bound"; anything else with the Type error "expected node, got {}".
CypherResult<NodeId> row_node_id(std::span<const Slot> row, std::size_t slot);

// The relationship ids bound in the listed slots: relationship references, boxed relationships and the
// relationships inside boxed lists.
EdgeIdSet row_bound_edge_ids(std::span<const Slot> row, std::span<const std::size_t> slots);
// The same into a reused set, which is emptied first (keeping its storage).
void collect_bound_edge_ids(std::span<const Slot> row, std::span<const std::size_t> slots, EdgeIdSet& out);

// The interned ids of the type names; names never interned are left out, so a filter that ends up empty
// matches nothing. None when no names are given (every type passes).
std::optional<InternIdSet> resolve_type_filter(const GraphView& graph, std::span<const std::string> types);

// A copy of the row with an edge reference in `rel_slot` and a node reference in `to_slot`, built in one
// pass on a pooled buffer.
Row row_with_expansion(std::span<const Slot> row, std::size_t rel_slot, Slot rel, std::size_t to_slot,
                       NodeId to);

// Appends the adjacency records of a node in the direction (outgoing first, then incoming), of one type or
// of every type, in the graph's order; the same records as adjacent_edge_records, into a reused vector.
// Fails with the store's node-not-found error for a node that does not exist.
CypherResult<void> append_adjacent_records(const GraphView& graph, NodeId node, Direction direction,
                                           std::optional<InternId> type, std::vector<AdjacentEdgeRecord>& out);

// Appends one copy of the row per relationship joining `from` and `to` in the direction (excluding the
// bound ones), with the relationship in `rel_slot` and `to` in `to_slot`; stops once `out` holds `limit`
// rows. One-way directions scan from the end with the smaller degree; with both directions a node joined
// to itself is scanned outgoing only, so a self-loop counts once.
CypherResult<void> expand_into_edges(NodeId from, NodeId to, Direction direction,
                                     std::span<const std::string> types, const EdgeIdSet& bound,
                                     std::size_t rel_slot, std::size_t to_slot, std::span<const Slot> row,
                                     const GraphView& graph, std::optional<std::size_t> limit,
                                     std::vector<Row>& out);

}  // namespace pelmanor
