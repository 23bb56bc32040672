// The bytecode interpreter. Every instruction computes what the tree walk computes for the same expression
// kind, through the same helpers (comparison, equality, arithmetic, membership, property reads); the
// interpreter only adds cheaper routes for the common cases: a node's or relationship's property read by
// interned key id, integer comparisons and arithmetic that cannot overflow or divide by zero, the fused
// NOT-IN and case-mapped tests on stored text, and label tests on the node's record.

#include "cypher/eval/expr_interpreter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/graph/derived_data.h"
#include "core/graph/graph_view.h"
#include "core/graph/interner.h"
#include "cypher/eval/binary_ops.h"
#include "cypher/eval/eval_internal.h"
#include "cypher/eval/label_names.h"
#include "cypher/eval/property_column.h"
#include "cypher/exec/query_state.h"
#include "cypher/functions/builtin_dispatch.h"
#include "cypher/functions/function_table.h"
#include "cypher/parser/parse_util.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// Process-wide, so that pool workers follow the statement's thread; read relaxed, a plain load per use.
std::atomic<bool> compiled_enabled{true};
std::atomic<bool> block_enabled{true};

using Stack = std::array<Value, kExprStackSize>;

// Fits the reader's key ids and columns to the graph's interner and the program: a reader taken to another
// graph or program starts afresh.
void fit_key_cache(const ExprProgram& program, ExprKeyCache& keys, const GraphView& graph) {
    const Interner* interner = &graph.interner();
    if (keys.interner != interner || keys.ids.size() != program.property_keys.size()) {
        keys.interner = interner;
        keys.ids.assign(program.property_keys.size(), std::nullopt);
        // Columns belong to the graph of the interner.
        keys.node_columns.clear();
        keys.node_reads.clear();
        keys.edge_columns.clear();
        keys.edge_reads.clear();
        for (int d = 0; d < 2; ++d) {
            keys.list_columns[d].clear();
            keys.list_reads[d].clear();
        }
        keys.text_readers.clear();
        keys.text_answers.clear();
    }
}

// The interned id of property key k, when the key has been interned. Within a run of the program over
// `graph` the cache was fitted when the run began.
std::optional<InternId> key_id(const ExprProgram& program, ExprKeyCache& keys, std::uint16_t k,
                               const GraphView& graph) {
    if (keys.run_graph != &graph) fit_key_cache(program, keys, graph);
    std::optional<InternId>& id = keys.ids[k];
    if (!id) id = keys.interner->lookup(program.property_keys[k]);
    return id;
}

// The graph's derived data, asked once per run of the program: nothing the program does changes the graph.
const DerivedData* derived_of(ExprKeyCache& keys, const GraphView& graph) {
    if (keys.run_graph != &graph) return graph.derived_data();
    if (!keys.run_derived_known) {
        keys.run_derived = graph.derived_data();
        keys.run_derived_known = true;
    }
    return keys.run_derived;
}

// Marks the reader as within a run of a program over `graph` while it lives.
class ProgramRun {
  public:
    ProgramRun(const ExprProgram& program, ExprKeyCache& keys, const GraphView& graph) : keys_(keys) {
        fit_key_cache(program, keys, graph);
        keys.run_graph = &graph;
        keys.run_derived_known = false;
    }
    ~ProgramRun() { keys_.run_graph = nullptr; }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

  private:
    ExprKeyCache& keys_;
};

std::optional<Value> node_column_property(NodeId node, ExprKeyCache& keys, std::uint16_t k, InternId id,
                                          const GraphView& graph) {
    if (keys.node_reads.size() != keys.ids.size()) {
        keys.node_reads.assign(keys.ids.size(), 0);
        keys.node_columns.assign(keys.ids.size(), nullptr);
    }
    return read_through_column(keys.node_columns[k], keys.node_reads[k], node, id, graph, graph.next_node_id(),
                               &PropertyColumn::kept_for_nodes);
}

// The cell of a relationship's property in a column laid out in adjacency order, from where the cell's
// expansion read it; an id past every column (which reads as none) where the list no longer holds the
// relationship at that entry: the lists may have changed since the row was made.
// The place is found once per relationship and state of the graph for all of the reader's keys (and for
// the programs sharing its reads): see ListedPlace.
std::uint64_t listed_cell(const PropertyColumn& column, const Slot& cell, Slot::ListEntry at, const GraphView& graph,
                          ExprKeyCache& keys) {
    ListedPlace& place = keys.shared != nullptr ? keys.shared->place : keys.listed_place;
    const NodeId node = at.outgoing ? cell.edge_source() : cell.edge_target();
    const EdgeId edge = cell.edge_id();
    const bool same_list =
        place.node == node && place.outgoing == at.outgoing && place.stamp == column.stamp() && place.graph == &graph;
    if (same_list && place.edge == edge && place.index == at.index) return place.position;
    if (!same_list) {
        const std::span<const AdjacencyEntry> list =
            at.outgoing ? graph.out_adjacency(node) : graph.in_adjacency(node);
        const PropertyColumn::ListCells cells = column.list_cells(node);
        place = ListedPlace{&graph, column.stamp(), edge, node, at.index, at.outgoing, ~std::uint64_t{0},
                            list, cells.begin, cells.end};
    }
    place.edge = edge;
    place.index = at.index;
    // A node the column holds no run for has an empty one (begin and end alike): nothing is listed there.
    const bool listed = at.index < place.list.size() && place.list[at.index].edge == edge &&
                        at.index < place.cells_end - place.cells_begin;
    place.position = listed ? place.cells_begin + at.index : ~std::uint64_t{0};
    return place.position;
}

// The property of the relationship in `cell` through the reader's columns: in adjacency order where the
// cell tells where its expansion read it, else by id.
std::optional<Value> edge_column_property(const Slot& cell, ExprKeyCache& keys, std::uint16_t k, InternId id,
                                          const GraphView& graph, const GraphView::EdgeTables& tables) {
    const std::uint64_t ids = tables.full->size() + tables.compact->size();
    if (const std::optional<Slot::ListEntry> at = cell.list_entry()) {
        const int d = at->outgoing ? 0 : 1;
        if (keys.list_reads[d].size() != keys.ids.size()) {
            keys.list_reads[d].assign(keys.ids.size(), 0);
            keys.list_columns[d].assign(keys.ids.size(), nullptr);
        }
        auto position = [&](const PropertyColumn& column) { return listed_cell(column, cell, *at, graph, keys); };
        auto kept = [outgoing = at->outgoing](const GraphView& g, InternId key, bool lay_out) {
            return PropertyColumn::kept_in_adjacency_order(g, key, outgoing, lay_out);
        };
        const ColumnLayout layout = at->outgoing ? ColumnLayout::OutgoingLists : ColumnLayout::IncomingLists;
        if (auto v = read_column_cell(keys.list_columns[d][k], keys.list_reads[d][k], position, id, graph, ids, kept,
                                      layout))
            return v;
    }
    if (keys.edge_reads.size() != keys.ids.size()) {
        keys.edge_reads.assign(keys.ids.size(), 0);
        keys.edge_columns.assign(keys.ids.size(), nullptr);
    }
    return read_through_column(keys.edge_columns[k], keys.edge_reads[k], cell.edge_id(), id, graph, ids,
                               &PropertyColumn::kept_for_relationships);
}

// The property of the entity in `cell` under key k straight from the column this reader already holds for
// the key, where that column answers for it: the read of nearly every row once a column is held, without
// the look-ups a first read takes (key id, shared reads, the edge tables). None sends the read the long
// way, which tries the same column first and so answers alike.
std::optional<Value> held_column_read(const Slot& cell, std::uint16_t k, ExprKeyCache& keys,
                                      const GraphView& graph) {
    const PropertyColumn* column = nullptr;
    std::uint64_t at = 0;
    if (cell.tag() == SlotTag::NodeRef) {
        if (k >= keys.node_columns.size()) return std::nullopt;
        column = keys.node_columns[k].get();
        at = cell.as_node_ref();
    } else if (const std::optional<Slot::ListEntry> entry = cell.list_entry()) {
        // Without the column in adjacency order the long way reads the one by id, and counts the read
        // towards laying out the column in adjacency order.
        const std::vector<std::shared_ptr<const PropertyColumn>>& listed = keys.list_columns[entry->outgoing ? 0 : 1];
        if (k >= listed.size()) return std::nullopt;
        column = listed[k].get();
        at = ~std::uint64_t{0};  // placed below, once the column is known to be current
    } else if (cell.tag() == SlotTag::EdgeRef && k < keys.edge_columns.size()) {
        column = keys.edge_columns[k].get();
        at = cell.edge_id();
    }
    if (column == nullptr || column->answers_nothing() || keys.interner != &graph.interner()) return std::nullopt;
    const DerivedData* derived = derived_of(keys, graph);
    if (derived == nullptr || derived->stamp() != column->stamp()) return std::nullopt;
    if (at == ~std::uint64_t{0}) at = listed_cell(*column, cell, *cell.list_entry(), graph, keys);
    return column->read(at);
}

// The stored property of a node read from its record.
CypherResult<Value> node_record_property(NodeId node, ExprKeyCache& keys, InternId id, const GraphView& graph) {
    const NodeRecord* record = keys.record != nullptr && keys.record_id == node ? keys.record : nullptr;
    if (record == nullptr) {
        if (const DenseIdMap<NodeRecord>* table = graph.node_records(); table != nullptr) {
            record = table->get(node);
            if (record == nullptr) return cypher_fail(CypherError::semantic("deleted entity access"));
        }
    }
    if (record != nullptr) return record_property(*record, id);
    auto read = graph.node_property_by_id(node, id);
    if (!read) return cypher_fail(CypherError::semantic("deleted entity access"));
    if (!*read) return Value();
    return value_from_property(**read);
}

// The value of key k read from the record of `entity` at the graph's present state, where one of the two
// last reads kept it; null where the record must be read (or the view keeps no state number).
const Value* recalled_read(std::vector<std::array<ExprKeyCache::RecordRead, 2>>& reads, std::size_t keys,
                           std::uint16_t k, std::uint64_t entity, const DerivedData* derived) {
    if (derived == nullptr) return nullptr;
    if (reads.size() != keys) reads.assign(keys, {});
    const std::uint64_t stamp = derived->stamp();
    for (const ExprKeyCache::RecordRead& r : reads[k])
        if (r.entity == entity && r.stamp == stamp) return &r.value;
    return nullptr;
}

