/*
 * Writes a graph as Cypher statements that rebuild it, and its indexes and constraints as separate
 * schema statements. In the data script each node is created with a temporary marker label and its
 * id as a marker property, relationships then find their endpoints through that marker, and a last
 * statement strips it. The statements therefore have to run in the order written. Property values
 * of both entity kinds pass through one recursive literal writer, which is also offered on its own
 * for single values.
 */
#include "interchange/export/cypher_script.h"

#include <charconv>
#include <cmath>

#include "core/graph/constraint.h"
#include "core/graph/interner.h"
#include "core/graph/property_index.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

// Both marker names already carry their backticks and are appended as they are; append_name()
// would double them. The closing statement of the script spells them out again, so a change here
// must be made there too.
constexpr std::string_view kMarkerLabel = "`_UNIQUE_IMPORT_LABEL`";
// Indexes whose names start with this are left out of the schema output.
constexpr std::string_view kConstraintIndexPrefix = "__constraint_";
constexpr std::string_view kMarkerKey = "`_UNIQUE_IMPORT_ID`";

// Backticks let any name stand as an identifier, with inner ones doubled: a`b becomes `a``b`.
void append_name(std::string& out, std::string_view name) {
    out.push_back('`');
    out.append(str_replace(name, '`', "``"));
    out.push_back('`');
}

// Line breaks are written as escapes, so every statement stays on one line of the script and a reader
// that takes the script line by line gets whole statements.
void append_string_literal(std::string& out, std::string_view text) {
    out.push_back('\'');
    // Backslashes must be doubled first, because the later steps add backslashes of their own. For
    // it's the result is it\'s; in the reverse order the added backslash would be doubled and the
    // quote would end the literal early.
    std::string escaped = str_replace(str_replace(text, '\\', "\\\\"), '\'', "\\'");
    out.append(str_replace(str_replace(escaped, '\n', "\\n"), '\r', "\\r"));
    out.push_back('\'');
}

// The shortest digits that read back as the value: plain with at least one fraction digit for magnitudes
// from 1e-4 up to (not including) 1e16 and zero, exponent form ("1e16", "2.5e-5") otherwise.
void append_float_literal(std::string& out, double d) {
    // NaN and the infinities have no digits to print, so they are written as divisions that
    // evaluate to them.
    if (std::isnan(d)) {
        out.append("0.0/0.0");
        return;
    }
    if (std::isinf(d)) {
        out.append(d > 0 ? "1.0/0.0" : "-1.0/0.0");
        return;
    }
    char buf[64];
    const double magnitude = std::fabs(d);
    // The range also bounds the length: fixed form of a value such as 1e300 would need 301 digits
    // and not fit the buffer.
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        std::string_view text(buf, r.ptr - buf);
        out.append(text);
        // Without a fraction the literal would read back as an integer, so 3 becomes 3.0.
        if (text.find('.') == std::string_view::npos) out.append(".0");
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view text(buf, r.ptr - buf);  // "-d.ddde+XX"
    // to_chars writes a sign and at least two exponent digits. 1e+16 loses the plus and becomes
    // 1e16; 2.5e-05 is split into 2.5 and -05, loses the leading zero and becomes 2.5e-5.
    const std::size_t e = text.find('e');
    out.append(text.substr(0, e));
    out.push_back('e');
    std::string_view exponent = text.substr(e + 1);
    if (exponent.front() == '+') exponent.remove_prefix(1);
    const bool negative = exponent.front() == '-';
    if (negative) exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    if (negative) out.push_back('-');
    out.append(exponent);
}

