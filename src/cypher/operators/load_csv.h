#pragma once
// LOAD CSV: for each input row, the source expression names a local file, a file:// URL or an HTTP(S)
// URL; every CSV record of it becomes one output row with the record bound to the alias (a list of
// strings, or WITH HEADERS a map from header name to string). Each row also gets an entry in the thread's
// CSV context list so that file() and linenumber() answer for it. Records are read lazily, one per pull:
// a LIMIT above stops the reading. A fetched HTTP document is held whole (capped); a file is streamed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/csv/csv_reader.h"
#include "cypher/exec/operator.h"
#include "cypher/planner/plan.h"

namespace pelmanor {

// The error texts of LOAD CSV. URLs are shown without their credentials.
CypherError csv_open_error(std::string_view path, std::string_view os_message);
CypherError csv_fetch_error(std::string_view url, std::string_view client_message);
CypherError csv_read_error(std::string_view url, std::string_view read_message);
CypherError csv_header_error(std::string_view reader_message);
CypherError csv_row_error(std::string_view reader_message);

// Appends a context entry for an emitted row and, when the frame has the hidden context variable (its
// slot given), writes the entry's index into that cell of the row.
void push_csv_row_context(std::string source, std::optional<std::size_t> context_slot, Row& row,
                          std::uint64_t line);

class LoadCsvOp final : public Operator {
  public:
    LoadCsvOp(OperatorPtr child, const Plan::LoadCsv& plan);
    ~LoadCsvOp() override;
    NextRow next(GraphView& graph, const Frame& frame) override;

  private:
    CypherResult<void> open_source(const Value& source);

    OperatorPtr child_;
    const Plan::LoadCsv& plan_;
    bool slots_known_ = false;
    std::size_t alias_slot_ = 0;
    std::optional<std::size_t> context_slot_;

    // The source being read, for the current input row.
    std::optional<Row> current_;
    std::string source_text_;
    std::unique_ptr<CsvByteSource> bytes_;
    std::unique_ptr<CsvReader> reader_;
    std::vector<std::string> headers_;
    std::uint64_t line_ = 0;
    std::uint64_t records_read_ = 0;
};

}  // namespace pelmanor
