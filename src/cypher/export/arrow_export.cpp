#include "cypher/export/arrow_export.h"

#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include "cypher/value/json_writer.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

ArrowType column_type(const std::vector<std::optional<PropertyValue>>& cells) {
    enum class Seen { Nothing, Int, Float, Bool, Other } seen = Seen::Nothing;
    for (const auto& cell : cells) {
        if (!cell) continue;
        Seen next = Seen::Other;
        switch (cell->kind()) {
            case PropertyKind::Int: next = Seen::Int; break;
            case PropertyKind::Float: next = Seen::Float; break;
            case PropertyKind::Bool: next = Seen::Bool; break;
            default: break;
        }
        if (seen == Seen::Nothing || seen == next) {
            seen = next;
        } else if ((seen == Seen::Int && next == Seen::Float) || (seen == Seen::Float && next == Seen::Int)) {
            seen = Seen::Float;
        } else {
            return ArrowType::Utf8;
        }
    }
    switch (seen) {
        case Seen::Int: return ArrowType::Int64;
        case Seen::Float: return ArrowType::Float64;
        case Seen::Bool: return ArrowType::Boolean;
        default: return ArrowType::Utf8;
    }
}

CypherResult<ExportOutput> finish(std::span<const ArrowColumn> columns, std::size_t rows, ExportOutput out) {
    auto bytes = write_arrow_file(columns, rows);
    if (!bytes) return cypher_fail(CypherError::runtime(fmt::format("arrow: {}", bytes.error())));
    out.text.assign(bytes->begin(), bytes->end());
    return out;
}

}  // namespace

ArrowColumn arrow_column_from_values(std::string name, const std::vector<std::optional<PropertyValue>>& cells) {
    const ArrowType type = column_type(cells);
    ArrowColumn column(std::move(name), type);
    column.reserve(cells.size());
    for (const auto& cell : cells) {
        if (!cell) {
            column.append_null();
            continue;
        }
        switch (type) {
            case ArrowType::Int64: column.append_int(cell->as_int()); break;
            case ArrowType::Float64:
                column.append_float(cell->kind() == PropertyKind::Int ? static_cast<double>(cell->as_int())
                                                                      : cell->as_float());
                break;
            case ArrowType::Boolean: column.append_bool(cell->as_bool()); break;
            case ArrowType::Utf8:
                if (cell->kind() == PropertyKind::String) column.append_text(cell->as_string());
                else column.append_text(display_value(value_from_property(*cell)));
                break;
        }
    }
    return column;
}

CypherResult<ExportOutput> export_arrow(const GraphView& graph, const ExportEntities& entities) {
    const std::size_t capacity = entities.nodes.size() + entities.relationships.size();
    std::vector<ArrowColumn> columns;
    columns.emplace_back("<id>", ArrowType::Int64);
    columns.emplace_back("labels", ArrowType::Utf8);
    columns.emplace_back("<source.id>", ArrowType::Int64);
    columns.emplace_back("<target.id>", ArrowType::Int64);
    columns.emplace_back("<type>", ArrowType::Utf8);
    for (ArrowColumn& c : columns) c.reserve(capacity);

    // Property cells by key position: the key is found through a hash, and each column holds one cell per
    // row, so the build is linear in the cells.
    std::vector<std::string> keys;
    absl::flat_hash_map<std::string, std::size_t> key_position;
    std::vector<std::vector<std::optional<PropertyValue>>> cells;
    std::size_t rows = 0;
    ExportOutput out;
    auto add_properties = [&](ExportProperties& properties) {
        for (auto& [key, value] : properties) {
            auto [it, inserted] = key_position.try_emplace(key, keys.size());
            if (inserted) {
                keys.push_back(key);
                cells.emplace_back();
            }
            auto& column = cells[it->second];
            if (column.size() < rows + 1) column.resize(rows + 1);
            if (!column[rows]) column[rows] = std::move(value);  // the first pair of a key counts
        }
        out.properties += properties.size();
        ++rows;
    };
    std::string labels;
    for (NodeId id : entities.nodes) {
        auto node = lookup_export_node(graph, id);
        if (!node) continue;
        columns[0].append_int(static_cast<std::int64_t>(id));
        labels.clear();
        for (const std::string& label : node->labels) {
            labels.push_back(':');
            labels.append(label);
        }
        columns[1].append_text(labels);
        columns[2].append_null();
        columns[3].append_null();
        columns[4].append_null();
        add_properties(node->properties);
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
        add_properties(rel->properties);
        ++out.relationships;
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
        cells[k].resize(rows);
        columns.push_back(arrow_column_from_values(keys[k], cells[k]));
        cells[k] = {};
    }
    out.rows = out.nodes + out.relationships;
    return finish(columns, rows, std::move(out));
}

CypherResult<ExportOutput> export_arrow_rows(const ResultSet& result) {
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
    return finish(columns, rows, std::move(out));
}

}  // namespace pelmanor
