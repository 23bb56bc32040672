#include "extended/procedures/csv_import.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <utility>

#include "core/tx/transaction.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"
#include "cypher/text_case.h"
#include "cypher/value/value_text.h"
#include "cypher/writes/checked_writes.h"
#include "extended/procedures/export_import.h"
#include "extended/procedures/local_files.h"

namespace pelmanor {

namespace {

void split_csv_line_into(std::string_view line, std::vector<std::string>& fields);

std::string_view trimmed(std::string_view text) { return trim_text(text, true, true, false); }

std::optional<std::int64_t> parse_int(std::string_view cell) {
    std::string_view digits = cell;
    // One sign at most: "+5" and "-5" read, "+-5" and "++5" do not.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_float(std::string_view cell) {
    std::string_view text = cell;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    // The words the reader takes besides numbers; "nan(...)" forms are not among them.
    std::string_view word = text.starts_with('-') ? text.substr(1) : text;
    if (!word.empty() && !(word.front() >= '0' && word.front() <= '9') && word.front() != '.' &&
        !ascii_iequals(word, "inf") && !ascii_iequals(word, "infinity") && !ascii_iequals(word, "nan"))
        return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The value types of cells: a type word the reader does not know reads as text.
enum class CellType : std::uint8_t { Text, Integer, Float, Boolean };

CellType cell_type(std::string_view type_word) {
    if (type_word == "int" || type_word == "long" || type_word == "integer") return CellType::Integer;
    if (type_word == "float" || type_word == "double") return CellType::Float;
    if (type_word == "bool" || type_word == "boolean") return CellType::Boolean;
    return CellType::Text;
}

std::optional<PropertyValue> typed_cell(std::string_view cell, CellType type) {
    if (cell.empty()) return std::nullopt;
    switch (type) {
        case CellType::Integer:
            if (auto v = parse_int(cell)) return PropertyValue(*v);
            return std::nullopt;
        case CellType::Float:
            if (auto v = parse_float(cell)) return PropertyValue(*v);
            return std::nullopt;
        case CellType::Boolean: return PropertyValue(ascii_iequals(cell, "true"));
        case CellType::Text: break;
    }
    return PropertyValue(std::string(cell));
}

// What a header column does to each row.
struct Column {
    enum class Role : std::uint8_t { Ignore, NodeId, Label, StartId, EndId, Type, Property };
    Role role = Role::Ignore;
    std::string name;  // the property name (for NodeId: the name stored beside the id, may be empty)
    CellType type = CellType::Text;
};

void name_and_type(std::string_view cell, Column& column) {
    const auto colon = cell.find(':');
    if (colon == std::string_view::npos) {
        column.name = std::string(trimmed(cell));
    } else {
        column.name = std::string(trimmed(cell.substr(0, colon)));
        column.type = cell_type(unicode_lower(trimmed(cell.substr(colon + 1))));
    }
    column.role = column.name.empty() ? Column::Role::Ignore : Column::Role::Property;
}

Column node_column(std::string_view cell) {
    Column column;
    if (cell.size() >= 3 && cell.ends_with(":ID")) {
        column.role = Column::Role::NodeId;
        column.name = std::string(trimmed(cell.substr(0, cell.size() - 3)));
        return column;
    }
    if (trimmed(cell) == ":LABEL") {
        column.role = Column::Role::Label;
        return column;
    }
    name_and_type(cell, column);
    return column;
}

Column relationship_column(std::string_view raw) {
    const std::string_view cell = trimmed(raw);
    Column column;
    if (cell == ":START_ID") column.role = Column::Role::StartId;
    else if (cell == ":END_ID") column.role = Column::Role::EndId;
    else if (cell == ":TYPE") column.role = Column::Role::Type;
    else name_and_type(cell, column);
    return column;
}

// Calls `row` with the cells of every data line of the text, paired with the header columns by position
// (an empty cell past a line's last field).
template <class MakeColumn, class OnRow>
CypherResult<void> for_each_record(std::string_view text, MakeColumn make_column, OnRow row) {
    std::size_t start = 0;
    auto next_line = [&](std::string_view& line) {
        if (start >= text.size()) return false;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        return true;
    };
    std::string_view line;
    if (!next_line(line)) return {};
    std::vector<Column> columns;
    for (const std::string& cell : split_csv_line(line)) columns.push_back(make_column(cell));
    std::vector<std::string> cells;
    while (next_line(line)) {
        if (trimmed(line).empty()) continue;
        split_csv_line_into(line, cells);
        if (cells.size() < columns.size()) cells.resize(columns.size());
        if (auto done = row(std::span<const Column>(columns), std::span<const std::string>(cells)); !done)
            return done;
    }
    return {};
}

using ImportIds = absl::flat_hash_map<std::string, NodeId>;

const std::string* spec_file(const Value& spec) {
    if (!spec.is(ValueKind::Map)) return nullptr;
    const Value* file = spec.as_map().find("fileName");
    if (file == nullptr || !file->is(ValueKind::String)) return nullptr;
    return &file->as_string();
}

// The properties of one row, in a map kept from row to row: when every column names a different property,
// a row replaces the values of the one before in place and drops those its row lacks, so that the map's
// entries are made once per file rather than once per row. Otherwise the map starts empty on every row.
class RowProperties {
  public:
    explicit RowProperties(std::span<const Column> columns) {
        std::vector<std::string_view> names;
        for (const Column& c : columns)
            if ((c.role == Column::Role::Property || c.role == Column::Role::NodeId) && !c.name.empty())
                names.push_back(c.name);
        std::sort(names.begin(), names.end());
        reuse_ = std::adjacent_find(names.begin(), names.end()) == names.end();
    }
    // Starts a row in `target` (a map that has only ever held this file's rows) or in the map kept here.
    PropertyValue::Map& start_row(PropertyValue::Map* target = nullptr) {
        current_ = target != nullptr ? target : &map_;
        if (!reuse_) current_->clear();
        return *current_;
    }
    void set(const Column& column, std::optional<PropertyValue> value, ImportOutput& out) {
        if (value) {
            current_->insert_or_assign(column.name, std::move(*value));
            ++out.properties;
        } else if (reuse_) {
            current_->erase(column.name);
        }
    }
    const PropertyValue::Map& map() const { return *current_; }

  private:
    PropertyValue::Map map_;
    PropertyValue::Map* current_ = &map_;
    bool reuse_ = false;
};

// Rows gathered for creation in batches when the import runs in a write transaction: one writer window and one
// reservation per batch instead of per element. Each slot keeps its label list and property map from batch to
// batch, so their room is made once; `end_file` empties the maps, since the next file has other columns.
constexpr std::size_t kCreationBatch = 4096;

// The map is far larger than the caches: a batch's lookups are made together, each key's memory asked
// for a few rows before it is read.
constexpr std::size_t kLookAhead = 8;

absl::string_view map_key(std::string_view text) { return absl::string_view(text.data(), text.size()); }

class NodeRows {
  public:
    explicit NodeRows(WriteTransaction& tx) : tx_(tx), slots_(kCreationBatch) { entries_.reserve(kCreationBatch); }

    struct Slot {
        std::vector<std::string> labels;
        PropertyValue::Map properties;
        std::string id;
    };
    Slot& next() { return slots_[entries_.size()]; }
    // Queues the row in the slot `next` gave; `labels` is the slot's list or one that outlives the batch.
    CypherResult<void> push(std::span<const std::string> labels, ImportIds& ids) {
        entries_.push_back({labels, &slots_[entries_.size()].properties});
        return entries_.size() == kCreationBatch ? flush(ids) : CypherResult<void>();
    }
    CypherResult<void> flush(ImportIds& ids) {
        if (entries_.empty()) return {};
        made_.clear();
        auto created = create_node_batch_checked(tx_, entries_, &made_);
        if (!made_.empty()) statistics_add(StatCounter::NodesCreated, made_.size());
        const std::size_t n = made_.size();
        for (std::size_t i = 0; i < std::min(n, kLookAhead); ++i) ids.prefetch(map_key(slots_[i].id));
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kLookAhead < n) ids.prefetch(map_key(slots_[i + kLookAhead].id));
            if (!slots_[i].id.empty()) ids.insert_or_assign(slots_[i].id, made_[i]);
        }
        entries_.clear();
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        return {};
    }
    void end_file() {
        for (Slot& slot : slots_) slot.properties.clear();
    }

