/*
 * Implements the cells and rows that query execution works on, and the frames that map variable
 * names to cell positions. A Slot holds small values inline and the rest in a reference-counted
 * box; value_to_slot and slot_to_value convert between the two forms. Row buffers circulate
 * through a per-thread pool: row_acquire fills one with Null cells and row_release empties it and
 * puts it back. A frame has to be complete before rows are made for it, since it sets their width
 * and slot numbers. sort_pipeline_rows reorders finished rows by keys it computes beforehand.
 */
#include "cypher/exec/row.h"

#include <functional>
#include <memory>
#include <new>

#include "core/util/thread_locals.h"
#include "cypher/exec/slot_names.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/parser/ast_query.h"
#include "cypher/value/value_order.h"

namespace pelmanor {

// ---- Slot ----

void Slot::unshare_box() {
    // The private copy is built before the shared box is let go: the box supplies the value, and
    // if the copy throws, this slot still holds it. drop_box leaves the tag at Null, so the tag
    // has to be set again afterwards.
    Box* own = new Box{Value(u_.box->value), 1};
    drop_box();
    u_.box = own;
    tag_ = SlotTag::Boxed;
}

Slot& Slot::operator=(const Slot& other) {
    if (this != &other) {
        // The copy is finished before this slot gives up its old content, which the move
        // assignment then takes care of.
        Slot copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Slot::drop_box() noexcept {
    // The last holder frees the value; the release-acquire pair orders every other holder's reads of it
    // before the free.
    if (u_.box->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete u_.box;
    // With the tag off Boxed, the stale pointer is no longer taken for a hold on the box.
    tag_ = SlotTag::Null;
}

// The nodes are stored in path order, not edge order; the flag says whether the edge runs from the
// first to the second. A path from node 7 to node 9 over an edge 9 to 7 is stored as first 7,
// second 9, not forward, and slot_to_value turns that back into an edge with source 9 and target
// 7.
Slot Slot::single_edge_path(bool forward, EdgeTypeId type_id, NodeId first, NodeId second, EdgeId edge) noexcept {
    Slot s;
    s.tag_ = SlotTag::SingleEdgePath;
    s.flag_ = forward ? 1 : 0;
    s.type_id_ = type_id;
    s.u_.ids[0] = first;
    s.u_.ids[1] = second;
    s.u_.ids[2] = edge;
    return s;
}

Slot Slot::boxed(Value v) {
    Slot s;
    // The tag is set only after the allocation: if that throws, the slot is still Null and owns no
    // box.
    s.u_.box = new Box{std::move(v), 1};
    s.tag_ = SlotTag::Boxed;
    return s;
}

// ---- Row ----


Row& Row::operator=(const Row& other) {
    // Goes through the move assignment below, so the buffer this row held returns to the pool.
    if (this != &other) *this = row_from_slots(other.cells_);
    return *this;
}

Row& Row::operator=(Row&& other) noexcept {
    if (this != &other) {
        // The old buffer is handed to the pool before the new one replaces it; a row without a
        // buffer has nothing to hand over.
        if (cells_.capacity() != 0) row_release(std::move(cells_));
        cells_ = std::move(other.cells_);
        // The source ends with no capacity at all, which row_release treats as nothing to release.
        other.cells_ = std::vector<Slot>();
    }
    return *this;
}


// ---- row pool ----

constinit thread_local row_pool_detail::PoolBuffers* row_pool_detail::t_buffers = nullptr;

namespace {

using row_pool_detail::PoolBuffers;
using row_pool_detail::t_buffers;

// Set once the thread's pool is destroyed, so rows dropped later during the thread's exit free their
// buffers instead of bringing the pool back.
constinit thread_local bool t_pool_gone = false;

struct RowPool {
    PoolBuffers buffers;
    // Room for the whole pool up front: releasing a row, which also happens while the exception of an
    // exhausted memory unwinds, then never allocates. Without the room the pool keeps nothing.
    RowPool() noexcept {
        try {
            buffers.reserve(kRowPoolCap);
        } catch (const std::bad_alloc&) {
        }
    }
    ~RowPool() {
        // This body runs before the member `buffers` is destroyed. If the cached pointer were not
        // cleared, pool_buffers would go on handing out the dead vector without ever looking at
        // t_pool_gone.
        t_pool_gone = true;
        t_buffers = nullptr;
    }
};

// The thread's pool, created on first use; none once it is destroyed.
[[gnu::noinline]] PoolBuffers* attach_pool() noexcept {
    if (t_pool_gone) return nullptr;
    thread_local RowPool pool;
    // Caching the address lets later calls skip this function and the initialization check of the
    // thread_local.
    t_buffers = &pool.buffers;
    return t_buffers;
}

PoolBuffers* pool_buffers() noexcept {
    PoolBuffers* buffers = t_buffers;
    return buffers != nullptr ? buffers : attach_pool();
}

// Pool threads make their row pool as they start (see add_thread_local_maker).
[[maybe_unused]] const bool g_row_pool_made_on_every_thread = (add_thread_local_maker([] { (void)pool_buffers(); }), true);

}  // namespace


// Gives a row of `width` Null cells. It counts on a pooled buffer being empty, which row_release
// sees to; the reserve then allocates only when the buffer is narrower than this row.
Row row_acquire(std::size_t width) {
    Row row(row_pool_take());
    std::vector<Slot>& cells = row.cells();
    cells.reserve(width);
    // Cell by cell: a block fill of the buffer would make the first read of a cell (the boxed-value test
    // of an overwrite) wait for the whole fill.
    for (std::size_t i = 0; i < width; ++i) cells.emplace_back();
    return row;
}

// A released buffer is moved into the pool before it is emptied there, so that it moves once and no vector
// just written is reloaded.
void row_release(std::vector<Slot>&& cells) noexcept {
    // A vector without a buffer would take up a place in the pool and save nobody an allocation.
    if (cells.capacity() == 0) return;
    // Comparing with the capacity keeps push_back from ever growing the pool, so this function can
    // be noexcept. It also covers a pool whose reserve failed: its capacity is 0 and it accepts
    // nothing.
    if (PoolBuffers* buffers = pool_buffers(); buffers != nullptr && buffers->size() < buffers->capacity()) {
        buffers->push_back(std::move(cells));
        buffers->back().clear();  // drops every boxed value
        return;
    }
    // The pool is full or absent. An rvalue reference alone frees nothing, so the buffer is moved
    // into a local that destroys it here.
    std::vector<Slot> dropped = std::move(cells);
}

// Reads the cached pointer directly, so asking for the size does not create a pool on a thread
// that has none.
std::size_t row_pool_size() noexcept {
    const PoolBuffers* buffers = t_buffers;
    return buffers != nullptr ? buffers->size() : 0;
}

void row_pool_clear() noexcept {
    // Clearing frees the pooled row buffers but keeps the outer vector's capacity, so the pool
    // goes on accepting rows.
    if (PoolBuffers* buffers = t_buffers) buffers->clear();
}

// ---- slots and values ----

Slot value_to_slot(Value v) {
    // Scalars and references fit in the slot; the rest goes to a heap box. A path falls under the
    // default, so a SingleEdgePath slot converted to a value and back returns as Boxed.
    switch (v.kind()) {
        case ValueKind::Null: return Slot();
        case ValueKind::Bool: return Slot::boolean(v.as_bool());
        case ValueKind::Integer: return Slot::integer(v.as_int());
        case ValueKind::Float: return Slot::floating(v.as_float());
        case ValueKind::NodeRef: return Slot::node_ref(v.as_node_ref());
        case ValueKind::EdgeRef: {
            const auto& r = v.as_edge_ref();
            return Slot::edge_ref(r.id, r.edge_type_id, r.source, r.target);
        }
        default: return Slot::boxed(std::move(v));
    }
}

Value slot_to_value(const Slot& s) {
    switch (s.tag()) {
        case SlotTag::Null: return Value();
        case SlotTag::Bool: return Value::boolean(s.as_bool());
        case SlotTag::Integer: return Value::integer(s.as_int());
        case SlotTag::Float: return Value::floating(s.as_float());
        case SlotTag::NodeRef: return Value::node_ref(s.as_node_ref());
        case SlotTag::EdgeRef: return Value::edge_ref(s.edge_id(), s.edge_type_id(), s.edge_source(), s.edge_target());
        case SlotTag::SingleEdgePath: {
            PathValue p;
            p.nodes.reserve(2);
            p.nodes.push_back(Value::node_ref(s.path_first()));
            p.nodes.push_back(Value::node_ref(s.path_second()));
            const NodeId source = s.path_forward() ? s.path_first() : s.path_second();
            const NodeId target = s.path_forward() ? s.path_second() : s.path_first();
            p.edges.push_back(Value::edge_ref(s.path_edge(), s.edge_type_id(), source, target));
            return Value::path(std::move(p));
        }
        case SlotTag::Boxed: return s.boxed_value();
    }
    return Value();
}

std::string_view slot_type_name(const Slot& s) noexcept {
    switch (s.tag()) {
        case SlotTag::Null: return "NULL";
        case SlotTag::Bool: return "BOOLEAN";
        case SlotTag::Integer: return "INTEGER";
        case SlotTag::Float: return "FLOAT";
        case SlotTag::NodeRef: return "NODE";
        case SlotTag::EdgeRef: return "RELATIONSHIP";
        case SlotTag::SingleEdgePath: return "PATH";
        case SlotTag::Boxed: return value_type_name(s.boxed_value());
    }
    return "NULL";
}

Row row_from_slots(std::span<const Slot> cells) {
    return Row(Row::copy_of, cells);
}

Row row_from_bindings(const Bindings& bindings, const Frame& frame) {
    Row row = row_acquire(frame.width());
    for (const auto& [name, value] : bindings) {
        // Names the frame does not know are skipped, and slots without a binding keep the Null
        // that row_acquire gave them.
        if (auto slot = frame_slot_of(frame, name)) row.set(*slot, value_to_slot(value));
    }
    return row;
}

Bindings row_to_bindings(std::span<const Slot> cells, std::span<const std::string> names) {
    Bindings out;
    out.reserve(names.size());
    // Surplus cells or names on either side are ignored.
    const std::size_t n = std::min(cells.size(), names.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Null cells produce no binding, so the result does not tell a variable bound to Null from
        // an unbound one. row_from_bindings restores the Null, as long as the frame is the same.
        if (cells[i].is_null()) continue;
        if (!is_shared_slot_name(names[i])) {
            out.insert_or_assign(names[i], slot_to_value(cells[i]));
            continue;
        }
        // One cell can stand for several variables; each of its names gets its own binding with
        // the same value.
        for_each_slot_name(names[i], [&](std::string_view name) {
            out.insert_or_assign(std::string(name), slot_to_value(cells[i]));
        });
    }
    return out;
}

Bindings row_to_bindings(const Row& row, const Frame& frame) {
    return row_to_bindings(row.slots(), frame.names);
}

std::vector<Row> copy_rows(std::span<const Row> rows) {
    std::vector<Row> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(row_from_slots(r.slots()));
    return out;
}

// ---- frames and bindings ----

std::size_t FixedStringHash::operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);  // a fixed seed: the same in every run
}

std::optional<std::size_t> frame_slot_of(const Frame& frame, std::string_view name) noexcept {
    if (frame.index.empty()) return std::nullopt;
    auto it = frame.index.find(name);
    if (it == frame.index.end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> frame_slot_of_given(const Frame& frame,
                                               const std::optional<std::string>& name) noexcept {
    if (!name) return std::nullopt;
    return frame_slot_of(frame, *name);
}

// A slot number is the variable's position in `names` and `kinds`, so the two lists must grow
// together with the index. Adding a, b, a to an empty frame gives 0, 1, 0. A name already present
// keeps its first kind, and the `kind` passed here is then ignored.
std::size_t frame_add_variable(Frame& frame, std::string name, VarKind kind) {
    if (auto it = frame.index.find(name); it != frame.index.end()) return it->second;
    const std::size_t slot = frame.names.size();
    // The index takes a copy of the name, so this has to come before the name is moved into the
    // list.
    frame.index.emplace(name, slot);
    frame.names.push_back(std::move(name));
    frame.kinds.push_back(kind);
    return slot;
}

Frame frame_from_bindings(std::span<const Bindings> bindings) {
    Frame frame;
    // The frame covers the union of the names: from {a} followed by {a, b} it gets two slots, a at
    // 0 and b at 1.
    for (const auto& b : bindings) {
        for (const auto& [name, value] : b) frame_add_variable(frame, name, VarKind::Any);
    }
    return frame;
}

namespace {

void add_expr_variables(const Expr& e, Frame& frame);

void add_opt(const std::optional<Box<Expr>>& e, Frame& frame) {
    if (e) add_expr_variables(**e, frame);
}

// Walks the expression tree and gives a slot to each variable that a comprehension, quantifier or
// reduce introduces. The introduced name is added before its parts are visited, so [x IN [y IN l |
// y] | x] on an empty frame puts x at 0 and y at 1. Since frame_add_variable reuses slots by name,
// an inner variable named like one already in the frame shares its slot.
void add_expr_variables(const Expr& e, Frame& frame) {
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
                frame_add_variable(frame, n.variable, VarKind::Any);
                add_expr_variables(*n.list_expr, frame);
                add_opt(n.filter, frame);
                add_opt(n.map_expr, frame);
            } else if constexpr (std::is_same_v<T, Expr::QuantifierExpr>) {
                frame_add_variable(frame, n.variable, VarKind::Any);
                add_expr_variables(*n.list_expr, frame);
                add_expr_variables(*n.predicate, frame);
            } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
                // The accumulator comes before the element variable: reduce(s = 0, x IN xs | s +
                // x) on an empty frame gives s slot 0 and x slot 1.
                frame_add_variable(frame, n.accumulator, VarKind::Any);
                frame_add_variable(frame, n.variable, VarKind::Any);
                add_expr_variables(*n.initial, frame);
                add_expr_variables(*n.list_expr, frame);
                add_expr_variables(*n.update_expr, frame);
            } else if constexpr (std::is_same_v<T, Expr::Property>) {
                add_expr_variables(*n.base, frame);
            } else if constexpr (std::is_same_v<T, Expr::UnaryOp> || std::is_same_v<T, Expr::IsNull> ||
                                 std::is_same_v<T, Expr::IsNotNull>) {
                add_expr_variables(*n.operand, frame);
            } else if constexpr (std::is_same_v<T, Expr::IsTyped>) {
                add_expr_variables(*n.expr, frame);
            } else if constexpr (std::is_same_v<T, Expr::BinaryOp> || std::is_same_v<T, Expr::StringOp>) {
                add_expr_variables(*n.left, frame);
                add_expr_variables(*n.right, frame);
            } else if constexpr (std::is_same_v<T, Expr::In>) {
                add_expr_variables(*n.element, frame);
                add_expr_variables(*n.list, frame);
            } else if constexpr (std::is_same_v<T, Expr::ListIndex>) {
                add_expr_variables(*n.list, frame);
                add_expr_variables(*n.index, frame);
            } else if constexpr (std::is_same_v<T, Expr::ListSlice>) {
                add_expr_variables(*n.list, frame);
                add_opt(n.start, frame);
                add_opt(n.end, frame);
            } else if constexpr (std::is_same_v<T, Expr::Comparison>) {
                add_expr_variables(*n.first, frame);
                // Only the operands can introduce variables, so the operators in the chain are
                // passed over.
                for (const auto& [op, operand] : n.chain) add_expr_variables(operand, frame);
            } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
                for (const auto& a : n.args) add_expr_variables(a, frame);
            } else if constexpr (std::is_same_v<T, Expr::ListLiteral>) {
                for (const auto& a : n.elements) add_expr_variables(a, frame);
            } else if constexpr (std::is_same_v<T, Expr::MapLiteral>) {
                for (const auto& [k, v] : n.entries) add_expr_variables(v, frame);
            } else if constexpr (std::is_same_v<T, Expr::MapProjection>) {
                add_expr_variables(*n.expr, frame);
                for (const auto& [k, v] : n.literal_entries) add_expr_variables(v, frame);
            } else if constexpr (std::is_same_v<T, Expr::Case>) {
                add_opt(n.operand, frame);
                for (const auto& [when, then] : n.whens) {
                    add_expr_variables(when, frame);
                    add_expr_variables(then, frame);
                }
                add_opt(n.else_expr, frame);
            }
            // Literals, variables, parameters and subquery and pattern bodies register nothing: bodies get
            // frames of their own.
        },
        e.node);
}

}  // namespace

