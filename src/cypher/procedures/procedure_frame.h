#pragma once
// What the procedures share: reading their arguments and turning their records into rows.
//
// Arguments are evaluated against each input row, in argument order, each only when the procedure comes to
// need it; a required argument that is absent fails with the Semantic error "{name} is missing argument {n}"
// (the name as written in the query, the 1-based position) when it is first needed, so whether that error
// arises can depend on the data. Nothing checks the number of arguments beyond that: extra arguments are
// ignored, and a call without an argument list behaves as one with an empty list.
//
// Output rows follow the binding rule of every CALL route (OutputBinding): each is a copy of its input row
// with the yielded columns written; rows come input row by input row, and within one in record order. No
// input rows means no work at all: no argument is evaluated and no error can arise.

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// The argument expression at the 0-based index, or the missing-argument error naming the procedure as
// written and the position index + 1.
CypherResult<const Expr*> procedure_argument(const std::optional<std::vector<Expr>>& args, std::string_view name,
                                             std::size_t index);

// The required argument at the 0-based index, evaluated against the row.
CypherResult<Value> procedure_argument_value(const ProcedureInvocation& call, std::size_t index, const Row& row);

// An optional argument evaluated against the row: nothing when the list is shorter or when the evaluation
// fails (the error is dropped). An argument written as null is present, with the Null value.
std::optional<Value> optional_argument_value(const std::optional<std::vector<Expr>>& args, const Frame& frame,
                                             std::size_t index, const Row& row, const GraphView& graph);

// The slot that receives the output column: with YIELD, the slot of the alias of the first item naming the
// column (nothing when no item names it); without YIELD, the column's own slot when the plan made the column
// a variable of this call.
std::optional<std::size_t> yield_column_slot(const ProcedureInvocation& call, std::string_view column);

// The records one input row produces, or the error that ends the call.
using ProcedureBody = absl::FunctionRef<CypherResult<std::vector<ProcedureRecord>>(const Row&)>;

// Calls the body once per input row, in order, and appends a row per record. The first error of a body is
// returned as it is, with no rows; input rows after it are never looked at.
CypherResult<std::vector<Row>> run_procedure_per_row(const ProcedureInvocation& call, ProcedureBody body);

// The rows of a procedure without output columns of its own: a copy of every input row.
std::vector<Row> pass_input_rows(const ProcedureInvocation& call);

}  // namespace pelmanor
