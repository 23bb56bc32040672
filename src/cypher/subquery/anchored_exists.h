#pragma once
// The anchored existence walk: EXISTS { pattern }, a pattern used as a predicate, COUNT { pattern } and the
// simplest pattern comprehensions, for a simple path of single hops with at least one end bound by the row,
// answered by a depth-first walk over the adjacency of the bound node instead of planning and running the
// body. The walk answers exactly what the planned body answers; a pattern or row it cannot answer that way
// is declined and the planned body runs.

#include <cstdint>
#include <optional>

#include "core/graph/graph_view.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/parser/ast_pattern.h"
#include "cypher/value/value.h"

namespace pelmanor {

// Whether one matching path exists, or none when the walk declines (the pattern does not qualify, the row
// binds one of its names to something other than a node, or a name the frame lacks is in scope where
// `expr`, the expression holding the pattern, is evaluated: a Null import of a CALL body). Without `expr`
// such names are taken as free.
std::optional<bool> anchored_pattern_exists(const MatchClause& match, const Row& row, const Frame& frame,
                                            const GraphView& graph, const Expr* expr = nullptr);

// The number of matching paths, the rows COUNT { pattern } counts, by the same walk; none when it declines.
std::optional<std::uint64_t> anchored_pattern_count(const MatchClause& match, const Row& row, const Frame& frame,
                                                    const GraphView& graph, const Expr* expr = nullptr);

// The list of a pattern comprehension `[(a)-[...]->(m ...) | m.key]`: one hop from a node the row binds to
// a node the body binds, whose property is listed, by the same walk and in the planned expansion's order;
// none when it declines.
std::optional<Value> anchored_comprehension(const Expr& expr, const Row& row, const Frame& frame,
                                            const GraphView& graph);

// Switches the walk (all three uses) on or off for the whole process (on by default). Off, every such
// expression runs its planned body; the answers are the same either way.
void set_anchored_exists(bool enabled) noexcept;
bool anchored_exists_enabled() noexcept;

}  // namespace pelmanor
