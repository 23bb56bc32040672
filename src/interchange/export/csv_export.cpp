/*
 * Turns a graph or a query result into comma-separated text. The graph export makes two passes
 * over the same entities: the first collects the property keys of nodes and of relationships into
 * two separate column sets, the second writes a header and one line per entity found. Each column
 * set has to be settled between the passes, since positions are known only once all keys have been
 * gathered. Graph text goes to the sink while the counts are returned; the result table is built
 * in the returned output itself.
 */
#include "interchange/export/csv_export.h"

#include <fmt/format.h>

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <charconv>
#include <span>
#include <iterator>
#include <vector>

#include "core/graph/interner.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// Text without special characters is copied unchanged, and an empty cell stays empty with no
// quotes around it. Otherwise the cell is wrapped and inner quotes are doubled: a"b becomes
// "a""b".
void append_quoted(std::string& out, std::string_view cell) {
    if (std::none_of(cell.begin(), cell.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; })) {
        out.append(cell);
        return;
    }
    out.push_back('"');
    for (char c : cell) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// The property columns of one part of the entity table: the key names in byte order, and for each key id
// the column it fills. Only key ids are compared while gathering (no names or values are copied).
class PropertyColumns {
  public:
    void gather(const CompactProps& block) {
        PropsCursor cursor(block);
        while (auto entry = cursor.next_kind()) {
            const InternId key = entry->first;
            // The table is indexed directly by key id, so it grows to the largest id met; ids in
            // the gaps stay kNone, meaning no column.
            if (key >= column_of_.size()) column_of_.resize(static_cast<std::size_t>(key) + 1, kNone);
            if (column_of_[key] == kNone) {
                // Zero is only a mark that the key has been seen, which keeps ids_ free of
                // duplicates. The real position is set by settle().
                column_of_[key] = 0;
                ids_.push_back(key);
            }
        }
    }

    // Orders the columns by name; names() holds them afterwards.
    void settle(const Interner& interner) {
        // Call once, after the last gather() and before append_cells(). Sorting makes the column
        // order independent of the order in which entities and their keys were met.
        std::sort(ids_.begin(), ids_.end(),
                  [&](InternId a, InternId b) { return interner.name(a) < interner.name(b); });
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            column_of_[ids_[i]] = i;
            names_.push_back(interner.name(ids_[i]));
        }
        cells_.assign(ids_.size(), nullptr);
    }

    const std::vector<std::string>& names() const { return names_; }

    // The cells of one record: a comma before each, the value where the record has one.
    void append_cells(std::string& out, std::span<const std::pair<InternId, PropertyValue>> properties,
                      std::uint64_t& count) {
        // The first value of a key wins if the key is repeated, and a key that was never gathered
        // is skipped. The pointers borrow from the caller's properties, so those must stay alive
        // until this call returns.
        for (const auto& [key, value] : properties)
            if (key < column_of_.size() && column_of_[key] != kNone && cells_[column_of_[key]] == nullptr)
                cells_[column_of_[key]] = &value;
        // Walking the columns rather than the record's properties gives each line the same number
        // of cells. The comma comes before the null test so that a missing value still holds its
        // place.
        for (const PropertyValue*& cell : cells_) {
            out.push_back(',');
            if (cell == nullptr) continue;
            append_cell(out, *cell);
            // Clearing the slot leaves cells_ all null for the next record; otherwise its cells
            // would show this record's values.
            cell = nullptr;
            ++count;
        }
    }

  private:
    static constexpr std::size_t kNone = ~std::size_t{0};

    // Numbers and booleans never need quoting; their display text is written directly.
    static void append_cell(std::string& out, const PropertyValue& v) {
        switch (v.kind()) {
            case PropertyKind::String:
                // Only text that passes the check pays for the conversion by exported_text; other
                // strings are written straight from the stored value.
                if (stored_text_may_be_temporal(v.as_string())) append_quoted(out, exported_text(v.as_string()));
                else append_quoted(out, v.as_string());
                break;
            case PropertyKind::Int: {
                char buf[24];
                const auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
                out.append(buf, r.ptr);
                break;
            }
            case PropertyKind::Float: float_display_into(out, v.as_float()); break;
            case PropertyKind::Bool: out.append(v.as_bool() ? "true" : "false"); break;
            // Display text of the remaining kinds can hold commas or quotes, so it goes through
            // quoting.
            default: append_quoted(out, display_value(value_from_property(v))); break;
        }
    }

    // Holds kNone for no column, 0 as a mark while gathering, and the index into names_ and cells_
    // after settle().
    std::vector<std::size_t> column_of_;  // by key id
    std::vector<InternId> ids_;
    std::vector<std::string> names_;
    // Scratch space for one record, with one slot per column; all null between calls of
    // append_cells().
    std::vector<const PropertyValue*> cells_;
};

