#include "interchange/export/arrow_export.h"

#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include "core/graph/property_kinds.h"
#include "cypher/value/json_writer.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// The type a column takes from its non-null cells, seen one at a time.
class ColumnTypeScan {
  public:
    void add(const PropertyValue& cell) { add(cell.kind()); }
    void add(PropertyKind kind) {
        if (settled_) return;
        Seen next = Seen::Other;
        switch (kind) {
            case PropertyKind::Int: next = Seen::Int; break;
            case PropertyKind::Float: next = Seen::Float; break;
            case PropertyKind::Bool: next = Seen::Bool; break;
            default: break;
        }
        if (seen_ == Seen::Nothing || seen_ == next) seen_ = next;
        else if ((seen_ == Seen::Int && next == Seen::Float) || (seen_ == Seen::Float && next == Seen::Int)) seen_ = Seen::Float;
        else settled_ = true;
    }

    ArrowType type() const {
        if (settled_) return ArrowType::Utf8;
        switch (seen_) {
            case Seen::Int: return ArrowType::Int64;
            case Seen::Float: return ArrowType::Float64;
            case Seen::Bool: return ArrowType::Boolean;
            default: return ArrowType::Utf8;
        }
    }

  private:
    enum class Seen { Nothing, Int, Float, Bool, Other } seen_ = Seen::Nothing;
    bool settled_ = false;  // a conflict made the column Utf8
};

void append_cell(ArrowColumn& column, const PropertyValue& cell) {
    switch (column.type()) {
        case ArrowType::Int64:
            if (cell.kind() == PropertyKind::Int) column.append_int(cell.as_int());
            else column.append_null();
            return;
        case ArrowType::Float64:
            if (cell.kind() == PropertyKind::Int) column.append_float(static_cast<double>(cell.as_int()));
            else if (cell.kind() == PropertyKind::Float) column.append_float(cell.as_float());
            else column.append_null();
            return;
        case ArrowType::Boolean:
            if (cell.kind() == PropertyKind::Bool) column.append_bool(cell.as_bool());
            else column.append_null();
            return;
        case ArrowType::Utf8:
            if (cell.kind() == PropertyKind::String) column.append_text(cell.as_string());
            else column.append_text(display_value(value_from_property(cell)));
            return;
    }
}

// The same for a cell read in place: the scalars straight from the block, any other value through its
// display text.
void append_cell(ArrowColumn& column, const PropertyCell& cell, const PropertyCellCursor& cursor) {
    switch (column.type()) {
        case ArrowType::Int64:
            if (cell.kind == PropertyKind::Int) column.append_int(cell.i);
            else column.append_null();
            return;
        case ArrowType::Float64:
            if (cell.kind == PropertyKind::Int) column.append_float(static_cast<double>(cell.i));
            else if (cell.kind == PropertyKind::Float) column.append_float(cell.d);
            else column.append_null();
            return;
        case ArrowType::Boolean:
            if (cell.kind == PropertyKind::Bool) column.append_bool(cell.b);
            else column.append_null();
            return;
        case ArrowType::Utf8:
            if (cell.kind == PropertyKind::String) {
                column.append_text(cell.text);
            } else if (auto value = cursor.value()) {
                append_cell(column, *value);
            } else {
                column.append_null();
            }
            return;
    }
}

CypherResult<ExportOutput> finish(std::span<const ArrowColumn> columns, std::size_t rows, ExportOutput out,
                                  ExportSink& sink) {
    auto written = write_arrow_file(columns, rows, [&](std::string_view piece) { sink.put(piece); });
    if (!written) return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", written.error())));
    return out;
}

}  // namespace

ArrowColumn arrow_column_from_values(std::string name, const std::vector<std::optional<PropertyValue>>& cells) {
    ColumnTypeScan scan;
    for (const auto& cell : cells)
        if (cell) scan.add(*cell);
    ArrowColumn column(std::move(name), scan.type());
    column.reserve(cells.size());
    for (const auto& cell : cells) {
        if (cell) append_cell(column, *cell);
        else column.append_null();
    }
    return column;
}