void frame_add_expr_variables(const Expr& e, Frame& frame) {
    add_expr_variables(e, frame);
}

// Sets the name to the value, and returns the value it replaced or none when the name is new.
std::optional<Value> bindings_insert(Bindings& bindings, std::string name, Value value) {
    auto [it, inserted] = bindings.try_emplace(std::move(name), std::move(value));
    if (inserted) return std::nullopt;
    // try_emplace left `value` untouched when the key existed.
    return std::exchange(it->second, std::move(value));
}

std::optional<Value> bindings_remove(Bindings& bindings, std::string_view name) {
    auto it = bindings.find(name);
    if (it == bindings.end()) return std::nullopt;
    // The value is moved out first, because the erase destroys the entry.
    Value old = std::move(it->second);
    bindings.erase(it);
    return old;
}

// ---- pipeline row sort ----

bool pipeline_row_less(const std::vector<std::vector<Value>>& keys, std::span<const bool> ascending,
                       std::size_t a, std::size_t b) noexcept {
    // The first key that differs decides. With one ascending and one descending item, keys (1, 5)
    // come before (1, 3): the first pair ties, and 5 is greater than 3 under a descending key.
    // Rows equal in every key give false both ways round, as a strict ordering requires.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        const Ordering c = compare_for_order(keys[a][i], keys[b][i]);
        if (c == Ordering::Equal) continue;
        return ascending[i] ? c == Ordering::Less : c == Ordering::Greater;
    }
    return false;
}

