#pragma once
// One property of every node, or of every relationship, laid out by id, for reads that meet the same
// entities again and again (the far ends of many relationships, the relationships of many paths): a kind
// byte and eight bytes of value per id instead of a seek through the entity's record. Integers, floats and
// booleans are held; any other value, an id past the column and a deleted entity are left to the record.
// A column without floats whose integers all fit in fewer bytes holds each in 1, 2 or 4 bytes: reads
// scattered over the ids then meet a column a fraction of the size, which stays in the caches.
// The column is kept beside the graph (DerivedData) until the graph changes, and a reader that holds one
// checks the graph's state number before every read.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/derived_data.h"
#include "core/graph/graph_view.h"
#include "core/graph/types.h"
#include "core/storage/mmap.h"
#include "core/util/fetch_line.h"
#include "cypher/value/value.h"

namespace pelmanor {

class PropertyColumn {
  public:
    // Missing marks an id without a record.
    enum class Kind : std::uint8_t { Absent, Integer, Float, Bool, Other, Missing };

    // The nodes' column of `key` kept beside the graph, else (with `lay_out`) laid out now and kept; null
    // where there is none or the view keeps no node records or nothing derived.
    static std::shared_ptr<const PropertyColumn> kept_for_nodes(const GraphView& graph, InternId key, bool lay_out);
    // The same for the relationships: a relationship stored without properties reads as absent. Laid out on
    // the pool, and only where it fits the memory kept beside the graph; while another thread lays out a
    // column, none (the caller reads the records meanwhile and asks again later).
    static std::shared_ptr<const PropertyColumn> kept_for_relationships(const GraphView& graph, InternId key,
                                                                        bool lay_out);
    // The relationships' property again, laid out in the order of the adjacency lists of one direction:
    // the cells of node n's list (as out_adjacency or in_adjacency lists it) follow one another from
    // list_position(n, 0) on, so an expansion that reads the property of each relationship it walks reads
    // the column in order instead of by scattered ids. Laid out on the pool from the column by id (laid
    // out first where there is none), under the same rules; none while the view has changes still to
    // settle into its lists.
    static std::shared_ptr<const PropertyColumn> kept_in_adjacency_order(const GraphView& graph, InternId key,
                                                                         bool outgoing, bool lay_out);

    // In a column laid out in adjacency order: the cell of entry `index` of node `node`'s list; an id past
    // every column (which read answers with none) for a node or an entry the lists did not hold. The
    // columns laid out at one state of the graph in one direction place every entry alike.
    std::uint64_t list_position(NodeId node, std::uint64_t index) const noexcept {
        const ListCells cells = list_cells(node);
        return index < cells.end - cells.begin ? cells.begin + index : ~std::uint64_t{0};
    }
    // The cells of node `node`'s list in a column laid out in adjacency order, [begin, end); an empty run
    // past every column for a node the lists did not hold (or a column laid out by id).
    struct ListCells {
        std::uint64_t begin = ~std::uint64_t{0};
        std::uint64_t end = ~std::uint64_t{0};
    };
    ListCells list_cells(NodeId node) const noexcept {
        if (list_starts_ == nullptr || node + 1 >= list_starts_->size()) return {};
        const std::uint64_t* starts = list_starts_->data() + node;
        return {starts[0], starts[1]};
    }

    // The property of the entity as the record holds it, or none where it must be read from the record.
    std::optional<Value> read(std::uint64_t id) const {
        const std::optional<Kind> kind = held_kind(id);
        if (!kind) return std::nullopt;
        switch (*kind) {
            case Kind::Absent: return Value();
            case Kind::Integer: return Value::integer(cell_bits(id));
            case Kind::Float: return Value::floating(std::bit_cast<double>(cell_bits(id)));
            case Kind::Bool: return Value::boolean(cell_bits(id) != 0);
            case Kind::Other:
            case Kind::Missing: break;
        }
        return std::nullopt;
    }

    // The kind of the entity's cell as read answers it, without building a value, with its bits (an
    // integer, a float's bits, a boolean as 0 or 1) in `bits` for a kind that has them: none where read
    // answers none (the record holds the value).
    std::optional<Kind> read_cell(std::uint64_t id, std::int64_t& bits) const noexcept {
        const std::optional<Kind> kind = held_kind(id);
        if (!kind || *kind == Kind::Other || *kind == Kind::Missing) return std::nullopt;
        if (*kind != Kind::Absent) bits = cell_bits(id);
        return kind;
    }

