#pragma once
// The expand-aggregation kernel: an aggregation whose input is one single-hop expansion, or two chained
// ones, under filters, computed without a row per expanded relationship. The plan below the expansions runs
// through the ordinary operators; the kernel then expands each of its rows itself, in the order the
// expansion operators would, tests every candidate against the filters in one reused working row, and feeds
// the accepted ones into the aggregates of their group (see expand_agg_spec.h). A two-hop count with label
// filters only goes to count_two_hop_paths, which expands every middle node once; so does one hop from a node
// scan grouped by its far node, whose far nodes are counted and read once each. Counts whose keys read only
// the input row, over an expansion filtered by label tests alone, add each row's matching adjacency entries
// at once (label tests through bitmaps once they are many); large inputs have those counts and their stored
// keys read on the worker pool, and a plain node scan below is read as node ids, without rows.
//
// The answer is the row path's, rows and group order included. The kernel declines (none) for shapes and
// items it does not compute, for those it would run on one thread over few rows saved (see
// expand_aggregate_preferred), for inputs that write or read CSV, and whenever anything fails on its way: the
// row path then runs the aggregation again and gives its own error, so errors never differ. Only the query
// time-out is returned as it is.

#include <memory>
#include <optional>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/exec/row_block.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// Whether the plan has the shape the kernel takes (single-hop expansions under filters, an input that
// neither writes nor reads CSV). The kernel may still decline at run time for its items or the graph; this
// tells callers that would otherwise feed the aggregation rows from elsewhere to leave the plan as it is.
bool expand_aggregate_shape(const Plan::EagerAggregation& agg);

// Whether the kernel answers a large input of the shape faster than a parallel pipeline that feeds the
// aggregation rows: where it runs on the worker pool (a count over paths of variable length, or its loop
// over start nodes when every aggregate merges from partial ones per chunk and every expression it
// evaluates is pure), or where its two hops sit on rows that a further expansion makes. Otherwise its loop
// runs on one thread over few rows saved, and the pool's rows are faster. Never where its loop would read a
// key from a relationship, test a condition across both hops, or read the middle node of two hops per path
// with no path counter to take the plan: the pool's compiled rows are faster there.
bool expand_aggregate_preferred(const Plan::EagerAggregation& agg);

// What the consumer of the aggregation's rows does with them: it orders them by `items` and keeps the first
// `keep`. Where the kernel can order its groups the same way, it hands out only those groups' rows.
struct OrderHint {
    const std::vector<SortItem>* items = nullptr;
    std::uint64_t keep = 0;
};

// Makes the rows of a range of an answer's groups (see GroupRowSource), on the thread that holds it, with
// the readers of its own that finishing a group's items takes.
class GroupRowWriter {
  public:
    virtual ~GroupRowWriter() = default;
    // Appends the rows of groups [from, to) to the block, in group order. On an error the block may hold
    // some of them; the error is the one the aggregation's row path gives or the query's time-out.
    virtual CypherResult<void> write(std::size_t from, std::size_t to, RowBlock& block) = 0;
};

// An aggregation's answer kept as its groups, whose rows are made on demand, a range at a time and on any
// thread, each by a writer of its own: a stage that takes many groups' rows on the pool makes each chunk's
// rows where it reads them, into reused buffers, rather than taking rows made and dropped one by one on
// the statement's thread. The groups' rows, in group order, are the rows the aggregation answers.
class GroupRowSource {
  public:
    virtual ~GroupRowSource() = default;
    virtual std::size_t size() const = 0;
    virtual std::unique_ptr<GroupRowWriter> writer() const = 0;
};

// With `deferred`, the kernel keeps its groups there, answering no rows, where their rows may be made on
// any thread (their items pure) and no order hint picks groups; else it answers rows as without it.
CypherResult<std::optional<std::vector<Row>>> expand_aggregate(const Plan::EagerAggregation& agg, GraphView& graph,
                                                               const Frame& frame,
                                                               std::optional<OrderHint> hint = std::nullopt,
                                                               std::unique_ptr<GroupRowSource>* deferred = nullptr);

}  // namespace pelmanor