void append_decimal(std::string& out, std::uint64_t n) {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

}  // namespace

std::string csv_quote(std::string_view cell) {
    std::string out;
    append_quoted(out, cell);
    return out;
}

// A key used on both nodes and relationships gets a column in each part. When export_stopped()
// reports true, the counts come back as a default output, and lines already appended to the sink
// are not taken back here.
ExportOutput export_csv_graph(const GraphView& graph, const ExportEntities& entities, ExportSink& sink) {
    ExportRecordReader reader(graph);
    PropertyColumns node_columns;
    std::uint64_t seen = 0;
    for (NodeId id : entities.nodes) {
        if (export_stopped(seen)) return {};
        if (const NodeRecord* record = reader.node(id)) node_columns.gather(record->properties);
    }
    node_columns.settle(graph.interner());
    PropertyColumns rel_columns;
    for (EdgeId id : entities.relationships) {
        if (export_stopped(seen)) return {};
        if (auto edge = graph.edge(id)) rel_columns.gather(edge->get().properties);
    }
    rel_columns.settle(graph.interner());
    // These widths pad the part of a line that does not apply. With 2 node keys and 1 relationship
    // key the table has 8 columns, so each line needs 7 commas.
    const std::size_t node_keys = node_columns.names().size();
    const std::size_t rel_keys = rel_columns.names().size();

    ExportOutput out;
    std::string& text = sink.text();
    text.append("_id,_labels");
    for (const std::string& key : node_columns.names()) {
        text.push_back(',');
        append_quoted(text, key);
    }
    text.append(",_start,_end,_type");
    for (const std::string& key : rel_columns.names()) {
        text.push_back(',');
        append_quoted(text, key);
    }
    text.push_back('\n');

    // Reused across nodes to save allocations. Labels A and B become the single cell :A:B.
    std::string labels;
    for (NodeId id : entities.nodes) {
        if (export_stopped(seen)) return {};
        const NodeRecord* node = reader.node(id);
        if (node == nullptr) continue;
        append_decimal(text, id);
        text.push_back(',');
        labels.clear();
        for (InternId label : node->labels) {
            labels.push_back(':');
            labels.append(reader.name(label));
        }
        append_quoted(text, labels);
        node_columns.append_cells(text, reader.properties(node->properties), out.properties);
        // One comma each for _start, _end and _type, then one per relationship key. In the 2 and 1
        // key case that is 1 + 2 + 3 + 1 = 7 commas.
        text.append(",,,");
        text.append(rel_keys, ',');
        text.push_back('\n');
        ++out.nodes;
        // Called only after the line feed, so the sink gets control between whole lines, never
        // inside one.
        sink.step();
    }
    for (EdgeId id : entities.relationships) {
        if (export_stopped(seen)) return {};
        auto edge = graph.edge(id);
        if (!edge) continue;
        const EdgeRecord& rel = edge->get();
        // Skips _id, _labels and the node keys, which leaves the cursor at _start. With 2 node
        // keys that is 4 commas, then 2 between source, target and type, and 1 for the
        // relationship key: again 7.
        text.append(2 + node_keys, ',');
        append_decimal(text, rel.source);
        text.push_back(',');
        append_decimal(text, rel.target);
        text.push_back(',');
        append_quoted(text, reader.name(rel.edge_type));
        rel_columns.append_cells(text, reader.properties(rel.properties), out.properties);
        text.push_back('\n');
        ++out.relationships;
        sink.step();
    }
    out.rows = out.nodes + out.relationships;
    return out;
}

ExportOutput export_csv_rows(const ResultSet& result) {
    ExportOutput out;
    std::string& text = out.text;
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
        if (i > 0) text.push_back(',');
        append_quoted(text, result.columns[i]);
    }
    text.push_back('\n');
    std::uint64_t seen = 0;
    for (const auto& row : result.rows) {
        if (export_stopped(seen)) return {};
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) text.push_back(',');
            const Value& v = row[i];
            // The separator is already written, so a Null leaves an empty cell and later cells
            // keep their columns.
            if (v.is(ValueKind::Null)) continue;
            if (v.is(ValueKind::String)) append_quoted(text, v.as_string());
            else append_quoted(text, display_value(v));
        }
        text.push_back('\n');
        ++out.rows;
    }
    return out;
}

}  // namespace pelmanor
