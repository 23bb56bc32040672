#pragma once
// The JSON-lines exchange format: one compact JSON object per line, members in byte order.
//   node:          {"id":"7","labels":[...],"properties":{...},"type":"node"}
//   relationship:  {"end":{"id":..,"labels":[..]},"id":"0","label":"T","properties":{...},
//                   "start":{...},"type":"relationship"}
// `labels` and `properties` appear only when not empty. Values are written as the JSON writer renders
// them (NaN and the infinities as null, byte strings as Base64, temporal values as their ISO text).
//
// The reader creates every node record as it comes and every relationship after the last line, joining
// them through the `id` texts of this file's node records only. Inside a write transaction it creates them
// in batches of `batch` records (the same graph, undo entries, logged operations, change events and
// counters as one by one); a batch of 1, or a view that is not a write transaction, creates them one by one.

#include <string_view>

#include "core/graph/graph_view.h"
#include "cypher/cypher_error.h"
#include "interchange/export/export_entities.h"

namespace pelmanor {

// The counts an importer reports in its summary row.
struct ImportOutput {
    std::uint64_t nodes = 0;
    std::uint64_t relationships = 0;
    std::uint64_t properties = 0;
    std::uint64_t rows = 0;
};

// Writes the records to the sink; the counts come back (the text of the output stays empty).
ExportOutput export_json_lines(const GraphView& graph, const ExportEntities& entities, ExportSink& sink);

inline constexpr std::size_t kJsonImportBatch = 1024;
CypherResult<ImportOutput> import_json_lines(GraphView& graph, std::string_view text,
                                             std::size_t batch = kJsonImportBatch);

}  // namespace pelmanor
