#include "extended/procedures/csv_import.h"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <numeric>
#include <utility>

#include "core/tx/transaction.h"
#include "cypher/exec/pipeline_tuning.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text/unicode_text.h"
#include "cypher/text_case.h"
#include "cypher/value/value_store.h"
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

// The value types of cells: a type word the reader does not know reads as text. The temporal words (date,
// localtime, time, localdatetime, datetime, duration) read ISO-8601 texts, and texts in the stored form
// with a kind prefix, as values of their kind.
enum class CellType : std::uint8_t { Text, Integer, Float, Boolean, Date, LocalTime, Time, LocalDateTime, DateTime, Duration };

constexpr std::pair<CellType, ValueKind> kTemporalCells[] = {
    {CellType::Date, ValueKind::Date},         {CellType::LocalTime, ValueKind::LocalTime},
    {CellType::Time, ValueKind::Time},         {CellType::LocalDateTime, ValueKind::LocalDateTime},
    {CellType::DateTime, ValueKind::DateTime}, {CellType::Duration, ValueKind::Duration},
};

CellType cell_type(std::string_view type_word) {
    if (type_word == "int" || type_word == "long" || type_word == "integer") return CellType::Integer;
    if (type_word == "float" || type_word == "double") return CellType::Float;
    if (type_word == "bool" || type_word == "boolean") return CellType::Boolean;
    if (auto kind = temporal_kind_of_word(type_word))
        for (const auto& [type, k] : kTemporalCells)
            if (k == *kind) return type;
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
        default:
            // A temporal text that does not read as its kind stays text.
            for (const auto& [t, kind] : kTemporalCells)
                if (t == type)
                    if (auto stored = stored_temporal_text(kind, cell)) return PropertyValue(std::move(*stored));
            break;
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

// The lines of a file, blank ones left out of its data (a line end may be "\r\n"), read a block at a time:
// the blocks stay until `release_before` lets them go, so that the lines handed out are views into them and
// the file is never held whole. A failure to read ends the lines; `status` tells it.
class FileLines {
  public:
    explicit FileLines(ImportBlocks source) : source_(std::move(source)) {}
    bool next(std::string_view& line) {
        for (;;) {
            if (!blocks_.empty() && start_ < blocks_.back().size()) {
                const std::string_view text = blocks_.back();
                std::size_t end = text.find('\n', start_);
                if (end == std::string_view::npos) end = text.size();
                line = text.substr(start_, end - start_);
                start_ = end + 1;
                if (line.ends_with('\r')) line.remove_suffix(1);
                return true;
            }
            if (ended_) return false;
            auto block = source_.next();
            if (!block || block->empty()) {
                if (!block) error_ = std::move(block.error());
                ended_ = true;
                return false;
            }
            blocks_.push_back(std::move(*block));
            start_ = 0;
        }
    }
    // Up to `max` data lines after the ones taken before, into `lines`.
    void fill(std::vector<std::string_view>& lines, std::size_t max) {
        lines.clear();
        std::string_view line;
        while (lines.size() < max && next(line))
            if (!trimmed(line).empty()) lines.push_back(line);
    }
    // The block the lines handed out from now on lie in, or one after it.
    std::uint64_t mark() const { return first_ + (blocks_.empty() ? 0 : blocks_.size() - 1); }
    // Lets the blocks before the mark go: no line handed out from them is looked at again.
    void release_before(std::uint64_t mark) {
        while (first_ < mark && blocks_.size() > 1) {
            blocks_.pop_front();
            ++first_;
        }
    }
    CypherResult<void> status() const {
        if (error_) return cypher_fail(*error_);
        return {};
    }

  private:
    ImportBlocks source_;
    std::deque<std::string> blocks_;
    std::uint64_t first_ = 0;  // the number of the first block kept
    std::size_t start_ = 0;    // of the next line in the last block
    bool ended_ = false;
    std::optional<CypherError> error_;
};

// Rows are created in batches (in a write transaction: one writer window and one reservation per batch
// instead of per element), and read a window of several batches at a time.
constexpr std::size_t kCreationBatch = 4096;
constexpr std::size_t kParseWindow = 4 * kCreationBatch;
// Lines per task of a window read on the pool.
constexpr std::size_t kParsePiece = 512;

// Reads the data lines a window at a time: `parse(first, lines)` turns lines into the caller's slots from
// `first` on (the windows alternate between slots [0, kParseWindow) and [kParseWindow, 2 * kParseWindow)),
// and `create(first, count)` makes the elements of a window's slots, in file order. With the pool on, the
// pieces of a window are read in parallel, the next window while the one before is created; reading never
// fails, so the rows created and the first failure are those of reading and creating row by row.
template <class Parse, class Create>
CypherResult<void> read_in_windows(FileLines& lines, Parse parse, Create create) {
    const PipelineTuning tuning = pipeline_tuning();
    const bool pool = tuning.enabled && tbb::this_task_arena::max_concurrency() > 1;
    const std::size_t piece = static_cast<std::size_t>(std::max<std::uint64_t>(1, tuning.chunk_seeds.value_or(kParsePiece)));
    std::vector<std::string_view> window[2];
    const auto read = [&](int w) {
        const std::span<const std::string_view> all(window[w]);
        const std::size_t first = static_cast<std::size_t>(w) * kParseWindow;
        const std::size_t pieces = (all.size() + piece - 1) / piece;
        const auto one = [&](std::size_t p) {
            const std::size_t from = p * piece;
            parse(first + from, all.subspan(from, std::min(piece, all.size() - from)));
        };
        if (pool) tbb::parallel_for(std::size_t{0}, pieces, one);
        else
            for (std::size_t p = 0; p < pieces; ++p) one(p);
    };
    // The block each window's lines start in: once a window is created, the blocks before the next one's go.
    std::uint64_t starts[2] = {};
    int cur = 0;
    starts[cur] = lines.mark();
    lines.fill(window[cur], kParseWindow);
    read(cur);
    while (!window[cur].empty()) {
        const int next = 1 - cur;
        // The next window's lines are cut and read on the pool while this one is created.
        tbb::task_group ahead;
        if (pool) {
            ahead.run([&] {
                starts[next] = lines.mark();
                lines.fill(window[next], kParseWindow);
                if (!window[next].empty()) read(next);
            });
        }
        auto made = create(static_cast<std::size_t>(cur) * kParseWindow, window[cur].size());
        ahead.wait();
        if (!made) return made;
        if (!pool) {
            starts[next] = lines.mark();
            lines.fill(window[next], kParseWindow);
            read(next);
        }
        lines.release_before(starts[next]);
        cur = next;
    }
    return lines.status();
}

// The header columns of a file, from its first line.
template <class MakeColumn>
std::vector<Column> header_columns(FileLines& lines, MakeColumn make_column) {
    std::vector<Column> columns;
    std::string_view line;
    if (!lines.next(line)) return columns;
    for (const std::string& cell : split_csv_line(line)) columns.push_back(make_column(cell));
    return columns;
}

// The cells of a line paired with the header columns by position (an empty cell past a line's last field).
void line_cells(std::string_view line, std::size_t columns, std::vector<std::string>& cells) {
    split_csv_line_into(line, cells);
    if (cells.size() < columns) cells.resize(columns);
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
    // Starts a row in `target`, a map that has only ever held this file's rows.
    void start_row(PropertyValue::Map& target) {
        current_ = &target;
        if (!reuse_) current_->clear();
    }
    // Sets or drops one property of the row; the number of properties set.
    std::uint64_t set(const Column& column, std::optional<PropertyValue> value) {
        if (value) {
            current_->insert_or_assign(column.name, std::move(*value));
            return 1;
        }
        if (reuse_) current_->erase(column.name);
        return 0;
    }

  private:
    PropertyValue::Map* current_ = nullptr;
    bool reuse_ = false;
};

// Reads each line's cells into its slot (from `slots` on) through `row(slot, cells, properties)`, which
// returns the number of properties it set; the piece's count joins `counter`.
template <class Slot, class RowFn>
void parse_lines(std::span<const Column> columns, Slot* slots, std::span<const std::string_view> lines,
                 std::atomic<std::uint64_t>& counter, RowFn row) {
    RowProperties properties(columns);
    std::vector<std::string> cells;
    std::uint64_t set = 0;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        line_cells(lines[k], columns.size(), cells);
        properties.start_row(slots[k].properties);
        set += row(slots[k], std::span<const std::string>(cells), properties);
    }
    counter.fetch_add(set, std::memory_order_relaxed);
}