// Keeps a value just read from the record of `entity` as the latest of key k's two.
void keep_read(std::vector<std::array<ExprKeyCache::RecordRead, 2>>& reads, std::uint16_t k, std::uint64_t entity,
               const DerivedData* derived, const Value& value) {
    if (derived == nullptr || k >= reads.size()) return;
    std::array<ExprKeyCache::RecordRead, 2>& two = reads[k];
    two[1] = std::move(two[0]);
    two[0].entity = entity;
    two[0].stamp = derived->stamp();
    two[0].value = value;
}

// The stored property of a node, as the tree walk reads it through a node reference.
CypherResult<Value> node_property(NodeId node, const ExprProgram& program, ExprKeyCache& keys, std::uint16_t k,
                                  const GraphView& graph) {
    const auto id = key_id(program, keys, k, graph);
    if (!id) return read_reference_property(Value::node_ref(node), program.property_keys[k], graph);
    if (auto v = node_column_property(node, keys, k, *id, graph)) return std::move(*v);
    // A text the nodes' numbered texts hold is read from there.
    if (text_number_reads_enabled()) {
        if (keys.text_readers.size() != keys.ids.size()) keys.text_readers.assign(keys.ids.size(), TextNumberReader{});
        TextNumberReader& reader = keys.text_readers[k];
        if (const std::optional<std::uint32_t> number = reader.number(node, *id, graph)) {
            if (*number == TextColumn::kAbsent) return Value();
            return Value::string(std::string(reader.column().text(*number)));
        }
    }
    const DerivedData* derived = derived_of(keys, graph);
    if (const Value* v = recalled_read(keys.node_record_reads, keys.ids.size(), k, node, derived)) return *v;
    auto read = node_record_property(node, keys, *id, graph);
    if (read) keep_read(keys.node_record_reads, k, node, derived, *read);
    return read;
}

// The stored property of a relationship, as the tree walk reads it through a relationship reference: from
// the block the caller has in hand, else from the view's edge tables by key id.
CypherResult<Value> edge_property(const Slot& cell, const ExprProgram& program, ExprKeyCache& keys, std::uint16_t k,
                                  const GraphView& graph) {
    const EdgeId edge = cell.edge_id();
    const auto id = key_id(program, keys, k, graph);
    if (!id) return read_reference_property(slot_to_value(cell), program.property_keys[k], graph);
    const GraphView::EdgeTables tables = graph.edge_records();
    if (tables.full != nullptr && tables.compact != nullptr) {
        if (auto v = edge_column_property(cell, keys, k, *id, graph, tables)) return std::move(*v);
    }
    if (keys.edge_properties != nullptr && keys.edge_record_id == edge) return block_property(*keys.edge_properties, *id);
    if (tables.full == nullptr || tables.compact == nullptr)
        return read_reference_property(slot_to_value(cell), program.property_keys[k], graph);
    const DerivedData* derived = derived_of(keys, graph);
    if (const Value* v = recalled_read(keys.edge_record_reads, keys.ids.size(), k, edge, derived)) return *v;
    if (const EdgeRecord* record = tables.full->get(edge); record != nullptr) {
        Value v = block_property(record->properties, *id);
        keep_read(keys.edge_record_reads, k, edge, derived, v);
        return v;
    }
    if (tables.compact->contains(edge)) return Value();
    return cypher_fail(CypherError::semantic("deleted entity access"));
}

// The property read by `read` of the entity `entity` in cell `slot`, through the reads the program shares
// with others where it shares them (see SharedPropertyReads): a failed read is not kept, so it fails again
// at the next row, as it would without them.
template <typename Read>
CypherResult<Value> shared_read(std::uint16_t slot, bool edge, std::uint64_t entity, std::uint16_t k,
                                const ExprProgram& program, ExprKeyCache& keys, const GraphView& graph, Read&& read) {
    if (keys.shared == nullptr) return read();
    bool shared = false;
    for (const auto& [at, key] : keys.shared_at) shared = shared || (at == slot && key == k);
    if (!shared) return read();
    const DerivedData* derived = derived_of(keys, graph);
    const auto id = key_id(program, keys, k, graph);
    if (derived == nullptr || !id) return read();
    SharedPropertyReads::Entry& e = keys.shared->entry(slot, edge, *id);
    const std::uint64_t stamp = derived->stamp();
    if (e.entity == entity && e.stamp == stamp) return e.value;
    auto v = read();
    if (v) {
        e.entity = entity;
        e.stamp = stamp;
        e.value = *v;
    }
    return v;
}

// NOT (v IN list) for a literal list of strings, by the tree walk's rules: true for an empty list, Null for
// a Null v, false on a match, Null when an equality had no answer, true otherwise.
Value not_in_strings(const Value& v, const std::vector<std::string>& list) {
    if (list.empty()) return Value::boolean(true);
    if (v.is_null()) return Value();
    if (v.is(ValueKind::String)) {
        for (const std::string& s : list)
            if (v.as_string() == s) return Value::boolean(false);
        return Value::boolean(true);
    }
    bool met_null = false;
    for (const std::string& s : list) {
        Value eq = values_equal(v, Value::string(s));
        if (eq.is_null())
            met_null = true;
        else if (eq.as_bool())
            return Value::boolean(false);
    }
    return met_null ? Value() : Value::boolean(true);
}

CypherResult<Value> fused_not_in(const ExprInstruction& ins, const ExprProgram& program, std::span<const Slot> cells,
                                 const GraphView& graph, ExprKeyCache& keys) {
    const Slot& cell = cells[ins.a];
    const std::vector<std::string>& list = program.string_lists[ins.c];
    if (cell.tag() == SlotTag::NodeRef) {
        // The stored text is compared in place, without building a value.
        if (const auto id = key_id(program, keys, ins.b, graph)) {
            const NodeId node = cell.as_node_ref();
            const NodeRecord* record = keys.record != nullptr && keys.record_id == node ? keys.record : nullptr;
            if (record == nullptr) {
                if (auto found = graph.node(node)) record = *found;
            }
            if (record != nullptr) {
                const CompactProps& props = record->properties;
                if (auto text = props.get_str(*id); text && !stored_text_may_be_temporal(*text)) {
                    for (const std::string& s : list)
                        if (*text == s) return Value::boolean(false);
                    return Value::boolean(true);
                }
            }
        }
    }
    auto property = cell.tag() == SlotTag::NodeRef
                        ? node_property(cell.as_node_ref(), program, keys, ins.b, graph)
                        : property_of_value(slot_to_value(cell), program.property_keys[ins.b], graph);
    if (!property) return cypher_fail(std::move(property.error()));
    return not_in_strings(*property, list);
}

