#pragma once
// The row model of the executor: a Row is a vector of compact 32-byte Slot cells, one per variable of the
// query's Frame; Bindings maps names to values where rows are handled by name. Row buffers are recycled
// through a per-thread pool.
//
// Only a Boxed slot owns memory; every other slot is plain data. Numbers, booleans, node and relationship
// references and one-edge paths never touch the heap. A boxed value is shared between the cells copied from
// one another (a reference count), so copying a row costs its width whatever its lists and maps hold; a cell
// that is written through makes its own copy of a shared value first.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

struct Expr;
struct SortItem;

enum class SlotTag : std::uint8_t {
    Null = 0,
    Bool = 1,
    Integer = 2,
    Float = 3,
    NodeRef = 4,
    EdgeRef = 5,
    SingleEdgePath = 6,
    Boxed = 7,
};

class Slot {
  public:
    // Null. The members have no default initialisers, so that a copy writes each cell once.
    Slot() noexcept : tag_(SlotTag::Null), flag_(0), entry_low_(0), type_id_(0), u_{.ids = {0, 0, 0}} {}
    // A cell is copied as one 32-byte block (a boxed value is then shared, one more reference): field by
    // field, the copy would take four loads and stores per cell.
    Slot(const Slot& other) noexcept {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Slot));
        if (tag_ == SlotTag::Boxed) u_.box->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Slot(Slot&& other) noexcept {
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Slot));
        other.tag_ = SlotTag::Null;
    }
    Slot& operator=(const Slot& other);
    Slot& operator=(Slot&& other) noexcept {
        if (this != &other) {
            if (tag_ == SlotTag::Boxed) drop_box();
            tag_ = other.tag_;
            flag_ = other.flag_;
            entry_low_ = other.entry_low_;
            type_id_ = other.type_id_;
            u_ = other.u_;
            other.tag_ = SlotTag::Null;
        }
        return *this;
    }
    ~Slot() {
        if (tag_ == SlotTag::Boxed) drop_box();
    }

    static Slot boolean(bool b) noexcept {
        Slot s;
        s.tag_ = SlotTag::Bool;
        s.flag_ = b ? 1 : 0;
        return s;
    }
    static Slot integer(std::int64_t i) noexcept {
        Slot s;
        s.tag_ = SlotTag::Integer;
        s.u_.i = i;
        return s;
    }
    static Slot floating(double d) noexcept {
        Slot s;
        s.tag_ = SlotTag::Float;
        s.u_.d = d;
        return s;
    }
    static Slot node_ref(NodeId id) noexcept {
        Slot s;
        s.tag_ = SlotTag::NodeRef;
        s.u_.ids[0] = id;
        return s;
    }
    static Slot edge_ref(EdgeId id, EdgeTypeId type_id, NodeId source, NodeId target) noexcept {
        Slot s;
        s.tag_ = SlotTag::EdgeRef;
        s.type_id_ = type_id;
        s.u_.ids[0] = id;
        s.u_.ids[1] = source;
        s.u_.ids[2] = target;
        return s;
    }
    // A path of one relationship: forward when the relationship runs from the first node to the second.
    static Slot single_edge_path(bool forward, EdgeTypeId type_id, NodeId first, NodeId second,
                                 EdgeId edge) noexcept;
    // Moves the value into a new heap box (no copy of the payload).
    static Slot boxed(Value v);

    // In-place writes of a reference cell, dropping a boxed value that stood there. Hot loops use them
    // instead of assigning a temporary cell, which the copy would reload through the stack.
    void set_node_ref(NodeId id) noexcept {
        if (tag_ == SlotTag::Boxed) drop_box();
        tag_ = SlotTag::NodeRef;
        u_.ids[0] = id;
    }
    void set_edge_ref(EdgeId id, EdgeTypeId type_id, NodeId source, NodeId target) noexcept {
        if (tag_ == SlotTag::Boxed) drop_box();
        tag_ = SlotTag::EdgeRef;
        flag_ = 0;
        type_id_ = type_id;
        u_.ids[0] = id;
        u_.ids[1] = source;
        u_.ids[2] = target;
    }

    // Where an expansion read a relationship: entry `index` of its source's outgoing list (`outgoing`) or
    // of its target's incoming list. A relationship cell may carry it, so that later reads of the
    // relationship's properties in the same pipeline can read the columns laid out in adjacency order. It
    // is a hint: the lists may have changed since, so a reader checks the entry against the list first.
    struct ListEntry {
        std::uint64_t index = 0;
        bool outgoing = true;
    };
    // The largest index a cell carries; a relationship further down its list is written without one.
    static constexpr std::uint64_t kMaxListIndex = (std::uint64_t{1} << 22) - 1;
    // Writes a relationship reference that carries where the expansion read it.
    void set_edge_ref(EdgeId id, EdgeTypeId type_id, NodeId source, NodeId target, ListEntry at) noexcept {
        set_edge_ref(id, type_id, source, target);
        if (at.index > kMaxListIndex) return;
        flag_ = static_cast<std::uint8_t>(1u | (at.outgoing ? 2u : 0u) | ((at.index >> 16) << 2));
        entry_low_ = static_cast<std::uint16_t>(at.index);
    }
    // Where an EdgeRef cell's relationship was read, when its expansion told.
    std::optional<ListEntry> list_entry() const noexcept {
        if (tag_ != SlotTag::EdgeRef || (flag_ & 1u) == 0) return std::nullopt;
        return ListEntry{(static_cast<std::uint64_t>(flag_ >> 2) << 16) | entry_low_, (flag_ & 2u) != 0};
    }

    SlotTag tag() const noexcept { return tag_; }
    bool is_null() const noexcept { return tag_ == SlotTag::Null; }

    bool as_bool() const noexcept { return flag_ != 0; }
    std::int64_t as_int() const noexcept { return u_.i; }
    double as_float() const noexcept { return u_.d; }
    NodeId as_node_ref() const noexcept { return u_.ids[0]; }
    // EdgeRef: id, type, source, target.
    EdgeId edge_id() const noexcept { return u_.ids[0]; }
    EdgeTypeId edge_type_id() const noexcept { return type_id_; }
    NodeId edge_source() const noexcept { return u_.ids[1]; }
    NodeId edge_target() const noexcept { return u_.ids[2]; }
    // SingleEdgePath: flag, type (edge_type_id), first node, second node, edge id.
    bool path_forward() const noexcept { return flag_ != 0; }
    NodeId path_first() const noexcept { return u_.ids[0]; }
    NodeId path_second() const noexcept { return u_.ids[1]; }
    EdgeId path_edge() const noexcept { return u_.ids[2]; }
    // Boxed: the value, possibly shared with copies of this cell. The writable access first gives this
    // cell a copy of its own when the value is shared, so a write (or a move out of it) never reaches the
    // other cells.
    const Value& boxed_value() const noexcept { return u_.box->value; }
    Value& boxed_value() {
        if (u_.box->refs.load(std::memory_order_acquire) != 1) unshare_box();
        return u_.box->value;
    }
    // Whether the boxed value is held by this cell alone.
    bool boxed_value_unique() const noexcept { return u_.box->refs.load(std::memory_order_acquire) == 1; }

  private:
    // A heap value with the number of cells holding it.
    struct Box {
        Value value;
        std::atomic<std::uint32_t> refs;
    };

    void drop_box() noexcept;
    // Replaces the shared box with a copy of its value held by this cell alone.
    void unshare_box();

    SlotTag tag_;
    // Bool: the value; SingleEdgePath: forward; EdgeRef: with entry_low_, the list entry (see list_entry).
    std::uint8_t flag_;
    std::uint16_t entry_low_;
    EdgeTypeId type_id_;
    union Payload {
        std::int64_t i;
        double d;
        NodeId ids[3];
        Box* box;
    } u_;
};

