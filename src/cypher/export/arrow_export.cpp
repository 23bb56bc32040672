/*
 * Turns graph entities or a query result into the bytes of one Arrow file. A column's type must be
 * known before its first cell is appended, so both exports go over their data twice: once to
 * settle types, once to fill columns. The graph export puts nodes and relationships into one
 * table, with five fixed columns first and one column per property key after them. Both paths end
 * in the same last step, which needs every column to hold exactly the given number of rows.
 */
#include "cypher/export/arrow_export.h"

#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include "cypher/value/json_writer.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// The type a column takes from its non-null cells, seen one at a time.
class ColumnTypeScan {
  public:
    // Int and Float widen to Float in either order, so 1, 2.5, 3 gives Float64. Any other mix
    // settles the column: 1 followed by true gives Utf8, and later cells can't change that. Kinds
    // without a case here count as Other, which ends as Utf8 too.
    void add(const PropertyValue& cell) {
        if (settled_) return;
        Seen next = Seen::Other;
        switch (cell.kind()) {
            case PropertyKind::Int: next = Seen::Int; break;
            case PropertyKind::Float: next = Seen::Float; break;
            case PropertyKind::Bool: next = Seen::Bool; break;
            default: break;
        }
        if (seen_ == Seen::Nothing || seen_ == next) seen_ = next;
        else if ((seen_ == Seen::Int && next == Seen::Float) || (seen_ == Seen::Float && next == Seen::Int)) seen_ = Seen::Float;
        else settled_ = true;
    }

    // A column that saw no value at all falls to the default and becomes Utf8.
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

// Appends exactly one row whatever the cell holds, with a null where the kind does not fit the
// column, so row counts stay in step. An Int in a Float64 column is converted to double, which is
// exact only up to 2^53 in magnitude. In a Utf8 column strings go in unchanged and other kinds as
// their display text.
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

// Fills in only the text; the counts in `out` must be set by the caller beforehand.
CypherResult<ExportOutput> finish(std::span<const ArrowColumn> columns, std::size_t rows, ExportOutput out) {
    auto bytes = write_arrow_file(columns, rows);
    if (!bytes) return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", bytes.error())));
    out.text = std::move(*bytes);
    return out;
}

}  // namespace

// Empty cells take no part in choosing the type but still take a row, so the column is as long as
// `cells`.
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

CypherResult<ExportOutput> export_arrow(const GraphView& graph, const ExportEntities& entities) {
    // First pass: the property keys in first-met order (found through a hash) and each column's type.
    std::vector<std::string> keys;
    absl::flat_hash_map<std::string, std::size_t> key_position;
    std::vector<ColumnTypeScan> scans;
    auto scan = [&](const ExportProperties& properties) {
        for (const auto& [key, value] : properties) {
            // keys.size() is read before the push below, so a new key gets the index its name and
            // its scan are about to take. The three containers must grow together for that index
            // to hold.
            auto [it, inserted] = key_position.try_emplace(key, keys.size());
            if (inserted) {
                keys.push_back(key);
                scans.emplace_back();
            }
            scans[it->second].add(value);
        }
    };
    for (NodeId id : entities.nodes)
        if (auto node = lookup_export_node(graph, id)) scan(node->properties);
    for (EdgeId id : entities.relationships)
        if (auto rel = lookup_export_relationship(graph, id)) scan(rel->properties);

    // Second pass: every column filled row by row; a column a row has no value for gets a null.
    const std::size_t capacity = entities.nodes.size() + entities.relationships.size();
    std::vector<ArrowColumn> columns;
    columns.reserve(5 + keys.size());
    columns.emplace_back("<id>", ArrowType::Int64);
    columns.emplace_back("labels", ArrowType::Utf8);
    columns.emplace_back("<source.id>", ArrowType::Int64);
    columns.emplace_back("<target.id>", ArrowType::Int64);
    columns.emplace_back("<type>", ArrowType::Utf8);
    // Property columns follow the keys' order, so key k is column 5 + k; the fill below relies on
    // this offset.
    for (std::size_t k = 0; k < keys.size(); ++k) columns.emplace_back(keys[k], scans[k].type());
    for (std::size_t c = 0; c < 5; ++c) columns[c].reserve(capacity);

    std::size_t rows = 0;
    ExportOutput out;
    auto fill = [&](const ExportProperties& properties) {
        for (const auto& [key, value] : properties) {
            // The find is not checked: the first pass has met every key, provided the graph reads
            // the same in both passes.
            ArrowColumn& column = columns[5 + key_position.find(key)->second];
            // `rows` is the index of the row being filled, so a longer column already has its cell
            // for this row. A shorter one is first padded: a key first met in row 3 gets three
            // nulls, then its value, and then holds 4 rows.
            if (column.rows() > rows) continue;  // the first pair of a key counts
            while (column.rows() < rows) column.append_null();
            append_cell(column, value);
        }
        // Counts every pair of the entity, including a repeated key that was skipped above.
        out.properties += properties.size();
        ++rows;
    };
    std::string labels;
    for (NodeId id : entities.nodes) {
        auto node = lookup_export_node(graph, id);
        if (!node) continue;
        // The five fixed columns are not padded later within a row, so each must get one append
        // here, a value or a null, before fill moves the row counter on.
        columns[0].append_int(static_cast<std::int64_t>(id));
        labels.clear();
        // Labels A and B become ":A:B"; a node without labels gets an empty text, not a null.
        for (const std::string& label : node->labels) {
            labels.push_back(':');
            labels.append(label);
        }
        columns[1].append_text(labels);
        columns[2].append_null();
        columns[3].append_null();
        columns[4].append_null();
        fill(node->properties);
        ++out.nodes;
    }
    for (EdgeId id : entities.relationships) {
        auto rel = lookup_export_relationship(graph, id);
        if (!rel) continue;
        columns[0].append_int(static_cast<std::int64_t>(id));
        columns[1].append_null();
        columns[2].append_int(static_cast<std::int64_t>(rel->source));
        columns[3].append_int(static_cast<std::int64_t>(rel->target));
        columns[4].append_text(rel->type);
        fill(rel->properties);
        ++out.relationships;
    }
    // Columns whose key is missing from the last rows are still short; this brings them to the
    // full row count.
    for (std::size_t k = 5; k < columns.size(); ++k)
        while (columns[k].rows() < rows) columns[k].append_null();
    out.rows = out.nodes + out.relationships;
    return finish(columns, rows, std::move(out));
}

CypherResult<ExportOutput> export_arrow_rows(const ResultSet& result) {
    std::vector<ArrowColumn> columns;
    const std::size_t rows = result.rows.size();
    for (std::size_t c = 0; c < result.columns.size(); ++c) {
        // Cells start out empty, so each `continue` below leaves a null: for a row shorter than
        // the header as well as for a null value.
        std::vector<std::optional<PropertyValue>> cells(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            if (c >= result.rows[r].size()) continue;
            const Value& v = result.rows[r][c];
            if (v.is(ValueKind::Null)) continue;
            if (auto stored = property_from_value(v)) {
                cells[r] = std::move(*stored);
            } else {
                // A value with no property form is kept as JSON text, which makes the whole column
                // Utf8.
                std::string text;
                json_to_text(value_to_json(v), text);
                cells[r] = PropertyValue(std::move(text));
            }
        }
        columns.push_back(arrow_column_from_values(result.columns[c], cells));
    }
    ExportOutput out;
    out.rows = rows;
    return finish(columns, rows, std::move(out));
}

}  // namespace pelmanor