// The map is far larger than the caches: lookups are made a run at a time, each key's memory asked for
// a few rows before it is read.
constexpr std::size_t kLookAhead = 8;

absl::string_view map_key(std::string_view text) { return absl::string_view(text.data(), text.size()); }

// The rows of the node files, read into slots that keep their label lists and property maps from window
// to window, so that their room is made once; `end_file` empties the maps, since the next file has other
// columns.
class NodeRows {
  public:
    NodeRows(GraphView& graph, ImportOutput& out) : graph_(graph), tx_(dynamic_cast<WriteTransaction*>(&graph)),
                                                   out_(out), slots_(2 * kParseWindow) {
        entries_.reserve(kCreationBatch);
    }

    void start_file(std::vector<Column> columns, std::vector<std::string> spec_labels) {
        columns_ = std::move(columns);
        spec_labels_ = std::move(spec_labels);
    }
    // Reads lines into the slots from `first` on (any thread).
    void parse(std::size_t first, std::span<const std::string_view> lines) {
        parse_lines(columns_, &slots_[first], lines, properties_, [&](Slot& slot, std::span<const std::string> cells,
                                                                      RowProperties& properties) {
            std::uint64_t set = 0;
            slot.own_labels = false;
            std::string_view id;
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                const Column& column = columns_[i];
                const std::string& cell = cells[i];
                switch (column.role) {
                    case Column::Role::NodeId:
                        id = cell;
                        if (!column.name.empty())
                            set += properties.set(column, cell.empty() ? std::nullopt : std::optional(PropertyValue(cell)));
                        break;
                    case Column::Role::Label: {
                        // The file's own labels come after the labels the call gave for it.
                        if (!slot.own_labels) slot.labels = spec_labels_;
                        slot.own_labels = true;
                        std::size_t from = 0;
                        while (from <= cell.size()) {
                            std::size_t semi = cell.find(';', from);
                            if (semi == std::string::npos) semi = cell.size();
                            if (semi > from) slot.labels.emplace_back(cell.substr(from, semi - from));
                            from = semi + 1;
                        }
                        break;
                    }
                    case Column::Role::Property: set += properties.set(column, typed_cell(cell, column.type)); break;
                    default: break;
                }
            }
            slot.id.assign(id);
            return set;
        });
    }
    // Creates the nodes of the slots [first, first + count) in order, a batch at a time, and notes their ids.
    CypherResult<void> create(std::size_t first, std::size_t count, ImportIds& ids) {
        out_.nodes += count;
        out_.rows += count;
        for (std::size_t from = first; from < first + count; from += kCreationBatch) {
            const std::size_t n = std::min(kCreationBatch, first + count - from);
            if (auto made = tx_ != nullptr ? create_batch(from, n, ids) : create_each(from, n, ids); !made) return made;
        }
        return {};
    }
    void end_file() {
        for (Slot& slot : slots_) slot.properties.clear();
        out_.properties += properties_.exchange(0);
    }

  private:
    struct Slot {
        std::vector<std::string> labels;
        bool own_labels = false;
        PropertyValue::Map properties;
        std::string id;
    };
    std::span<const std::string> labels_of(const Slot& slot) const {
        return slot.own_labels ? std::span<const std::string>(slot.labels) : std::span<const std::string>(spec_labels_);
    }
    CypherResult<void> create_batch(std::size_t first, std::size_t n, ImportIds& ids) {
        entries_.clear();
        for (std::size_t i = first; i < first + n; ++i) entries_.push_back({labels_of(slots_[i]), &slots_[i].properties});
        made_.clear();
        auto created = create_node_batch_checked(*tx_, entries_, &made_);
        if (!made_.empty()) statistics_add(StatCounter::NodesCreated, made_.size());
        const std::size_t m = made_.size();
        for (std::size_t i = 0; i < std::min(m, kLookAhead); ++i) ids.prefetch(map_key(slots_[first + i].id));
        for (std::size_t i = 0; i < m; ++i) {
            if (i + kLookAhead < m) ids.prefetch(map_key(slots_[first + i + kLookAhead].id));
            const std::string& id = slots_[first + i].id;
            if (!id.empty()) ids.insert_or_assign(id, made_[i]);
        }
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        return {};
    }
    CypherResult<void> create_each(std::size_t first, std::size_t n, ImportIds& ids) {
        for (std::size_t i = first; i < first + n; ++i) {
            const Slot& slot = slots_[i];
            auto node = create_node_checked(graph_, labels_of(slot), slot.properties);
            if (!node) return cypher_fail(CypherError(std::move(node.error())));
            statistics_add(StatCounter::NodesCreated);
            if (!slot.id.empty()) ids.insert_or_assign(slot.id, *node);
        }
        return {};
    }

    GraphView& graph_;
    WriteTransaction* tx_;
    ImportOutput& out_;
    std::vector<Column> columns_;
    std::vector<std::string> spec_labels_;
    std::vector<Slot> slots_;
    std::atomic<std::uint64_t> properties_{0};
    std::vector<WriteTransaction::NodeToCreate> entries_;
    std::vector<NodeId> made_;
};

