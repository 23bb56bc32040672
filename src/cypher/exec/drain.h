#pragma once
// Running an operator tree to its end.

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cypher/exec/operator.h"

namespace pelmanor {

// The rows the drains ask an operator for at a time.
inline constexpr std::size_t kRowBlockRows = 256;
// Process-wide, for tests and benchmarks: the rows asked for at a time, or 0 for one row at a time through
// next. The answers are the same either way.
void set_row_block_rows(std::size_t rows) noexcept;
std::size_t row_block_rows() noexcept;

struct PullOptions {
    // Stop once this many rows were pulled.
    std::optional<std::uint64_t> cap;
    // Check the query deadline each time the number of rows pulled reaches a multiple of 4096.
    bool check_deadline = true;
};

// Pulls the operator in blocks until the end of its rows (or the cap), appending them to `block`; after
// each pull that brought rows, `take` sees the block and may clear it (a consumer that streams the rows) or
// leave it (one that keeps them). No pull crosses a multiple of 4096 rows, so the deadline is read at the
// same rows as by a pull of one row at a time. On an error, `take` has seen the rows before it.
CypherResult<void> pull_rows(Operator& op, GraphView& graph, const Frame& frame, RowBlock& block,
                             absl::FunctionRef<void(RowBlock&)> take, PullOptions options = {});

// Pulls the operator until the end of its rows; checks the query deadline every 4096 rows. The rows in
// order, or the first error (rows gathered so far are dropped).
CypherResult<std::vector<Row>> drain_operator(Operator& op, GraphView& graph, const Frame& frame);

// Builds the plan's operator tree, drains it and drops it.
CypherResult<std::vector<Row>> collect_plan_rows(const Plan& plan, GraphView& graph, const Frame& frame);

}  // namespace pelmanor