    // Whether the column holds an integer for the entity, read into `out`; false for any other cell
    // (absent, another kind, one the record must answer).
    bool read_int(std::uint64_t id, std::int64_t& out) const noexcept {
        if (held_kind(id) != Kind::Integer) return false;
        out = cell_bits(id);
        return true;
    }

    // read_int over a block of ids at once: out[i] the integer of ids[i] and held[i] 1 where the column
    // holds one (as read_int answers), else 0 (out[i] then 0).
    void read_ints(std::span<const std::uint64_t> ids, std::int64_t* out, std::uint8_t* held) const noexcept;

    // Whether no read of the column ever answers: every record holds a value the column leaves to the
    // record (a text, a list, ...). Such a column keeps no cells, and a reader may leave it alone.
    bool answers_nothing() const noexcept { return cells_ == nullptr; }

    // Starts fetching the cells of the entity into the cache: a hint that never changes what read answers.
    void prefetch(std::uint64_t id) const noexcept {
        const Places at = places(id);
        if (at.cell != nullptr) __builtin_prefetch(at.cell);
        if (at.kind != nullptr) __builtin_prefetch(at.kind);
    }

    // The lines fetched last by fetch: neighbouring cells share lines, which are then asked for once.
    struct FetchedLines {
        std::uintptr_t cell = 0;
        std::uintptr_t kind = 0;
    };
    // Asks for the lines a read of `id` meets, as prefetch does, as a step the compiler keeps in a loop
    // that does nothing else (see fetch_line); skips the lines `last` holds, and notes those asked for.
    void fetch(std::uint64_t id, FetchedLines& last) const noexcept {
        const Places at = places(id);
        if (at.cell != nullptr) fetch_new_line(at.cell, last.cell);
        if (at.kind != nullptr) fetch_new_line(at.kind, last.kind);
    }
    // In a column laid out in adjacency order: asks for the line holding where node `node`'s list starts
    // (list_position's first read), as fetch does.
    void fetch_list_start(NodeId node) const noexcept {
        if (list_starts_ != nullptr && node + 1 < list_starts_->size()) fetch_line(list_starts_->data() + node);
    }
    // The list starts a column laid out in adjacency order shares with the other keys' columns of its
    // direction and state (null by id): columns with the same starts find a list's cells alike.
    const void* list_starts_identity() const noexcept { return list_starts_.get(); }

    // Whether the last request of this thread to lay out a relationships' column (by id or in adjacency
    // order) since forget_layout_refusal found another thread laying out a column, and so laid out none:
    // a refusal that cost nothing, unlike one for memory, so the layout is still owed and worth asking for
    // again.
    static bool layout_refused() noexcept;
    static void forget_layout_refusal() noexcept;

    // The graph's state number the column was laid out from.
    std::uint64_t stamp() const noexcept { return stamp_; }

    // The bytes a cell takes: 8, or fewer where the values are narrow (for tests).
    std::uint8_t cell_width() const noexcept { return width_; }

