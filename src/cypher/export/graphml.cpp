/*
 * Writes graph entities as GraphML and reads GraphML back into a graph. The export collects the
 * property keys first, because their declarations stand before the graph element, and then writes
 * nodes before edges. The import is driven by the XML reader's events: a start tag opens one node
 * or edge, the data texts inside fill it, and its end creates it in the graph. A map from id text
 * to created node ties the edges to their ends, so a file must name its nodes before the edges
 * that use them. Property values all travel as text, so numbers and booleans come back as strings.
 */
#include "cypher/export/graphml.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cypher/exec/result_set.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "cypher/xml/xml_reader.h"

namespace pelmanor {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The key declarations: (name, kind) pairs in order of first appearance, node pairs first.
using GraphmlKeys = std::vector<std::pair<std::string, std::string_view>>;

// The kind is part of the match, so a name used on both nodes and edges is declared once for each.
// The stored kind is only a view, and the callers pass literals, which outlive the list.
void add_keys(GraphmlKeys& keys, const ExportProperties& properties, std::string_view kind) {
    for (const auto& [name, value] : properties)
        if (std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == name && k.second == kind; }))
            keys.emplace_back(name, kind);
}

// Strings are taken unchanged and other kinds as display text; escaping is left to append_data.
std::string value_text(const PropertyValue& value) {
    if (value.kind() == PropertyKind::String) return value.as_string();
    return display_value(value_from_property(value));
}

void append_data(std::string& out, std::string_view key, std::string_view text) {
    out.append("<data key=\"");
    out.append(xml_escape(key));
    out.append("\">");
    out.append(xml_escape(text));
    out.append("</data>");
}

void append_properties(std::string& out, const ExportProperties& properties, std::uint64_t& count) {
    for (const auto& [name, value] : properties) {
        append_data(out, name, value_text(value));
        ++count;
    }
}

// The element the reader has open.
struct OpenElement {
    // None means that no node or edge is being read, and the import drops texts met in that state.
    // Assigning an empty OpenElement returns to it and clears everything gathered.
    enum class Kind { None, Node, Edge } kind = Kind::None;
    std::string id;  // node: its id; edge: its source
    std::string target;
    std::string label;
    std::vector<std::string> labels;
    std::vector<std::pair<std::string, std::string>> properties;
};

// Of two values with one name the later stays, though both are counted.
PropertyValue::Map property_map(const OpenElement& e, std::uint64_t& count) {
    PropertyValue::Map map;
    for (const auto& [name, value] : e.properties) {
        map.insert_or_assign(name, PropertyValue(value));
        ++count;
    }
    return map;
}

}  // namespace

// Serves both attribute values and element text, hence the escaped double quote. The `continue` in
// each case moves on to the next byte of the text, past the checks below the switch. Bytes of
// multi-byte UTF-8 characters are copied as they are, apart from the two code points handled
// below.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': out.append("&amp;"); continue;
            case '<': out.append("&lt;"); continue;
            case '>': out.append("&gt;"); continue;
            case '"': out.append("&quot;"); continue;
            // XML readers turn a raw carriage return into a line feed, so it is written as a
            // character reference to survive.
            case '\r': out.append("&#13;"); continue;
            case '\t':
            case '\n': out.push_back(static_cast<char>(c)); continue;
            default: break;
        }
        // XML 1.0 allows no control character below 0x20 except tab, line feed and carriage
        // return, which the switch has already handled.
        if (c < 0x20) {
            // One byte becomes one U+FFFD, so a 0x01 in a name or value does not make the document
            // unreadable.
            out.append(kReplacement);
        } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
            out.append(kReplacement);  // U+FFFE and U+FFFF
            // The loop's own ++i steps over the third byte.
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

