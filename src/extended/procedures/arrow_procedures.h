#pragma once
// The Arrow procedures.
//
// apoc.export.arrow.{all,graph,query}(file, [graph | statement], config): the export as an Arrow IPC file
// written to the target, with an ExportSummary record (source "database", format "arrow").
// apoc.export.arrow.stream.{all,graph,query}([graph | statement], config): the file's bytes in `value`.
// apoc.load.arrow(file): one record (column value) per row of a file: a Map of its cells, each as the value
// of its column's type (see check_arrow_file), nulls left out. A damaged file, and a column of a type that
// cannot be read, is the Runtime "arrow: {}". Every file is read and checked
// whole before the first row is handed out; the rows are then built as they are pulled.

#include <memory>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/catalog/row_stream.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_export_arrow(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> apoc_load_arrow(const ProcedureInvocation& call);
// The rows of apoc.load.arrow as a stream, once every file of every input row has been read and checked.
CypherResult<std::unique_ptr<ProcedureRowStream>> apoc_load_arrow_stream(const ProcedureInvocation& call);

}  // namespace pelmanor
