/*
 * Writes chosen nodes and relationships of a graph as JSON, one object per line, and reads such
 * lines back into a graph. Export writes the nodes first, then the relationships; both passes
 * share one record reader, one cache of quoted names and one sort buffer, and append to the sink's
 * text, stepping the sink after each whole line. Import creates nodes as it reads but holds
 * relationships back until the text is used up, because their endpoints are known only by the id
 * texts of node lines. Plain scalar properties skip the general value conversion in both
 * directions.
 */
#include "cypher/export/json_lines.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/interner.h"
#include "cypher/exec/result_set.h"
#include "cypher/functions/unicode_text.h"
#include "cypher/value/json_writer.h"
#include "cypher/value/value_json.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

void append_decimal(std::string& out, std::uint64_t n) {
    // The largest 64-bit number has 20 digits, so the conversion cannot run out of room. to_chars
    // writes no terminator; r.ptr marks the end of the digits.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// A stored value as JSON text: the common scalars directly, everything else through the document tree.
void append_property_value(std::string& out, const PropertyValue& value) {
    switch (value.kind()) {
        case PropertyKind::Int: {
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, value.as_int());
            out.append(buf, r.ptr);
            return;
        }
        case PropertyKind::Float:
            // JSON has no spelling for NaN or the infinities, so they go out as null to keep the
            // line parseable.
            if (std::isfinite(value.as_float())) json_float_text(value.as_float(), out);
            else out.append("null");
            return;
        case PropertyKind::String:
            // A text behind a temporal prefix reads back as its temporal value.
            if (!value.as_string().starts_with("__cypher_")) {
                json_string_text(value.as_string(), out);
                return;
            }
            break;
        case PropertyKind::Bool: out.append(value.as_bool() ? "true" : "false"); return;
        default: break;
    }
    json_to_text(value_to_json(value_from_property(value)), out);
}

// The JSON texts of names, made once per interned id: a quoted label or type, and a member name with
// its colon.
class JsonNames {
  public:
    explicit JsonNames(const ExportRecordReader& reader) : reader_(reader) {}

    // For a name `age`, quoted gives "age" and member gives "age": with the colon. The two lists
    // fill separately, so an id used both as a type and as a property name is rendered once in
    // each.
    const std::string& quoted(InternId id) { return get(quoted_, id, ""); }
    const std::string& member(InternId id) { return get(members_, id, ":"); }

  private:
    const std::string& get(std::vector<std::string>& texts, InternId id, std::string_view suffix) {
        // The id is the index: a first id of 5 grows the list to six entries, five still empty.
        // Growth can move the strings, so a returned reference holds only until the next call on
        // the same list; the callers here append it at once.
        if (id >= texts.size()) texts.resize(static_cast<std::size_t>(id) + 1);
        std::string& text = texts[id];
        // Empty means not made yet. A finished text is never empty, since even an empty name
        // yields its two quotes.
        if (text.empty()) {
            json_string_text(reader_.name(id), text);
            text.append(suffix);
        }
        return text;
    }

    const ExportRecordReader& reader_;
    std::vector<std::string> quoted_;
    std::vector<std::string> members_;
};

// Writes its own leading comma, so the object must already hold a member; both callers write the
// id first. append_properties relies on the same order.
void append_label_list(std::string& out, const LabelList& labels, JsonNames& names) {
    out.append(",\"labels\":[");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(names.quoted(labels[i]));
    }
    out.push_back(']');
}

// ,"properties":{...} with the names in byte order. Returns how many were written.
std::size_t append_properties(std::string& out, std::span<const std::pair<InternId, PropertyValue>> properties,
                              const ExportRecordReader& reader, JsonNames& names,
                              std::vector<const std::pair<InternId, PropertyValue>*>& order) {
    // The buffer belongs to the caller so that its allocation is reused from record to record. Its
    // pointers lead into this call's properties and mean nothing afterwards, hence the clear on
    // entry.
    order.clear();
    for (const auto& entry : properties) order.push_back(&entry);
    // Sorting goes by the looked-up names, not by the ids, as the order of interned ids need not
    // follow the spelling.
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto* a, const auto* b) { return reader.name(a->first) < reader.name(b->first); });
    out.append(",\"properties\":{");
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(names.member(order[i]->first));
        append_property_value(out, order[i]->second);
    }
    out.push_back('}');
    return order.size();
}