// The test of a case-mapped stored text against the literal. A STARTS WITH or ENDS WITH whose compared
// bytes of the text are ASCII is decided on those bytes alone: an ASCII byte is always a character of its
// own, mapped to one ASCII byte whatever stands around it, so the first (last) bytes of the mapped text are
// the mapped first (last) bytes. Anything else maps the whole text into a reused buffer.
bool case_mapped_test(const ExprCaseTest& t, std::string_view text) {
    const std::string_view part = t.part.as_string();
    const auto map_byte = [&](char c) {
        if (t.upper) return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    const auto ascii = [](std::string_view bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (t.test == ExprOpcode::StartsWith || t.test == ExprOpcode::EndsWith) {
        if (text.size() < part.size()) {
            // All ASCII, the mapped text is as short as the text.
            if (ascii(text)) return false;
        } else {
            const std::string_view window = t.test == ExprOpcode::StartsWith
                                                ? text.substr(0, part.size())
                                                : text.substr(text.size() - part.size());
            if (ascii(window)) {
                for (std::size_t i = 0; i < part.size(); ++i)
                    if (map_byte(window[i]) != part[i]) return false;
                return true;
            }
        }
    }
    thread_local std::string mapped;
    if (t.upper)
        full_upper_into(mapped, text);
    else
        full_lower_into(mapped, text);
    const std::string_view m = mapped;
    switch (t.test) {
        case ExprOpcode::StartsWith: return m.starts_with(part);
        case ExprOpcode::EndsWith: return m.ends_with(part);
        case ExprOpcode::Contains: return m.find(part) != std::string_view::npos;
        case ExprOpcode::Neq: return m != part;
        default: return m == part;
    }
}

bool both_int(const Value& l, const Value& r) noexcept {
    return l.is(ValueKind::Integer) && r.is(ValueKind::Integer);
}

CypherResult<Value> arithmetic(ExprOpcode op, const Value& l, const Value& r) {
    if (both_int(l, r)) {
        std::int64_t out;
        switch (op) {
            case ExprOpcode::Add:
                if (!__builtin_add_overflow(l.as_int(), r.as_int(), &out)) return Value::integer(out);
                break;
            case ExprOpcode::Sub:
                if (!__builtin_sub_overflow(l.as_int(), r.as_int(), &out)) return Value::integer(out);
                break;
            case ExprOpcode::Mul:
                if (!__builtin_mul_overflow(l.as_int(), r.as_int(), &out)) return Value::integer(out);
                break;
            // A zero divisor fails and the smallest integer over -1 overflows: the general helper says how.
            case ExprOpcode::Div:
                if (r.as_int() != 0 && r.as_int() != -1) return Value::integer(l.as_int() / r.as_int());
                break;
            case ExprOpcode::Mod:
                if (r.as_int() != 0 && r.as_int() != -1) return Value::integer(l.as_int() % r.as_int());
                break;
            default: break;
        }
    }
    BinaryOpKind kind = BinaryOpKind::Add;
    switch (op) {
        case ExprOpcode::Sub: kind = BinaryOpKind::Sub; break;
        case ExprOpcode::Mul: kind = BinaryOpKind::Mul; break;
        case ExprOpcode::Div: kind = BinaryOpKind::Div; break;
        case ExprOpcode::Mod: kind = BinaryOpKind::Mod; break;
        default: break;
    }
    return eval_binary_op(l, kind, r);
}

Value string_test(ExprOpcode op, const Value& l, const Value& r) {
    if (!l.is(ValueKind::String) || !r.is(ValueKind::String)) return Value();
    const std::string_view text = l.as_string(), part = r.as_string();
    switch (op) {
        case ExprOpcode::StartsWith: return Value::boolean(text.starts_with(part));
        case ExprOpcode::EndsWith: return Value::boolean(text.ends_with(part));
        default: return Value::boolean(text.find(part) != std::string_view::npos);
    }
}

CypherResult<Value> compare(ExprOpcode op, const Value& l, const Value& r) {
    const auto kind = static_cast<ComparisonKind>(static_cast<int>(op) - static_cast<int>(ExprOpcode::Eq));
    if (both_int(l, r)) {
        const std::int64_t a = l.as_int(), b = r.as_int();
        switch (kind) {
            case ComparisonKind::Eq: return Value::boolean(a == b);
            case ComparisonKind::Neq: return Value::boolean(a != b);
            case ComparisonKind::Lt: return Value::boolean(a < b);
            case ComparisonKind::Lte: return Value::boolean(a <= b);
            case ComparisonKind::Gt: return Value::boolean(a > b);
            case ComparisonKind::Gte: return Value::boolean(a >= b);
        }
    }
    // Two unequal floats, neither NaN, compare as their numbers whatever the ordering does with the rest.
    if (l.is(ValueKind::Float) && r.is(ValueKind::Float)) {
        const double a = l.as_float(), b = r.as_float();
        if (a < b || a > b) {
            switch (kind) {
                case ComparisonKind::Eq: return Value::boolean(false);
                case ComparisonKind::Neq: return Value::boolean(true);
                case ComparisonKind::Lt:
                case ComparisonKind::Lte: return Value::boolean(a < b);
                case ComparisonKind::Gt:
                case ComparisonKind::Gte: return Value::boolean(a > b);
            }
        }
    }
    return compare_values(l, kind, r);
}

// A call of the built-in library over the top `count` entries, as the evaluator makes it: a node or
// relationship reference among the arguments is read whole first.
CypherResult<Value> call_function(const BuiltinFunction& f, std::span<Value> args, const GraphView& graph) {
    const bool references = std::any_of(args.begin(), args.end(), [](const Value& v) {
        return v.is(ValueKind::NodeRef) || v.is(ValueKind::EdgeRef);
    });
    if (!references) return call_builtin_function(f, args);
    std::vector<Value> whole(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    materialize_function_args(whole, graph);
    return call_builtin_function(f, whole);
}

// The answer of the test at code place `pc` of node `node`'s text under key k, by the number of the text:
// `test` answers for a text value (Null for a node without the property), once per distinct text this
// reader meets; none where the record must answer (no column, a value the column does not number, a test
// that fails or gives neither a boolean nor Null).
// The number of node `node`'s text under key k with the column it comes from, or none where the record
// must answer.
std::optional<std::pair<std::uint32_t, const TextColumn*>> numbered_text(NodeId node, std::uint16_t k,
                                                                         const ExprProgram& program,
                                                                         ExprKeyCache& keys, const GraphView& graph) {
    const auto id = key_id(program, keys, k, graph);
    if (!id) return std::nullopt;
    if (keys.text_readers.size() != keys.ids.size()) keys.text_readers.assign(keys.ids.size(), TextNumberReader{});
    TextNumberReader& reader = keys.text_readers[k];
    const std::optional<std::uint32_t> number = reader.number(node, *id, graph);
    if (!number) return std::nullopt;
    return std::pair{*number, &reader.column()};
}

// The entry of code place `pc` of the program among `entries`, its answers sized to the column and
// cleared where the column is another than the one they were worked out for.
ExprKeyCache::TextAnswers& numbered_entry(std::vector<ExprKeyCache::TextAnswers>& entries, const ExprProgram& program,
                                         std::size_t pc, const TextColumn& column) {
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const ExprKeyCache::TextAnswers& e) { return e.pc == pc && e.program == &program; });
    if (entry == entries.end()) {
        entries.push_back(ExprKeyCache::TextAnswers{&program, pc, 0, {}});
        entry = entries.end() - 1;
    }
    if (entry->stamp != column.stamp() || entry->by_number.size() != column.size()) {
        entry->stamp = column.stamp();
        entry->by_number.assign(column.size(), {});
    }
    return *entry;
}

// The text value of a number (Null for a node without the property).
Value numbered_text_value(std::uint32_t number, const TextColumn& column) {
    return number == TextColumn::kAbsent ? Value() : Value::string(std::string(column.text(number)));
}

// The answer of the test at code place `pc` of node `node`'s text under key k, by the number of the text:
// `test` answers for a text value (Null for a node without the property), once per distinct text this
// reader meets; none where the record must answer (no column, a value the column does not number, a test
// that fails or gives neither a boolean nor Null).
template <typename Test>
std::optional<Value> numbered_text_answer(NodeId node, std::uint16_t k, std::size_t pc, const ExprProgram& program,
                                          ExprKeyCache& keys, const GraphView& graph, Test&& test) {
    const auto numbered = numbered_text(node, k, program, keys, graph);
    if (!numbered) return std::nullopt;
    const auto [number, column] = *numbered;
    std::uint8_t& answer = numbered_entry(keys.text_answers, program, pc, *column).by_number[number];
    if (answer == 0) {
        std::optional<Value> v = test(numbered_text_value(number, *column));
        if (!v) return std::nullopt;
        if (v->is_null())
            answer = 3;
        else if (v->is(ValueKind::Bool))
            answer = v->as_bool() ? 2 : 1;
        else
            return v;
    }
    return answer == 3 ? Value() : Value::boolean(answer == 2);
}

// A function whose value follows from its arguments alone, and which may be worked out once per distinct
// text.
bool text_chain_function(const BuiltinFunction& f) {
    return f.family == FunctionFamily::String || f.name == "size";
}

// The end of a chain of calls over the value the code before `from` left on top of the stack, with only
// constants as their other arguments (`toUpper(substring(x, 0, 3))`): the place after its last call that
// leaves the value alone on top, or 0 where the code there is no such chain.
std::size_t text_chain_end(std::span<const ExprInstruction> code, std::size_t from, const ExprProgram& program) {
    std::size_t depth = 1, end = 0;
    for (std::size_t pc = from; pc < code.size(); ++pc) {
        const ExprInstruction& ins = code[pc];
        if (ins.op() == ExprOpcode::LoadConst) {
            ++depth;
        } else if (ins.op() == ExprOpcode::CallFunction && ins.b == depth &&
                   text_chain_function(*program.functions[ins.a])) {
            depth = 1;
            end = pc + 1;
        } else {
            break;
        }
    }
    return end;
}

// The value of the chain of calls at code [from, end) over `text`; none where a call fails (the code
// then runs as written, and fails the same way).
std::optional<Value> run_text_chain(const Value& text, std::span<const ExprInstruction> code, std::size_t from,
                                    std::size_t end, const ExprProgram& program, const GraphView& graph) {
    std::vector<Value> stack{text};
    for (std::size_t pc = from; pc < end; ++pc) {
        const ExprInstruction& ins = code[pc];
        if (ins.op() == ExprOpcode::LoadConst) {
            stack.push_back(program.constants[ins.a]);
            continue;
        }
        const std::size_t first = stack.size() - ins.b;
        auto v = call_function(*program.functions[ins.a], std::span<Value>(stack.data() + first, ins.b), graph);
        if (!v) return std::nullopt;
        stack.resize(first);
        stack.push_back(std::move(*v));
    }
    return std::move(stack.back());
}

// The value of the chain of calls at code [pc + 2, end) over node `node`'s text under key k, by the number
// of the text, worked out once per distinct text this reader meets; none where the record must answer.
std::optional<Value> numbered_text_chain(NodeId node, std::uint16_t k, std::size_t pc, std::size_t end,
                                         const ExprProgram& program, ExprKeyCache& keys, const GraphView& graph) {
    const auto numbered = numbered_text(node, k, program, keys, graph);
    if (!numbered) return std::nullopt;
    const auto [number, column] = *numbered;
    auto entry = std::find_if(keys.text_values.begin(), keys.text_values.end(),
                              [&](const ExprKeyCache::TextValues& e) { return e.pc == pc && e.program == &program; });
    if (entry == keys.text_values.end()) {
        keys.text_values.push_back(ExprKeyCache::TextValues{&program, pc, 0, {}, 0});
        entry = keys.text_values.end() - 1;
    }
    if (entry->stamp != column->stamp() || entry->texts != column->size()) {
        entry->stamp = column->stamp();
        entry->texts = column->size();
        entry->by_number.clear();
    }
    if (auto found = entry->by_number.find(number); found != entry->by_number.end()) return found->second;
    std::optional<Value> value =
        run_text_chain(numbered_text_value(number, *column), program.instructions, pc + 2, end, program, graph);
    if (value) entry->by_number.emplace(number, *value);
    return value;
}

// The fused case-mapped test: stored text of a node mapped and tested in place, every other value through
// the property read, the library's call and the test, as the unfused code computes them.
CypherResult<Value> fused_case_test(const ExprInstruction& ins, std::size_t pc, const ExprProgram& program,
                                    std::span<const Slot> cells, const GraphView& graph, ExprKeyCache& keys) {
    const Slot& cell = cells[ins.a];
    const ExprCaseTest& t = program.case_tests[ins.c];
    if (cell.tag() == SlotTag::NodeRef) {
        // Once per distinct text where the texts are numbered: no property is Null, as below.
        auto numbered = numbered_text_answer(cell.as_node_ref(), ins.b, pc, program, keys, graph,
                                             [&](const Value& text) -> std::optional<Value> {
                                                 if (text.is_null()) return Value();
                                                 return Value::boolean(case_mapped_test(t, text.as_string()));
                                             });
        if (numbered) return std::move(*numbered);
        if (const auto id = key_id(program, keys, ins.b, graph)) {
            const NodeId node = cell.as_node_ref();
            const NodeRecord* record = keys.record != nullptr && keys.record_id == node ? keys.record : nullptr;
            if (record == nullptr) {
                if (const DenseIdMap<NodeRecord>* table = graph.node_records(); table != nullptr)
                    record = table->get(node);
            }
            if (record != nullptr) {
                std::string_view text;
                switch (record->properties.find_text(*id, text)) {
                    // No property: the case function and the test of Null are Null.
                    case CompactProps::IntLookup::Absent: return Value();
                    case CompactProps::IntLookup::Int:
                        if (!stored_text_may_be_temporal(text)) return Value::boolean(case_mapped_test(t, text));
                        break;
                    case CompactProps::IntLookup::Other: break;
                }
            }
        }
    }
    auto property = cell.tag() == SlotTag::NodeRef
                        ? node_property(cell.as_node_ref(), program, keys, ins.b, graph)
                        : property_of_value(slot_to_value(cell), program.property_keys[ins.b], graph);
    if (!property) return cypher_fail(std::move(property.error()));
    std::array<Value, 1> args{std::move(*property)};
    auto mapped = call_function(*t.function, args, graph);
    if (!mapped) return cypher_fail(std::move(mapped.error()));
    if (t.test == ExprOpcode::Eq || t.test == ExprOpcode::Neq) return compare(t.test, *mapped, t.part);
    return string_test(t.test, *mapped, t.part);
}

// The answer of `cell.key = 'text'` (or <>), for code LoadSlot, GetProperty, LoadConst of a String, Eq or
// Neq, read from the stored text of a node or relationship in place; none where the value way must answer
// (another kind of value or a text that may read back as a temporal value, an absent value, a cell of
// another kind, a missing entity).
std::optional<bool> stored_text_equals(const Slot& cell, std::span<const ExprInstruction> code,
                                       const ExprProgram& program, ExprKeyCache& keys, const GraphView& graph) {
    const ExprOpcode test = code[3].op();
    if (code[2].op() != ExprOpcode::LoadConst || (test != ExprOpcode::Eq && test != ExprOpcode::Neq)) return std::nullopt;
    const Value& literal = program.constants[code[2].a];
    if (!literal.is(ValueKind::String)) return std::nullopt;
    const CompactProps* block = nullptr;
    if (cell.tag() == SlotTag::NodeRef) {
        const NodeId node = cell.as_node_ref();
        const NodeRecord* record = keys.record != nullptr && keys.record_id == node ? keys.record : nullptr;
        if (record == nullptr) {
            if (const DenseIdMap<NodeRecord>* table = graph.node_records(); table != nullptr) record = table->get(node);
        }
        if (record != nullptr) block = &record->properties;
    } else if (cell.tag() == SlotTag::EdgeRef) {
        const EdgeId edge = cell.edge_id();
        if (keys.edge_properties != nullptr && keys.edge_record_id == edge) {
            block = keys.edge_properties;
        } else if (const GraphView::EdgeTables tables = graph.edge_records(); tables.full != nullptr) {
            if (const EdgeRecord* record = tables.full->get(edge); record != nullptr) block = &record->properties;
        }
    }
    if (block == nullptr) return std::nullopt;
    const auto id = key_id(program, keys, code[1].a, graph);
    if (!id) return std::nullopt;
    std::string_view text;
    if (block->find_text(*id, text) != CompactProps::IntLookup::Int || stored_text_may_be_temporal(text))
        return std::nullopt;
    return (text == literal.as_string()) == (test == ExprOpcode::Eq);
}

// The label test of a row's cell: a node reference against its record's labels, any other value as the
// tree walk tests it.
Value has_label(const ExprInstruction& ins, const ExprProgram& program, std::span<const Slot> cells,
                const GraphView& graph, const ExprKeyCache& keys) {
    const Slot& cell = cells[ins.a];
    const std::string_view label = program.constants[ins.c].as_string();
    if (cell.tag() != SlotTag::NodeRef) return has_label_value(slot_to_value(cell), label, graph);
    const NodeId node = cell.as_node_ref();
    const NodeRecord* record = keys.record != nullptr && keys.record_id == node ? keys.record : nullptr;
    if (record == nullptr) {
        if (const DenseIdMap<NodeRecord>* table = graph.node_records(); table != nullptr) {
            record = table->get(node);
        } else if (auto found = graph.node(node)) {
            record = *found;
        }
        if (record == nullptr) return Value();
    }
    const auto& ids = record->labels;
    return Value::boolean(labels_contain_name(std::span<const InternId>(ids.data(), ids.size()), graph, label));
}

// The kinds of plain values: those a numeric program's steps take, and those a block run holds in its lanes.
enum class Lane : std::uint8_t { Int, Float, Bool, Null, Text };

// The codes of plain values a block run gives its rows (see CompiledPredicate::evaluate_rows): the kind of
// value in the top three bits, 0 for none, texts from 4 up (CompiledPredicate::code_of_text). An integer of
// 61 bits keeps its bits below them, a text read from a column its number there and its property key above
// that, a text literal the number of its constant.
constexpr std::uint64_t kNullCode = std::uint64_t{1} << 61;
constexpr std::uint64_t kBoolCode = std::uint64_t{2} << 61;
constexpr std::uint64_t kIntCode = std::uint64_t{3} << 61;
constexpr std::uint64_t kColumnTextCode = std::uint64_t{4} << 61;
constexpr std::uint64_t kLiteralTextCode = std::uint64_t{5} << 61;
constexpr std::int64_t kCodedIntLimit = std::int64_t{1} << 60;
static_assert(!CompiledPredicate::code_of_text(kIntCode) && CompiledPredicate::code_of_text(kColumnTextCode) &&
              CompiledPredicate::code_of_text(kLiteralTextCode));

// The code of a lane's value; texts carry theirs in their bits (0 where they have none).
std::uint64_t lane_code(Lane kind, std::int64_t bits) {
    switch (kind) {
        case Lane::Int:
            if (bits < -kCodedIntLimit || bits >= kCodedIntLimit) return 0;
            return kIntCode | (static_cast<std::uint64_t>(bits) & ((std::uint64_t{1} << 61) - 1));
        case Lane::Bool: return kBoolCode | static_cast<std::uint64_t>(bits != 0);
        case Lane::Null: return kNullCode;
        case Lane::Text: return static_cast<std::uint64_t>(bits);
        case Lane::Float: return 0;
    }
    return 0;
}

// One step of arithmetic or comparison on plain numbers, each a kind and 64 bits (a float's bits, a boolean
// as 0 or 1): the left operand replaced by the result. False, with nothing changed, where the step needs
// the general rules: an operand that is not an integer or a float, an integer overflow, a zero or -1
// divisor, a NaN or equal floats compared, an integer compared with a float. Any float makes arithmetic a
// step of floats, the integer taken as its double.
bool plain_step(ExprOpcode op, Lane& left, std::int64_t& l, Lane right, std::int64_t r) {
    if ((left != Lane::Int && left != Lane::Float) || (right != Lane::Int && right != Lane::Float)) return false;
    if (op >= ExprOpcode::Add && op <= ExprOpcode::Mod) {
        if (left == Lane::Int && right == Lane::Int) {
            std::int64_t out = 0;
            switch (op) {
                case ExprOpcode::Add:
                    if (__builtin_add_overflow(l, r, &out)) return false;
                    break;
                case ExprOpcode::Sub:
                    if (__builtin_sub_overflow(l, r, &out)) return false;
                    break;
                case ExprOpcode::Mul:
                    if (__builtin_mul_overflow(l, r, &out)) return false;
                    break;
                default:
                    if (r == 0 || r == -1) return false;
                    out = op == ExprOpcode::Div ? l / r : l % r;
                    break;
            }
            l = out;
            return true;
        }
        const double a = left == Lane::Float ? std::bit_cast<double>(l) : static_cast<double>(l);
        const double b = right == Lane::Float ? std::bit_cast<double>(r) : static_cast<double>(r);
        double out = 0;
        switch (op) {
            case ExprOpcode::Add: out = a + b; break;
            case ExprOpcode::Sub: out = a - b; break;
            case ExprOpcode::Mul: out = a * b; break;
            case ExprOpcode::Div: out = a / b; break;
            default: out = std::fmod(a, b); break;
        }
        left = Lane::Float;
        l = std::bit_cast<std::int64_t>(out);
        return true;
    }
    int order = 0;  // -1, 0 or 1: left against right
    if (left == Lane::Int && right == Lane::Int) {
        order = l < r ? -1 : (l > r ? 1 : 0);
    } else if (left == Lane::Float && right == Lane::Float) {
        const double a = std::bit_cast<double>(l), b = std::bit_cast<double>(r);
        if (!(a < b || a > b)) return false;
        order = a < b ? -1 : 1;
    } else {
        return false;
    }
    bool holds = false;
    switch (op) {
        case ExprOpcode::Eq: holds = order == 0; break;
        case ExprOpcode::Neq: holds = order != 0; break;
        case ExprOpcode::Lt: holds = order < 0; break;
        case ExprOpcode::Lte: holds = order <= 0; break;
        case ExprOpcode::Gt: holds = order > 0; break;
        case ExprOpcode::Gte: holds = order >= 0; break;
        default: return false;
    }
    left = Lane::Bool;
    l = holds ? 1 : 0;
    return true;
}

// Whether the instruction is a step plain_step takes.
bool takes_plain_step(ExprOpcode op) {
    return (op >= ExprOpcode::Add && op <= ExprOpcode::Mod) || (op >= ExprOpcode::Eq && op <= ExprOpcode::Gte);
}

// A plain number of a value (an integer or a float), none for any other value.
bool plain_number(const Value& v, Lane& kind, std::int64_t& bits) {
    if (v.is(ValueKind::Integer)) {
        kind = Lane::Int;
        bits = v.as_int();
        return true;
    }
    if (v.is(ValueKind::Float)) {
        kind = Lane::Float;
        bits = std::bit_cast<std::int64_t>(v.as_float());
        return true;
    }
    return false;
}

// Runs a numeric program (ExprProgram::numeric) on plain numbers, its answer left in stack[0]. False, with
// nothing computed, where a property is not a number the reader's held column answers, or where a step
// needs the general rules (see plain_step): the general run then answers alike from the start.
bool run_numeric(const ExprProgram& program, std::span<const Slot> cells, const GraphView& graph, ExprKeyCache& keys,
                 Stack& stack) {
    std::array<Lane, kExprStackSize> kinds;
    std::array<std::int64_t, kExprStackSize> bits;
    std::size_t h = 0;
    const std::span<const ExprInstruction> code = program.instructions;
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const ExprInstruction& ins = code[pc];
        const ExprOpcode op = ins.op();
        if (op == ExprOpcode::LoadSlot) {
            const std::optional<Value> v = held_column_read(cells[ins.a], code[pc + 1].a, keys, graph);
            if (!v || !plain_number(*v, kinds[h], bits[h])) return false;
            ++h;
            ++pc;
            continue;
        }
        if (op == ExprOpcode::LoadConst) {
            if (!plain_number(program.constants[ins.a], kinds[h], bits[h])) return false;
            ++h;
            continue;
        }
        if (h < 2 || !plain_step(op, kinds[h - 2], bits[h - 2], kinds[h - 1], bits[h - 1])) return false;
        --h;
    }
    if (h != 1) return false;
    switch (kinds[0]) {
        case Lane::Int: stack[0] = Value::integer(bits[0]); break;
        case Lane::Float: stack[0] = Value::floating(std::bit_cast<double>(bits[0])); break;
        case Lane::Bool: stack[0] = Value::boolean(bits[0] != 0); break;
        default: return false;
    }
    return true;
}

