#pragma once
// Records held column by column, for procedures that answer many records of one layout (an algorithm's
// value per node): record i is, in column order, (name, value i) for each column. A column that holds the
// same value in every record keeps it once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

struct RecordColumn {
    std::string name;
    // One value per record, unless `shared` is set; then empty.
    std::vector<Value> values;
    std::optional<Value> shared;
};

struct ProcedureColumns {
    std::size_t records = 0;
    std::vector<RecordColumn> columns;

    // The first column of that name, or null.
    RecordColumn* find(std::string_view name);
    // Appends a column of one value per record (`values` holds `records` of them).
    void add(std::string name, std::vector<Value> values);
    // Appends a column holding `value` in every record.
    void add_shared(std::string name, Value value);
    // The records one by one, each a list of (column name, value) pairs; the per-record values are moved.
    std::vector<std::vector<std::pair<std::string, Value>>> to_records() &&;
};

}  // namespace pelmanor
