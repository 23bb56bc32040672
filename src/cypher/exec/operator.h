#pragma once
// The pull-based operator interface. An operator tree is built from a Plan tree (build_operator) and pulled
// from its root; every operator borrows its plan node, so the plan must outlive the tree.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/exec/row_block.h"

namespace pelmanor {

struct Plan;
struct SortItem;

// A row, or none at the end of the rows (the end is a success, never an error).
using NextRow = CypherResult<std::optional<Row>>;

class Operator {
  public:
    virtual ~Operator() = default;
    virtual NextRow next(GraphView& graph, const Frame& frame) = 0;
    // Appends to the batch, after the rows it holds, the rows that up to `max` (at least 1) calls of next
    // would give, in order. True when more rows may follow; false once the end of the rows is reached (the
    // last rows may come with it). On an error the batch holds the rows that came before it. Calls of next
    // and next_batch may be mixed. The default pulls next one row at a time; operators that produce many
    // rows cheaply write them straight into the batch.
    virtual CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max);
    // An upper bound on the rows the consumer still wants. Most operators ignore it.
    virtual void set_limit_hint(std::uint64_t) {}
    // The consumer orders every row by `items` (stable) and keeps only the first `keep`: the operator may
    // leave out rows that cannot be among them, handing out the others in its own order. The items must
    // outlive the operator. Most operators ignore it.
    virtual void set_order_hint(const std::vector<SortItem>& /*items*/, std::uint64_t /*keep*/) {}
    // Every row that calls of next would still give, in order, taken at once from an operator that holds
    // them made already (its own buffer handed over whole, without a move and a drop per row); none from
    // an operator that makes its rows as it is pulled, which is then pulled as usual.
    virtual CypherResult<std::optional<std::vector<Row>>> take_remaining(GraphView&, const Frame&) {
        return std::optional<std::vector<Row>>{};
    }
};

using OperatorPtr = std::unique_ptr<Operator>;

// The shape of operators that compute their whole output on the first pull and then hand it out. An
// operator of this shape builds and drains its own inputs inside compute; the limit hint is ignored.
class BufferedOperator : public Operator {
  public:
    explicit BufferedOperator(const Plan& plan) : plan_(plan) {}
    NextRow next(GraphView& graph, const Frame& frame) final;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) final;
    CypherResult<std::optional<std::vector<Row>>> take_remaining(GraphView& graph, const Frame& frame) final;

  protected:
    // Every output row, in order. A failure leaves the operator uncomputed.
    virtual CypherResult<std::vector<Row>> compute(GraphView& graph, const Frame& frame) = 0;
    const Plan& plan() const { return plan_; }

  private:
    CypherResult<void> ensure_computed(GraphView& graph, const Frame& frame);

    const Plan& plan_;
    std::optional<std::vector<Row>> buffer_;
    std::size_t position_ = 0;
};

// The shape of operators that write cells into each input row and hand it on, one row out per row in,
// with a kernel that never fails. The input is pulled a block at a time and each block handed on before the
// next is pulled, so the operator holds a block of rows, never the whole input. The limit hint goes to the
// input.
class RowKernelOperator : public Operator {
  public:
    explicit RowKernelOperator(OperatorPtr input) : input_(std::move(input)) {}
    NextRow next(GraphView& graph, const Frame& frame) final;
    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) final;
    void set_limit_hint(std::uint64_t n) override { input_->set_limit_hint(n); }

  protected:
    // The rows with the operator's cells written, in the same order.
    virtual std::vector<Row> apply(std::vector<Row> rows, const Frame& frame) = 0;

  private:
    // Refills the held rows from the input when they are used up; false at the end of the input.
    CypherResult<bool> refill(GraphView& graph, const Frame& frame);

    OperatorPtr input_;
    std::vector<Row> held_;
    std::size_t position_ = 0;
    bool input_ended_ = false;
};

// Yields nothing, ever.
class EmptySource final : public Operator {
  public:
    NextRow next(GraphView&, const Frame&) override { return std::optional<Row>{}; }
};

// Answers the same error on every pull.
class FailingOperator final : public Operator {
  public:
    explicit FailingOperator(CypherError error) : error_(std::move(error)) {}
    NextRow next(GraphView&, const Frame&) override { return cypher_fail(error_); }

  private:
    CypherError error_;
};

// The internal fault of an operator that finds a planner invariant broken.
CypherError unreachable_error(std::string_view what);

}  // namespace pelmanor