  private:
    WriteTransaction& tx_;
    std::vector<Slot> slots_;
    std::vector<WriteTransaction::NodeToCreate> entries_;
    std::vector<NodeId> made_;
};

class EdgeRows {
  public:
    explicit EdgeRows(WriteTransaction& tx) : tx_(tx), maps_(kCreationBatch), ends_(kCreationBatch) {
        entries_.reserve(kCreationBatch);
    }

    PropertyValue::Map& next_properties() { return maps_[entries_.size()]; }
    // Queues the row whose properties went into `next_properties`; `type` outlives the batch. Its ends
    // are looked up in the id map when the batch is created.
    CypherResult<void> push(std::string_view start, std::string_view end, std::string_view type, const ImportIds& ids) {
        Ends& ends = ends_[entries_.size()];
        ends.start.assign(start);
        ends.end.assign(end);
        entries_.push_back({0, 0, type, &maps_[entries_.size()]});
        return entries_.size() == kCreationBatch ? flush(ids) : CypherResult<void>();
    }
    CypherResult<void> flush(const ImportIds& ids) {
        if (entries_.empty()) return {};
        const std::size_t n = entries_.size();
        const auto ask = [&](std::size_t i) {
            ids.prefetch(map_key(ends_[i].start));
            ids.prefetch(map_key(ends_[i].end));
        };
        for (std::size_t i = 0; i < std::min(n, kLookAhead); ++i) ask(i);
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kLookAhead < n) ask(i + kLookAhead);
            const std::string& start = ends_[i].start;
            const std::string& end = ends_[i].end;
            const auto from = start.empty() ? ids.end() : ids.find(map_key(start));
            const auto to = end.empty() ? ids.end() : ids.find(map_key(end));
            if (from == ids.end() || to == ids.end()) {
                entries_.clear();
                return cypher_fail(CypherError::runtime(fmt::format(
                    "apoc.import.csv: relationship references unknown :ID `{}` or `{}`", start, end)));
            }
            entries_[i].source = from->second;
            entries_[i].target = to->second;
        }
        const std::uint64_t before = tx_.graph().next_edge_id();
        auto created = create_edge_batch_checked(tx_, entries_);
        if (const std::uint64_t made = tx_.graph().next_edge_id() - before; made != 0)
            statistics_add(StatCounter::RelationshipsCreated, made);
        entries_.clear();
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        return {};
    }
    void end_file() {
        for (PropertyValue::Map& map : maps_) map.clear();
    }
    // A stable copy of a type named in a cell.
    std::string_view keep_type(std::string_view type) { return *types_.emplace(type).first; }

  private:
    struct Ends {
        std::string start, end;
    };
    WriteTransaction& tx_;
    std::vector<PropertyValue::Map> maps_;
    std::vector<Ends> ends_;
    std::vector<WriteTransaction::EdgeToCreate> entries_;
    std::set<std::string, std::less<>> types_;
};

