#include "interchange/export/graphml.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/node_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/tx/transaction.h"
#include "cypher/exec/result_set.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"
#include "cypher/writes/checked_writes.h"
#include "interchange/xml/xml_reader.h"

namespace pelmanor {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The attribute of a key declaration of ours naming the temporal kind of all the key's values.
constexpr std::string_view kKindAttribute = "pelmanor.kind";

// One key declaration: a property name of one element kind, the attr.type its values share ("long",
// "double", "boolean", else "string"), and the temporal kind they share, if any.
struct GraphmlKeyType {
    std::string name;
    std::string_view domain;
    std::string_view type;      // empty before the first value
    std::string_view temporal;  // empty unless every value is of that temporal kind
};

// The attr.type and temporal kind of one value.
std::pair<std::string_view, std::string_view> graphml_type(const PropertyValue& value) {
    switch (value.kind()) {
        case PropertyKind::Int: return {"long", {}};
        case PropertyKind::Float: return {"double", {}};
        case PropertyKind::Bool: return {"boolean", {}};
        case PropertyKind::String:
            if (stored_text_may_be_temporal(value.as_string()))
                return {"string", temporal_kind_word(value_from_stored_text(value.as_string()).kind())};
            return {"string", {}};
        default: return {"string", {}};
    }
}

// The key declarations in order of first appearance, node keys first.
using GraphmlKeys = std::vector<GraphmlKeyType>;

void add_keys(GraphmlKeys& keys, const ExportProperties& properties, std::string_view domain) {
    for (const auto& [name, value] : properties) {
        auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.name == name && k.domain == domain; });
        const auto [type, temporal] = graphml_type(value);
        if (it == keys.end()) {
            keys.push_back({name, domain, type, temporal});
            continue;
        }
        if (it->type != type) it->type = "string";
        if (it->temporal != temporal) it->temporal = "";
    }
}

// A key's id is its name for nodes and relationships alike, and readers keep one declaration per id: where the
// two kinds' values of one name differ in type, both declarations say "string" (and name no temporal kind).
void share_types_across_domains(GraphmlKeys& keys) {
    for (GraphmlKeyType& node : keys) {
        if (node.domain != "node") continue;
        for (GraphmlKeyType& edge : keys) {
            if (edge.domain != "edge" || edge.name != node.name) continue;
            if (edge.type != node.type) node.type = edge.type = "string";
            if (edge.temporal != node.temporal) node.temporal = edge.temporal = "";
        }
    }
}

std::string value_text(const PropertyValue& value) {
    if (value.kind() == PropertyKind::String) return exported_text(value.as_string());
    return display_value(value_from_property(value));
}

void append_data(std::string& out, std::string_view key, std::string_view text) {
    out.append("<data key=\"");
    out.append(xml_escape(key));
    out.append("\">");
    out.append(xml_escape(text));
    out.append("</data>");
}

void append_graphml_properties(std::string& out, const ExportProperties& properties, std::uint64_t& count) {
    for (const auto& [name, value] : properties) {
        append_data(out, name, value_text(value));
        ++count;
    }
}

// The property names a data key stands for in nodes and in relationships: the attr.name of its declaration
// for that kind, or the key itself.
struct GraphmlKey {
    std::string node_name;
    std::string edge_name;
    // How the texts of the key become values, for nodes and for relationships.
    struct Reading {
        std::string type;      // attr.type
        std::string temporal;  // our temporal kind attribute
    };
    Reading node_reading;
    Reading edge_reading;
};

// The stored value of a text under a key declaration's type: a long, double or boolean that does not read as
// one, and a text that is not of the declared temporal kind, stay texts.
PropertyValue typed_graphml_value(std::string&& text, const GraphmlKey::Reading& reading) {
    if (auto kind = temporal_kind_of_word(reading.temporal)) {
        if (auto stored = stored_temporal_text(*kind, text)) return PropertyValue(std::move(*stored));
        return PropertyValue(std::move(text));
    }
    const std::string_view type = reading.type;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (type == "long" || type == "int") {
        std::int64_t v = 0;
        const auto [at, ec] = std::from_chars(begin, end, v);
        if (ec == std::errc{} && at == end) return PropertyValue(v);
    } else if (type == "double" || type == "float") {
        double v = 0;
        const std::string_view word = text.starts_with('-') || text.starts_with('+') ? std::string_view(text).substr(1) : text;
        const bool special = word == "NaN" || word == "Infinity";
        if (special) {
            v = word == "NaN" ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
            return PropertyValue(text.starts_with('-') ? -v : v);
        }
        const auto [at, ec] = std::from_chars(begin, end, v);
        if (ec == std::errc{} && at == end) return PropertyValue(v);
    } else if (type == "boolean") {
        if (text == "true" || text == "True") return PropertyValue(true);
        if (text == "false" || text == "False") return PropertyValue(false);
    }
    return PropertyValue(std::move(text));
}