// Runs the program within a run over the graph (see ProgramRun); its result is left in stack[0].
CypherResult<void> execute_in_run(const ExprProgram& program, std::span<const Slot> cells, const GraphView& graph,
                                  ExprKeyCache& keys, Stack& stack);

// Runs the program; its result is left in stack[0] (Null for an empty program).
CypherResult<void> execute(const ExprProgram& program, std::span<const Slot> cells, const GraphView& graph,
                           ExprKeyCache& keys, Stack& stack) {
    const ProgramRun run(program, keys, graph);
    return execute_in_run(program, cells, graph, keys, stack);
}

CypherResult<void> execute_in_run(const ExprProgram& program, std::span<const Slot> cells, const GraphView& graph,
                                  ExprKeyCache& keys, Stack& stack) {
    if (program.numeric && run_numeric(program, cells, graph, keys, stack)) return {};
    const std::span<const ExprInstruction> code = program.instructions;
    const std::size_t n = code.size();
    std::size_t h = 0;  // stack height
    std::size_t pc = 0;
    while (pc < n) {
        const ExprInstruction& ins = code[pc];
        switch (ins.op()) {
            case ExprOpcode::LoadSlot: {
                const Slot& cell = cells[ins.a];
                // A node's text compared or tested against a text literal: answered once per distinct text
                // where the texts are numbered.
                if (cell.tag() == SlotTag::NodeRef && pc + 3 < n && code[pc + 1].op() == ExprOpcode::GetProperty &&
                    code[pc + 2].op() == ExprOpcode::LoadConst && program.constants[code[pc + 2].a].is(ValueKind::String)) {
                    const ExprOpcode test = code[pc + 3].op();
                    const Value& literal = program.constants[code[pc + 2].a];
                    const bool compares = test >= ExprOpcode::Eq && test <= ExprOpcode::Gte;
                    if (compares || test == ExprOpcode::StartsWith || test == ExprOpcode::EndsWith ||
                        test == ExprOpcode::Contains) {
                        auto numbered = numbered_text_answer(
                            cell.as_node_ref(), code[pc + 1].a, pc, program, keys, graph,
                            [&](const Value& text) -> std::optional<Value> {
                                if (!compares) return string_test(test, text, literal);
                                auto v = compare(test, text, literal);
                                if (!v) return std::nullopt;
                                return std::move(*v);
                            });
                        if (numbered) {
                            stack[h++] = std::move(*numbered);
                            pc += 4;
                            continue;
                        }
                    }
                }
                // A chain of string functions of a node's text with constant other arguments: worked out
                // once per distinct text where the texts are numbered.
                if (cell.tag() == SlotTag::NodeRef && pc + 2 < n && code[pc + 1].op() == ExprOpcode::GetProperty) {
                    if (const std::size_t end = text_chain_end(code, pc + 2, program); end != 0) {
                        if (auto v = numbered_text_chain(cell.as_node_ref(), code[pc + 1].a, pc, end, program, keys,
                                                         graph)) {
                            stack[h++] = std::move(*v);
                            pc = end;
                            continue;
                        }
                    }
                }
                // A stored property tested for equality with a text literal: the stored text is compared in
                // place, without building a value.
                if (pc + 3 < n && code[pc + 1].op() == ExprOpcode::GetProperty) {
                    if (const auto equal = stored_text_equals(cell, code.subspan(pc, 4), program, keys, graph)) {
                        stack[h++] = Value::boolean(*equal);
                        pc += 4;
                        continue;
                    }
                }
                if (pc + 1 < n && code[pc + 1].op() == ExprOpcode::GetProperty) {
                    if (std::optional<Value> v = held_column_read(cell, code[pc + 1].a, keys, graph)) {
                        stack[h++] = std::move(*v);
                        pc += 2;
                        continue;
                    }
                }
                // A node's property: read by key id, without a reference value in between.
                if (cell.tag() == SlotTag::NodeRef && pc + 1 < n && code[pc + 1].op() == ExprOpcode::GetProperty) {
                    const NodeId node = cell.as_node_ref();
                    const std::uint16_t k = code[pc + 1].a;
                    auto v = shared_read(ins.a, false, node, k, program, keys, graph,
                                         [&] { return node_property(node, program, keys, k, graph); });
                    if (!v) return cypher_fail(std::move(v.error()));
                    stack[h++] = std::move(*v);
                    pc += 2;
                    continue;
                }
                // A relationship's likewise.
                if (cell.tag() == SlotTag::EdgeRef && pc + 1 < n && code[pc + 1].op() == ExprOpcode::GetProperty) {
                    const std::uint16_t k = code[pc + 1].a;
                    auto v = shared_read(ins.a, true, cell.edge_id(), k, program, keys, graph,
                                         [&] { return edge_property(cell, program, keys, k, graph); });
                    if (!v) return cypher_fail(std::move(v.error()));
                    stack[h++] = std::move(*v);
                    pc += 2;
                    continue;
                }
                stack[h++] = slot_to_value(cell);
                break;
            }
            case ExprOpcode::LoadConst: {
                // A comparison or string test against a literal reads the literal in place, without a copy
                // on the stack.
                const Value& constant = program.constants[ins.a];
                if (h > 0 && pc + 1 < n) {
                    const ExprOpcode next = code[pc + 1].op();
                    if (next >= ExprOpcode::Eq && next <= ExprOpcode::Gte) {
                        auto v = compare(next, stack[h - 1], constant);
                        if (!v) return cypher_fail(std::move(v.error()));
                        stack[h - 1] = std::move(*v);
                        pc += 2;
                        continue;
                    }
                    if (next == ExprOpcode::StartsWith || next == ExprOpcode::EndsWith ||
                        next == ExprOpcode::Contains) {
                        stack[h - 1] = string_test(next, stack[h - 1], constant);
                        pc += 2;
                        continue;
                    }
                }
                stack[h++] = constant;
                break;
            }
            case ExprOpcode::LoadParam: {
                const std::string& name = program.parameter_names[ins.a];
                const Value* p = find_query_parameter(name);
                if (p == nullptr)
                    return cypher_fail(CypherError::semantic(fmt::format("Expected parameter(s): {}", name)));
                stack[h++] = *p;
                break;
            }
            case ExprOpcode::GetProperty: {
                Value& top = stack[h - 1];
                auto v = top.is(ValueKind::NodeRef)
                             ? node_property(top.as_node_ref(), program, keys, ins.a, graph)
                             : property_of_value(top, program.property_keys[ins.a], graph);
                if (!v) return cypher_fail(std::move(v.error()));
                top = std::move(*v);
                break;
            }
            case ExprOpcode::Eq:
            case ExprOpcode::Neq:
            case ExprOpcode::Lt:
            case ExprOpcode::Lte:
            case ExprOpcode::Gt:
            case ExprOpcode::Gte: {
                auto v = compare(ins.op(), stack[h - 2], stack[h - 1]);
                if (!v) return cypher_fail(std::move(v.error()));
                stack[h - 2] = std::move(*v);
                --h;
                break;
            }
            case ExprOpcode::And:
                stack[h - 2] = logical_and(stack[h - 2], stack[h - 1]);
                --h;
                break;
            case ExprOpcode::Or:
                stack[h - 2] = logical_or(stack[h - 2], stack[h - 1]);
                --h;
                break;
            case ExprOpcode::Not: {
                Value& top = stack[h - 1];
                if (!top.is_null()) top = Value::boolean(top.is(ValueKind::Bool) ? !top.as_bool() : false);
                break;
            }
            case ExprOpcode::IsNull: stack[h - 1] = Value::boolean(stack[h - 1].is_null()); break;
            case ExprOpcode::IsNotNull: stack[h - 1] = Value::boolean(!stack[h - 1].is_null()); break;
            case ExprOpcode::Add:
            case ExprOpcode::Sub:
            case ExprOpcode::Mul:
            case ExprOpcode::Div:
            case ExprOpcode::Mod: {
                auto v = arithmetic(ins.op(), stack[h - 2], stack[h - 1]);
                if (!v) return cypher_fail(std::move(v.error()));
                stack[h - 2] = std::move(*v);
                --h;
                break;
            }
            case ExprOpcode::Neg: {
                auto v = negate_value(stack[h - 1]);
                if (!v) return cypher_fail(std::move(v.error()));
                stack[h - 1] = std::move(*v);
                break;
            }
            case ExprOpcode::StartsWith:
            case ExprOpcode::EndsWith:
            case ExprOpcode::Contains:
                stack[h - 2] = string_test(ins.op(), stack[h - 2], stack[h - 1]);
                --h;
                break;
            case ExprOpcode::In: {
                auto v = value_in_list(stack[h - 2], stack[h - 1]);
                if (!v) return cypher_fail(std::move(v.error()));
                stack[h - 2] = std::move(*v);
                --h;
                break;
            }
            case ExprOpcode::JumpIfFalse: {
                const Value& top = stack[h - 1];
                if (top.is(ValueKind::Bool) && !top.as_bool()) {
                    pc = ins.a;
                    continue;
                }
                break;
            }
            case ExprOpcode::JumpIfTrue:
                // A short-circuited OR is true, as the tree walk answers, whatever true value its left was.
                if (value_counts_true(stack[h - 1])) {
                    stack[h - 1] = Value::boolean(true);
                    pc = ins.a;
                    continue;
                }
                break;
            case ExprOpcode::JumpUnlessTrue:
                --h;
                if (!value_counts_true(stack[h])) {
                    pc = ins.a;
                    continue;
                }
                break;
            case ExprOpcode::Jump:
                pc = ins.a;
                continue;
            case ExprOpcode::NotInStringList: {
                auto v = fused_not_in(ins, program, cells, graph, keys);
                if (!v) return cypher_fail(std::move(v.error()));
                stack[h++] = std::move(*v);
                break;
            }
            case ExprOpcode::HasLabel: stack[h++] = has_label(ins, program, cells, graph, keys); break;
            case ExprOpcode::CaseTextTest: {
                auto v = fused_case_test(ins, pc, program, cells, graph, keys);
                if (!v) return cypher_fail(std::move(v.error()));
                stack[h++] = std::move(*v);
                break;
            }
            case ExprOpcode::CallFunction: {
                const std::size_t first = h - ins.b;
                auto v = call_function(*program.functions[ins.a], std::span<Value>(stack.data() + first, ins.b), graph);
                if (!v) return cypher_fail(std::move(v.error()));
                stack[first] = std::move(*v);
                h = first + 1;
                break;
            }
        }
        ++pc;
    }
    return {};
}

}  // namespace