// Room for as many creations as the text has lines, taken at once; the number of lines.
std::uint64_t expect_rows(WriteTransaction* tx, std::string_view text, bool nodes) {
    const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (tx != nullptr) tx->expect_creations(nodes ? lines : 0, nodes ? 0 : lines);
    return lines;
}

}  // namespace

namespace {

// Splits into `fields`, reusing its strings' room from line to line.
void split_csv_line_into(std::string_view line, std::vector<std::string>& fields) {
    std::size_t n = 1;
    if (fields.empty()) fields.emplace_back();
    fields[0].clear();
    bool quoted = false;
    std::size_t run = 0;  // start of the plain characters not yet copied
    auto flush = [&](std::size_t end) { fields[n - 1].append(line.data() + run, end - run); };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '"' && c != ',') continue;
        flush(i);
        run = i + 1;
        if (c == '"') {
            if (!quoted) quoted = true;
            else if (i + 1 < line.size() && line[i + 1] == '"') {
                fields[n - 1] += '"';
                ++i;
                run = i + 1;
            } else quoted = false;
        } else if (quoted) {
            fields[n - 1] += ',';
        } else {
            if (fields.size() <= n) fields.emplace_back();
            fields[n].clear();
            ++n;
        }
    }
    flush(line.size());
    fields.resize(n);
}

}  // namespace