// Nodes and relationships in creation batches when the import runs in a write transaction: one writer window
// and one reservation per batch instead of per element; otherwise each one is created when it is complete.
// Each slot keeps its label list and property map from element to element, so their room (and the map's
// entries, while the elements name the same properties) is made once. Only one kind is ever pending: an
// element of the other kind first creates what is pending, so everything is created in the order of the
// file, as one by one, and an error first creates what was complete before it.
constexpr std::size_t kGraphmlBatch = 4096;

class GraphmlImport {
  public:
    GraphmlImport(GraphView& graph, ImportOutput& out)
        : graph_(graph), tx_(dynamic_cast<WriteTransaction*>(&graph)), out_(out) {}

    // A new element; the one open before it is dropped.
    CypherResult<void> start_node(std::string_view attributes) {
        if (auto flushed = flush_edges(); !flushed) return flushed;
        NodeSlot& slot = node_slot();
        slot.labels.clear();
        slot.id.clear();
        touched_.clear();
        properties_ = 0;
        for_each_xml_attribute(attributes, [&](std::string_view attribute, std::string&& value) {
            // Other writers name a node's labels in an attribute of the element as well as (or instead of)
            // in its "labels" data.
            if (attribute == "id") slot.id = std::move(value);
            else if (attribute == "labels") add_label_names(value, slot.labels);
        });
        open_ = Open::Node;
        return {};
    }
    CypherResult<void> start_edge(std::string_view attributes) {
        if (auto flushed = flush_nodes(); !flushed) return flushed;
        EdgeSlot& slot = edge_slot();
        slot.source.clear();
        slot.target.clear();
        slot.type.clear();
        touched_.clear();
        properties_ = 0;
        for_each_xml_attribute(attributes, [&](std::string_view attribute, std::string&& value) {
            if (attribute == "source") slot.source = std::move(value);
            else if (attribute == "target") slot.target = std::move(value);
            else if (attribute == "label") slot.type = std::move(value);
        });
        ids_.prefetch(slot.source);
        ids_.prefetch(slot.target);
        open_ = Open::Edge;
        return {};
    }
    // The key of a <data> element, resolved now; its texts (and those that follow it in the same element)
    // go to that key.
    void start_data(std::string_view attributes) {
        key_.clear();
        for_each_xml_attribute(attributes, [&](std::string_view attribute, std::string&& value) {
            if (attribute == "key") key_ = std::move(value);
        });
        auto it = keys_.find(key_);
        data_name_.assign(it == keys_.end() ? key_
                          : open_ == Open::Edge ? it->second.edge_name
                                                : it->second.node_name);
        reading_ = it == keys_.end() ? nullptr : open_ == Open::Edge ? &it->second.edge_reading : &it->second.node_reading;
    }
    // A <key> declaration naming its property for nodes, relationships or both.
    void declare_key(std::string_view attributes) {
        std::optional<std::string> id;
        std::optional<std::string> attr_name;
        std::string domain = "all";
        GraphmlKey::Reading reading;
        for_each_xml_attribute(attributes, [&](std::string_view attribute, std::string&& value) {
            if (attribute == "id") id = std::move(value);
            else if (attribute == "attr.name") attr_name = std::move(value);
            else if (attribute == "for") domain = std::move(value);
            else if (attribute == "attr.type") reading.type = std::move(value);
            else if (attribute == kKindAttribute) reading.temporal = std::move(value);
        });
        if (!id || !attr_name) return;
        GraphmlKey& key = keys_.try_emplace(*id, GraphmlKey{*id, *id, {}, {}}).first->second;
        if (domain == "node" || domain == "all") {
            key.node_name = *attr_name;
            key.node_reading = reading;
        }
        if (domain == "edge" || domain == "all") {
            key.edge_name = *attr_name;
            key.edge_reading = reading;
        }
    }
    // The label names of a text such as ":A:B" (empty pieces dropped), each added once.
    static void add_label_names(std::string_view text, std::vector<std::string>& labels) {
        while (!text.empty()) {
            const std::size_t colon = text.find(':');
            const std::string_view piece = text.substr(0, colon);
            if (!piece.empty() && std::find(labels.begin(), labels.end(), piece) == labels.end())
                labels.emplace_back(piece);
            if (colon == std::string_view::npos) break;
            text.remove_prefix(colon + 1);
        }
    }
    // A text with its surrounding blanks trimmed, its references not yet replaced.
    CypherResult<void> text(std::string_view raw) {
        decoded_.clear();
        if (auto ok = decode_xml_text_into(raw, decoded_); !ok)
            return cypher_fail(CypherError::runtime(fmt::format("graphml: {}", ok.error())));
        if (open_ == Open::None || data_name_.empty()) return {};
        if (open_ == Open::Node && data_name_ == "labels") {
            add_label_names(decoded_, node_slot().labels);
        } else if (open_ == Open::Edge && data_name_ == "label") {
            edge_slot().type.assign(decoded_);
        } else {
            PropertyValue::Map& map = open_ == Open::Node ? node_slot().properties : edge_slot().properties;
            auto it = map.try_emplace(data_name_).first;
            it->second = reading_ != nullptr ? typed_graphml_value(std::move(decoded_), *reading_)
                                             : PropertyValue(std::move(decoded_));
            touched_.insert(it->first);
            ++properties_;
        }
        return {};
    }
    // The end of an element of that name: a node or relationship open under that name is complete.
    CypherResult<void> end(std::string_view name) {
        if (name == "node" && open_ == Open::Node) return complete_node();
        if (name == "edge" && open_ == Open::Edge) return complete_edge();
        return {};
    }
    // Creates what is pending.
    CypherResult<void> flush() {
        if (auto flushed = flush_nodes(); !flushed) return flushed;
        return flush_edges();
    }