// {"id":"7","labels":[...]}: the endpoint with its labels only.
void append_endpoint(std::string& out, const ExportRecordReader& reader, JsonNames& names, NodeId id) {
    out.append("{\"id\":\"");
    append_decimal(out, id);
    out.push_back('"');
    // An endpoint whose record cannot be read, or that has no labels, is still written, with its
    // id alone: {"id":"7"}.
    const NodeRecord* record = reader.node(id);
    if (record != nullptr && !record->labels.empty()) append_label_list(out, record->labels, names);
    out.push_back('}');
}

// The member of an object, or null.
const JsonDocument* member(const JsonDocument& doc, std::string_view name) {
    if (doc.kind != JsonDocument::Kind::Object) return nullptr;
    for (const auto& [key, value] : doc.object)
        if (key == name) return &value;
    return nullptr;
}

// Gives an empty string both for a missing member and for one that is not a String, so a caller
// that must tell these from a real empty text has to look at the member itself.
std::string string_member(const JsonDocument& doc, std::string_view name) {
    const JsonDocument* m = member(doc, name);
    return m != nullptr && m->kind == JsonDocument::Kind::String ? m->text : std::string();
}

// An object of point members only (x, y, z, crs, srid, height, latitude, longitude) with float x and y and
// an integer srid is a point: 3-D when z is a float too.
std::optional<PropertyValue> point_from_document(const JsonDocument& doc) {
    // The test is strict so that ordinary maps stay maps: {"x":1.5,"y":2.5,"srid":7,"name":"a"}
    // fails on the member name, and the same object without it but with "x":1 fails because x is
    // not a Float.
    if (doc.kind != JsonDocument::Kind::Object) return std::nullopt;
    constexpr std::string_view kPointMembers[] = {"x", "y", "z", "crs", "srid", "height", "latitude", "longitude"};
    const JsonDocument* x = member(doc, "x");
    const JsonDocument* y = member(doc, "y");
    const JsonDocument* z = member(doc, "z");
    const JsonDocument* srid = member(doc, "srid");
    for (const auto& [key, value] : doc.object)
        if (std::find(std::begin(kPointMembers), std::end(kPointMembers), key) == std::end(kPointMembers))
            return std::nullopt;
    auto is_float = [](const JsonDocument* d) { return d != nullptr && d->kind == JsonDocument::Kind::Float; };
    // The null test on srid comes before its kind and value are read. The upper bound, 4294967295,
    // keeps the narrowing to 32 bits below from changing the code.
    if (!is_float(x) || !is_float(y) || srid == nullptr || srid->kind != JsonDocument::Kind::UInt ||
        srid->uint > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    const auto code = static_cast<std::uint32_t>(srid->uint);
    if (is_float(z)) return PropertyValue(Point3D{x->number, y->number, z->number, code});
    return PropertyValue(Point2D{x->number, y->number, code});
}

// A scalar member as the stored value it reads back as, taking its text; nothing for other kinds.
std::optional<PropertyValue> scalar_property(JsonDocument& value) {
    switch (value.kind) {
        case JsonDocument::Kind::Bool: return PropertyValue(value.boolean);
        case JsonDocument::Kind::Int: return PropertyValue(value.integer);
        case JsonDocument::Kind::UInt:
            // Stored integers are signed: 9223372036854775807 still fits, while one more returns
            // nothing here and leaves the number to the general conversion in the caller.
            if (value.uint > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return PropertyValue(static_cast<std::int64_t>(value.uint));
        case JsonDocument::Kind::Float: return PropertyValue(value.number);
        // Only this case empties the document, and it always returns a value. When nothing is
        // returned the document is untouched, so the caller can go on to try it as a point or a
        // general value.
        case JsonDocument::Kind::String: return PropertyValue(std::move(value.text));
        default: return std::nullopt;
    }
}

// Takes the texts out of the record's "properties" object and leaves the other members intact, so
// the caller can still read the id afterwards. A record without such an object gives an empty map.
PropertyValue::Map json_properties_from_document(JsonDocument& record) {
    PropertyValue::Map map;
    if (record.kind != JsonDocument::Kind::Object) return map;
    auto found = std::find_if(record.object.begin(), record.object.end(),
                              [](const auto& m) { return m.first == "properties"; });
    if (found == record.object.end() || found->second.kind != JsonDocument::Kind::Object) return map;
    // The members come ordered by name, each once: every one goes in at the end of the map.
    for (auto& [key, value] : found->second.object) {
        // Three attempts in order of cost: scalar, point, then the general conversion. The point
        // test must precede the last one, or a point object would be offered to it as an ordinary
        // document.
        if (auto scalar = scalar_property(value)) {
            map.insert_or_assign(map.end(), key, std::move(*scalar));
            continue;
        }
        if (auto point = point_from_document(value)) {
            map.insert_or_assign(map.end(), key, std::move(*point));
            continue;
        }
        // A value with no stored form is left out of the map without failing the import.
        if (auto stored = property_from_value(value_from_json(value))) map.insert_or_assign(key, std::move(*stored));
    }
    return map;
}

// A relationship line waiting for its nodes. The endpoints stay as id texts from the input, which
// become graph nodes only when all lines have been read.
struct PendingRelationship {
    std::string start;
    std::string end;
    std::string type;
    PropertyValue::Map properties;
};

}  // namespace

ExportOutput export_json_lines(const GraphView& graph, const ExportEntities& entities, ExportSink& sink) {
    ExportOutput out;
    ExportRecordReader reader(graph);
    JsonNames names(reader);
    std::vector<const std::pair<InternId, PropertyValue>*> order;
    // Bound once for the whole export, so the sink must keep using this same string object across
    // its steps.
    std::string& text = sink.text();
    for (NodeId id : entities.nodes) {
        const NodeRecord* node = reader.node(id);
        // An id without a record writes no line and is not counted.
        if (node == nullptr) continue;
        text.append("{\"id\":\"");
        append_decimal(text, id);
        text.push_back('"');
        if (!node->labels.empty()) append_label_list(text, node->labels, names);
        if (!node->properties.empty())
            out.properties += append_properties(text, reader.properties(node->properties), reader, names, order);
        text.append(",\"type\":\"node\"}\n");
        ++out.nodes;
        sink.step();
    }
    // Relationships go in batches: the records of a batch are found first and the endpoint records they
    // name fetched into the cache, so the endpoint reads of the batch do not wait on memory one by one.
    constexpr std::size_t kBatch = 64;
    std::vector<std::pair<EdgeId, EdgeRef>> batch;
    batch.reserve(kBatch);
    // With 150 relationships the batches cover 0 to 63, 64 to 127 and 128 to 149, the min cutting
    // the last one short. Relationships that are not found shrink their batch; it is not refilled.
    for (std::size_t from = 0; from < entities.relationships.size(); from += kBatch) {
        batch.clear();
        const std::size_t to = std::min(entities.relationships.size(), from + kBatch);
        for (std::size_t i = from; i < to; ++i) {
            auto edge = graph.edge(entities.relationships[i]);
            if (!edge) continue;
            reader.prefetch_node(edge->get().source);
            reader.prefetch_node(edge->get().target);
            batch.emplace_back(entities.relationships[i], std::move(*edge));
        }
        for (const auto& [id, edge] : batch) {
            const EdgeRecord& rel = edge.get();
            // The members go out in byte order of their names: end, id, label, properties, start,
            // type. That is why the target is written before the source.
            text.append("{\"end\":");
            append_endpoint(text, reader, names, rel.target);
            text.append(",\"id\":\"");
            append_decimal(text, id);
            text.append("\",\"label\":");
            text.append(names.quoted(rel.edge_type));
            if (!rel.properties.empty())
                out.properties += append_properties(text, reader.properties(rel.properties), reader, names, order);
            text.append(",\"start\":");
            append_endpoint(text, reader, names, rel.source);
            text.append(",\"type\":\"relationship\"}\n");
            ++out.relationships;
            sink.step();
        }
    }
    out.rows = out.nodes + out.relationships;
    return out;
}

CypherResult<ImportOutput> import_json_lines(GraphView& graph, std::string_view text) {
    ImportOutput out;
    ImportIdMap ids;  // id text -> the node made for it
    std::vector<PendingRelationship> pending;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_text(text.substr(start, end - start), true, true, false);
        // After the last line start becomes size + 1. A text ending in a newline yields one more,
        // empty line, which skips the break at the bottom, and the loop then ends through its
        // condition.
        start = end + 1;
        if (line.empty()) continue;
        auto record = json_from_str(line);
        if (!record)
            return cypher_fail(CypherError::runtime(
                fmt::format("apoc.import.json: invalid JSON: {} (line 1, column {})", record.error().message,
                            record.error().position + 1)));
        // A missing or non-String type becomes an empty string and so ends in the unknown-type
        // error below.
        const std::string type = string_member(*record, "type");
        if (type == "node") {
            std::vector<std::string> labels;
            if (const JsonDocument* l = member(*record, "labels"); l && l->kind == JsonDocument::Kind::Array)
                for (const JsonDocument& label : l->array)
                    if (label.kind == JsonDocument::Kind::String) labels.push_back(label.text);
            PropertyValue::Map properties = json_properties_from_document(*record);
            auto created = graph.create_node(labels, properties);
            if (!created) return cypher_fail(CypherError(std::move(created.error())));
            statistics_add(StatCounter::NodesCreated);
            ++out.nodes;
            ++out.rows;
            out.properties += properties.size();
            // The graph gives the new node its own id, so the id text from the input serves only
            // to connect relationships. A node without a String id is still created but is not
            // entered in the map.
            if (const JsonDocument* id = member(*record, "id"); id && id->kind == JsonDocument::Kind::String)
                ids.add(id->text, *created);
        } else if (type == "relationship") {
            std::string label = string_member(*record, "label");
            // Looks at the member again because string_member hides the difference: an absent or
            // non-String label becomes REL, while a label that is an empty String stays empty.
            if (const JsonDocument* l = member(*record, "label"); l == nullptr || l->kind != JsonDocument::Kind::String)
                label = "REL";
            const JsonDocument* s = member(*record, "start");
            const JsonDocument* e = member(*record, "end");
            pending.push_back({s ? string_member(*s, "id") : std::string(), e ? string_member(*e, "id") : std::string(),
                               std::move(label), json_properties_from_document(*record)});
            // The row counts when its line is read; the relationship and its properties count only
            // once the edge exists.
            ++out.rows;
        } else {
            return cypher_fail(
                CypherError::runtime(fmt::format("apoc.import.json: unknown document type `{}`", type)));
        }
        if (end == text.size()) break;
    }
    // All nodes exist by now, so a relationship line may stand before the lines of its endpoints.
    // An id with no node in this input stops the import, even if the graph already held a node of
    // that number.
    for (const PendingRelationship& rel : pending) {
        auto s = ids.find(rel.start);
        auto e = ids.find(rel.end);
        if (!s || !e)
            return cypher_fail(CypherError::runtime(fmt::format(
                "apoc.import.json: relationship references unknown node id {} or {}", rel.start, rel.end)));
        auto created = graph.create_edge(*s, *e, rel.type, rel.properties);
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        statistics_add(StatCounter::RelationshipsCreated);
        ++out.relationships;
        out.properties += rel.properties.size();
    }
    return out;
}

}  // namespace pelmanor