std::vector<std::string> split_csv_line(std::string_view line) {
    std::vector<std::string> fields;
    split_csv_line_into(line, fields);
    return fields;
}

std::optional<PropertyValue> typed_csv_value(std::string_view cell, std::string_view type_word) {
    return typed_cell(cell, cell_type(type_word));
}

CypherResult<ImportOutput> import_csv(GraphView& graph, std::span<const Value> node_specs,
                                      std::span<const Value> relationship_specs) {
    ImportOutput out;
    ImportIds ids;
    WriteTransaction* tx = dynamic_cast<WriteTransaction*>(&graph);
    std::optional<NodeRows> node_rows;
    std::optional<EdgeRows> edge_rows;
    if (tx != nullptr) {
        node_rows.emplace(*tx);
        edge_rows.emplace(*tx);
    }
    std::vector<std::string> shared_labels;
    std::optional<RowProperties> properties;  // made for each file from its header
    for (const Value& spec : node_specs) {
        const std::string* file = spec_file(spec);
        if (file == nullptr) continue;
        auto text = import_local_path(*file);
        if (!text) return cypher_fail(std::move(text.error()));
        ids.reserve(ids.size() + expect_rows(tx, *text, true));
        std::vector<std::string> spec_labels;
        if (const Value* l = spec.as_map().find("labels"); l != nullptr && l->is(ValueKind::List))
            for (const Value& label : l->as_list()) spec_labels.push_back(value_to_string(label));
        properties.reset();
        auto done = for_each_record(*text, node_column, [&](std::span<const Column> columns,
                                                            std::span<const std::string> cells) -> CypherResult<void> {
            if (!properties) properties.emplace(columns);
            NodeRows::Slot* slot = node_rows ? &node_rows->next() : nullptr;
            properties->start_row(slot != nullptr ? &slot->properties : nullptr);
            std::vector<std::string>& labels = slot != nullptr ? slot->labels : shared_labels;
            bool more_labels = false;
            std::string_view id;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const Column& column = columns[i];
                const std::string& cell = cells[i];
                switch (column.role) {
                    case Column::Role::NodeId:
                        id = cell;
                        if (!column.name.empty())
                            properties->set(column, cell.empty() ? std::nullopt : std::optional(PropertyValue(cell)),
                                            out);
                        break;
                    case Column::Role::Label: {
                        // The file's own labels come after the labels the call gave for it.
                        if (!more_labels) labels = spec_labels;
                        more_labels = true;
                        std::size_t from = 0;
                        while (from <= cell.size()) {
                            std::size_t semi = cell.find(';', from);
                            if (semi == std::string::npos) semi = cell.size();
                            if (semi > from) labels.emplace_back(cell.substr(from, semi - from));
                            from = semi + 1;
                        }
                        break;
                    }
                    case Column::Role::Property: properties->set(column, typed_cell(cell, column.type), out); break;
                    default: break;
                }
            }
            if (slot != nullptr) {
                slot->id.assign(id);
                ++out.nodes;
                ++out.rows;
                return node_rows->push(more_labels ? labels : spec_labels, ids);
            }
            auto node = create_node_checked(graph, more_labels ? labels : spec_labels, properties->map());
            if (!node) return cypher_fail(CypherError(std::move(node.error())));
            statistics_add(StatCounter::NodesCreated);
            if (!id.empty()) ids.insert_or_assign(std::string(id), *node);
            ++out.nodes;
            ++out.rows;
            return {};
        });
        if (done && node_rows) done = node_rows->flush(ids);
        if (!done) return cypher_fail(std::move(done.error()));
        if (node_rows) node_rows->end_file();
    }
    // The relationships' adjacency is built once, after the last file, rather than grown edge by edge.
    std::optional<WriteTransaction::CreationRun> run;
    if (tx != nullptr) run.emplace(*tx);
    for (const Value& spec : relationship_specs) {
        const std::string* file = spec_file(spec);
        if (file == nullptr) continue;
        auto text = import_local_path(*file);
        if (!text) return cypher_fail(std::move(text.error()));
        expect_rows(tx, *text, false);
        std::string spec_type = "RELATED";
        if (const Value* t = spec.as_map().find("type"); t != nullptr && t->is(ValueKind::String))
            spec_type = t->as_string();
        properties.reset();
        auto done = for_each_record(*text, relationship_column, [&](std::span<const Column> columns,
                                                                    std::span<const std::string> cells) -> CypherResult<void> {
            if (!properties) properties.emplace(columns);
            properties->start_row(edge_rows ? &edge_rows->next_properties() : nullptr);
            std::string_view start, end, type = spec_type;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const Column& column = columns[i];
                const std::string& cell = cells[i];
                switch (column.role) {
                    case Column::Role::StartId: start = cell; break;
                    case Column::Role::EndId: end = cell; break;
                    case Column::Role::Type:
                        if (!cell.empty()) type = cell;
                        break;
                    case Column::Role::Property: properties->set(column, typed_cell(cell, column.type), out); break;
                    default: break;
                }
            }
            if (edge_rows) {
                ++out.relationships;
                ++out.rows;
                return edge_rows->push(start, end, type.data() == spec_type.data() ? type : edge_rows->keep_type(type),
                                       ids);
            }
            const auto from = start.empty() ? ids.end() : ids.find(map_key(start));
            const auto to = end.empty() ? ids.end() : ids.find(map_key(end));
            if (from == ids.end() || to == ids.end())
                return cypher_fail(CypherError::runtime(fmt::format(
                    "apoc.import.csv: relationship references unknown :ID `{}` or `{}`", start, end)));
            auto edge = create_edge_checked(graph, from->second, to->second, type, properties->map());
            if (!edge) return cypher_fail(CypherError(std::move(edge.error())));
            statistics_add(StatCounter::RelationshipsCreated);
            ++out.relationships;
            ++out.rows;
            return {};
        });
        if (done && edge_rows) done = edge_rows->flush(ids);
        if (!done) return cypher_fail(std::move(done.error()));
        if (edge_rows) edge_rows->end_file();
    }
    if (run) run->finish();
    return out;
}