// The rows of the relationship files, read into slots as NodeRows does. Every node file is read before
// them, so the ends are looked up in the id map as the rows are read.
class EdgeRows {
  public:
    EdgeRows(GraphView& graph, ImportOutput& out, const ImportIds& ids)
        : graph_(graph), tx_(dynamic_cast<WriteTransaction*>(&graph)), out_(out), ids_(ids), slots_(2 * kParseWindow) {
        entries_.reserve(kCreationBatch);
    }

    void start_file(std::vector<Column> columns, std::string spec_type) {
        columns_ = std::move(columns);
        spec_type_ = std::move(spec_type);
    }
    // Reads lines into the slots from `first` on (any thread).
    void parse(std::size_t first, std::span<const std::string_view> lines) {
        parse_lines(columns_, &slots_[first], lines, properties_, [&](Slot& slot, std::span<const std::string> cells,
                                                                      RowProperties& properties) {
            std::uint64_t set = 0;
            std::string_view start, end, type;
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                const Column& column = columns_[i];
                const std::string& cell = cells[i];
                switch (column.role) {
                    case Column::Role::StartId: start = cell; break;
                    case Column::Role::EndId: end = cell; break;
                    case Column::Role::Type:
                        if (!cell.empty()) type = cell;
                        break;
                    case Column::Role::Property: set += properties.set(column, typed_cell(cell, column.type)); break;
                    default: break;
                }
            }
            slot.start.assign(start);
            slot.end.assign(end);
            slot.own_type = !type.empty();
            slot.type.assign(type);
            return set;
        });
        const auto ask = [&](std::size_t k) {
            ids_.prefetch(map_key(slots_[first + k].start));
            ids_.prefetch(map_key(slots_[first + k].end));
        };
        for (std::size_t k = 0; k < std::min(lines.size(), kLookAhead); ++k) ask(k);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k + kLookAhead < lines.size()) ask(k + kLookAhead);
            Slot& slot = slots_[first + k];
            const auto from = slot.start.empty() ? ids_.end() : ids_.find(map_key(slot.start));
            const auto to = slot.end.empty() ? ids_.end() : ids_.find(map_key(slot.end));
            slot.known = from != ids_.end() && to != ids_.end();
            if (slot.known) {
                slot.source = from->second;
                slot.target = to->second;
            }
        }
    }
    // Creates the relationships of the slots [first, first + count) in order: a batch at a time, each
    // batch failing before it creates anything when one of its rows names an unknown end.
    CypherResult<void> create(std::size_t first, std::size_t count) {
        out_.relationships += count;
        out_.rows += count;
        for (std::size_t from = first; from < first + count; from += kCreationBatch) {
            const std::size_t n = std::min(kCreationBatch, first + count - from);
            if (auto made = tx_ != nullptr ? create_batch(from, n) : create_each(from, n); !made) return made;
        }
        return {};
    }
    void end_file() {
        for (Slot& slot : slots_) slot.properties.clear();
        out_.properties += properties_.exchange(0);
    }

  private:
    struct Slot {
        std::string start, end, type;
        bool own_type = false;
        bool known = false;
        NodeId source = 0;
        NodeId target = 0;
        PropertyValue::Map properties;
    };
    static CypherResult<void> unknown_end(const Slot& slot) {
        return cypher_fail(CypherError::runtime(fmt::format(
            "apoc.import.csv: relationship references unknown :ID `{}` or `{}`", slot.start, slot.end)));
    }
    std::string_view type_of(const Slot& slot) const { return slot.own_type ? slot.type : spec_type_; }
    CypherResult<void> create_batch(std::size_t first, std::size_t n) {
        entries_.clear();
        for (std::size_t i = first; i < first + n; ++i) {
            const Slot& slot = slots_[i];
            if (!slot.known) return unknown_end(slot);
            entries_.push_back({slot.source, slot.target, type_of(slot), &slot.properties});
        }
        const std::uint64_t before = tx_->graph().next_edge_id();
        auto created = create_edge_batch_checked(*tx_, entries_);
        if (const std::uint64_t made = tx_->graph().next_edge_id() - before; made != 0)
            statistics_add(StatCounter::RelationshipsCreated, made);
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        return {};
    }
    CypherResult<void> create_each(std::size_t first, std::size_t n) {
        for (std::size_t i = first; i < first + n; ++i) {
            const Slot& slot = slots_[i];
            if (!slot.known) return unknown_end(slot);
            auto edge = create_edge_checked(graph_, slot.source, slot.target, type_of(slot), slot.properties);
            if (!edge) return cypher_fail(CypherError(std::move(edge.error())));
            statistics_add(StatCounter::RelationshipsCreated);
        }
        return {};
    }

    GraphView& graph_;
    WriteTransaction* tx_;
    ImportOutput& out_;
    const ImportIds& ids_;
    std::vector<Column> columns_;
    std::string spec_type_;
    std::vector<Slot> slots_;
    std::atomic<std::uint64_t> properties_{0};
    std::vector<WriteTransaction::EdgeToCreate> entries_;
};

