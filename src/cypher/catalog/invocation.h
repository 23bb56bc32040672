#pragma once
// What a procedure handler is given, and how procedure output records become result rows.
//
// Every route of CALL binds its output the same way:
//  - with YIELD items, each item writes the value of the record's first column of the item's name (Null when
//    the record has none) into the slot of its alias, and nothing else is written;
//  - without YIELD, each column goes into the variable of its name only when the plan made that column a
//    variable of this call (a variable bound before the call is never overwritten).
// An output row starts as a copy of the input row it was produced for; rows come input row by input row, and
// within one input row in record order.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/record_columns.h"

namespace pelmanor {

// One output record of a procedure: (column name, value) pairs in column order.
using ProcedureRecord = std::vector<std::pair<std::string, Value>>;

// The bundle every procedure handler receives.
struct ProcedureInvocation {
    std::string_view name;                            // as written
    const std::optional<std::vector<Expr>>& args;     // absent for a call without an argument list
    std::span<const std::pair<std::string, std::string>> yield_items;  // (column, alias), in YIELD order
    std::span<const std::string> unyielded_columns;   // without YIELD: the columns the plan made variables of
    std::span<const Row> input_rows;                  // every input row, in order
    GraphView& graph;
    const Frame& frame;
};

// Where the columns of a call's records go: (column name, slot) pairs in writing order, worked out once per
// call from the YIELD items (or the unyielded columns) and the Frame. An item whose alias has no slot is
// left out.
class OutputBinding {
  public:
    struct Target {
        std::string column;
        std::size_t slot = 0;
    };

    static OutputBinding of(const ProcedureInvocation& call);
    static OutputBinding of(std::span<const std::pair<std::string, std::string>> yield_items,
                            std::span<const std::string> unyielded_columns, const Frame& frame);

    std::span<const Target> targets() const noexcept { return targets_; }
    bool binds_nothing() const noexcept { return targets_.empty(); }
    // Whether some target reads that column.
    bool reads(std::string_view column) const noexcept;

  private:
    std::vector<Target> targets_;
};

// The rows of one input row: for each record in order, a copy of `input` with the binding's targets written.
// Values are copied out of the records.
void append_record_rows(const Row& input, std::span<const ProcedureRecord> records, const OutputBinding& binding,
                        std::vector<Row>& out);

// The same for records that are used up: values are moved out of them, and the caller drops the emptied
// records (on its own thread: freeing them from the workers would make them queue on the allocator's lock
// of the thread that made them). With `parallel` the records are converted on the shared worker pool (split
// recursively, a few pieces per worker), each piece filling its own range of the output; the rows are
// exactly those of the one-thread loop, in the same order.
void append_record_rows(const Row& input, std::vector<ProcedureRecord>&& records, const OutputBinding& binding,
                        std::vector<Row>& out, bool parallel);

// The rows of column-held records, exactly those `append_record_rows` gives for the same records one by one,
// in the same order; the per-record values are used up. With `parallel`, as above.
void append_column_rows(const Row& input, ProcedureColumns&& records, const OutputBinding& binding,
                        std::vector<Row>& out, bool parallel);

// The rows of fixed records for every input row, input row by input row.
std::vector<Row> records_to_rows(std::span<const ProcedureRecord> records, const OutputBinding& binding,
                                 std::span<const Row> input_rows);

}  // namespace pelmanor