CypherResult<Value> run_expr_program_value(const ExprProgram& program, std::span<const Slot> cells,
                                           const GraphView& graph, ExprKeyCache& keys) {
    Stack stack;
    PELMANOR_CHECK(execute(program, cells, graph, keys, stack));
    return std::move(stack[0]);
}

CypherResult<bool> run_expr_program(const ExprProgram& program, std::span<const Slot> cells, const GraphView& graph,
                                    ExprKeyCache& keys) {
    Stack stack;
    PELMANOR_CHECK(execute(program, cells, graph, keys, stack));
    return value_counts_true(stack[0]);
}

CypherResult<bool> run_expr_program(const ExprProgram& program, std::span<const Slot> cells, const GraphView& graph) {
    ExprKeyCache keys;
    return run_expr_program(program, cells, graph, keys);
}

CypherResult<std::optional<bool>> run_expr_program_tristate(const ExprProgram& program, std::span<const Slot> cells,
                                                            const GraphView& graph, ExprKeyCache& keys) {
    Stack stack;
    PELMANOR_CHECK(execute(program, cells, graph, keys, stack));
    if (stack[0].is_null()) return std::optional<bool>{};
    return std::optional<bool>(value_counts_true(stack[0]));
}

CypherResult<std::optional<bool>> run_expr_program_tristate(const ExprProgram& program, std::span<const Slot> cells,
                                                            const GraphView& graph) {
    ExprKeyCache keys;
    return run_expr_program_tristate(program, cells, graph, keys);
}

