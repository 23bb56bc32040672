#include "interchange/export/json_lines.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/interner.h"
#include "core/tx/transaction.h"
#include "cypher/exec/result_set.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/json_writer.h"
#include "cypher/value/value_json.h"
#include "cypher/value/value_store.h"
#include "cypher/writes/checked_writes.h"

namespace pelmanor {

namespace {

void append_json_decimal(std::string& out, std::uint64_t n) {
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

    const std::string& quoted(InternId id) { return get(quoted_, id, ""); }
    const std::string& member(InternId id) { return get(members_, id, ":"); }

  private:
    const std::string& get(std::vector<std::string>& texts, InternId id, std::string_view suffix) {
        if (id >= texts.size()) texts.resize(static_cast<std::size_t>(id) + 1);
        std::string& text = texts[id];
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

void append_label_list(std::string& out, const LabelList& labels, JsonNames& names) {
    out.append(",\"labels\":[");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(names.quoted(labels[i]));
    }
    out.push_back(']');
}

// ,"properties":{...} with the names in byte order. Returns how many were written.
std::size_t append_json_properties(std::string& out,
                                   std::span<const std::pair<InternId, PropertyValue>> properties,
                                   const ExportRecordReader& reader, JsonNames& names,
                                   std::vector<const std::pair<InternId, PropertyValue>*>& order) {
    order.clear();
    for (const auto& entry : properties) order.push_back(&entry);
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
    append_json_decimal(out, id);
    out.push_back('"');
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

// An object of point members only (x, y, z, crs, srid, height, latitude, longitude) with float x and y and
// an integer srid is a point: 3-D when z is a float too.
std::optional<PropertyValue> point_from_document(const JsonDocument& doc) {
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
            if (value.uint > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return PropertyValue(static_cast<std::int64_t>(value.uint));
        case JsonDocument::Kind::Float: return PropertyValue(value.number);
        case JsonDocument::Kind::String: return PropertyValue(std::move(value.text));
        default: return std::nullopt;
    }
}

// A member value as the stored value it reads back as, taking its text; nothing when it has no stored form.
// A null member sets nothing, as a write of null does (the export writes NaN and the infinities that way).
std::optional<PropertyValue> stored_property(JsonDocument& value) {
    if (value.kind == JsonDocument::Kind::Null) return std::nullopt;
    if (auto scalar = scalar_property(value)) return scalar;
    if (auto point = point_from_document(value)) return point;
    return property_from_value(value_from_json(value));
}

bool within(std::string_view piece, std::string_view text) {
    const std::less<const char*> before;
    return !before(piece.data(), text.data()) && !before(text.data() + text.size(), piece.data() + piece.size());
}

// A text member of a line, kept past the reads that follow it: a view of the file's text when the member
// had no escapes, otherwise a copy.
class LineText {
  public:
    void reset() {
        present_ = false;
        copied_ = false;
        view_ = {};
    }
    void set(std::string_view text, std::string_view file) {
        present_ = true;
        copied_ = !within(text, file);
        if (copied_) copy_.assign(text);
        else view_ = text;
    }
    void set(const LineText& other, std::string_view file) {
        if (other.present_) set(other.view(), file);
        else reset();
    }
    bool present() const { return present_; }
    std::string_view view() const { return copied_ ? std::string_view(copy_) : view_; }
    // Whether the text is this object's own copy (its view dies with the object or the next set).
    bool copied() const { return copied_; }

  private:
    bool present_ = false;
    bool copied_ = false;
    std::string_view view_;
    std::string copy_;
};

// Writes one record's properties into a map kept from record to record. While the names come in the
// map's order (as every record of an exported file brings them), each replaces the value of the entry it
// meets in place, so a run of records with the same names makes the map's entries once; a name out of
// that order goes in by ordinary insertion. Entries the record does not name are dropped at `finish`. Of
// a name given twice the last value stays.
class MapRefill {
  public:
    void start(PropertyValue::Map& map) {
        map_ = &map;
        next_ = map.begin();
        in_order_ = true;
    }
    void set(std::string_view key, PropertyValue&& value) {
        if (in_order_) {
            if (next_ != map_->end() && next_->first == key) {
                next_->second = std::move(value);
                ++next_;
                return;
            }
            leave_order();
        }
        map_->insert_or_assign(std::string(key), std::move(value));
    }
    // A name whose value has no stored form: the record has no such property.
    void drop(std::string_view key) {
        if (in_order_) {
            if (next_ != map_->end() && next_->first == key) {
                next_ = map_->erase(next_);
                return;
            }
            leave_order();
        }
        if (auto it = map_->find(std::string(key)); it != map_->end()) map_->erase(it);
    }
    void finish() {
        if (in_order_) map_->erase(next_, map_->end());
    }

  private:
    // The entries before `next_` are this record's; the rest are left from an earlier one.
    void leave_order() {
        map_->erase(next_, map_->end());
        in_order_ = false;
    }

    PropertyValue::Map* map_ = nullptr;
    PropertyValue::Map::iterator next_;
    bool in_order_ = true;
};

// What the import reads of one line, parsed straight from the text into buffers kept from line to line.
// Of a member given twice the last counts, as in the document tree. The `properties` member is checked
// and passed over, its text kept: its values are read once the record's kind is known, straight into the
// map they are created from.
struct LineRecord {
    LineText type;   // `type`, when a string
    LineText id;     // `id`, when a string
    LineText label;  // `label`, when a string
    LineText start;  // /start/id, when a string
    LineText end;    // /end/id, when a string
    std::vector<std::string> labels;
    std::string_view properties;  // the text of the `properties` value; empty when there is none
    bool properties_read = false;  // whether its values went into the node map the reader was given
};

class LineReader {
  public:
    explicit LineReader(std::string_view file) : file_(file) {}

    // Reads the line into the record, or gives the JSON fault with its place in the line. The values of
    // `properties` go straight into `node_properties` when no relationship member (`start`, `end`, `label`)
    // came before them, as in every node record of an exported file; otherwise they are only checked.
    std::optional<JsonError> read(std::string_view line, LineRecord& record, PropertyValue::Map& node_properties) {
        JsonCursor c(line);
        record.type.reset();
        record.id.reset();
        record.label.reset();
        record.start.reset();
        record.end.reset();
        record.labels.clear();
        record.properties = {};
        record.properties_read = false;
        if (c.next_kind() != JsonCursor::Next::Object) {
            // Valid JSON of another shape is a record of no known type.
            if (c.skip()) c.finish();
        } else if (c.begin_object()) {
            bool relationship_member = false;
            std::string_view key;
            while (c.next_member(key)) {
                if (key == "type") {
                    text(c, record.type);
                } else if (key == "id") {
                    text(c, record.id);
                } else if (key == "labels") {
                    labels(c, record.labels);
                } else if (key == "properties") {
                    c.next_kind();  // to the value's first character
                    const std::size_t from = c.position();
                    record.properties_read = !relationship_member;
                    if (record.properties_read) fill_properties(c, node_properties);
                    else c.skip();
                    if (!c.failed()) record.properties = line.substr(from, c.position() - from);
                } else if (key == "label") {
                    relationship_member = true;
                    text(c, record.label);
                } else if (key == "start" || key == "end") {
                    LineText& id = key == "start" ? record.start : record.end;
                    relationship_member = true;
                    endpoint(c, id);
                } else {
                    c.skip();
                }
            }
            c.finish();
        }
        if (c.failed()) return *c.error();
        return std::nullopt;
    }

    // The values of a `properties` text the line's reading has checked, into the map.
    void fill_properties(std::string_view text, PropertyValue::Map& map) {
        JsonCursor c(text);
        fill_properties(c, map);
    }

  private:
    void text(JsonCursor& c, LineText& out) {
        out.reset();
        if (c.next_kind() != JsonCursor::Next::String) {
            c.skip();
            return;
        }
        std::string_view value;
        if (c.string(value)) out.set(value, file_);
    }

    void labels(JsonCursor& c, std::vector<std::string>& out) {
        out.clear();
        if (c.next_kind() != JsonCursor::Next::Array) {
            c.skip();
            return;
        }
        c.begin_array();
        while (c.more_elements()) {
            std::string_view label;
            if (c.next_kind() != JsonCursor::Next::String) c.skip();
            else if (c.string(label)) out.emplace_back(label);
        }
    }

    void endpoint(JsonCursor& c, LineText& id) {
        id.reset();
        if (c.next_kind() != JsonCursor::Next::Object) {
            c.skip();
            return;
        }
        c.begin_object();
        std::string_view key;
        while (c.next_member(key)) {
            if (key == "id") text(c, id);
            else c.skip();
        }
    }

    // The `properties` value at the cursor into the map: an object gives its members that have a stored
    // form, anything else no property at all.
    void fill_properties(JsonCursor& c, PropertyValue::Map& map) {
        refill_.start(map);
        if (c.next_kind() != JsonCursor::Next::Object) {
            c.skip();
        } else if (c.begin_object()) {
            std::string_view key;
            while (c.next_member(key)) {
                switch (c.next_kind()) {
                    case JsonCursor::Next::String: {
                        std::string_view value;
                        if (c.string(value)) refill_.set(key, PropertyValue(std::string(value)));
                        break;
                    }
                    case JsonCursor::Next::Null:
                    case JsonCursor::Next::Bool:
                    case JsonCursor::Next::Number:
                        if (c.read_value(scalar_)) set_or_drop(key, scalar_);
                        break;
                    case JsonCursor::Next::Array:
                    case JsonCursor::Next::Object: {
                        // The key's text may live in the cursor, which the nested keys reuse.
                        const std::string name(key);
                        JsonDocument nested;
                        if (c.read_value(nested)) set_or_drop(name, nested);
                        break;
                    }
                    case JsonCursor::Next::None: c.skip(); break;
                }
            }
        }
        refill_.finish();
    }

    void set_or_drop(std::string_view key, JsonDocument& value) {
        if (auto stored = stored_property(value)) refill_.set(key, std::move(*stored));
        else refill_.drop(key);
    }

    std::string_view file_;
    MapRefill refill_;
    JsonDocument scalar_;
};

// The relationship records, kept from their lines until every node exists: the id texts as views of the
// file (copies for texts that had escapes), the type as an index into the distinct type names, and the
// text of the properties, read when the relationship is created.
class PendingRelationships {
  public:
    struct Entry {
        std::string_view start;
        std::string_view end;
        std::string_view properties;
        std::uint32_t type = 0;
    };

    void add(const LineRecord& record) {
        entries_.push_back({keep(record.start), keep(record.end), record.properties,
                            type_index(record.label.present() ? record.label.view() : std::string_view("REL"))});
    }

    void reserve(std::size_t count) { entries_.reserve(count); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::string_view type(std::uint32_t index) const { return types_[index]; }

  private:
    // The index of the type name; the one of the record before is tried first, so a run of records of one
    // type hashes none of them.
    std::uint32_t type_index(std::string_view name) {
        if (last_type_ < types_.size() && types_[last_type_] == name) return last_type_;
        if (auto it = type_indexes_.find(absl::string_view(name.data(), name.size())); it != type_indexes_.end())
            return last_type_ = it->second;
        last_type_ = static_cast<std::uint32_t>(types_.size());
        type_indexes_.emplace(std::string(name), last_type_);
        types_.emplace_back(name);
        return last_type_;
    }

    std::string_view keep(const LineText& text) {
        if (!text.copied()) return text.view();
        return copies_.emplace_back(text.view());
    }

    std::vector<Entry> entries_;
    std::deque<std::string> types_;  // stable: the views handed out stay good
    absl::flat_hash_map<std::string, std::uint32_t> type_indexes_;
    std::uint32_t last_type_ = 0;
    std::deque<std::string> copies_;
};

// Creates the nodes of the file: in batches through the write transaction when the graph is one (one writer
// window and one reservation per batch), otherwise one by one. Each slot keeps its label list (swapped with
// the line's) and its property map (refilled in place) from batch to batch, so their room is made once.
class NodeCreator {
  public:
    NodeCreator(GraphView& graph, std::string_view file, std::size_t batch, LineReader& reader, ImportIdMap& ids,
                ImportOutput& out)
        : graph_(graph), file_(file), reader_(reader), ids_(ids), out_(out) {
        if (batch > 1) tx_ = dynamic_cast<WriteTransaction*>(&graph);
        slots_.resize(tx_ != nullptr ? batch : 1);
        if (tx_ != nullptr) entries_.reserve(batch);
    }

    CypherResult<void> add(LineRecord& record) {
        ++out_.rows;
        Slot& slot = slots_[entries_.size()];
        if (!record.properties_read) reader_.fill_properties(record.properties, slot.properties);
        if (tx_ == nullptr) {
            auto created = create_node_checked(graph_, record.labels, slot.properties);
            if (!created) return cypher_fail(CypherError(std::move(created.error())));
            statistics_add(StatCounter::NodesCreated);
            ++out_.nodes;
            out_.properties += slot.properties.size();
            if (record.id.present()) ids_.add(record.id.view(), *created);
            return {};
        }
        slot.labels.swap(record.labels);
        slot.id.set(record.id, file_);
        entries_.push_back({slot.labels, &slot.properties});
        return entries_.size() == slots_.size() ? flush() : CypherResult<void>();
    }

    // The map the next node's properties go into.
    PropertyValue::Map& next_properties() { return slots_[entries_.size()].properties; }

    CypherResult<void> flush() {
        if (entries_.empty()) return {};
        made_.clear();
        auto created = create_node_batch_checked(*tx_, entries_, &made_);
        if (!made_.empty()) statistics_add(StatCounter::NodesCreated, made_.size());
        for (std::size_t i = 0; i < made_.size(); ++i) {
            ++out_.nodes;
            out_.properties += slots_[i].properties.size();
            if (slots_[i].id.present()) ids_.add(slots_[i].id.view(), made_[i]);
        }
        entries_.clear();
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        return {};
    }

  private:
    struct Slot {
        std::vector<std::string> labels;
        PropertyValue::Map properties;
        LineText id;
    };

    GraphView& graph_;
    WriteTransaction* tx_ = nullptr;
    std::string_view file_;
    LineReader& reader_;
    ImportIdMap& ids_;
    ImportOutput& out_;
    std::vector<Slot> slots_;
    std::vector<WriteTransaction::NodeToCreate> entries_;
    std::vector<NodeId> made_;
};

// Creates the pending relationships in file order, in batches as the nodes are. The endpoints of a batch
// are looked up together, their places in the id map fetched ahead of the reads.
CypherResult<void> create_relationships(GraphView& graph, std::size_t batch, const PendingRelationships& pending,
                                        LineReader& reader, const ImportIdMap& ids, ImportOutput& out) {
    WriteTransaction* tx = batch > 1 ? dynamic_cast<WriteTransaction*>(&graph) : nullptr;
    const std::size_t step = tx != nullptr ? batch : 1;
    std::vector<PropertyValue::Map> maps(step);
    std::vector<WriteTransaction::EdgeToCreate> entries;
    entries.reserve(step);
    const auto& list = pending.entries();
    for (std::size_t from = 0; from < list.size(); from += step) {
        const std::size_t to = std::min(list.size(), from + step);
        for (std::size_t i = from; i < to; ++i) {
            ids.prefetch(list[i].start);
            ids.prefetch(list[i].end);
        }
        entries.clear();
        std::optional<CypherError> unknown;
        for (std::size_t i = from; i < to; ++i) {
            const auto& rel = list[i];
            auto s = ids.find(rel.start);
            auto e = ids.find(rel.end);
            if (!s || !e) {
                unknown = CypherError::runtime(fmt::format(
                    "apoc.import.json: relationship references unknown node id {} or {}", rel.start, rel.end));
                break;
            }
            PropertyValue::Map& map = maps[i - from];
            reader.fill_properties(rel.properties, map);
            entries.push_back({*s, *e, pending.type(rel.type), &map});
        }
        // The relationships before an unknown id are made, as one by one they would be.
        std::optional<CypherError> failed;
        if (tx != nullptr) {
            const std::uint64_t before = tx->graph().next_edge_id();
            auto created = create_edge_batch_checked(*tx, entries);
            const std::uint64_t made = tx->graph().next_edge_id() - before;
            if (made != 0) statistics_add(StatCounter::RelationshipsCreated, made);
            for (std::size_t i = 0; i < made; ++i) {
                ++out.relationships;
                out.properties += entries[i].properties->size();
            }
            if (!created) failed = CypherError(std::move(created.error()));
        } else {
            for (const auto& entry : entries) {
                auto created = create_edge_checked(graph, entry.source, entry.target, entry.edge_type, *entry.properties);
                if (!created) {
                    failed = CypherError(std::move(created.error()));
                    break;
                }
                statistics_add(StatCounter::RelationshipsCreated);
                ++out.relationships;
                out.properties += entry.properties->size();
            }
        }
        if (failed) return cypher_fail(std::move(*failed));
        if (unknown) return cypher_fail(std::move(*unknown));
    }
    return {};
}

}  // namespace

ExportOutput export_json_lines(const GraphView& graph, const ExportEntities& entities, ExportSink& sink) {
    ExportOutput out;
    ExportRecordReader reader(graph);
    JsonNames names(reader);
    std::vector<const std::pair<InternId, PropertyValue>*> order;
    std::string& text = sink.text();
    std::uint64_t seen = 0;
    for (NodeId id : entities.nodes) {
        if (export_stopped(seen)) return {};
        const NodeRecord* node = reader.node(id);
        if (node == nullptr) continue;
        text.append("{\"id\":\"");
        append_json_decimal(text, id);
        text.push_back('"');
        if (!node->labels.empty()) append_label_list(text, node->labels, names);
        if (!node->properties.empty())
            out.properties +=
                append_json_properties(text, reader.properties(node->properties), reader, names, order);
        text.append(",\"type\":\"node\"}\n");
        ++out.nodes;
        sink.step();
    }
    // Relationships go in batches: the records of a batch are found first and the endpoint records they
    // name fetched into the cache, so the endpoint reads of the batch do not wait on memory one by one.
    constexpr std::size_t kBatch = 64;
    std::vector<std::pair<EdgeId, EdgeRef>> batch;
    batch.reserve(kBatch);
    for (std::size_t from = 0; from < entities.relationships.size(); from += kBatch) {
        if ((from / kBatch) % (kDeadlineCheckRows / kBatch) == 0 && query_limit_reached()) return {};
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
            text.append("{\"end\":");
            append_endpoint(text, reader, names, rel.target);
            text.append(",\"id\":\"");
            append_json_decimal(text, id);
            text.append("\",\"label\":");
            text.append(names.quoted(rel.edge_type));
            if (!rel.properties.empty())
                out.properties +=
                    append_json_properties(text, reader.properties(rel.properties), reader, names, order);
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

CypherResult<ImportOutput> import_json_lines(GraphView& graph, std::string_view text, std::size_t batch) {
    ImportOutput out;
    ImportIdMap ids;  // id text -> the node made for it
    PendingRelationships pending;
    LineReader reader(text);
    NodeCreator nodes(graph, text, batch, reader, ids, out);
    // Room for as many creations as the text has lines, taken at once (memory that a run of nodes leaves
    // unused in the pending list is never touched).
    const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    pending.reserve(lines);
    if (auto* tx = dynamic_cast<WriteTransaction*>(&graph); tx != nullptr && batch > 1) tx->expect_creations(lines, 0);
    LineRecord record;
    // The nodes read before a failing line are made, as one by one they would be.
    auto fail_after_nodes = [&](CypherError error) -> CypherResult<ImportOutput> {
        if (auto flushed = nodes.flush(); !flushed) return cypher_fail(std::move(flushed.error()));
        return cypher_fail(std::move(error));
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_text(text.substr(start, end - start), true, true, false);
        start = end + 1;
        if (line.empty()) continue;
        if (auto fault = reader.read(line, record, nodes.next_properties()))
            return fail_after_nodes(CypherError::runtime(fmt::format(
                "apoc.import.json: invalid JSON: {} (line 1, column {})", fault->message, fault->position + 1)));
        const std::string_view type = record.type.view();
        if (type == "node") {
            if (auto added = nodes.add(record); !added) return cypher_fail(std::move(added.error()));
        } else if (type == "relationship") {
            pending.add(record);
            ++out.rows;
        } else {
            return fail_after_nodes(
                CypherError::runtime(fmt::format("apoc.import.json: unknown document type `{}`", type)));
        }
        if (end == text.size()) break;
    }
    if (auto flushed = nodes.flush(); !flushed) return cypher_fail(std::move(flushed.error()));
    // The relationships' lists are built once, when the last batch is made, rather than grown edge by edge;
    // on a failure the run ends as the function returns, before the statement's rollback.
    std::optional<WriteTransaction::CreationRun> run;
    if (auto* tx = dynamic_cast<WriteTransaction*>(&graph); tx != nullptr && batch > 1) run.emplace(*tx);
    if (auto made = create_relationships(graph, batch, pending, reader, ids, out); !made) return cypher_fail(std::move(made.error()));
    if (run) run->finish();
    return out;
}

}  // namespace pelmanor
