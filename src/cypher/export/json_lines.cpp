#include "cypher/export/json_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cypher/exec/result_set.h"
#include "cypher/functions/unicode_text.h"
#include "cypher/value/json_writer.h"
#include "cypher/value/value_json.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

JsonDocument json_labels(const std::vector<std::string>& labels) {
    JsonDocument d;
    d.kind = JsonDocument::Kind::Array;
    d.array.reserve(labels.size());
    for (const std::string& label : labels) d.array.push_back(json_string(label));
    return d;
}

JsonDocument json_properties(const ExportProperties& properties) {
    JsonDocument d;
    d.kind = JsonDocument::Kind::Object;
    d.object.reserve(properties.size());
    for (const auto& [key, value] : properties) d.object.emplace_back(key, value_to_json(value_from_property(value)));
    std::stable_sort(d.object.begin(), d.object.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return d;
}

JsonDocument json_endpoint_object(const GraphView& graph, NodeId id) {
    JsonDocument d;
    d.kind = JsonDocument::Kind::Object;
    d.object.emplace_back("id", json_string(std::to_string(id)));
    if (auto node = lookup_export_node(graph, id); node && !node->labels.empty())
        d.object.emplace_back("labels", json_labels(node->labels));
    return d;
}

void append_record(const JsonDocument& record, std::string& out) {
    json_to_text(record, out);
    out.push_back('\n');
}

// The member of an object, or null.
const JsonDocument* member(const JsonDocument& doc, std::string_view name) {
    if (doc.kind != JsonDocument::Kind::Object) return nullptr;
    for (const auto& [key, value] : doc.object)
        if (key == name) return &value;
    return nullptr;
}

std::string string_member(const JsonDocument& doc, std::string_view name) {
    const JsonDocument* m = member(doc, name);
    return m != nullptr && m->kind == JsonDocument::Kind::String ? m->text : std::string();
}

PropertyValue::Map json_properties_from_document(const JsonDocument& record) {
    PropertyValue::Map map;
    const JsonDocument* properties = member(record, "properties");
    if (properties == nullptr || properties->kind != JsonDocument::Kind::Object) return map;
    for (const auto& [key, value] : properties->object)
        if (auto stored = property_from_value(value_from_json(value))) map.insert_or_assign(key, std::move(*stored));
    return map;
}

struct PendingRelationship {
    std::string start;
    std::string end;
    std::string type;
    PropertyValue::Map properties;
};

}  // namespace

ExportOutput export_json_lines(const GraphView& graph, const ExportEntities& entities) {
    ExportOutput out;
    for (NodeId id : entities.nodes) {
        auto node = lookup_export_node(graph, id);
        if (!node) continue;
        JsonDocument record;
        record.kind = JsonDocument::Kind::Object;
        record.object.emplace_back("id", json_string(std::to_string(id)));
        if (!node->labels.empty()) record.object.emplace_back("labels", json_labels(node->labels));
        if (!node->properties.empty()) record.object.emplace_back("properties", json_properties(node->properties));
        record.object.emplace_back("type", json_string("node"));
        out.properties += node->properties.size();
        append_record(record, out.text);
        ++out.nodes;
    }
    for (EdgeId id : entities.relationships) {
        auto rel = lookup_export_relationship(graph, id);
        if (!rel) continue;
        JsonDocument record;
        record.kind = JsonDocument::Kind::Object;
        record.object.emplace_back("end", json_endpoint_object(graph, rel->target));
        record.object.emplace_back("id", json_string(std::to_string(id)));
        record.object.emplace_back("label", json_string(rel->type));
        if (!rel->properties.empty()) record.object.emplace_back("properties", json_properties(rel->properties));
        record.object.emplace_back("start", json_endpoint_object(graph, rel->source));
        record.object.emplace_back("type", json_string("relationship"));
        out.properties += rel->properties.size();
        append_record(record, out.text);
        ++out.relationships;
    }
    out.rows = out.nodes + out.relationships;
    return out;
}

CypherResult<ImportOutput> import_json_lines(GraphView& graph, std::string_view text) {
    ImportOutput out;
    std::map<std::string, NodeId, std::less<>> ids;
    std::vector<PendingRelationship> pending;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_text(text.substr(start, end - start), true, true, false);
        start = end + 1;
        if (line.empty()) continue;
        auto record = json_from_str(line);
        if (!record)
            return cypher_fail(CypherError::runtime(
                fmt::format("apoc.import.json: invalid JSON: {} (line 1, column {})", record.error().message,
                            record.error().position + 1)));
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
            if (const JsonDocument* id = member(*record, "id"); id && id->kind == JsonDocument::Kind::String)
                ids.insert_or_assign(id->text, *created);
        } else if (type == "relationship") {
            std::string label = string_member(*record, "label");
            if (const JsonDocument* l = member(*record, "label"); l == nullptr || l->kind != JsonDocument::Kind::String)
                label = "REL";
            const JsonDocument* s = member(*record, "start");
            const JsonDocument* e = member(*record, "end");
            pending.push_back({s ? string_member(*s, "id") : std::string(), e ? string_member(*e, "id") : std::string(),
                               std::move(label), json_properties_from_document(*record)});
            ++out.rows;
        } else {
            return cypher_fail(
                CypherError::runtime(fmt::format("apoc.import.json: unknown document type `{}`", type)));
        }
        if (end == text.size()) break;
    }
    for (const PendingRelationship& rel : pending) {
        auto s = ids.find(rel.start);
        auto e = ids.find(rel.end);
        if (s == ids.end() || e == ids.end())
            return cypher_fail(CypherError::runtime(fmt::format(
                "apoc.import.json: relationship references unknown node id {} or {}", rel.start, rel.end)));
        auto created = graph.create_edge(s->second, e->second, rel.type, rel.properties);
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        statistics_add(StatCounter::RelationshipsCreated);
        ++out.relationships;
        out.properties += rel.properties.size();
    }
    return out;
}

}  // namespace pelmanor