std::size_t expr_program_min_width(const ExprProgram& program) noexcept {
    std::size_t width = 0;
    for (const ExprInstruction& ins : program.instructions)
        if (ins.op() == ExprOpcode::LoadSlot || ins.op() == ExprOpcode::NotInStringList ||
            ins.op() == ExprOpcode::CaseTextTest || ins.op() == ExprOpcode::HasLabel)
            width = std::max<std::size_t>(width, std::size_t{ins.a} + 1);
    return width;
}

std::vector<std::size_t> expr_program_node_slots(const ExprProgram& program) {
    std::vector<std::size_t> slots;
    const std::vector<ExprInstruction>& code = program.instructions;
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const ExprOpcode op = code[pc].op();
        const bool reads = op == ExprOpcode::NotInStringList || op == ExprOpcode::CaseTextTest ||
                           op == ExprOpcode::HasLabel ||
                           (op == ExprOpcode::LoadSlot && pc + 1 < code.size() &&
                            code[pc + 1].op() == ExprOpcode::GetProperty);
        if (reads && std::find(slots.begin(), slots.end(), code[pc].a) == slots.end()) slots.push_back(code[pc].a);
    }
    return slots;
}

void set_compiled_predicates(bool enabled) noexcept {
    compiled_enabled.store(enabled, std::memory_order_relaxed);
}

bool compiled_predicates_enabled() noexcept {
    return compiled_enabled.load(std::memory_order_relaxed);
}

void set_block_programs(bool enabled) noexcept { block_enabled.store(enabled, std::memory_order_relaxed); }

bool block_programs_enabled() noexcept { return block_enabled.load(std::memory_order_relaxed); }

const ExprProgram* CompiledPredicate::program(const Frame& frame) {
    if (!compiled_enabled.load(std::memory_order_relaxed)) return nullptr;
    if (!tried_) {
        tried_ = true;
        program_ = try_compile_expr(*expr_, frame);
        if (program_ && for_workers_ && !expr_program_runs_on_workers(*program_)) program_.reset();
        if (program_) {
            min_width_ = expr_program_min_width(*program_);
            property_test_ = property_test_of(*program_);
        }
    }
    return program_ ? &*program_ : nullptr;
}

std::optional<CompiledPredicate::PropertyTest> CompiledPredicate::property_test_of(const ExprProgram& program) {
    const std::vector<ExprInstruction>& code = program.instructions;
    const auto reads_property = [&](std::size_t pc) {
        return code[pc].op() == ExprOpcode::LoadSlot && code[pc + 1].op() == ExprOpcode::GetProperty;
    };
    if (code.size() == 5 && reads_property(0) && reads_property(2)) {
        const ExprOpcode op = code[4].op();
        if (op < ExprOpcode::Eq || op > ExprOpcode::Gte) return std::nullopt;
        return PropertyTest{.slot = code[0].a, .key = code[1].a, .op = op, .against_property = true,
                            .other_slot = code[2].a, .other_key = code[3].a};
    }
    if (code.size() != 4) return std::nullopt;
    const ExprOpcode op = code[3].op();
    if (op < ExprOpcode::Eq || op > ExprOpcode::Gte) return std::nullopt;
    // The property first, or the literal first (the comparison then read from the property's side).
    const bool property_first = reads_property(0);
    const ExprInstruction& load = property_first ? code[0] : code[1];
    const ExprInstruction& literal = property_first ? code[2] : code[0];
    if (!reads_property(property_first ? 0 : 1) || literal.op() != ExprOpcode::LoadConst) return std::nullopt;
    const Value& c = program.constants[literal.a];
    PropertyTest test{.slot = load.a, .key = code[property_first ? 1 : 2].a, .op = op};
    if (!property_first) {
        static constexpr ExprOpcode kMirrored[] = {ExprOpcode::Eq, ExprOpcode::Neq, ExprOpcode::Gt,
                                                   ExprOpcode::Gte, ExprOpcode::Lt, ExprOpcode::Lte};
        test.op = kMirrored[static_cast<int>(op) - static_cast<int>(ExprOpcode::Eq)];
    }
    if (c.is(ValueKind::Integer)) {
        test.integer = true;
        test.i = c.as_int();
    } else if (c.is(ValueKind::Float) && !std::isnan(c.as_float())) {
        test.f = c.as_float();
    } else {
        return std::nullopt;
    }
    return test;
}

std::optional<bool> CompiledPredicate::quick_truth(const Row& row, const GraphView& graph) {
    const PropertyTest& t = *property_test_;
    const std::optional<Value> v = held_column_read(row[t.slot], t.key, keys_, graph);
    if (!v) return std::nullopt;
    bool integer = t.integer;
    std::int64_t i = t.i;
    double f = t.f;
    if (t.against_property) {
        const std::optional<Value> w = held_column_read(row[t.other_slot], t.other_key, keys_, graph);
        if (!w) return std::nullopt;
        if (w->is(ValueKind::Integer)) {
            integer = true;
            i = w->as_int();
        } else if (w->is(ValueKind::Float)) {
            integer = false;
            f = w->as_float();  // NaN compares neither less nor greater: the program answers it
        } else {
            return std::nullopt;
        }
    }
    int order = 0;  // -1, 0 or 1: the property against the other side
    if (integer && v->is(ValueKind::Integer)) {
        const std::int64_t x = v->as_int();
        order = x < i ? -1 : (x > i ? 1 : 0);
    } else if (!integer && v->is(ValueKind::Float) && (v->as_float() < f || v->as_float() > f)) {
        order = v->as_float() < f ? -1 : 1;
    } else {
        return std::nullopt;
    }
    switch (t.op) {
        case ExprOpcode::Eq: return order == 0;
        case ExprOpcode::Neq: return order != 0;
        case ExprOpcode::Lt: return order < 0;
        case ExprOpcode::Lte: return order <= 0;
        case ExprOpcode::Gt: return order > 0;
        default: return order >= 0;
    }
}

CypherResult<std::optional<bool>> CompiledPredicate::truth(const Row& row, const GraphView& graph,
                                                           const Frame& frame) {
    if (const ExprProgram* p = program(frame); p != nullptr && row.size() >= min_width_) {
        if (property_test_)
            if (const std::optional<bool> quick = quick_truth(row, graph)) return quick;
        if (p->instructions.empty()) return std::optional<bool>{};
        PELMANOR_CHECK(execute(*p, row.slots(), graph, keys_, stack_));
        if (stack_[0].is_null()) return std::optional<bool>{};
        return std::optional<bool>(value_counts_true(stack_[0]));
    }
    auto v = eval_expr(*expr_, row, graph, frame);
    if (!v) return cypher_fail(std::move(v.error()));
    if (v->is_null()) return std::optional<bool>{};
    return std::optional<bool>(value_counts_true(*v));
}

CypherResult<bool> CompiledPredicate::holds(const Row& row, const GraphView& graph, const Frame& frame) {
    if (const ExprProgram* p = program(frame); p != nullptr && row.size() >= min_width_) {
        if (property_test_)
            if (const std::optional<bool> quick = quick_truth(row, graph)) return *quick;
        if (p->instructions.empty()) return false;
        PELMANOR_CHECK(execute(*p, row.slots(), graph, keys_, stack_));
        return value_counts_true(stack_[0]);
    }
    auto v = eval_expr(*expr_, row, graph, frame);
    if (!v) return cypher_fail(std::move(v.error()));
    return value_counts_true(*v);
}

namespace {

// Calls fetch(slot, key index) for every property read of the program straight from a row's cell.
template <typename Fetch>
void for_each_cell_read(const ExprProgram& program, Fetch&& fetch) {
    const std::vector<ExprInstruction>& code = program.instructions;
    for (std::size_t pc = 0; pc + 1 < code.size(); ++pc)
        if (code[pc].op() == ExprOpcode::LoadSlot && code[pc + 1].op() == ExprOpcode::GetProperty)
            fetch(code[pc].a, code[pc + 1].a);
}

}  // namespace

void CompiledPredicate::share_reads(std::span<CompiledPredicate* const> predicates, SharedPropertyReads* reads,
                                   const Frame& frame) {
    // The read sites of each cell's property among all the programs.
    absl::flat_hash_map<std::pair<std::uint16_t, std::string_view>, int> sites;
    for (CompiledPredicate* p : predicates) {
        p->keys_.shared = reads;
        p->keys_.shared_at.clear();
        if (reads == nullptr) continue;
        if (const ExprProgram* program = p->program(frame))
            for_each_cell_read(*program, [&](std::size_t slot, std::uint16_t k) {
                ++sites[{static_cast<std::uint16_t>(slot), program->property_keys[k]}];
            });
    }
    if (reads == nullptr) return;
    for (CompiledPredicate* p : predicates) {
        if (!p->program_) continue;
        const ExprProgram& program = *p->program_;
        for_each_cell_read(program, [&](std::size_t slot, std::uint16_t k) {
            const auto at = static_cast<std::uint16_t>(slot);
            if (sites[{at, program.property_keys[k]}] > 1) p->keys_.shared_at.emplace_back(at, k);
        });
    }
}

namespace {

bool held(const std::vector<std::shared_ptr<const PropertyColumn>>& columns, std::uint16_t k) noexcept {
    return k < columns.size() && columns[k] != nullptr;
}

}  // namespace

void BlockReadAhead::add(std::uint16_t slot, Reads reads, const void* source) {
    bool starts_fetched = false;
    const bool listed = reads == Reads::OutgoingList || reads == Reads::IncomingList;
    const void* starts = listed ? static_cast<const PropertyColumn*>(source)->list_starts_identity() : nullptr;
    for (const Target& t : targets_) {
        if (t.slot != slot || t.reads != reads) continue;
        if (t.source == source) return;
        if (listed && static_cast<const PropertyColumn*>(t.source)->list_starts_identity() == starts)
            starts_fetched = true;
    }
    targets_.push_back(Target{slot, reads, source, listed && !starts_fetched});
}

