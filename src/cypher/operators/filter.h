#pragma once
// Passes on the input rows for which the predicate holds (Null and false drop a row).
//
// The predicate is compiled against the frame on the first pull and then runs as a program per row; a
// predicate the compiler declines (or every predicate, while compiled predicates are switched off) is
// walked by the general evaluator instead, with the same answers, nulls and error texts.
//
// Right over a scan of all nodes (or of a label) the Filter scans by itself: each node is tested in one
// reused row, the record of a node a few places ahead is requested meanwhile, and only the nodes that pass
// get a row of their own. On a graph with a record table the records are found in it without a call per
// node, and the predicate reads the record it is handed. Nodes are still tested one at a time as rows are
// pulled (a change made between two pulls decides the later nodes), so the answers, errors and the point
// where a failure surfaces are those of the scan under a plain Filter.
//
// A predicate that is a conjunction of comparisons between a node variable's property and an integer
// literal (n.age >= 30 AND n.age < 40) is tested on the stored integers directly, in place in the record
// when the Filter scans by itself; a row where one of those properties is absent or not an integer goes
// through the general evaluator, so the answer is the same either way.
//
// Over a batch of input rows, the records of the nodes the predicate reads are asked for a few rows ahead
// of the row tested, so that their cache misses overlap.
//
// A predicate holding an existence pattern the anchored walk answers from a node of the row has the
// walk's first reads (the node's adjacency, the neighbours' records) asked for a few rows ahead, so the
// cache misses of several rows overlap; rows are still tested one after another.

#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/operator.h"
#include "cypher/operators/node_filter.h"
#include "cypher/planner/plan.h"
#include "cypher/subquery/anchored_exists.h"

namespace pelmanor {

struct Expr;

// Rows Filter has tested with a compiled program on the calling thread so far.
std::uint64_t filter_compiled_rows() noexcept;

class FilterOp final : public Operator {
  public:
    FilterOp(OperatorPtr child, const Expr& predicate)
        : child_(std::move(child)), predicate_(predicate), compiled_(predicate) {}
    // The Filter that scans the nodes of `scan` itself.
    FilterOp(const Plan::AllNodesScan& scan, const Expr& predicate)
        : scan_(&scan), predicate_(predicate), compiled_(predicate) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    // Tests a block of input rows at a time and keeps the passing ones in place; a Filter that scans by
    // itself writes the rows of the passing nodes straight into the batch.
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override;

  private:
    // The result of testing a row on the integer path: true/false, or nothing when the row needs the
    // general evaluator.
    std::optional<bool> integer_test(const Row& row, GraphView& graph);
    // Recognises the integer comparisons once per frame.
    void prepare(GraphView& graph, const Frame& frame);
    CypherResult<bool> passes(const Row& row, GraphView& graph, const Frame& frame);
    // Asks for the records of the nodes the predicate reads in the batch's row `i` places ahead, and for the
    // property bytes of those half as far ahead.
    void read_ahead(const DenseIdMap<NodeRecord>& records, RowBlock& batch, std::size_t i) const;
    // Tests the scanned nodes from the current position on until `max` of them passed, handing each passing
    // node to emit, or the scan ends. True when nodes remain.
    template <typename Emit>
    CypherResult<bool> scan_nodes(GraphView& graph, const Frame& frame, std::size_t max, Emit&& emit);
    template <typename Emit>
    CypherResult<bool> scan_view(GraphView& graph, const Frame& frame, std::size_t max, Emit& emit);
    template <typename Emit>
    CypherResult<bool> scan_records(const DenseIdMap<NodeRecord>& records, GraphView& graph, const Frame& frame,
                                    std::size_t max, Emit& emit);

    OperatorPtr child_;
    // The scan this Filter runs itself, with its node ids (fixed on the first pull), the next position, the
    // variable's slot and the row the next node is tested in.
    const Plan::AllNodesScan* scan_ = nullptr;
    std::optional<std::vector<NodeId>> ids_;
    std::size_t position_ = 0;
    std::size_t slot_ = 0;
    bool direct_tests_ = false;  // every integer comparison reads the scanned node
    Row scratch_;
    const Expr& predicate_;
    CompiledPredicate compiled_;  // the general path: compiled once, or the tree walk
    const Frame* compiled_for_ = nullptr;
    IntegerConjunction integers_;  // empty: the general evaluator for every row
    // For a predicate the anchored walk answers: what a row a few places ahead will read is asked for
    // while the current row is tested (`ahead_scanned_`: the walk starts from the scanned node).
    AnchoredReadAhead ahead_;
    bool ahead_scanned_ = false;
    std::vector<std::int64_t> ints_;  // one per read
    std::vector<std::size_t> read_slots_;  // the slots of the nodes whose records the predicate reads
};

}  // namespace pelmanor