ExportOutput export_graphml(const GraphView& graph, const ExportEntities& entities) {
    GraphmlKeys keys;
    // The properties are looked up here and again when written, so every key used below has its
    // declaration above the graph element.
    for (NodeId id : entities.nodes)
        if (auto node = lookup_export_node(graph, id)) add_keys(keys, node->properties, "node");
    for (EdgeId id : entities.relationships)
        if (auto rel = lookup_export_relationship(graph, id)) add_keys(keys, rel->properties, "edge");

    ExportOutput out;
    std::string& text = out.text;
    text.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    text.append("<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n");
    text.append("<key id=\"labels\" for=\"node\" attr.name=\"labels\" attr.type=\"string\"/>\n");
    text.append("<key id=\"label\" for=\"edge\" attr.name=\"label\" attr.type=\"string\"/>\n");
    for (const auto& [name, kind] : keys) {
        const std::string escaped = xml_escape(name);
        // The key's id is the property name itself, so data elements refer to properties by name
        // and the import maps each such key to itself.
        text.append(fmt::format("<key id=\"{}\" for=\"{}\" attr.name=\"{}\" attr.type=\"string\"/>\n", escaped, kind,
                                escaped));
    }
    text.append("<graph id=\"G\" edgedefault=\"directed\">\n");
    for (NodeId id : entities.nodes) {
        auto node = lookup_export_node(graph, id);
        if (!node) continue;
        // Ids get a letter in front: node 7 is "n7", and edges name it by the same text in source
        // and target. On import such an id splits into a short prefix and a number, which is the
        // fast case of ImportIdMap.
        text.append(fmt::format("<node id=\"n{}\">", id));
        std::string labels;
        for (const std::string& label : node->labels) {
            labels.push_back(':');
            labels.append(label);
        }
        // Written even for a node without labels, then with an empty text. Labels A and B give
        // ":A:B", which the import splits at the colons.
        append_data(text, "labels", labels);
        append_properties(text, node->properties, out.properties);
        text.append("</node>\n");
        ++out.nodes;
    }
    for (EdgeId id : entities.relationships) {
        auto rel = lookup_export_relationship(graph, id);
        if (!rel) continue;
        // The ends are written from the record without checking that those nodes are in the list;
        // the import refuses an edge whose node the file does not hold.
        text.append(fmt::format("<edge id=\"e{}\" source=\"n{}\" target=\"n{}\">", id, rel->source, rel->target));
        append_data(text, "label", rel->type);
        append_properties(text, rel->properties, out.properties);
        text.append("</edge>\n");
        ++out.relationships;
    }
    text.append("</graph>\n</graphml>\n");
    out.rows = out.nodes + out.relationships;
    return out;
}

