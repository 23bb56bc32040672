#pragma once
// The rows of a procedure call built as the consumer pulls them. Whatever can fail (reading the arguments,
// opening and checking the sources) is done before the stream exists; handing rows out then cannot fail, so
// a call ends either with an error and no rows or with all of its rows, as when they are built at once.

#include <cstddef>
#include <vector>

#include "cypher/exec/row.h"
#include "cypher/exec/row_block.h"

namespace pelmanor {

class ProcedureRowStream {
  public:
    virtual ~ProcedureRowStream() = default;
    // Appends the next rows, at most `max` (at least 1) of them, after the rows the block holds. True when
    // more rows may follow; false once the end is reached (the last rows may come with it).
    virtual bool next_rows(RowBlock& out, std::size_t max) = 0;
};

// Every row of the stream, in order.
inline std::vector<Row> drain_row_stream(ProcedureRowStream& stream) {
    RowBlock block;
    while (stream.next_rows(block, 4096)) {
    }
    return block.take_rows();
}

}  // namespace pelmanor