void BlockReadAhead::gather(std::span<CompiledPredicate* const> predicates) {
    targets_.clear();
    for (const CompiledPredicate* p : predicates) {
        if (!p->program_) continue;
        const ExprKeyCache& keys = p->keys_;
        for_each_cell_read(*p->program_, [&](std::size_t at, std::uint16_t k) {
            const auto slot = static_cast<std::uint16_t>(at);
            if (held(keys.node_columns, k)) add(slot, Reads::NodeColumn, keys.node_columns[k].get());
            if (k < keys.text_readers.size()) add(slot, Reads::NodeText, &keys.text_readers[k]);
            if (held(keys.edge_columns, k)) add(slot, Reads::EdgeById, keys.edge_columns[k].get());
            if (held(keys.list_columns[0], k)) add(slot, Reads::OutgoingList, keys.list_columns[0][k].get());
            if (held(keys.list_columns[1], k)) add(slot, Reads::IncomingList, keys.list_columns[1][k].get());
        });
    }
}

void BlockReadAhead::run(std::span<const Row> rows) const noexcept {
    if (targets_.empty()) return;
    constexpr NodeId kNone = ~NodeId{0};
    // The node a list read goes through: the cell's source for an outgoing list, else its target; none
    // where the cell's expansion did not tell, or told of the other direction.
    auto list_node = [](const Slot& cell, bool outgoing, std::uint64_t& index) -> NodeId {
        const std::optional<Slot::ListEntry> at = cell.list_entry();
        if (!at || at->outgoing != outgoing) return kNone;
        index = at->index;
        return outgoing ? cell.edge_source() : cell.edge_target();
    };
    // First pass: what each row's cells find without a read of their own, the lists' starts included.
    for (const Target& t : targets_) {
        NodeId last = kNone;
        PropertyColumn::FetchedLines lines;
        for (const Row& row : rows) {
            if (t.slot >= row.size()) continue;
            const Slot& cell = row[t.slot];
            switch (t.reads) {
                case Reads::NodeColumn:
                case Reads::NodeText: {
                    if (cell.tag() != SlotTag::NodeRef || cell.as_node_ref() == last) break;
                    last = cell.as_node_ref();
                    if (t.reads == Reads::NodeColumn)
                        static_cast<const PropertyColumn*>(t.source)->fetch(last, lines);
                    else
                        static_cast<const TextNumberReader*>(t.source)->fetch(last);
                    break;
                }
                case Reads::EdgeById:
                    if (cell.tag() == SlotTag::EdgeRef && !cell.list_entry())
                        static_cast<const PropertyColumn*>(t.source)->fetch(cell.edge_id(), lines);
                    break;
                case Reads::OutgoingList:
                case Reads::IncomingList: {
                    if (!t.fetch_starts || cell.tag() != SlotTag::EdgeRef) break;
                    std::uint64_t index = 0;
                    const NodeId node = list_node(cell, t.reads == Reads::OutgoingList, index);
                    if (node == kNone || node == last) break;
                    last = node;
                    static_cast<const PropertyColumn*>(t.source)->fetch_list_start(node);
                    break;
                }
            }
        }
    }
    // Second pass: the cells in adjacency order, from the starts the first pass asked for.
    for (const Target& t : targets_) {
        if (t.reads != Reads::OutgoingList && t.reads != Reads::IncomingList) continue;
        const auto* column = static_cast<const PropertyColumn*>(t.source);
        PropertyColumn::FetchedLines lines;
        for (const Row& row : rows) {
            if (t.slot >= row.size() || row[t.slot].tag() != SlotTag::EdgeRef) continue;
            std::uint64_t index = 0;
            const NodeId node = list_node(row[t.slot], t.reads == Reads::OutgoingList, index);
            if (node != kNone) column->fetch(column->list_position(node, index), lines);
        }
    }
}

CypherResult<Value> CompiledPredicate::evaluate(const Row& row, const GraphView& graph, const Frame& frame) {
    if (const ExprProgram* p = program(frame); p != nullptr && row.size() >= min_width_) {
        if (property_test_)
            if (const std::optional<bool> quick = quick_truth(row, graph)) return Value::boolean(*quick);
        if (p->instructions.empty()) return Value();
        PELMANOR_CHECK(execute(*p, row.slots(), graph, keys_, stack_));
        return std::move(stack_[0]);
    }
    return eval_expr(*expr_, row, graph, frame);
}

CypherResult<Value> CompiledPredicate::block_row_value(const Row& row, const GraphView& graph, const Frame& frame) {
    if (row.size() < min_width_) return eval_expr(*expr_, row, graph, frame);
    const std::span<const ExprInstruction> code = program_->instructions;
    if (code.size() == 2 && code[0].op() == ExprOpcode::LoadSlot && code[1].op() == ExprOpcode::GetProperty) {
        if (std::optional<Value> v = held_column_read(row[code[0].a], code[1].a, keys_, graph)) return std::move(*v);
    } else if (property_test_) {
        if (const std::optional<bool> quick = quick_truth(row, graph)) return Value::boolean(*quick);
    }
    PELMANOR_CHECK(execute_in_run(*program_, row.slots(), graph, keys_, stack_));
    return std::move(stack_[0]);
}

CypherResult<void> CompiledPredicate::evaluate_rows(std::span<const Row> rows, const GraphView& graph,
                                                    const Frame& frame, Value* out, std::size_t stride) {
    return evaluate_rows(rows, graph, frame, out, stride, nullptr);
}

CypherResult<void> CompiledPredicate::evaluate_rows(std::span<const Row> rows, const GraphView& graph,
                                                    const Frame& frame, Value* out, std::size_t stride,
                                                    std::uint64_t* codes) {
    if (codes != nullptr)
        for (std::size_t i = 0; i < rows.size(); ++i) codes[i * stride] = kNoCode;
    const ExprProgram* p = program(frame);
    if (p == nullptr || p->instructions.empty()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            PELMANOR_TRY(v, evaluate(rows[i], graph, frame));
            out[i * stride] = std::move(v);
        }
        return {};
    }
    // One run for the block: the key ids fitted and the graph's derived data asked once, not per row.
    const ProgramRun run(*p, keys_, graph);
    if (run_block(rows, graph, out, stride, codes)) {
        // The rows the block left to their own runs, in order: the first failure among them is the
        // first of the block, since every other row has its value.
        for (const std::uint32_t i : block_rows_) {
            PELMANOR_TRY(v, block_row_value(rows[i], graph, frame));
            out[i * stride] = std::move(v);
        }
        return {};
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PELMANOR_TRY(v, block_row_value(rows[i], graph, frame));
        out[i * stride] = std::move(v);
    }
    return {};
}

namespace {

// Whether a block run takes the program, with the stack's height before each instruction (and after the
// last) in `heights`. It takes reads of stored properties of the row's cells, literals that are numbers,
// booleans, texts or Null, arithmetic, comparisons, negation, NOT, IS [NOT] NULL and the jumps of a CASE;
// a jump's target must be met at the height the jumping row has there.
bool block_heights(const ExprProgram& program, std::vector<std::uint8_t>& heights) {
    const std::span<const ExprInstruction> code = program.instructions;
    heights.assign(code.size() + 1, 0);
    int h = 0;
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        heights[pc] = static_cast<std::uint8_t>(h);
        const ExprOpcode op = code[pc].op();
        switch (op) {
            case ExprOpcode::LoadSlot:
                if (pc + 1 >= code.size() || code[pc + 1].op() != ExprOpcode::GetProperty) return false;
                ++h;
                heights[++pc] = static_cast<std::uint8_t>(h);
                break;
            case ExprOpcode::LoadConst: {
                const Value& v = program.constants[code[pc].a];
                if (!v.is(ValueKind::Integer) && !v.is(ValueKind::Float) && !v.is(ValueKind::Bool) && !v.is_null() &&
                    !v.is(ValueKind::String))
                    return false;
                ++h;
                break;
            }
            case ExprOpcode::Neg:
            case ExprOpcode::Not:
            case ExprOpcode::IsNull:
            case ExprOpcode::IsNotNull: break;
            case ExprOpcode::JumpUnlessTrue:
            case ExprOpcode::Jump:
                if (code[pc].a <= pc || code[pc].a > code.size()) return false;
                --h;
                break;
            default:
                if (!takes_plain_step(op)) return false;
                --h;
                break;
        }
        if (h < (op == ExprOpcode::Jump || op == ExprOpcode::JumpUnlessTrue ? 0 : 1) ||
            h > static_cast<int>(kExprStackSize))
            return false;
    }
    heights[code.size()] = static_cast<std::uint8_t>(h);
    if (h != 1) return false;
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const ExprOpcode op = code[pc].op();
        // A CASE's test is taken away before the jump; a branch's value stays with the jumping row.
        if (op == ExprOpcode::JumpUnlessTrue && heights[code[pc].a] + 1 != heights[pc]) return false;
        if (op == ExprOpcode::Jump && heights[code[pc].a] != heights[pc]) return false;
    }
    return true;
}

}  // namespace