// A point as the point() call of its coordinate system and coordinates, so it reads back as the same point.
void append_point_literal(std::string& out, const PropertyValue& value) {
    // Going through the map form lets one routine serve points of two and three dimensions.
    const Value map = value_from_property(value);
    const Value* crs = map.as_map().find("crs");
    out.append("point({crs: ");
    // A missing or non-string crs falls back to cartesian.
    append_string_literal(out, crs != nullptr && crs->is(ValueKind::String) ? crs->as_string() : "cartesian");
    for (std::string_view axis : {"x", "y", "z"}) {
        const Value* coordinate = map.as_map().find(axis);
        // An absent axis is skipped, so a point without z gives point({crs: 'cartesian', x: 1.0,
        // y: 2.0}).
        if (coordinate == nullptr || !coordinate->is(ValueKind::Float)) continue;
        out.append(", ");
        out.append(axis);
        out.append(": ");
        append_float_literal(out, coordinate->as_float());
    }
    out.append("})");
}

void append_literal(std::string& out, const PropertyValue& value) {
    switch (value.kind()) {
        // Only inside a list: a property is never null.
        case PropertyKind::Null: out.append("null"); return;
        case PropertyKind::Point2D:
        case PropertyKind::Point3D: append_point_literal(out, value); return;
        case PropertyKind::Bool: out.append(value.as_bool() ? "true" : "false"); return;
        case PropertyKind::Int: out.append(std::to_string(value.as_int())); return;
        case PropertyKind::Float: append_float_literal(out, value.as_float()); return;
        case PropertyKind::String: append_string_literal(out, value.as_string()); return;
        case PropertyKind::List: {
            out.push_back('[');
            bool first = true;
            for (const PropertyValue& item : value.as_list()) {
                if (!first) out.append(", ");
                first = false;
                // Items take the same path as top-level values, so strings are escaped and points
                // become point() calls inside lists too.
                append_literal(out, item);
            }
            out.push_back(']');
            return;
        }
        // Kinds without a case of their own become a string literal holding their display text.
        default: append_string_literal(out, display_value(value_from_property(value))); return;
    }
}

// Writes the entries without braces, which the caller supplies. Pass after_marker as true when an
// entry already stands in the map, so that the first property also gets a leading comma.
void append_properties(std::string& out, const ExportProperties& properties, bool after_marker) {
    bool first = !after_marker;
    for (const auto& [key, value] : properties) {
        if (!first) out.append(", ");
        first = false;
        append_name(out, key);
        out.append(": ");
        append_literal(out, value);
    }
}

void append_key_list(std::string& out, const std::vector<std::string>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out.append(", ");
        // The fixed variable n ties this to the callers: each schema pattern has to bind its node
        // or relationship as n.
        out.append("n.");
        append_name(out, keys[i]);
    }
}

}  // namespace

std::string cypher_literal(const PropertyValue& value) {
    std::string out;
    append_literal(out, value);
    return out;
}

