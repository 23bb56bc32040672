#pragma once
// Row-at-a-time grouped aggregation: the general way every aggregation can be answered. The rows are split
// into groups by the values of the grouping keys (groups in the order their keys first occur), every
// output item is computed once per group, and one row per group comes out. An ungrouped aggregation over
// no rows still gives one row.
//
// An output item is computed in one of three ways: collect(x)[a..b] evaluates x only on as many rows as the
// slice needs; a direct aggregate call is handed to evaluate_aggregate; any other item has its aggregate
// calls replaced by hidden variables "__agg_0", "__agg_1", ... holding their values and is then evaluated
// against the group's first row (an item without aggregate calls is simply evaluated there).

#include <absl/functional/function_ref.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/exec/operator.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_query.h"

namespace pelmanor {

class GraphView;

// The name of an aggregation key or item column: its alias, else its source text, else the display text
// of its expression.
std::string aggregate_column_name(const ProjectionItem& item);

// A copy of the expression with every aggregate call replaced by a Variable naming the next hidden variable
// "__agg_{n}" (n counting on from the calls already in `calls`), as the row path evaluates an item that
// holds aggregate calls inside it; the replaced calls are appended to `calls`. None when the expression
// holds no aggregate call outside nested subqueries and comprehensions.
std::optional<Expr> replace_aggregate_calls(const Expr& e, std::vector<Expr::FunctionCall>& calls);

// One row per group, each of the frame's width, holding the key and item values in the slots of their
// column names (a column the frame lacks is computed and dropped; every other slot is Null). The first
// error of a key, a bound, an aggregate or an item fails the whole call.
CypherResult<std::vector<Row>> aggregate_rows(std::span<const Row> rows, std::span<const ProjectionItem> keys,
                                              std::span<const ProjectionItem> aggregates, const GraphView& graph,
                                              const Frame& frame);

// Whether aggregate_stream can answer the items: each one a count(*), or a count, sum, avg, min or max
// without DISTINCT, or an expression over such calls, or an item without aggregate calls.
bool aggregates_stream(std::span<const ProjectionItem> aggregates, const Frame& frame);

// What aggregate_rows answers over every row the operator gives, consuming the rows as they come: a group
// keeps its key values, a copy of its first row and a running value per aggregate call, so memory grows
// with the groups, never with the rows. The items must pass aggregates_stream. Errors are those of
// aggregate_rows: the first key that fails in row order, else the first failing item of the first group
// that has one.
// With a weight slot, each input row holds there the number of rows it stands for (see counted_hop.h), and
// the answers are those of that many copies of the row.
CypherResult<std::vector<Row>> aggregate_stream(Operator& input, std::span<const ProjectionItem> keys,
                                                std::span<const ProjectionItem> aggregates, GraphView& graph,
                                                const Frame& frame,
                                                std::optional<std::size_t> weight_slot = std::nullopt);

// The groups of a streamed aggregation over one part of its input, as aggregate_stream keeps them, to be
// merged with the tables of the parts that follow: a parallel run aggregates each chunk of rows on its
// own thread and merges the tables in chunk order. The merged table holds what one table over the
// concatenated rows would hold: its groups in the order of their first rows, each group's first row, and
// the running value of every call with its first failure.
class PartialAggregation {
  public:
    virtual ~PartialAggregation() = default;
    // Aggregates every row the operator gives, after the rows already aggregated. Fails with the first key
    // that fails; a failing aggregate argument is kept for finish, as aggregate_stream keeps it.
    virtual CypherResult<void> consume(Operator& input, GraphView& graph, const Frame& frame) = 0;
    // Adds the groups of `later`, which aggregated the rows right after this table's. `later` is left
    // emptied.
    virtual void merge(PartialAggregation& later) = 0;
    // merge for a `later` that has no group with the keys of a group of this table (its rows grouped by
    // a start node no earlier rows hold): its groups are taken after this table's without looking up
    // their keys.
    virtual void append(PartialAggregation& later) { merge(later); }
    // The rows aggregate_stream answers over all the rows aggregated and merged; once.
    virtual CypherResult<std::vector<Row>> finish(const GraphView& graph, const Frame& frame) = 0;
    // Aggregates every row the operator gives into an emptied table, handing finished groups on as it goes:
    // every key is a function of the node in the anchor slot alone, and a node's rows come one after
    // another, the nodes in increasing id order. When the anchor changes with at least flush.batch groups
    // held, those groups can take no more rows; they become rows as finish makes them, in group order, and
    // go to the sink. What is left goes at the end. The table holds about a batch of groups at any time.
    // Where two anchors' keys may be equal, the caller asks for the hash of each finished group's key
    // values, to tell that no two groups it got share their keys; two anchors of one batch found sharing
    // their keys refuse the rows at once. Refuses the rows too when the anchors do not increase (or a row
    // holds no node there): the caller aggregates them another way (see is_anchored_groups_refusal).
    struct AnchoredFlush {
        std::size_t anchor_slot = 0;
        std::size_t batch = 1024;
        absl::FunctionRef<CypherResult<void>(std::vector<Row>&&)> sink;
        std::vector<std::uint64_t>* key_hashes = nullptr;
    };
    virtual CypherResult<void> consume_by_anchor(Operator& input, GraphView& graph, const Frame& frame,
                                                 const AnchoredFlush& flush) = 0;
};

// Whether consume_by_anchor's failure is its refusal of rows that do not group by their anchor.
bool is_anchored_groups_refusal(const CypherError& e);

// An empty table of the aggregation, when the items pass aggregates_stream; else null. The items must
// outlive the table. The weight slot is as for aggregate_stream.
std::unique_ptr<PartialAggregation> make_partial_aggregation(std::span<const ProjectionItem> keys,
                                                             std::span<const ProjectionItem> aggregates,
                                                             const Frame& frame,
                                                             std::optional<std::size_t> weight_slot = std::nullopt);

}  // namespace pelmanor
