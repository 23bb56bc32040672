/*
 * Writes graph entities or a query result as CSV text. The graph export needs its header first, so
 * one pass gathers the property keys of nodes and of relationships apart, and a second writes the
 * rows. Nodes and relationships share one table, and each row fills only its own side and leaves
 * the other side's cells empty. Every row therefore has to write the same number of commas as the
 * header.
 */
#include "cypher/export/csv_export.h"

#include <fmt/format.h>

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/graph/interner.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// Quotes only a cell holding a comma, a quote or a line break, and doubles the quotes inside: a"b
// becomes "a""b". Other cells, the empty one included, go out bare.
void append_quoted(std::string& out, std::string_view cell) {
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(cell);
        return;
    }
    out.push_back('"');
    out.append(str_replace(cell, '"', "\"\""));
    out.push_back('"');
}

// Gathers the key names of a property block not seen before. Only the key ids are compared (no names or
// values are copied per entity); the names come from the interner once per key.
class KeyGathering {
  public:
    // Keeps a reference, so the graph view must outlive the gathering.
    explicit KeyGathering(const GraphView& graph) : graph_(graph) {}

    void add(const CompactProps& block) {
        PropsCursor cursor(block);
        while (auto entry = cursor.next_entry())
            if (seen_.insert(entry->first).second) keys_.push_back(graph_.interner().name(entry->first));
    }

    // Moves the names out, hence callable only on an rvalue, as the gathering is spent afterwards.
    // Sorting by bytes makes the column order independent of the order in which entities were met.
    std::vector<std::string> sorted() && {
        std::sort(keys_.begin(), keys_.end());
        return std::move(keys_);
    }

  private:
    const GraphView& graph_;
    absl::flat_hash_set<InternId> seen_;
    std::vector<std::string> keys_;
};

void append_property_cells(std::string& out, const std::vector<std::string>& keys, const ExportProperties& props,
                           std::uint64_t& count) {
    // The comma goes before each cell, so a key the entity lacks still takes its place as an empty
    // cell. The first pair with the key is used, and only cells really written are counted.
    for (const std::string& key : keys) {
        out.push_back(',');
        auto it = std::find_if(props.begin(), props.end(), [&](const auto& p) { return p.first == key; });
        if (it == props.end()) continue;
        const PropertyValue& v = it->second;
        // Numbers and booleans never need quoting; their display text is written directly.
        switch (v.kind()) {
            case PropertyKind::String: append_quoted(out, v.as_string()); break;
            case PropertyKind::Int: fmt::format_to(std::back_inserter(out), "{}", v.as_int()); break;
            case PropertyKind::Float: float_display_into(out, v.as_float()); break;
            case PropertyKind::Bool: out.append(v.as_bool() ? "true" : "false"); break;
            default: append_quoted(out, display_value(value_from_property(v))); break;
        }
        ++count;
    }
}

}  // namespace

std::string csv_quote(std::string_view cell) {
    std::string out;
    append_quoted(out, cell);
    return out;
}

// The columns are _id, _labels, the node keys, _start, _end, _type, then the relationship keys. A
// key found on both nodes and relationships gets a column on each side.
ExportOutput export_csv_graph(const GraphView& graph, const ExportEntities& entities) {
    auto node_of = [&](NodeId id) { return lookup_export_node(graph, id); };
    auto rel_of = [&](EdgeId id) { return lookup_export_relationship(graph, id); };
    KeyGathering node_gathering(graph);
    // Reads the stored blocks directly, with the same presence test as lookup_export_node, so the
    // header covers the nodes that get a row.
    for (NodeId id : entities.nodes)
        if (auto record = graph.node(id); record && *record != nullptr) node_gathering.add((*record)->properties);
    const std::vector<std::string> node_keys = std::move(node_gathering).sorted();
    KeyGathering rel_gathering(graph);
    for (EdgeId id : entities.relationships)
        if (auto edge = graph.edge(id)) rel_gathering.add(edge->get().properties);
    const std::vector<std::string> rel_keys = std::move(rel_gathering).sorted();

    ExportOutput out;
    std::string& text = out.text;
    text.append("_id,_labels");
    for (const std::string& key : node_keys) {
        text.push_back(',');
        append_quoted(text, key);
    }
    text.append(",_start,_end,_type");
    for (const std::string& key : rel_keys) {
        text.push_back(',');
        append_quoted(text, key);
    }
    text.push_back('\n');

    for (NodeId id : entities.nodes) {
        auto node = node_of(id);
        if (!node) continue;
        text.append(std::to_string(id));
        text.push_back(',');
        std::string labels;
        for (const std::string& label : node->labels) {
            labels.push_back(':');
            labels.append(label);
        }
        // The joined labels are quoted as one cell, since a label may itself hold a comma or a
        // quote.
        append_quoted(text, labels);
        append_property_cells(text, node_keys, node->properties, out.properties);
        // Empty cells for _start, _end and _type, then one per relationship key: with 2 such keys
        // the row ends in 5 commas.
        text.append(",,,");
        text.append(rel_keys.size(), ',');
        text.push_back('\n');
        ++out.nodes;
    }
    for (EdgeId id : entities.relationships) {
        auto rel = rel_of(id);
        if (!rel) continue;
        // Skips _id, _labels and the node keys: with 3 node keys, 5 commas put the source id in
        // the sixth cell, under _start. The relationship's own id is not written.
        text.append(2 + node_keys.size(), ',');
        text.append(std::to_string(rel->source));
        text.push_back(',');
        text.append(std::to_string(rel->target));
        text.push_back(',');
        append_quoted(text, rel->type);
        append_property_cells(text, rel_keys, rel->properties, out.properties);
        text.push_back('\n');
        ++out.relationships;
    }
    out.rows = out.nodes + out.relationships;
    return out;
}

// Rows are written at their own length, with no padding to the header. A null becomes an empty
// cell, and strings are written as they are, while other kinds go through their display text. Only
// the text and the row count are set.
ExportOutput export_csv_rows(const ResultSet& result) {
    ExportOutput out;
    std::string& text = out.text;
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
        if (i > 0) text.push_back(',');
        append_quoted(text, result.columns[i]);
    }
    text.push_back('\n');
    for (const auto& row : result.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) text.push_back(',');
            const Value& v = row[i];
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
