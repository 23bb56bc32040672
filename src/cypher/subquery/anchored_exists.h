#pragma once
// The anchored existence walk: EXISTS { pattern }, a pattern used as a predicate, COUNT { pattern } and the
// simplest pattern comprehensions, for a simple path of single hops with at least one end bound by the row,
// answered by a depth-first walk over the adjacency of the bound node instead of planning and running the
// body. The walk answers exactly what the planned body answers; a pattern or row it cannot answer that way
// is declined and the planned body runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/graph/graph_view.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/parser/ast_pattern.h"
#include "cypher/value/value.h"

namespace pelmanor {

class PropertyColumn;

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

// Reads ahead for the walk a predicate runs on row after row. A caller that tests many rows (a Filter, an
// aggregation whose argument holds the pattern) hands it, a few rows early, the node a later row binds to
// the walk's anchor: the anchor's adjacency in the first hop's direction is read, and the record of every
// neighbour of the hop's type (where the walk reads it) and the column cells of the property the hop's
// first condition reads (where a column of it is kept: the first lines of the anchor's run in the column
// laid out in adjacency order, else each relationship's cell by id) are asked into the
// cache, so the misses of several rows are in flight at once instead of one row's after another's. Only a
// hint: nothing is evaluated and no answer changes.
// How many rows ahead of the one tested a caller touches: enough for the misses of a few rows to be in
// flight together, few enough that what they bring stays in cache until it is read.
inline constexpr std::size_t kAnchoredReadAheadRows = 4;

class AnchoredReadAhead {
  public:
    // Looks in `predicate`, through AND, OR, XOR, NOT and comparisons, for an existence or COUNT pattern
    // the walk answers from a node of the row (the first or last node of its path) and reads the
    // neighbours' records or a property of the first relationships; without one (or with the walk switched
    // off) the read-ahead stays inactive.
    void prepare(const Expr& predicate, const Frame& frame);
    // The frame cell of the walk's anchor; none while inactive.
    std::optional<std::size_t> anchor_slot() const noexcept { return anchor_; }
    // Asks for what the walk from `anchor` will read first.
    void touch(const GraphView& graph, NodeId anchor);
    // The same for the node the row binds to the anchor; a row that binds none is passed over.
    void touch(const GraphView& graph, const Row& row);

  private:
    // The relationship property's column by id, or in the order of the outgoing or the incoming lists.
    enum class EdgeColumn : std::uint8_t { ById, Outgoing, Incoming };
    // That column of the relationship property read ahead while one is kept, else null.
    const PropertyColumn* edge_column(const GraphView& graph, EdgeColumn which);

    std::optional<std::size_t> anchor_;
    Direction direction_ = Direction::Outgoing;
    std::optional<std::string_view> type_name_;  // the hop's one type, borrowed from the pattern
    std::optional<InternId> type_;               // looked up once it exists
    bool neighbours_ = false;                    // the walk reads the neighbours' records
    // The relationship property the hop's first condition reads, its key once interned, and its column
    // while one is kept (looked for again now and then while none is).
    std::optional<std::string_view> edge_key_name_;
    std::optional<InternId> edge_key_;
    std::shared_ptr<const PropertyColumn> edge_columns_[3];
    std::uint32_t edge_column_asks_[3] = {0, 0, 0};
};

// Anchors the read-ahead has touched on the calling thread so far.
std::uint64_t anchored_read_ahead_touches() noexcept;

// Adjacency entries the walk's first step has had to consider on the calling thread so far (the length of
// the list it starts from): a measure of the work of a walk, not of its answer.
std::uint64_t anchored_walk_entries_scanned() noexcept;

// Within a statement that only reads, rows reuse what earlier rows read, for a pattern whose WHERE compares
// with constants only: the previous row's answer when a row binds the same nodes; with both ends of one hop
// bound, the neighbours of the end that comes back row after row, listed once (a lookup per row after);
// with one end of one hop bound, the number of paths from every node, in a table built once for the whole
// statement and shared by its threads. Each is made only once the walks it replaces have read as much as
// making it reads. The answers are those of the walk. On by default; the switch is for tests.
void set_anchored_reuse(bool enabled) noexcept;
// The entries a statement's walks read before its table of paths per node is built: none (the default)
// for as many as the graph has nodes, 0 to build it on the first row (for tests).
void set_anchored_table_threshold(std::optional<std::uint64_t> entries) noexcept;
// Tables of paths per node and lists of neighbours built so far in the process.
std::uint64_t anchored_tables_built() noexcept;
std::uint64_t anchored_neighbour_lists_built() noexcept;

// Switches the walk (all three uses) on or off for the whole process (on by default). Off, every such
// expression runs its planned body; the answers are the same either way.
void set_anchored_exists(bool enabled) noexcept;
bool anchored_exists_enabled() noexcept;

}  // namespace pelmanor