  private:
    enum class Open { None, Node, Edge };
    struct NodeSlot {
        std::vector<std::string> labels;
        PropertyValue::Map properties;
        std::string id;
    };
    struct EdgeSlot {
        PropertyValue::Map properties;
        std::string source;
        std::string target;
        std::string type;
    };

    // The slot of the element open now (made when the file first needs it; a deque, so the slots the
    // pending entries point to stay where they are).
    NodeSlot& node_slot() {
        if (nodes_.size() == node_entries_.size()) nodes_.emplace_back();
        return nodes_[node_entries_.size()];
    }
    EdgeSlot& edge_slot() {
        if (edges_.size() == edge_entries_.size()) edges_.emplace_back();
        return edges_[edge_entries_.size()];
    }

    // Drops the entries of the slot's map that an earlier element set and this one did not.
    void keep_touched(PropertyValue::Map& map) {
        if (map.size() == touched_.size()) return;
        std::erase_if(map, [&](const auto& entry) {
            return !touched_.contains(entry.first);
        });
    }

    CypherResult<void> complete_node() {
        open_ = Open::None;
        NodeSlot& slot = node_slot();
        keep_touched(slot.properties);
        ++out_.nodes;
        out_.properties += properties_;
        if (tx_ == nullptr) {
            auto created = create_node_checked(graph_, slot.labels, slot.properties);
            if (!created) return cypher_fail(CypherError(std::move(created.error())));
            statistics_add(StatCounter::NodesCreated);
            ids_.add(slot.id, *created);
            return {};
        }
        node_entries_.push_back({slot.labels, &slot.properties});
        return node_entries_.size() == kGraphmlBatch ? flush_nodes() : CypherResult<void>();
    }
    CypherResult<void> complete_edge() {
        open_ = Open::None;
        EdgeSlot& slot = edge_slot();
        keep_touched(slot.properties);
        const auto source = ids_.find(slot.source);
        const auto target = ids_.find(slot.target);
        if (!source || !target)
            return cypher_fail(CypherError::runtime(fmt::format(
                "apoc.import.graphml: edge references unknown node {} or {}", slot.source, slot.target)));
        const std::string_view type = slot.type.empty() ? std::string_view("RELATED") : std::string_view(slot.type);
        ++out_.relationships;
        out_.properties += properties_;
        if (tx_ == nullptr) {
            auto created = create_edge_checked(graph_, *source, *target, type, slot.properties);
            if (!created) return cypher_fail(CypherError(std::move(created.error())));
            statistics_add(StatCounter::RelationshipsCreated);
            return {};
        }
        edge_entries_.push_back({*source, *target, type, &slot.properties});
        return edge_entries_.size() == kGraphmlBatch ? flush_edges() : CypherResult<void>();
    }