static_assert(sizeof(Slot) == 32, "row cells are 32 bytes");

void row_release(std::vector<Slot>&& cells) noexcept;
std::vector<Slot> row_pool_take();

// A row of cells. Dropping a row hands its buffer back to the thread's row pool. Copying a row copies every
// cell (boxed values shared) into a pooled buffer.
class Row {
  public:
    // Tag of the constructor that copies cells into a pooled buffer.
    struct CopyOf {};
    static constexpr CopyOf copy_of{};

    Row() noexcept = default;
    explicit Row(std::vector<Slot> cells) noexcept : cells_(std::move(cells)) {}
    // A copy of the cells (boxed values shared) on a pooled buffer, built in place.
    Row(CopyOf, std::span<const Slot> cells) : cells_(row_pool_take()) { cells_.assign(cells.begin(), cells.end()); }
    Row(const Row& other) : Row(copy_of, other.cells_) {}
    Row(Row&& other) noexcept : cells_(std::move(other.cells_)) {}
    Row& operator=(const Row& other);
    Row& operator=(Row&& other) noexcept;
    ~Row() {
        if (cells_.capacity() != 0) row_release(std::move(cells_));
    }

    std::size_t size() const noexcept { return cells_.size(); }
    bool empty() const noexcept { return cells_.empty(); }
    Slot& operator[](std::size_t i) noexcept { return cells_[i]; }
    const Slot& operator[](std::size_t i) const noexcept { return cells_[i]; }
    std::vector<Slot>& cells() noexcept { return cells_; }
    const std::vector<Slot>& cells() const noexcept { return cells_; }
    std::span<const Slot> slots() const noexcept { return cells_; }
    auto begin() noexcept { return cells_.begin(); }
    auto end() noexcept { return cells_.end(); }
    auto begin() const noexcept { return cells_.begin(); }
    auto end() const noexcept { return cells_.end(); }