void sort_pipeline_rows(std::vector<Row>& rows, std::span<const SortItem> items, const SortKeyEvaluator& eval) {
    if (rows.empty() || items.empty()) return;
    // Keys are computed once per row before sorting, so the number of evaluator calls is rows
    // times items, however many comparisons follow.
    std::vector<std::vector<Value>> keys(rows.size());
    // A plain array, because std::vector<bool> packs its bits and cannot back a span of bool.
    std::unique_ptr<bool[]> ascending(new bool[items.size()]);
    for (std::size_t j = 0; j < items.size(); ++j) ascending[j] = items[j].ascending;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        keys[r].reserve(items.size());
        for (const auto& item : items) {
            auto v = eval(item.expr, rows[r]);
            keys[r].push_back(v ? std::move(*v) : Value());  // a failed key sorts as Null
        }
    }
    // Row indexes are sorted instead of the rows, so keys and rows stay where they are during the
    // sort. Ascending keys 3, 1, 2 give the order 1, 2, 0.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::span<const bool> asc(ascending.get(), items.size());
    // The stable sort leaves rows with equal keys in their input order.
    stable_merge_sort(order, [&](std::size_t a, std::size_t b) { return pipeline_row_less(keys, asc, a, b); });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in `order`, so no row is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

}  // namespace pelmanor
