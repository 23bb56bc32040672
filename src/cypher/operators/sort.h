#pragma once
// ORDER BY: drains its input, computes every sort key once per row, orders the rows with a stable sort by
// the total value order (Null last ascending, first descending) and hands them out. Keys that fail to
// evaluate sort as Null. Over more than 64 rows, items that all read a property of a node variable take
// their keys from the graph's batch property reads (plain integer comparisons when every value is an
// integer; without a limit, a compact key array of every row's integers and strings' leading bytes sorted
// in parts on the worker pool and merged; integers and strings compared where the records store them);
// these paths give exactly the order of the general path. Under a limit hint of k rows it keeps only the
// first k in that same order (a bounded insertion instead of sorting everything) when its keys are
// integers, floats, strings, booleans or Null, whose order is a strict weak order; other keys are sorted
// in full. A limited sort of a plain node scan by its stored integers and strings picks the head from the
// node list in parts on the worker pool, reading keys while it compares, without pulling its input. It
// still hands out every row it kept: the limit above it stops pulling. Without a limit, a sort of a plain
// node scan by stored integers and strings (other than by one integer key) orders the node list through
// the key array and makes the scan's rows in the sorted order, without pulling its input either.

#include <optional>
#include <span>
#include <vector>

#include "cypher/exec/operator.h"
#include "cypher/exec/result_set.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

class SortOp final : public Operator {
  public:
    // `input_plan`, when given, is the plan of the child: under a limit, a sort of a node scan by stored
    // properties of the scanned node then picks its rows from the node list without pulling the child.
    SortOp(OperatorPtr child, const std::vector<SortItem>& items, const Plan* input_plan = nullptr)
        : child_(std::move(child)), items_(items), input_plan_(input_plan) {}
    NextRow next(GraphView& graph, const Frame& frame) override;
    void set_limit_hint(std::uint64_t n) override {
        limit_hint_ = n;
        child_->set_order_hint(items_, n);
    }

  private:
    CypherResult<std::vector<Row>> sort_rows(std::vector<Row> rows, GraphView& graph, const Frame& frame) const;
    // The head of the order straight from the scanned nodes; none when the input is not a plain node scan
    // or a key holds a kind the in-place reads do not order.
    CypherResult<std::optional<std::vector<Row>>> top_of_scan(GraphView& graph, const Frame& frame) const;
    // Without a limit, every row of a plain node scan sorted by stored properties of the scanned node
    // through the key array, made in the sorted order without pulling the child; none where the key
    // array declines.
    CypherResult<std::optional<std::vector<Row>>> sort_of_scan(GraphView& graph, const Frame& frame) const;
    // The scanned node's slot, the keys the items read from it and the scan's nodes; none when the input is
    // not a plain node scan or an item reads anything else.
    struct ScanKeys {
        std::size_t slot = 0;
        std::vector<InternId> keys;
        std::vector<NodeId> nodes;
    };
    std::optional<ScanKeys> scan_keys(const GraphView& graph, const Frame& frame) const;
    // Rows of the scan's nodes in `order`, each holding its node alone, as the scan makes them.
    static std::vector<Row> scan_rows(std::span<const NodeId> nodes, std::span<const std::size_t> order,
                                      std::size_t slot, const Frame& frame);

    OperatorPtr child_;
    const std::vector<SortItem>& items_;
    const Plan* input_plan_ = nullptr;
    std::optional<std::vector<Row>> buffer_;
    std::size_t position_ = 0;
    std::optional<std::uint64_t> limit_hint_;
};

// Switches the in-place orders on stored integer and string keys on or off for the calling thread (on by
// default): off, a limited sort on such keys reads every row's keys first, and a full sort orders key
// values. The order is the same either way.
void set_sort_stored_top(bool enabled) noexcept;
bool sort_stored_top_enabled() noexcept;
// Limited sorts whose head the stored keys gave on the calling thread so far.
std::uint64_t sort_stored_top_answers() noexcept;

// Switches the key array of full sorts on stored keys on or off for the calling thread (on by default):
// on, a sort without a limit by node properties that hold integers, strings or nothing reads each row's
// keys once into compact words and orders those, in parts on the worker pool above kKeyArrayChunk rows.
// The order is the same either way.
void set_sort_key_array(bool enabled) noexcept;
bool sort_key_array_enabled() noexcept;
// Full sorts the key array ordered on the calling thread so far.
std::uint64_t sort_key_array_sorts() noexcept;

// A full sort of `nodes` (row r being nodes[r]) by their stored properties `keys` in the directions of
// `items`, handed out as result columns of their stored properties `carried`, in the order the sort
// operator gives the same rows. None where the key array declines: switched off, a view without a record
// table, a node without a record, or a key or carried property holding a kind other than Integer or String.
CypherResult<std::optional<ResultColumns>> sort_node_columns(const GraphView& graph, std::span<const NodeId> nodes,
                                                             std::span<const InternId> keys,
                                                             const std::vector<SortItem>& items,
                                                             std::span<const InternId> carried);
// Sorts that sort_node_columns answered on the calling thread so far.
std::uint64_t sort_column_answers() noexcept;
// Full sorts of a node scan whose rows the sort operator made in the sorted order on the calling thread
// so far.
std::uint64_t sort_of_scan_answers() noexcept;

// Rows per part of a key-array sort: each part's keys are read and sorted on one worker, then merged.
inline constexpr std::size_t kKeyArrayChunk = 16384;

// Above this many rows, ORDER BY on node properties reads the keys through the batch property reads.
inline constexpr std::size_t kSortPropertyPathRows = 64;

}  // namespace pelmanor