    CypherResult<void> flush_nodes() {
        if (node_entries_.empty()) return {};
        made_.clear();
        auto created = create_node_batch_checked(*tx_, node_entries_, &made_);
        if (!made_.empty()) statistics_add(StatCounter::NodesCreated, made_.size());
        for (std::size_t i = 0; i < made_.size(); ++i) ids_.add(nodes_[i].id, made_[i]);
        node_entries_.clear();
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        return {};
    }
    CypherResult<void> flush_edges() {
        if (edge_entries_.empty()) return {};
        const std::uint64_t before = tx_->graph().next_edge_id();
        auto created = create_edge_batch_checked(*tx_, edge_entries_);
        if (const std::uint64_t made = tx_->graph().next_edge_id() - before; made != 0)
            statistics_add(StatCounter::RelationshipsCreated, made);
        edge_entries_.clear();
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        return {};
    }

    GraphView& graph_;
    WriteTransaction* tx_;
    ImportOutput& out_;
    ImportIdMap ids_;  // id text -> the node made for it
    Open open_ = Open::None;
    std::deque<NodeSlot> nodes_;
    std::deque<EdgeSlot> edges_;
    std::vector<WriteTransaction::NodeToCreate> node_entries_;
    std::vector<WriteTransaction::EdgeToCreate> edge_entries_;
    std::vector<NodeId> made_;
    absl::flat_hash_set<std::string_view> touched_;  // the keys the open element set, in its slot's map
    std::uint64_t properties_ = 0;           // the property texts it has had (a key set twice counts twice)
    absl::node_hash_map<std::string, GraphmlKey> keys_;  // nodes stay put: reading_ points into one
    std::string key_;        // the key of the last <data>
    std::string data_name_;  // the property name it stands for
    const GraphmlKey::Reading* reading_ = nullptr;  // how its texts become values (none: as texts)
    std::string decoded_;    // the last text, its references replaced
};
}  // namespace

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
            case '\r': out.append("&#13;"); continue;
            case '\t':
            case '\n': out.push_back(static_cast<char>(c)); continue;
            default: break;
        }
        if (c < 0x20) {
            out.append(kReplacement);
        } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
            out.append(kReplacement);  // U+FFFE and U+FFFF
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

ExportOutput export_graphml(const GraphView& graph, const ExportEntities& entities) {
    GraphmlKeys keys;
    std::uint64_t seen = 0;
    for (NodeId id : entities.nodes) {
        if (export_stopped(seen)) return {};
        if (auto node = lookup_export_node(graph, id)) add_keys(keys, node->properties, "node");
    }
    for (EdgeId id : entities.relationships) {
        if (export_stopped(seen)) return {};
        if (auto rel = lookup_export_relationship(graph, id)) add_keys(keys, rel->properties, "edge");
    }
    share_types_across_domains(keys);

    ExportOutput out;
    std::string& text = out.text;
    text.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    text.append("<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n");
    text.append("<key id=\"labels\" for=\"node\" attr.name=\"labels\" attr.type=\"string\"/>\n");
    text.append("<key id=\"label\" for=\"edge\" attr.name=\"label\" attr.type=\"string\"/>\n");
    for (const GraphmlKeyType& key : keys) {
        const std::string escaped = xml_escape(key.name);
        text.append(fmt::format("<key id=\"{}\" for=\"{}\" attr.name=\"{}\" attr.type=\"{}\"", escaped, key.domain,
                                escaped, key.type));
        if (!key.temporal.empty()) text.append(fmt::format(" {}=\"{}\"", kKindAttribute, key.temporal));
        text.append("/>\n");
    }
    text.append("<graph id=\"G\" edgedefault=\"directed\">\n");
    for (NodeId id : entities.nodes) {
        if (export_stopped(seen)) return {};
        auto node = lookup_export_node(graph, id);
        if (!node) continue;
        text.append(fmt::format("<node id=\"n{}\">", id));
        std::string labels;
        for (const std::string& label : node->labels) {
            labels.push_back(':');
            labels.append(label);
        }
        append_data(text, "labels", labels);
        append_graphml_properties(text, node->properties, out.properties);
        text.append("</node>\n");
        ++out.nodes;
    }
    for (EdgeId id : entities.relationships) {
        if (export_stopped(seen)) return {};
        auto rel = lookup_export_relationship(graph, id);
        if (!rel) continue;
        text.append(fmt::format("<edge id=\"e{}\" source=\"n{}\" target=\"n{}\">", id, rel->source, rel->target));
        append_data(text, "label", rel->type);
        append_graphml_properties(text, rel->properties, out.properties);
        text.append("</edge>\n");
        ++out.relationships;
    }
    text.append("</graph>\n</graphml>\n");
    out.rows = out.nodes + out.relationships;
    return out;
}

