/*
 * Gathers an answer as named columns and then, in one consuming pass, turns it into row-wise
 * records; `records` must be set to the row count first, since nothing here derives it from the
 * columns.
 */
#include "cypher/value/record_columns.h"

namespace pelmanor {

RecordColumn* ProcedureColumns::find(std::string_view name) {
    for (RecordColumn& column : columns)
        if (column.name == name) return &column;
    return nullptr;
}

void ProcedureColumns::add(std::string name, std::vector<Value> values) {
    columns.push_back(RecordColumn{std::move(name), std::move(values), std::nullopt});
}

void ProcedureColumns::add_shared(std::string name, Value value) {
    columns.push_back(RecordColumn{std::move(name), {}, std::move(value)});
}

std::vector<std::vector<std::pair<std::string, Value>>> ProcedureColumns::to_records() && {
    std::vector<std::vector<std::pair<std::string, Value>>> out(records);
    for (std::size_t i = 0; i < records; ++i) {
        out[i].reserve(columns.size());
        // A shared value is copied into each record, while a per-record value is moved out, so a
        // column without `shared` must hold at least `records` values.
        for (RecordColumn& column : columns)
            out[i].emplace_back(column.name, column.shared ? *column.shared : std::move(column.values[i]));
    }
    return out;
}

}  // namespace pelmanor