    // Overwrites slot i (dropping what was there).
    void set(std::size_t i, Slot s) noexcept { cells_[i] = std::move(s); }
    // Moves slot i out, leaving Null.
    Slot take(std::size_t i) noexcept { return std::exchange(cells_[i], Slot()); }
    // Takes the buffer out of the row (the row keeps an empty one and gives nothing back to the pool).
    std::vector<Slot> release_cells() noexcept { return std::move(cells_); }

  private:
    std::vector<Slot> cells_;
};

// What a variable holds, recorded when it is registered in a Frame. 5 is never used.
enum class VarKind : std::uint8_t {
    Node = 0,
    Relationship = 1,
    CreatedNode = 2,
    CreatedRelationship = 3,
    Path = 4,
    Score = 6,
    List = 7,
    Any = 8,
};

// A string hash that is the same in every run (no per-map or per-process seed).
struct FixedStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
};
struct StringEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// The variable layout of a query: names in slot order, one kind byte per slot, and a name-to-slot index.
// Slots are only ever appended.
struct Frame {
    std::vector<std::string> names;
    std::vector<VarKind> kinds;
    absl::flat_hash_map<std::string, std::size_t, FixedStringHash, StringEq> index;

    std::size_t width() const noexcept { return names.size(); }
};

// A name-to-value map where rows are handled by name. Its iteration order is unspecified. Lookups take a
// std::string_view.
using Bindings = absl::flat_hash_map<std::string, Value, FixedStringHash, StringEq>;

// ---- row pool ----

// The thread's pool holds at most this many emptied buffers.
inline constexpr std::size_t kRowPoolCap = 2048;

namespace row_pool_detail {
using PoolBuffers = std::vector<std::vector<Slot>>;
// The calling thread's pooled buffers, most recently released last: null until the thread first releases
// one, and again once the pool is destroyed at thread exit. A plain word, so reading it needs no
// initialisation check.
extern constinit thread_local PoolBuffers* t_buffers;
}  // namespace row_pool_detail