CypherResult<std::vector<Row>> apoc_import_csv(const ProcedureInvocation& call) {
    return run_procedure_per_row(call, [&](const Row& input) -> CypherResult<std::vector<ProcedureRecord>> {
        auto nodes = procedure_argument_value(call, 0, input);
        if (!nodes) return cypher_fail(std::move(nodes.error()));
        auto rels = procedure_argument_value(call, 1, input);
        if (!rels) return cypher_fail(std::move(rels.error()));
        const auto started = std::chrono::steady_clock::now();
        auto list = [](const Value& v) {
            return v.is(ValueKind::List) ? std::span<const Value>(v.as_list()) : std::span<const Value>();
        };
        auto out = import_csv(call.graph, list(*nodes), list(*rels));
        if (!out) return cypher_fail(std::move(out.error()));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        auto count = [](std::uint64_t n) { return Value::integer(static_cast<std::int64_t>(n)); };
        ProcedureRecord record = {
            {"file", Value::string("csv")},
            {"source", Value::string("file")},
            {"format", Value::string("csv")},
            {"nodes", count(out->nodes)},
            {"relationships", count(out->relationships)},
            {"properties", count(out->properties)},
            {"time", Value::integer(ms.count())},
            {"rows", count(out->rows)},
            {"batchSize", Value::integer(0)},
            {"batches", Value::integer(0)},
            {"done", Value::boolean(true)},
            {"data", Value()},
        };
        return std::vector<ProcedureRecord>{std::move(record)};
    });
}

}  // namespace pelmanor