// The lines of an import source that hold more than spaces, tabs and line ends (a bound on its rows), read
// through once a block at a time, which also finds a file that cannot be read or is not UTF-8 before
// anything is made from it.
CypherResult<std::uint64_t> count_lines(std::string_view source) {
    auto blocks = ImportBlocks::open(source);
    if (!blocks) return cypher_fail(std::move(blocks.error()));
    std::uint64_t lines = 0;
    for (;;) {
        auto block = blocks->next();
        if (!block) return cypher_fail(std::move(block.error()));
        if (block->empty()) return lines;
        const std::string_view text = *block;
        bool filled = false;
        for (const char c : text) {
            if (c == '\n') {
                lines += filled ? 1 : 0;
                filled = false;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                filled = true;
            }
        }
        lines += filled ? 1 : 0;  // a last line without a line end
    }
}

CypherResult<FileLines> open_lines(std::string_view source) {
    auto blocks = ImportBlocks::open(source);
    if (!blocks) return cypher_fail(std::move(blocks.error()));
    return FileLines(std::move(*blocks));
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
    {
        NodeRows rows(graph, out);
        for (const Value& spec : node_specs) {
            const std::string* file = spec_file(spec);
            if (file == nullptr) continue;
            // The id map takes room for every row at once (its growth would copy it again and again).
            auto count = count_lines(*file);
            if (!count) return cypher_fail(std::move(count.error()));
            ids.reserve(ids.size() + *count);
            auto opened = open_lines(*file);
            if (!opened) return cypher_fail(std::move(opened.error()));
            FileLines& lines = *opened;
            std::vector<std::string> spec_labels;
            if (const Value* l = spec.as_map().find("labels"); l != nullptr && l->is(ValueKind::List))
                for (const Value& label : l->as_list()) spec_labels.push_back(value_to_string(label));
            rows.start_file(header_columns(lines, node_column), std::move(spec_labels));
            auto done = read_in_windows(
                lines, [&](std::size_t first, std::span<const std::string_view> part) { rows.parse(first, part); },
                [&](std::size_t first, std::size_t count) { return rows.create(first, count, ids); });
            if (!done) return cypher_fail(std::move(done.error()));
            rows.end_file();
        }
    }
    // The relationships' adjacency is built once, after the last file, rather than grown edge by edge.
    std::optional<WriteTransaction::CreationRun> run;
    if (tx != nullptr) run.emplace(*tx);
    EdgeRows rows(graph, out, ids);
    for (const Value& spec : relationship_specs) {
        const std::string* file = spec_file(spec);
        if (file == nullptr) continue;
        auto opened = open_lines(*file);
        if (!opened) return cypher_fail(std::move(opened.error()));
        FileLines& lines = *opened;
        std::string spec_type = "RELATED";
        if (const Value* t = spec.as_map().find("type"); t != nullptr && t->is(ValueKind::String))
            spec_type = t->as_string();
        rows.start_file(header_columns(lines, relationship_column), std::move(spec_type));
        auto done = read_in_windows(
            lines, [&](std::size_t first, std::span<const std::string_view> part) { rows.parse(first, part); },
            [&](std::size_t first, std::size_t count) { return rows.create(first, count); });
        if (!done) return cypher_fail(std::move(done.error()));
        rows.end_file();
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