CypherResult<ExportOutput> export_arrow(const GraphView& graph, const ExportEntities& entities, ExportSink& sink,
                                        std::size_t batch_rows) {
    batch_rows = std::max<std::size_t>(batch_rows, 1);
    ExportRecordReader reader(graph);
    // First pass: the property keys in first-met order, each key id's column (by a table indexed by the
    // id), each column's type, and the text each column and the fixed text columns will hold. The values
    // are read in place, none is built.
    constexpr std::size_t kNone = ~std::size_t{0};
    std::vector<InternId> keys;
    std::vector<std::size_t> key_position;  // by key id
    std::vector<ColumnTypeScan> scans;
    std::vector<std::size_t> text_bytes;  // of String cells, by column
    PropertyCell cell;
    std::size_t rows = 0;
    std::size_t label_bytes = 0;
    std::size_t type_bytes = 0;
    // Fails with the statement's own error once it has to stop.
    std::uint64_t seen = 0;
    auto stopped = [&]() -> CypherResult<void> {
        if (!export_stopped(seen)) return {};
        return check_query_deadline();
    };
    auto scan = [&](const CompactProps& block) {
        PropertyCellCursor cursor(block);
        while (cursor.next(cell)) {
            if (cell.key >= key_position.size()) key_position.resize(static_cast<std::size_t>(cell.key) + 1, kNone);
            if (key_position[cell.key] == kNone) {
                key_position[cell.key] = keys.size();
                keys.push_back(cell.key);
                scans.emplace_back();
                text_bytes.push_back(0);
            }
            const std::size_t k = key_position[cell.key];
            scans[k].add(cell.kind);
            text_bytes[k] += cell.text.size();
            cell.text = {};
        }
        ++rows;
    };
    for (NodeId id : entities.nodes) {
        if (auto ok = stopped(); !ok) return cypher_fail(std::move(ok.error()));
        const NodeRecord* node = reader.node(id);
        if (node == nullptr) continue;
        for (InternId label : node->labels) label_bytes += 1 + reader.name(label).size();
        scan(node->properties);
    }
    for (EdgeId id : entities.relationships) {
        if (auto ok = stopped(); !ok) return cypher_fail(std::move(ok.error()));
        auto rel = graph.edge(id);
        if (!rel) continue;
        type_bytes += reader.name(rel->get().edge_type).size();
        scan(rel->get().properties);
    }

    // Second pass: the columns filled row by row a batch at a time, each batch handed to the file as it
    // fills so that its buffers go out while they are warm and are reused for the next; a column a row has
    // no value for gets a null.
    std::vector<ArrowColumn> columns;
    columns.reserve(5 + keys.size());
    columns.emplace_back("<id>", ArrowType::Int64);
    columns.emplace_back("labels", ArrowType::Utf8);
    columns.emplace_back("<source.id>", ArrowType::Int64);
    columns.emplace_back("<target.id>", ArrowType::Int64);
    columns.emplace_back("<type>", ArrowType::Utf8);
    for (std::size_t k = 0; k < keys.size(); ++k) columns.emplace_back(reader.name(keys[k]), scans[k].type());
    const std::size_t first_rows = std::min(rows, batch_rows);
    for (ArrowColumn& column : columns) column.reserve(first_rows);
    // Text room in proportion to the rows of a batch.
    auto text_share = [&](std::size_t bytes) { return rows == 0 ? 0 : bytes / rows * first_rows + bytes % rows; };
    columns[1].reserve_text(text_share(label_bytes));
    columns[4].reserve_text(text_share(type_bytes));
    for (std::size_t k = 0; k < keys.size(); ++k) columns[5 + k].reserve_text(text_share(text_bytes[k]));

    ArrowFileWriter file(columns, [&](std::string_view piece) { sink.put(piece); });
    std::size_t row = 0;         // in the batch
    std::size_t batch_text = 0;  // bytes of text in the batch
    std::size_t batches = 0;
    std::string failure;
    auto write_batch = [&] {
        for (std::size_t k = 5; k < columns.size(); ++k) columns[k].append_nulls(row - columns[k].rows());
        if (auto written = file.write_batch(columns, row); !written) {
            failure = std::move(written.error());
            return false;
        }
        for (ArrowColumn& column : columns) column.clear();
        ++batches;
        row = 0;
        batch_text = 0;
        return true;
    };
    // A batch ends at its row limit, or earlier when its text grows large (a Utf8 column of a batch holds
    // at most 2^31 - 1 bytes).
    auto end_row = [&] {
        ++row;
        return row < batch_rows && batch_text < kArrowBatchText ? true : write_batch();
    };
    ExportOutput out;
    // Each value goes into its column as the walk reads it.
    auto fill = [&](const CompactProps& block) {
        PropertyCellCursor cursor(block);
        while (cursor.next(cell)) {
            ArrowColumn& column = columns[5 + key_position[cell.key]];
            ++out.properties;
            if (column.rows() > row) continue;  // the first pair of a key counts
            column.append_nulls(row - column.rows());
            batch_text += cell.text.size();
            append_cell(column, cell, cursor);
        }
    };
    std::string labels;
    for (NodeId id : entities.nodes) {
        if (auto ok = stopped(); !ok) return cypher_fail(std::move(ok.error()));
        const NodeRecord* node = reader.node(id);
        if (node == nullptr) continue;
        columns[0].append_int(static_cast<std::int64_t>(id));
        labels.clear();
        for (InternId label : node->labels) {
            labels.push_back(':');
            labels.append(reader.name(label));
        }
        columns[1].append_text(labels);
        columns[2].append_null();
        columns[3].append_null();
        columns[4].append_null();
        batch_text += labels.size();
        fill(node->properties);
        ++out.nodes;
        if (!end_row()) break;
    }
    for (EdgeId id : entities.relationships) {
        if (auto ok = stopped(); !ok) return cypher_fail(std::move(ok.error()));
        if (!failure.empty()) break;
        auto edge = graph.edge(id);
        if (!edge) continue;
        const EdgeRecord& rel = edge->get();
        columns[0].append_int(static_cast<std::int64_t>(id));
        columns[1].append_null();
        columns[2].append_int(static_cast<std::int64_t>(rel.source));
        columns[3].append_int(static_cast<std::int64_t>(rel.target));
        const std::string& type = reader.name(rel.edge_type);
        columns[4].append_text(type);
        batch_text += type.size();
        fill(rel.properties);
        ++out.relationships;
        if (!end_row()) break;
    }
    // The last rows, and a batch of none for a file without rows.
    if (failure.empty() && (row > 0 || batches == 0)) write_batch();
    if (!failure.empty()) return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", failure)));
    file.finish();
    out.rows = out.nodes + out.relationships;
    return out;
}

CypherResult<ExportOutput> export_arrow_rows(const ResultSet& result, ExportSink& sink) {
    std::vector<ArrowColumn> columns;
    const std::size_t rows = result.rows.size();
    for (std::size_t c = 0; c < result.columns.size(); ++c) {
        std::vector<std::optional<PropertyValue>> cells(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            if (c >= result.rows[r].size()) continue;
            const Value& v = result.rows[r][c];
            if (v.is(ValueKind::Null)) continue;
            if (auto stored = property_from_value(v)) {
                cells[r] = std::move(*stored);
            } else {
                std::string text;
                json_to_text(value_to_json(v), text);
                cells[r] = PropertyValue(std::move(text));
            }
        }
        columns.push_back(arrow_column_from_values(result.columns[c], cells));
    }
    ExportOutput out;
    out.rows = rows;
    return finish(columns, rows, std::move(out), sink);
}

}  // namespace pelmanor