// Text is gathered in the returned output, so a stopped export hands back a default output and not
// a script that lacks its closing statement.
ExportOutput export_cypher_script(const GraphView& graph, const ExportEntities& entities) {
    ExportOutput out;
    std::string& text = out.text;
    std::uint64_t seen = 0;
    for (NodeId id : entities.nodes) {
        if (export_stopped(seen)) return {};
        auto node = lookup_export_node(graph, id);
        if (!node) continue;
        text.append("CREATE (");
        for (const std::string& label : node->labels) {
            text.push_back(':');
            append_name(text, label);
        }
        // The marker follows the node's own labels, so a node without labels still gets a valid
        // pattern. Node 7 with label A and age 3 gives CREATE (:`A`:`_UNIQUE_IMPORT_LABEL`
        // {`_UNIQUE_IMPORT_ID`: 7, `age`: 3});
        text.push_back(':');
        text.append(kMarkerLabel);
        text.append(" {");
        text.append(kMarkerKey);
        text.append(": ");
        text.append(std::to_string(id));
        append_properties(text, node->properties, true);
        text.append("});\n");
        ++out.nodes;
        // Counts the node's own properties only; the marker id is not included.
        out.properties += node->properties.size();
    }
    for (EdgeId id : entities.relationships) {
        if (export_stopped(seen)) return {};
        auto rel = lookup_export_relationship(graph, id);
        if (!rel) continue;
        // Endpoints are matched by the ids written in the CREATE statements above, so both nodes
        // must be among entities.nodes for the pattern to find them.
        text.append("MATCH (n1:");
        text.append(kMarkerLabel);
        text.append(" {");
        text.append(kMarkerKey);
        text.append(": ");
        text.append(std::to_string(rel->source));
        text.append("}), (n2:");
        text.append(kMarkerLabel);
        text.append(" {");
        text.append(kMarkerKey);
        text.append(": ");
        text.append(std::to_string(rel->target));
        text.append("}) CREATE (n1)-[:");
        append_name(text, rel->type);
        // A relationship without properties gets no map at all, since no marker entry is needed
        // here.
        if (!rel->properties.empty()) {
            text.append(" {");
            append_properties(text, rel->properties, false);
            text.push_back('}');
        }
        text.append("]->(n2);\n");
        ++out.relationships;
        out.properties += rel->properties.size();
    }
    // Has to come last: once the marker is gone, no relationship statement could find its
    // endpoints.
    text.append("MATCH (n:`_UNIQUE_IMPORT_LABEL`) REMOVE n:`_UNIQUE_IMPORT_LABEL` REMOVE n.`_UNIQUE_IMPORT_ID`;\n");
    out.rows = out.nodes + out.relationships;
    return out;
}

// Indexes are written first, then constraints, one statement per line.
std::string export_cypher_schema(const GraphView& graph) {
    const Interner& interner = graph.interner();
    std::string text;
    for (const auto& [ids, index] : graph.property_indexes().indexes()) {
        // The index a uniqueness or key constraint keeps for itself comes back with the constraint.
        if (index->name.starts_with(kConstraintIndexPrefix)) continue;
        text.append("CREATE INDEX ");
        append_name(text, index->name);
        text.append(" FOR (n:");
        append_name(text, interner.name(index->label));
        text.append(") ON (");
        // A composite index keeps its keys joined in one interned name, which is split here. An
        // empty result means the name is itself the single key.
        std::vector<std::string> keys = split_composite_key_name(interner.name(index->key));
        if (keys.empty()) keys.push_back(interner.name(index->key));
        append_key_list(text, keys);
        text.append(");\n");
    }
    for (const Constraint& c : graph.constraints().constraints()) {
        const char* kind = nullptr;
        switch (c.kind.tag) {
            case ConstraintKind::Tag::Unique: kind = "IS UNIQUE"; break;
            case ConstraintKind::Tag::Exists: kind = "IS NOT NULL"; break;
            case ConstraintKind::Tag::NodeKey: kind = "IS NODE KEY"; break;
            default: break;
        }
        // Constraint kinds without a phrase above are left out.
        if (kind == nullptr) continue;
        // The first key is stored apart from the others; their order is kept in the statement.
        std::vector<std::string> keys{interner.name(c.key)};
        for (InternId k : c.further_keys) keys.push_back(interner.name(k));
        text.append("CREATE CONSTRAINT ");
        append_name(text, c.name);
        // A relationship constraint is written in the relationship form, under the same variable name.
        text.append(c.on_edges ? " FOR ()-[n:" : " FOR (n:");
        append_name(text, interner.name(c.target));
        text.append(c.on_edges ? "]-() REQUIRE (" : ") REQUIRE (");
        append_key_list(text, keys);
        text.append(") ");
        // Only the key constraint is worded differently for relationships; the other phrases serve
        // both forms. A unique key k on label A ends as FOR (n:`A`) REQUIRE (n.`k`) IS UNIQUE;
        text.append(c.on_edges && c.kind.tag == ConstraintKind::Tag::NodeKey ? "IS RELATIONSHIP KEY" : kind);
        text.append(";\n");
    }
    return text;
}

}  // namespace pelmanor