  private:
    // Where a read of `id` looks: its cell, and its kind or presence bit; none past the column or in a
    // column without cells.
    struct Places {
        const void* cell = nullptr;
        const void* kind = nullptr;
    };
    Places places(std::uint64_t id) const noexcept {
        if (id >= size_ || cells_ == nullptr) return {};
        Places at{static_cast<const char*>(cells_) + id * width_};
        if (kinds_ != nullptr)
            at.kind = &kinds_[id];
        else if (!present_.empty())
            at.kind = &present_[id / 64];
        return at;
    }
    static void fetch_new_line(const void* p, std::uintptr_t& last) noexcept {
        const std::uintptr_t line = reinterpret_cast<std::uintptr_t>(p) >> 6;
        if (line == last) return;
        last = line;
        fetch_line(p);
    }
    // The kind of the entity's cell where the column holds one of its own, else none (the record
    // answers): the kind is looked at before the cell, so a column of texts touches no cell at all.
    std::optional<Kind> held_kind(std::uint64_t id) const noexcept {
        if (id >= size_) return std::nullopt;
        if (kinds_ != nullptr) return kinds_[id];
        if (only_ == Kind::Other || !present(id)) return std::nullopt;
        return only_;
    }
    // Where kinds_ is null: whether the id holds a value of the kind only_ (every id below size_ where
    // present_ is empty).
    bool present(std::uint64_t id) const noexcept {
        return present_.empty() || ((present_[id / 64] >> (id % 64)) & 1u) != 0;
    }
    // The bits of the cell of `id` at the column's width, sign-extended.
    std::int64_t cell_bits(std::uint64_t id) const noexcept {
        switch (width_) {
            case 1: return static_cast<const std::int8_t*>(cells_)[id];
            case 2: return static_cast<const std::int16_t*>(cells_)[id];
            case 4: return static_cast<const std::int32_t*>(cells_)[id];
            default: return bits_[id];
        }
    }
    // read_ints over cells of one width.
    template <typename Cell>
    void read_ints_as(const Cell* cells, std::span<const std::uint64_t> ids, std::int64_t* out,
                      std::uint8_t* held) const noexcept;
    // Sets the cell of `id` from the value a record holds.
    void set(std::uint64_t id, const Value& v);
    // Once every cell is set: drops the ids past the last record, then narrows the cells and settles the
    // kinds (below).
    void settle();
    // Where the records hold values of one kind the column can hold (or none) beside values of other
    // kinds, keeps that kind and a bit per id for the ids that hold it in place of a kind byte per id (the
    // others are left to the record): a read then meets one place in memory the size of the graph instead
    // of two. Where every record holds a value left to the record, the column keeps nothing but its size:
    // each read answers none without touching memory.
    void settle_kinds();
    // Where no cell holds a float and every integer fits in fewer bytes, moves the cells to the narrowest
    // width that holds them all (run before settle_kinds, while the kind of every cell is at hand).
    void narrow_cells();
    // The memory the column takes.
    std::size_t bytes() const noexcept;

    // Makes room for `n` ids, each Missing; false where the memory cannot be had.
    bool make_room(std::uint64_t n);

