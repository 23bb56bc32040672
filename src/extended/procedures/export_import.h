#pragma once
// The export and import arm: every name "apoc.export.{format}.{scope}" and "apoc.import.{format}" that no
// stage knows as a whole name. The format and the scope are read out of the lower-cased name itself.
//
// An export gathers its entities (all: the whole graph; data: node and relationship lists; graph: a map of
// both; query: a statement's result; schema: the indexes and constraints), renders them with the writer
// of its format, then writes a local file or, with {stream: true} or without a file target, returns the
// text in `data`. An import reads a local file and creates what it describes. Each input row gives one
// ExportSummary record: file, source, format, nodes, relationships, properties, time, rows, batchSize,
// batches, done, data.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"
#include "extended/procedures/local_files.h"
#include "interchange/export/export_entities.h"

namespace pelmanor {

// The path of a local source as errors may show it: without "file://" and without the user-info of a URL.
std::string shown_local_path(std::string_view source, std::string_view path);

// The summary record of an export or import.
struct ExportSummary {
    Value file;
    std::string source;
    std::string format;
    ExportOutput counts;
    Value data;
};
ProcedureRecord export_summary_record(ExportSummary summary, std::chrono::steady_clock::time_point started);

// Writes an export's content to its target: a path or "file://" URL (any other URL is the Semantic
// "apoc.export.*: local files only (same policy as LOAD CSV)"); a failure is the Runtime
// "apoc.export: cannot write '{}': {}".
// Runs the writer into the local file the target names: the text goes into a new file beside it as it
// is written, and the new file replaces the target only when all of it was written, so a failed export
// leaves the old target whole. Errors: a URL of another scheme (Semantic), "apoc.export: cannot write
// '{}': {}" (Runtime) when the file cannot be made or written, and the writer's own failure.
using ExportWriter = std::function<CypherResult<ExportOutput>(ExportSink&)>;
CypherResult<ExportOutput> export_to_file(std::string_view target, const ExportWriter& write);

// The whole text of an import source: a path or "file://" URL (any other URL is the Semantic "apoc.import.*:
// local files only (same policy as LOAD CSV)"), read as UTF-8 (else the Runtime "apoc.import: cannot read
// '{}': {}").
CypherResult<std::string> import_local_path(std::string_view source);

// The same source read a block of whole lines at a time (see LocalTextBlocks), for a reader that never holds
// the whole text: `next` gives the next block, an empty text at the end; the errors are import_local_path's.
class ImportBlocks {
  public:
    static CypherResult<ImportBlocks> open(std::string_view source);
    CypherResult<std::string> next();

  private:
    ImportBlocks(std::string shown, LocalTextBlocks blocks) : shown_(std::move(shown)), blocks_(std::move(blocks)) {}
    std::string shown_;  // the path as errors show it
    LocalTextBlocks blocks_;
};

CypherResult<std::vector<Row>> apoc_export_import(const ProcedureInvocation& call);

}  // namespace pelmanor