CypherResult<ImportOutput> import_graphml(GraphView& graph, std::string_view text) {
    ImportOutput out;
    GraphmlImport import(graph, out);
    auto* tx = dynamic_cast<WriteTransaction*>(&graph);
    if (tx != nullptr) {
        // Room in the transaction for as many nodes and relationships as the text has tags that may
        // open one, taken at once.
        std::uint64_t nodes = 0;
        std::uint64_t edges = 0;
        for (const char* p = text.data(); (p = static_cast<const char*>(
                                                std::memchr(p, '<', text.data() + text.size() - p))) != nullptr;) {
            ++p;
            const std::string_view rest(p, std::min<std::size_t>(4, text.data() + text.size() - p));
            nodes += rest == "node";
            edges += rest == "edge";
        }
        tx->expect_creations(nodes, edges);
    }
    // The relationships' lists are built once, at the end of the file, rather than grown edge by edge (the
    // nodes made in between take no part in the lists); on a failure the run ends as the function returns,
    // before the statement's rollback.
    std::optional<WriteTransaction::CreationRun> run;
    if (tx != nullptr) run.emplace(*tx);
    XmlReader reader(text, XmlDocumentRule::WellFormed);
    // After an error, what was complete before it is created first (a failure to create it is the error).
    auto fail = [&](CypherError error) -> CypherResult<ImportOutput> {
        if (auto flushed = import.flush(); !flushed) return cypher_fail(std::move(flushed.error()));
        return cypher_fail(std::move(error));
    };
    for (;;) {
        auto event = reader.next();
        if (!event)
            return fail(CypherError::runtime(fmt::format("apoc.import.graphml: XML parse error: {}", event.error())));
        CypherResult<void> done;
        switch (event->kind) {
            case XmlEventKind::StartTag:
            case XmlEventKind::EmptyTag: {
                const std::string_view name = event->name;
                if (name == "node") done = import.start_node(event->attributes);
                else if (name == "edge") done = import.start_edge(event->attributes);
                else if (name == "data") import.start_data(event->attributes);
                else if (name == "key") import.declare_key(event->attributes);
                if (done && event->kind == XmlEventKind::EmptyTag) done = import.end(name);
                break;
            }
            case XmlEventKind::EndTag: done = import.end(event->name); break;
            case XmlEventKind::Text: {
                std::string_view trimmed = event->text;
                const std::size_t first = trimmed.find_first_not_of(" \t\r\n");
                trimmed = first == std::string_view::npos ? std::string_view() : trimmed.substr(first);
                trimmed = trimmed.substr(0, trimmed.find_last_not_of(" \t\r\n") + 1);
                if (!trimmed.empty()) done = import.text(trimmed);
                break;
            }
            case XmlEventKind::CData:
            case XmlEventKind::Skipped: break;
            case XmlEventKind::End:
                if (auto flushed = import.flush(); !flushed) return cypher_fail(std::move(flushed.error()));
                if (run) run->finish();
                out.rows = out.nodes + out.relationships;
                return out;
        }
        if (!done) return fail(std::move(done.error()));
    }
}

}  // namespace pelmanor