    // The cells lie in huge pages where the system gives them: a read of a large column lands anywhere in
    // it, and would otherwise miss the address cache as well.
    std::uint64_t size_ = 0;
    BulkMemory kinds_memory_;
    Kind* kinds_ = nullptr;  // per id; null where only_ answers
    Kind only_ = Kind::Other;
    // A bit per id holding a value of the kind only_, where kinds_ is null and some id holds none (no
    // record, a value of another kind): a column of every id reads one place in memory per read instead
    // of two.
    std::vector<std::uint64_t> present_;
    BulkMemory bits_memory_;
    std::int64_t* bits_ = nullptr;  // the cells while they are laid out, and after where they stay 8 bytes
    BulkMemory narrow_memory_;
    const void* cells_ = nullptr;  // the cells at width_ bytes each; null where no read answers
    std::uint8_t width_ = 8;
    std::uint64_t stamp_ = 0;
    // In adjacency order: where each node's list begins, and one past the last node's end; null by id.
    // Every key's column of one direction laid out at one state of the graph places the entries alike,
    // so they share one copy (kept beside the graph too): half the memory of a copy each, and the reads
    // of several keys of one relationship keep one set of lines hot.
    std::shared_ptr<const std::vector<std::uint64_t>> list_starts_;
};

// Reads of one key through one reader before it lays out the key's column (it takes a column already
// kept at its first read, and looks again every kColumnLookAgainReads reads after it asked for one), and
// the fewest ids worth a column.
inline constexpr std::uint32_t kColumnAfterReads = 1u << 16;
inline constexpr std::uint32_t kColumnLookAgainReads = 1u << 14;
inline constexpr std::uint64_t kColumnMinIds = 1u << 16;
// Readers that read fewer than kColumnAfterReads each (the chunks of a parallel run, each with readers of
// its own) add their reads up in steps of this many: the reader whose step brings the sum over
// kColumnAfterReads lays the column out, and every reader looks for it at each step after.
inline constexpr std::uint32_t kColumnDemandStep = 1u << 10;

// Where the reads of a key over `ids` entities in one layout, added up across readers since the graph's
// state `stamp`, stand after `step` more: still below kColumnAfterReads, just over it, or over it already.
// Each layout of a key counts on its own: a reader that finds no column in adjacency order reads the one
// by id next, and were both tallied together, whichever crossed first would leave the other never laid
// out. Keys of other columns may share a tally: it only tells when to lay out or look.
enum class ColumnDemand : std::uint8_t { Below, Reached, Past };
enum class ColumnLayout : std::uint8_t { ById, OutgoingLists, IncomingLists, NodeTexts };
ColumnDemand add_column_demand(InternId key, std::uint64_t ids, std::uint64_t stamp, std::uint32_t step,
                               ColumnLayout layout = ColumnLayout::ById) noexcept;
// Puts the tally back one `step` short of kColumnAfterReads, where it still counts for that state: the
// reader whose step reached the threshold and whose layout was refused hands the layout on to the next
// reader's step.
void reopen_column_demand(InternId key, std::uint64_t ids, std::uint64_t stamp, std::uint32_t step,
                          ColumnLayout layout = ColumnLayout::ById) noexcept;
// One reader's read of a key's property through the key's column: `column` and `reads` are the reader's own
// (the column it holds, or null, and its reads of the key so far). The column is taken at the first read
// where one is kept, laid out by `kept` at the kColumnAfterReads-th read, and looked for again every
// kColumnLookAgainReads reads after; none is asked for over fewer than kColumnMinIds ids. A column laid out
// before the graph last changed is let go. The property as the record holds it, or none where the record
// must answer.
using KeptColumn = std::shared_ptr<const PropertyColumn> (*)(const GraphView&, InternId, bool);
// The same for any column and cell: `cell` gives the place in the column of the entity read.
template <typename Cell, typename Kept>
std::optional<Value> read_column_cell(std::shared_ptr<const PropertyColumn>& column, std::uint32_t& reads, Cell&& cell,
                                      InternId key, const GraphView& graph, std::uint64_t ids, Kept&& kept,
                                      ColumnLayout layout = ColumnLayout::ById) {
    const DerivedData* derived = graph.derived_data();
    if (column == nullptr) {
        const std::uint32_t read = ++reads;
        if (ids < kColumnMinIds) return std::nullopt;
        ColumnDemand shared = ColumnDemand::Below;
        if (read < kColumnAfterReads && read % kColumnDemandStep == 0 && derived != nullptr)
            shared = add_column_demand(key, ids, derived->stamp(), kColumnDemandStep, layout);
        const bool ask = read == 1 || read == kColumnAfterReads || shared != ColumnDemand::Below ||
                         (read > kColumnAfterReads && read % kColumnLookAgainReads == 0);
        if (!ask) return std::nullopt;
        const bool lay_out = read == kColumnAfterReads || shared == ColumnDemand::Reached;
        if (lay_out) PropertyColumn::forget_layout_refusal();
        column = kept(graph, key, lay_out);
        if (column == nullptr) {
            // Refused only because another column was being laid out: every later reader would merely
            // look, so the layout is asked for again (by the next step of the tally, and by this reader
            // once it has read as many again as between two looks).
            if (lay_out && PropertyColumn::layout_refused()) {
                if (shared == ColumnDemand::Reached)
                    reopen_column_demand(key, ids, derived->stamp(), kColumnDemandStep, layout);
                if (read == kColumnAfterReads) reads = kColumnAfterReads - kColumnLookAgainReads;
            }
            return std::nullopt;
        }
    }
    if (derived == nullptr || derived->stamp() != column->stamp()) {
        column.reset();
        return std::nullopt;
    }
    return column->read(cell(*column));
}
inline std::optional<Value> read_through_column(std::shared_ptr<const PropertyColumn>& column, std::uint32_t& reads,
                                                std::uint64_t entity, InternId key, const GraphView& graph,
                                                std::uint64_t ids, KeptColumn kept) {
    return read_column_cell(column, reads, [entity](const PropertyColumn&) { return entity; }, key, graph, ids, kept);
}

// How many rows ahead of the one evaluated a batch loop asks for the column cells its readers will read.
inline constexpr std::size_t kColumnReadAheadRows = 8;

}  // namespace pelmanor