// Runs the program over a block of rows an instruction at a time, each instruction over every row that is
// at it, on plain values held in lanes (a kind and 64 bits, or a text in place, per row and stack height):
// the stored properties read straight from the columns the reader holds, found once for the block. A
// row goes its own way through a CASE (the rows that do not take a branch wait for the instruction its
// jump names), and a row whose step needs more than the plain rules (a property the columns do not
// answer, a Null or a text in arithmetic or a comparison, an integer overflow, a zero or -1 divisor, NaN or
// equal floats compared, an integer against a float, a value other than a boolean or Null tested) is left
// to its own run, which answers it by the general rules from the start: the rows in block_rows_. The
// steps taken are those of run_numeric, so every row the block answers has the value its own run gives.
bool CompiledPredicate::run_block(std::span<const Row> rows, const GraphView& graph, Value* out, std::size_t stride,
                                  std::uint64_t* codes) {
    block_rows_.clear();
    if (!block_enabled.load(std::memory_order_relaxed) || block_form_ == 0 || rows.size() < 4 ||
        rows.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    const ExprProgram& program = *program_;
    if (block_form_ < 0) block_form_ = block_heights(program, block_heights_) ? 1 : 0;
    if (block_form_ == 0) return false;
    const DerivedData* derived = derived_of(keys_, graph);
    if (derived == nullptr || keys_.interner != &graph.interner()) return false;
    const std::uint64_t stamp = derived->stamp();
    const std::span<const ExprInstruction> code = program.instructions;
    const std::size_t n = rows.size();
    std::size_t height = 0;
    for (const std::uint8_t h : block_heights_) height = std::max<std::size_t>(height, h);
    if (lane_kind_.size() < height * n) {
        lane_kind_.resize(height * n);
        lane_bits_.resize(height * n);
        lane_text_.resize(height * n);
    }
    lane_resume_.assign(n, 0);
    lane_alone_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) lane_alone_[i] = rows[i].size() < min_width_ ? 1 : 0;
    std::uint8_t* kind = lane_kind_.data();
    std::int64_t* bits = lane_bits_.data();
    std::string_view* text = lane_text_.data();
    std::uint16_t* resume = lane_resume_.data();
    std::uint8_t* alone = lane_alone_.data();
    const auto at = [n](std::size_t h, std::size_t i) { return h * n + i; };
    constexpr auto kInt = static_cast<std::uint8_t>(Lane::Int);
    constexpr auto kFloat = static_cast<std::uint8_t>(Lane::Float);
    constexpr auto kBool = static_cast<std::uint8_t>(Lane::Bool);
    constexpr auto kNull = static_cast<std::uint8_t>(Lane::Null);
    constexpr auto kText = static_cast<std::uint8_t>(Lane::Text);
    // A column held for the key and current for the graph, else null.
    const auto current = [&](const std::vector<std::shared_ptr<const PropertyColumn>>& columns,
                             std::uint16_t k) -> const PropertyColumn* {
        if (k >= columns.size() || columns[k] == nullptr || columns[k]->stamp() != stamp) return nullptr;
        return columns[k].get();
    };
    // Before the reader holds a column for every key it reads (the columns are laid out after many reads
    // row by row), the rows go their own way, and such rows do not count against the block run.
    for (std::size_t pc = 0; pc + 1 < code.size(); ++pc) {
        if (code[pc].op() != ExprOpcode::LoadSlot) continue;
        const std::uint16_t k = code[pc + 1].a;
        if (current(keys_.node_columns, k) == nullptr && current(keys_.list_columns[0], k) == nullptr &&
            current(keys_.list_columns[1], k) == nullptr && current(keys_.edge_columns, k) == nullptr)
            return false;
    }
    std::size_t unheld = 0;
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const ExprInstruction& ins = code[pc];
        const std::size_t h = block_heights_[pc];
        const auto live = [&](std::size_t i) { return alone[i] == 0 && resume[i] <= pc; };
        switch (ins.op()) {
            case ExprOpcode::LoadSlot: {
                const std::uint16_t k = code[pc + 1].a;
                const PropertyColumn* nodes = current(keys_.node_columns, k);
                const PropertyColumn* lists[2] = {current(keys_.list_columns[0], k), current(keys_.list_columns[1], k)};
                const PropertyColumn* edges = current(keys_.edge_columns, k);
                // A node's text, where the column of the key answers nothing for the node, is read by its
                // number from the text column the reader holds.
                const TextColumn* texts = nullptr;
                const bool texts_may_come = text_number_reads_enabled() && k < keys_.text_readers.size();
                if (nodes != nullptr && texts_may_come) {
                    texts = keys_.text_readers[k].held();
                    if (texts != nullptr && texts->stamp() != stamp) texts = nullptr;
                }
                // The codes of texts are their numbers in this column: another column starts another epoch.
                if (texts != nullptr) {
                    if (code_texts_.size() <= k) code_texts_.resize(k + 1);
                    const std::pair<const void*, std::uint64_t> column{texts, stamp};
                    if (code_texts_[k] != column) {
                        if (code_texts_[k].first != nullptr) ++code_epoch_;
                        code_texts_[k] = column;
                    }
                }
                for (std::size_t i = 0; i < n; ++i) {
                    if (!live(i)) continue;
                    const Slot& cell = rows[i][ins.a];
                    const PropertyColumn* column = nullptr;
                    std::uint64_t place = 0;
                    if (cell.tag() == SlotTag::NodeRef) {
                        column = nodes;
                        place = cell.as_node_ref();
                    } else if (const std::optional<Slot::ListEntry> entry = cell.list_entry()) {
                        column = lists[entry->outgoing ? 0 : 1];
                        if (column != nullptr && !column->answers_nothing())
                            place = listed_cell(*column, cell, *entry, graph, keys_);
                    } else if (cell.tag() == SlotTag::EdgeRef) {
                        column = edges;
                        place = cell.edge_id();
                    }
                    const std::size_t l = at(h, i);
                    std::optional<PropertyColumn::Kind> held;
                    if (column != nullptr && !column->answers_nothing()) held = column->read_cell(place, bits[l]);
                    if (held) {
                        switch (*held) {
                            case PropertyColumn::Kind::Integer: kind[l] = kInt; break;
                            case PropertyColumn::Kind::Float: kind[l] = kFloat; break;
                            case PropertyColumn::Kind::Bool: kind[l] = kBool; break;
                            default: kind[l] = kNull; break;
                        }
                        continue;
                    }
                    if (texts != nullptr && cell.tag() == SlotTag::NodeRef) {
                        const std::uint32_t number = texts->number(cell.as_node_ref());
                        if (number == TextColumn::kAbsent) {
                            kind[l] = kNull;
                            continue;
                        }
                        if (number != TextColumn::kOther) {
                            kind[l] = kText;
                            text[l] = texts->text(number);
                            bits[l] = static_cast<std::int64_t>(kColumnTextCode | std::uint64_t{k} << 32 | number);
                            continue;
                        }
                    }
                    alone[i] = 1;
                    // A column not laid out yet, or a node's texts before the reader holds their column, may
                    // answer later; a relationship's column that answers nothing never will.
                    if (column == nullptr || (texts == nullptr && texts_may_come && cell.tag() == SlotTag::NodeRef))
                        ++unheld;
                }
                ++pc;
                break;
            }
            case ExprOpcode::LoadConst: {
                const Value& c = program.constants[ins.a];
                std::uint8_t k = kNull;
                std::int64_t b = 0;
                std::string_view t;
                if (c.is(ValueKind::Integer)) {
                    k = kInt;
                    b = c.as_int();
                } else if (c.is(ValueKind::Float)) {
                    k = kFloat;
                    b = std::bit_cast<std::int64_t>(c.as_float());
                } else if (c.is(ValueKind::Bool)) {
                    k = kBool;
                    b = c.as_bool() ? 1 : 0;
                } else if (c.is(ValueKind::String)) {
                    k = kText;
                    t = c.as_string();
                    b = static_cast<std::int64_t>(kLiteralTextCode | ins.a);
                }
                for (std::size_t i = 0; i < n; ++i) {
                    if (!live(i)) continue;
                    kind[at(h, i)] = k;
                    bits[at(h, i)] = b;
                    text[at(h, i)] = t;
                }
                break;
            }
            case ExprOpcode::Neg:
                for (std::size_t i = 0; i < n; ++i) {
                    if (!live(i)) continue;
                    const std::size_t l = at(h - 1, i);
                    if (kind[l] == kInt && bits[l] != std::numeric_limits<std::int64_t>::min()) {
                        bits[l] = -bits[l];
                    } else if (kind[l] == kFloat) {
                        bits[l] = std::bit_cast<std::int64_t>(-std::bit_cast<double>(bits[l]));
                    } else if (kind[l] != kNull) {
                        alone[i] = 1;
                    }
                }
                break;
            case ExprOpcode::Not:
                for (std::size_t i = 0; i < n; ++i) {
                    if (!live(i)) continue;
                    const std::size_t l = at(h - 1, i);
                    if (kind[l] == kBool) {
                        bits[l] = bits[l] != 0 ? 0 : 1;
                    } else if (kind[l] != kNull) {
                        alone[i] = 1;
                    }
                }
                break;
            case ExprOpcode::IsNull:
            case ExprOpcode::IsNotNull: {
                const bool want_null = ins.op() == ExprOpcode::IsNull;
                for (std::size_t i = 0; i < n; ++i) {
                    if (!live(i)) continue;
                    const std::size_t l = at(h - 1, i);
                    bits[l] = (kind[l] == kNull) == want_null ? 1 : 0;
                    kind[l] = kBool;
                }
                break;
            }
            case ExprOpcode::JumpUnlessTrue:
                for (std::size_t i = 0; i < n; ++i) {
                    if (!live(i)) continue;
                    const std::size_t l = at(h - 1, i);
                    if (kind[l] == kBool) {
                        if (bits[l] == 0) resume[i] = ins.a;
                    } else if (kind[l] == kNull) {
                        resume[i] = ins.a;
                    } else {
                        alone[i] = 1;
                    }
                }
                break;
            case ExprOpcode::Jump:
                for (std::size_t i = 0; i < n; ++i)
                    if (live(i)) resume[i] = ins.a;
                break;
            default: {
                // A step of arithmetic or comparison: block_heights takes no other instruction.
                const ExprOpcode op = ins.op();
                for (std::size_t i = 0; i < n; ++i) {
                    if (!live(i)) continue;
                    const std::size_t l = at(h - 2, i), r = at(h - 1, i);
                    Lane left = static_cast<Lane>(kind[l]);
                    if (plain_step(op, left, bits[l], static_cast<Lane>(kind[r]), bits[r])) {
                        kind[l] = static_cast<std::uint8_t>(left);
                    } else {
                        alone[i] = 1;
                    }
                }
                break;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (alone[i] != 0) {
            block_rows_.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        if (codes != nullptr) {
            const std::uint64_t code = lane_code(static_cast<Lane>(kind[i]), bits[i]);
            codes[i * stride] = code;
            if (code != kNoCode) continue;
        }
        out[i * stride] = block_value(i);
    }
    // A program whose rows mostly go their own way gains nothing from the block run: after a few such
    // blocks it stops taking them. Rows waiting for a column do not count, but a program whose rows keep
    // waiting (the column is never laid out: too many texts, say) stops after many blocks.
    const std::size_t missed = block_rows_.size() - std::min(unheld, block_rows_.size());
    if (missed * 2 > n) {
        if (++block_misses_ >= 4) block_form_ = 0;
    } else if (unheld * 2 > n && ++block_waits_ >= kMaxWaitingBlocks) {
        block_form_ = 0;
    }
    return true;
}

Value CompiledPredicate::block_value(std::size_t i) const {
    // The result sits at height 0: lane i.
    const std::int64_t bits = lane_bits_[i];
    switch (static_cast<Lane>(lane_kind_[i])) {
        case Lane::Int: return Value::integer(bits);
        case Lane::Float: return Value::floating(std::bit_cast<double>(bits));
        case Lane::Bool: return Value::boolean(bits != 0);
        case Lane::Null: return Value();
        case Lane::Text: return Value::string(std::string(lane_text_[i]));
    }
    return Value();
}

std::uint64_t CompiledPredicate::block_work_units(std::size_t i) const {
    return static_cast<Lane>(lane_kind_[i]) == Lane::Text ? lane_text_[i].size() / 8 : 0;
}

}  // namespace pelmanor