// A row of `width` Null cells, on a pooled buffer when one is free.
Row row_acquire(std::size_t width);
// The most recently released buffer (length 0, capacity kept), or an empty vector. The buffer is moved
// once, straight into the caller's vector.
inline std::vector<Slot> row_pool_take() {
    row_pool_detail::PoolBuffers* buffers = row_pool_detail::t_buffers;
    if (buffers == nullptr || buffers->empty()) return std::vector<Slot>();
    struct PopAfter {
        row_pool_detail::PoolBuffers& buffers;
        ~PopAfter() { buffers.pop_back(); }
    } pop{*buffers};
    return std::move(buffers->back());
}
// Drops every cell, empties the buffer and pools it (or frees it when the pool is full). A buffer without
// capacity is simply discarded.
void row_release(std::vector<Slot>&& cells) noexcept;
// The number of buffers in the calling thread's pool.
std::size_t row_pool_size() noexcept;
// Frees every pooled buffer of the calling thread.
void row_pool_clear() noexcept;

// ---- slots and values ----

// Takes the value over: Null, Bool, Integer, Float, NodeRef and EdgeRef become compact cells; every other
// kind moves into a box. Never produces a SingleEdgePath.
Slot value_to_slot(Value v);
// Reads a cell: compact cells give their value, a boxed cell a deep copy, a one-edge path a Path of two node
// references and one oriented relationship reference.
Value slot_to_value(const Slot& s);
// The upper-case type name of the cell's value, without unboxing or copying.
std::string_view slot_type_name(const Slot& s) noexcept;

// A new row holding copies of the cells (boxed values shared), on a pooled buffer.
Row row_from_slots(std::span<const Slot> cells);
// A row of the frame's width with each binding in its name's slot; names the frame lacks are skipped.
Row row_from_bindings(const Bindings& bindings, const Frame& frame);
// One entry per name whose cell (same position) is not Null.
Bindings row_to_bindings(std::span<const Slot> cells, std::span<const std::string> names);
Bindings row_to_bindings(const Row& row, const Frame& frame);
std::vector<Row> copy_rows(std::span<const Row> rows);

// ---- frames and bindings ----

std::optional<std::size_t> frame_slot_of(const Frame& frame, std::string_view name) noexcept;
// The slot of the name when one is given (an optional variable of a plan step); none without one.
std::optional<std::size_t> frame_slot_of_given(const Frame& frame,
                                               const std::optional<std::string>& name) noexcept;
// Registers the name unless present (a name keeps its first slot and kind); gives its slot.
std::size_t frame_add_variable(Frame& frame, std::string name, VarKind kind);
// The union of the names of all the maps, in order of first appearance, each of kind Any.
Frame frame_from_bindings(std::span<const Bindings> bindings);
// Registers, with kind Any, the variables that list comprehensions, quantifiers and reduce introduce inside
// the expression (referenced variables are not registered).
void frame_add_expr_variables(const Expr& e, Frame& frame);

// Inserts or replaces; hands back the replaced value.
std::optional<Value> bindings_insert(Bindings& bindings, std::string name, Value value);
std::optional<Value> bindings_remove(Bindings& bindings, std::string_view name);
inline Bindings clone_bindings(const Bindings& b) {
    return b;
}

// ---- pipeline row sort ----

// Key i of row a against key i of row b for each item in order: the first unequal pair decides (Less first
// when ascending, Greater first when descending); true when row a must come before row b.
bool pipeline_row_less(const std::vector<std::vector<Value>>& keys, std::span<const bool> ascending,
                       std::size_t a, std::size_t b) noexcept;
// Evaluates a sort key of a row; an error makes the key Null.
using SortKeyEvaluator = std::function<CypherResult<Value>(const Expr& key, const Row& row)>;
// Evaluates every key of every row once, then orders the rows by a stable sort on their keys (rows with
// equal keys keep their input order).
void sort_pipeline_rows(std::vector<Row>& rows, std::span<const SortItem> items, const SortKeyEvaluator& eval);

}  // namespace pelmanor
