/*
 * Collects the graph's indexes of every kind handled below as lines of five texts and turns them
 * into rows. Each kind is gathered in `group`, sorted on its own and appended to `lines`, so the
 * kinds keep a fixed order, with node range indexes first and text indexes last.
 */
#include "cypher/operators/show_indexes.h"

#include <algorithm>

#include "core/graph/interner.h"
#include "core/graph/property_index.h"

namespace pelmanor {

namespace {

// `missing` stands in for an id at or past the interner's length, so such an id is not looked up.
std::string name_or(const Interner& names, InternId id, std::string_view missing) {
    return id < names.len() ? names.name(id) : std::string(missing);
}

// A composite key is stored as its key names joined by 0x1F; shown joined by commas.
std::string key_text(std::string key) {
    // The names a and b joined by 0x1F become "a,b"; a single key is unchanged.
    std::replace(key.begin(), key.end(), '\x1F', ',');
    return key;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

using Line = std::array<std::string, 5>;

// Lines compare cell by cell and the name is the first cell, so a group is ordered by index name,
// with the later cells breaking ties.
void add_sorted(std::vector<Line>& out, std::vector<Line> group) {
    std::sort(group.begin(), group.end());
    out.insert(out.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
}

}  // namespace

CypherResult<std::vector<Row>> ShowIndexesOp::build(const GraphView& graph, const Frame& frame) {
    const Interner& names = graph.interner();
    std::vector<Line> lines;

    std::vector<Line> group;
    for (const auto& [key, index] : graph.property_indexes().indexes()) {
        group.push_back({index->name, "RANGE", "NODE", name_or(names, index->label, "?"),
                         key_text(name_or(names, index->key, "?"))});
    }
    add_sorted(lines, std::move(group));

    // The vector was moved from, which leaves its contents unspecified; clearing makes it empty
    // for reuse.
    group.clear();
    for (const auto& [name, ref] : graph.edge_indexes().names()) {
        // A keyed index covers one property of a relationship type; the others have no key to show
        // and get "-".
        if (ref.keyed) {
            group.push_back({name, "RANGE", "RELATIONSHIP", name_or(names, ref.edge_type, "?"),
                             key_text(name_or(names, ref.key, "-"))});
        } else {
            group.push_back({name, "LOOKUP", "RELATIONSHIP", name_or(names, ref.edge_type, "?"), "-"});
        }
    }
    add_sorted(lines, std::move(group));

    group.clear();
    // These descriptors hold label and property as text already, so the interner is not needed.
    for (const VectorIndexDescriptor& d : graph.vector_indexes())
        group.push_back({d.name, "VECTOR", "NODE", d.label, d.property});
    add_sorted(lines, std::move(group));

    group.clear();
    for (const FulltextIndexDescriptor& d : graph.fulltext_indexes())
        group.push_back({d.name, "FULLTEXT", "NODE", joined(d.labels), joined(d.properties)});
    add_sorted(lines, std::move(group));

    group.clear();
    for (const IndexDescriptor& d : graph.point_indexes()) group.push_back({d.name, "POINT", "NODE", d.label, d.property});
    add_sorted(lines, std::move(group));

    group.clear();
    for (const IndexDescriptor& d : graph.text_indexes()) group.push_back({d.name, "TEXT", "NODE", d.label, d.property});
    add_sorted(lines, std::move(group));

    std::vector<Row> rows;
    // Not const, because the texts are moved out into the row values.
    for (Line& line : lines) {
        std::vector<Value> values;
        for (std::string& text : line) values.push_back(Value::string(std::move(text)));
        rows.push_back(show_row(frame, kSchemaShowColumns, std::move(values)));
    }
    return rows;
}

}  // namespace pelmanor