// Stops at the first error, whether from the XML, the graph or an edge's ends. Nodes and edges
// created up to then are not taken back here.
CypherResult<ImportOutput> import_graphml(GraphView& graph, std::string_view text) {
    ImportOutput out;
    ImportIdMap ids;  // id text -> the node made for it
    OpenElement open;
    std::string data_key;
    absl::flat_hash_map<std::string, std::string> node_key_names;  // key id -> attr.name
    absl::flat_hash_map<std::string, std::string> edge_key_names;

    // Called with the tag name when an element ends. The kind is checked along with the name, so
    // the end of a data, key or graph element does nothing and leaves the open node or edge as it
    // is.
    auto complete = [&](std::string_view name) -> CypherResult<void> {
        if (name == "node" && open.kind == OpenElement::Kind::Node) {
            PropertyValue::Map props = property_map(open, out.properties);
            auto created = graph.create_node(open.labels, props);
            if (!created) return cypher_fail(CypherError(std::move(created.error())));
            statistics_add(StatCounter::NodesCreated);
            ++out.nodes;
            // Must come before the reset below, which clears the id. If two nodes share an id,
            // later edges go to the second one.
            ids.add(open.id, *created);
            open = {};
        } else if (name == "edge" && open.kind == OpenElement::Kind::Edge) {
            // Both ends must already have been created, since the file is read once from front to
            // back.
            auto s = ids.find(open.id);
            auto t = ids.find(open.target);
            if (!s || !t)
                return cypher_fail(CypherError::runtime(fmt::format(
                    "apoc.import.graphml: edge references unknown node {} or {}", open.id, open.target)));
            PropertyValue::Map props = property_map(open, out.properties);
            // An edge with neither a label attribute nor a label text gets the type RELATED.
            auto created = graph.create_edge(*s, *t, open.label.empty() ? "RELATED" : open.label, props);
            if (!created) return cypher_fail(CypherError(std::move(created.error())));
            statistics_add(StatCounter::RelationshipsCreated);
            ++out.relationships;
            open = {};
        }
        return {};
    };

    XmlReader reader(text);
    for (;;) {
        auto event = reader.next();
        if (!event)
            return cypher_fail(
                CypherError::runtime(fmt::format("apoc.import.graphml: XML parse error: {}", event.error())));
        switch (event->kind) {
            case XmlEventKind::StartTag:
            // An empty tag such as <node id="n1"/> is handled as a start tag and then completed at
            // once below.
            case XmlEventKind::EmptyTag: {
                const std::string_view name = event->name;
                if (name == "node") {
                    // Only one element is open at a time, so a new start discards whatever was
                    // gathered for one not yet ended.
                    open = {};
                    open.kind = OpenElement::Kind::Node;
                    for_each_xml_attribute(event->attributes, [&](std::string_view attribute, std::string&& value) {
                        if (attribute == "id") open.id = std::move(value);
                    });
                } else if (name == "edge") {
                    open = {};
                    open.kind = OpenElement::Kind::Edge;
                    for_each_xml_attribute(event->attributes, [&](std::string_view attribute, std::string&& value) {
                        if (attribute == "source") open.id = std::move(value);
                        else if (attribute == "target") open.target = std::move(value);
                        else if (attribute == "label") open.label = std::move(value);
                    });
                } else if (name == "data") {
                    // Cleared first, so a data element without a key leaves it empty and its text
                    // is dropped.
                    data_key.clear();
                    for_each_xml_attribute(event->attributes, [&](std::string_view attribute, std::string&& value) {
                        if (attribute == "key") data_key = std::move(value);
                    });
                    // A key declared with another attr.name (as other writers declare "d0", "d1", ...)
                    // names its property by that name; undeclared keys are names themselves.
                    const auto& names = open.kind == OpenElement::Kind::Edge ? edge_key_names : node_key_names;
                    // With a key "d0" declared as "age", the data key "d0" becomes "age" here.
                    // This happens before the text is compared with "labels" and "label", so a
                    // declared alias for those works too.
                    if (auto it = names.find(absl::string_view(data_key.data(), data_key.size())); it != names.end())
                        data_key = it->second;
                } else if (name == "key") {
                    std::optional<std::string> id;
                    std::optional<std::string> attr_name;
                    // A key without a `for` attribute applies to nodes and edges alike and goes
                    // into both tables. Declarations count only for data elements after them.
                    std::string domain = "all";
                    for_each_xml_attribute(event->attributes, [&](std::string_view attribute, std::string&& value) {
                        if (attribute == "id") id = std::move(value);
                        else if (attribute == "attr.name") attr_name = std::move(value);
                        else if (attribute == "for") domain = std::move(value);
                    });
                    // A key lacking its id or its attr.name is passed over, and its data elements
                    // then keep the raw key as the property name.
                    if (id && attr_name) {
                        if (domain == "node" || domain == "all") node_key_names.insert_or_assign(*id, *attr_name);
                        if (domain == "edge" || domain == "all") edge_key_names.insert_or_assign(*id, *attr_name);
                    }
                }
                if (event->kind == XmlEventKind::EmptyTag)
                    if (auto r = complete(name); !r) return cypher_fail(std::move(r.error()));
                break;
            }
            case XmlEventKind::EndTag:
                if (auto r = complete(event->name); !r) return cypher_fail(std::move(r.error()));
                break;
            case XmlEventKind::Text: {
                // Trimming comes before decoding, so only literal white space is removed and a
                // character reference such as &#13; at the end is kept. A text that is blank once
                // trimmed is skipped, so an empty value makes no property.
                std::string_view trimmed = event->text;
                const std::size_t first = trimmed.find_first_not_of(" \t\r\n");
                trimmed = first == std::string_view::npos ? std::string_view() : trimmed.substr(first);
                // For an empty view the search gives npos, and npos + 1 wraps to 0, which keeps it
                // empty.
                trimmed = trimmed.substr(0, trimmed.find_last_not_of(" \t\r\n") + 1);
                if (trimmed.empty()) break;
                auto decoded = decode_xml_text(trimmed);
                if (!decoded) return cypher_fail(CypherError::runtime(fmt::format("graphml: {}", decoded.error())));
                // Comes after the decoding, so a malformed text fails the import even where its
                // content would be ignored.
                if (open.kind == OpenElement::Kind::None || data_key.empty()) break;
                if (open.kind == OpenElement::Kind::Node && data_key == "labels") {
                    // ":A:B" splits into an empty piece, "A" and "B"; empty pieces are skipped, so
                    // the leading colon is optional. The view looks into the decoded text, which
                    // must stay in place until the loop ends.
                    std::string_view rest = *decoded;
                    while (!rest.empty()) {
                        const std::size_t colon = rest.find(':');
                        const std::string_view piece = rest.substr(0, colon);
                        if (!piece.empty()) open.labels.emplace_back(piece);
                        if (colon == std::string_view::npos) break;
                        rest.remove_prefix(colon + 1);
                    }
                } else if (open.kind == OpenElement::Kind::Edge && data_key == "label") {
                    // Replaces a label given as an attribute, since the text arrives after the
                    // start tag.
                    open.label = std::move(*decoded);
                } else {
                    // Pairs are kept in the order read, which lets property_map give the later
                    // value the last word.
                    open.properties.emplace_back(data_key, std::move(*decoded));
                }
                break;
            }
            case XmlEventKind::CData:
            case XmlEventKind::Skipped: break;
            case XmlEventKind::End: out.rows = out.nodes + out.relationships; return out;
        }
    }
}

}  // namespace pelmanor
