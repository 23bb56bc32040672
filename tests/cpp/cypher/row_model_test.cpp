// Row cells, rows, the row pool, frames and bindings.

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <thread>

#include "cypher/exec/row.h"
#include "cypher/parser/ast_query.h"
#include "cypher/parser/parser.h"
#include "cypher/value/value_equality.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;

// Each value is paired with the tag its cell must get: null, booleans, numbers and plain
// references have tags of their own, and everything else is boxed.
TEST(RowModel, ValuesMoveIntoCellsAndBack) {
    const std::vector<std::pair<Value, SlotTag>> cases = {
        {N(), SlotTag::Null},
        {B(true), SlotTag::Bool},
        {I(-9), SlotTag::Integer},
        {F(2.5), SlotTag::Float},
        {Value::node_ref(4), SlotTag::NodeRef},
        {Value::edge_ref(7, 3, 1, 2), SlotTag::EdgeRef},
        {S("s"), SlotTag::Boxed},
        {L({I(1)}), SlotTag::Boxed},
        {M({{"a", I(1)}}), SlotTag::Boxed},
        {Value::node(NodeValue{1, {"L"}, {}}), SlotTag::Boxed},
        {Value::edge(EdgeValue{1, "T", 1, 2, {}}), SlotTag::Boxed},
        {Value::path(PathValue{{Value::node_ref(1)}, {}}), SlotTag::Boxed},
        {Value::bytes({1}), SlotTag::Boxed},
        {date_of(2024, 1, 1), SlotTag::Boxed},
        {Value::duration(CypherDuration{1, 2, 3, 4}), SlotTag::Boxed},
    };
    for (const auto& [v, tag] : cases) {
        Slot s = value_to_slot(v);
        EXPECT_EQ(s.tag(), tag) << value_fmt_debug(v);
        // Boxed cells share one tag, so the type name has to come from the value inside the box.
        EXPECT_EQ(slot_type_name(s), value_type_name(v));
        // The debug text shows kind and content together, so a round trip that turned Integer(1)
        // into Float(1) would be noticed.
        EXPECT_EQ(value_fmt_debug(slot_to_value(s)), value_fmt_debug(v));
    }
    EXPECT_EQ(slot_type_name(value_to_slot(Value::duration(CypherDuration{}))), "DURATION");
}

TEST(RowModel, ScalarCellsKeepNothingOnTheHeap) {
    constexpr std::size_t kN = 1000;
    std::vector<Slot> cells;
    // Both vectors get their full capacity before the heap is measured; growing inside the loop
    // would count as memory held by cells.
    cells.reserve(kN);
    std::vector<Value> back;
    back.reserve(kN);
    // This is the number of bytes currently allocated from the C library's heap, so memory that is
    // taken and freed again within the loop does not show.
    const std::size_t before = mallinfo2().uordblks;
    for (std::size_t i = 0; i < kN; ++i) {
        // The remainder of i picks the kind: 0 gives an integer, 1 a node reference, 2 an edge
        // reference. For i = 4 the remainder is 1, hence the node reference 4 checked at the end.
        Value v = i % 3 == 0 ? I(static_cast<std::int64_t>(i)) : i % 3 == 1 ? Value::node_ref(i) : Value::edge_ref(i, 1, 2, 3);
        cells.push_back(value_to_slot(std::move(v)));
        back.push_back(slot_to_value(cells.back()));
    }
    EXPECT_EQ(mallinfo2().uordblks, before);
    EXPECT_EQ(back[4].as_node_ref(), 4u);
}

TEST(RowModel, SingleEdgePathCells) {
    // The path runs from node 1 to node 2 over edge 9 of type 5. With false the edge points
    // against the path, so its source is 2 and its target 1, while the nodes keep the path's
    // order.
    Slot backward = Slot::single_edge_path(false, 5, 1, 2, 9);
    EXPECT_EQ(slot_type_name(backward), "PATH");
    EXPECT_EQ(value_fmt_debug(slot_to_value(backward)),
              "Path { nodes: [NodeRef(NodeId(1)), NodeRef(NodeId(2))], edges: [EdgeRef { id: EdgeId(9), edge_type_id: "
              "EdgeTypeId(5), source: NodeId(2), target: NodeId(1) }] }");
    Slot forward = Slot::single_edge_path(true, 5, 1, 2, 9);
    const Value p = slot_to_value(forward);
    // With true the edge runs along the path, from 1 to 2.
    EXPECT_EQ(p.as_path().edges[0].as_edge_ref().source, 1u);
    EXPECT_EQ(p.as_path().edges[0].as_edge_ref().target, 2u);
    // Cells copy bit for bit, the boxed one by sharing its value.
    Slot copy = forward;
    EXPECT_EQ(copy.path_edge(), 9u);
}

// A relationship cell carries where its expansion read it through copies and moves, for every index it
// can hold; an index past that, a plain reference written over it and a cell of another kind carry none.
TEST(RowModel, RelationshipCellsCarryTheirListEntry) {
    // The indexes include zero, both sides of the 16-bit limit (65535 and 65536) and the largest
    // one a cell can hold.
    for (const std::uint64_t index : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65535}, std::uint64_t{65536},
                                      std::uint64_t{1234567}, Slot::kMaxListIndex}) {
        for (const bool outgoing : {true, false}) {
            // The cell starts as another kind, so writing the reference has to replace tag and
            // content completely.
            Slot cell = Slot::boolean(true);
            cell.set_edge_ref(7, 3, 1, 2, Slot::ListEntry{index, outgoing});
            const Slot copy = cell;
            Slot moved;
            // A temporary copy is moved in, which puts move assignment under test next to copy
            // construction.
            moved = Slot(copy);
            for (const Slot* s : std::initializer_list<const Slot*>{&cell, &copy, &moved}) {
                ASSERT_TRUE(s->list_entry().has_value()) << index;
                EXPECT_EQ(s->list_entry()->index, index);
                EXPECT_EQ(s->list_entry()->outgoing, outgoing);
                EXPECT_EQ(s->edge_id(), 7u);
                EXPECT_EQ(s->edge_type_id(), 3u);
                EXPECT_EQ(s->edge_source(), 1u);
                EXPECT_EQ(s->edge_target(), 2u);
            }
            // The list entry is only extra information: the value read from the cell equals that
            // of a reference without one.
            EXPECT_TRUE(values_equal(slot_to_value(cell), slot_to_value(Slot::edge_ref(7, 3, 1, 2))).as_bool());
            // Writing a reference without an entry must clear the old one, or the cell would point
            // to a list position belonging to another edge.
            cell.set_edge_ref(8, 3, 1, 2);
            EXPECT_FALSE(cell.list_entry().has_value());
        }
    }
    Slot far;
    // One past the maximum does not fit, so the entry is left out instead of being cut down to a
    // wrong index.
    far.set_edge_ref(7, 3, 1, 2, Slot::ListEntry{Slot::kMaxListIndex + 1, true});
    EXPECT_FALSE(far.list_entry().has_value());
    EXPECT_FALSE(Slot::edge_ref(7, 3, 1, 2).list_entry().has_value());
    EXPECT_FALSE(Slot::boolean(true).list_entry().has_value());
    EXPECT_FALSE(Slot::single_edge_path(true, 5, 1, 2, 9).list_entry().has_value());
}

TEST(RowModel, CopiedRowsAreIndependent) {
    Row source = row_acquire(2);
    source.set(0, value_to_slot(L({I(1), M({{"k", S("v")}})})));
    source.set(1, Slot::integer(3));
    Row copy = row_from_slots(source.slots());
    // The copy is changed at two depths, by appending to the list and by writing into the map
    // inside it. Neither may reach the source, so it still shows two elements and "v".
    copy[0].boxed_value().mut_list().push_back(I(2));
    copy[0].boxed_value().mut_list()[1].mut_map().insert("k", S("changed"));
    EXPECT_EQ(value_fmt_debug(slot_to_value(source[0])), R"(List([Integer(1), Map({"k": String("v")})]))");
    EXPECT_EQ(copy[0].boxed_value().as_list().size(), 3u);

    std::vector<Row> rows;
    rows.push_back(std::move(source));
    // Copies are made from whole rows this time, and the originals are destroyed before the copies
    // are read.
    std::vector<Row> copies = copy_rows(rows);
    rows.clear();  // dropping the source leaves the copies intact
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0][0].boxed_value().as_list().size(), 2u);
    EXPECT_EQ(copies[0][1].as_int(), 3);

    Row assigned;
    assigned = copies[0];
    // Taking a cell moves its value out and leaves null behind, so the row keeps its width.
    Slot taken = assigned.take(0);
    EXPECT_TRUE(assigned[0].is_null());
    EXPECT_EQ(taken.tag(), SlotTag::Boxed);
}

TEST(RowModel, CopiedCellsShareTheirValueUntilOneIsWritten) {
    const Value list = L({I(1), M({{"k", S("v")}})});
    const std::string original = value_fmt_debug(list);
    // Each way of reaching the value for writing, applied to one of two copies: the other keeps the value.
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*write)(Slot&);
        const char* written;  // the written copy afterwards, or nullptr when it is left moved out
    };
    const Case cases[] = {
        {"append", [](Slot& s) { s.boxed_value().mut_list().push_back(I(2)); },
         R"(List([Integer(1), Map({"k": String("v")}), Integer(2)]))"},
        {"nested write", [](Slot& s) { s.boxed_value().mut_list()[1].mut_map().insert("k", S("w")); },
         R"(List([Integer(1), Map({"k": String("w")})]))"},
        {"move out", [](Slot& s) { Value gone = std::move(s.boxed_value()); EXPECT_EQ(gone.as_list().size(), 2u); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Slot a = value_to_slot(list);
        Slot b = a;
        // Reads go through const references because access through a non-const cell counts as a
        // write and first separates a shared value; comparing addresses that way would itself end
        // the sharing.
        const Slot& ca = a;
        const Slot& cb = b;
        EXPECT_EQ(&ca.boxed_value(), &cb.boxed_value());  // a copy shares, it does not duplicate
        EXPECT_FALSE(a.boxed_value_unique());
        // Whichever way b is written, it first gets a value of its own. Even moving the value out
        // empties only b's, and a still prints the original text.
        c.write(b);
        EXPECT_NE(&ca.boxed_value(), &cb.boxed_value());
        EXPECT_TRUE(a.boxed_value_unique());
        EXPECT_TRUE(b.boxed_value_unique());
        EXPECT_EQ(value_fmt_debug(slot_to_value(a)), original);
        if (c.written != nullptr) {
            EXPECT_EQ(value_fmt_debug(slot_to_value(b)), c.written);
        }
        // A cell alone with its value is written in place.
        const Value* before = &ca.boxed_value();
        // By now a is the only holder, so the append makes no copy and the address stays the same.
        a.boxed_value().mut_list().push_back(I(3));
        EXPECT_EQ(&ca.boxed_value(), before);
    }

    // Rows copied on many threads from one row, dropped there, and written there: the source keeps its value
    // and every written copy sees only its own write.
    Row source = row_acquire(1);
    source.set(0, value_to_slot(list));
    std::vector<std::thread> threads;
    // All elements exist before the first thread starts and each thread writes only its own, so
    // the vector needs no lock.
    std::vector<std::size_t> sizes(8, 0);
    for (std::size_t t = 0; t < sizes.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                Row copy = row_from_slots(source.slots());
                Row second = copy;
                // Only even rounds write. The shared list has two elements and the append makes
                // three, so a larger maximum would mean that a write leaked between copies, and a
                // maximum of two that a write was lost.
                if (i % 2 == 0) second[0].boxed_value().mut_list().push_back(I(static_cast<std::int64_t>(t)));
                sizes[t] = std::max(sizes[t], second[0].boxed_value().as_list().size());
            }
        });
    for (auto& th : threads) th.join();
    for (std::size_t size : sizes) EXPECT_EQ(size, 3u);
    // The threads are joined and their rows destroyed, so the source must again be the only
    // holder; a wrong count would show here.
    EXPECT_TRUE(source[0].boxed_value_unique());
    EXPECT_EQ(value_fmt_debug(slot_to_value(source[0])), original);
}

TEST(RowModel, PoolRecyclesBuffers) {
    // A fresh thread has an empty pool of its own.
    std::thread([] {
        // Each check of the pool size below relies on starting from zero.
        EXPECT_EQ(row_pool_size(), 0u);
        { Row empty = row_acquire(0); EXPECT_EQ(empty.size(), 0u); }
        EXPECT_EQ(row_pool_size(), 0u);  // width-0 rows do not grow the pool

        const Slot* buffer = nullptr;
        {
            Row wide = row_acquire(4);
            // The string is left in the cell on purpose: a later row that gets this buffer must
            // not show it.
            wide.set(2, value_to_slot(S("old")));
            buffer = wide.cells().data();
        }
        // Destroying the row gave its buffer back to the pool.
        EXPECT_EQ(row_pool_size(), 1u);
        // A narrower row fits into the buffer of four cells, so the pooled one is handed out and
        // the pool is empty again.
        Row again = row_acquire(3);
        EXPECT_EQ(again.cells().data(), buffer);  // the same buffer is reused
        EXPECT_EQ(row_pool_size(), 0u);
        // Reused cells start as null, whatever the previous row held.
        for (const auto& s : again) EXPECT_TRUE(s.is_null());

        {
            std::vector<Row> many;
            // All these rows are alive together, so more buffers come back than the pool may keep;
            // the 100 beyond the cap are not pooled.
            for (std::size_t i = 0; i < kRowPoolCap + 100; ++i) many.push_back(row_acquire(1));
        }
        EXPECT_EQ(row_pool_size(), kRowPoolCap);
        { Row one = row_acquire(2); }
        // The single row took one buffer from the full pool and returned it, so the size is at the
        // cap again.
        EXPECT_EQ(row_pool_size(), kRowPoolCap);
        row_pool_clear();
        EXPECT_EQ(row_pool_size(), 0u);
    }).join();
}

TEST(RowModel, FramesAndBindings) {
    Frame frame;
    EXPECT_FALSE(frame_slot_of(frame, "x"));
    EXPECT_EQ(frame_add_variable(frame, "x", VarKind::Node), 0u);
    EXPECT_EQ(frame_add_variable(frame, "y", VarKind::Any), 1u);
    EXPECT_EQ(frame_add_variable(frame, "x", VarKind::List), 0u);  // first slot and kind stay
    EXPECT_EQ(frame_add_variable(frame, "z", VarKind::Any), 2u);
    EXPECT_EQ(frame.names, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(frame.kinds[0], VarKind::Node);
    // The repeated x added no second entry.
    EXPECT_EQ(frame.index.size(), 3u);
    EXPECT_EQ(*frame_slot_of(frame, "z"), 2u);

    Row row = row_acquire(3);
    row.set(0, Slot::integer(1));
    row.set(2, value_to_slot(S("a")));
    // Slot 1 was never set and is null, so y gets no binding at all, leaving two.
    Bindings b = row_to_bindings(row, frame);
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(b.at("x").as_int(), 1);
    EXPECT_EQ(b.at("z").as_string(), "a");
    EXPECT_FALSE(b.contains("y"));
    EXPECT_TRUE(b.contains(std::string_view("z")));

    Bindings in;
    bindings_insert(in, "x", Value::node_ref(7));
    bindings_insert(in, "y", Value::node(NodeValue{7, {}, {}}));
    // The frame has no slot for this name, so building the row skips it.
    bindings_insert(in, "unknown", I(1));
    bindings_insert(in, "z", N());
    // The old value was null, and that differs from having none: the optional is filled and holds
    // a null.
    auto old = bindings_insert(in, "z", N());
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->is_null());
    // The row is as wide as the frame. A plain reference keeps its own tag, the full node is boxed
    // and the null binding becomes a null cell.
    Row from = row_from_bindings(in, frame);
    ASSERT_EQ(from.size(), 3u);
    EXPECT_EQ(from[0].tag(), SlotTag::NodeRef);
    EXPECT_EQ(from[1].tag(), SlotTag::Boxed);
    EXPECT_EQ(from[2].tag(), SlotTag::Null);
    EXPECT_EQ(bindings_remove(in, "unknown")->as_int(), 1);
    EXPECT_FALSE(bindings_remove(in, "unknown"));

    Bindings other;
    bindings_insert(other, "y", I(1));
    bindings_insert(other, "w", I(2));
    std::vector<Bindings> maps{in, other};
    // "unknown" was removed above, so the first map gives x, y and z, and the second adds only w.
    Frame union_frame = frame_from_bindings(maps);
    EXPECT_EQ(union_frame.width(), 4u);  // x, y, z, w once each
    // Bindings carry values but no declared kinds, so each slot gets the most general one.
    for (auto k : union_frame.kinds) EXPECT_EQ(k, VarKind::Any);
}

TEST(RowModel, ExpressionScopedVariables) {
    // Only names introduced by the expression itself count, in the order they are met: the outer v
    // precedes the w of its source list. Names merely read, such as list or ys, are left out, and
    // so is z inside the EXISTS subquery.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"[x IN list WHERE x > 1 | x * 2]", {"x"}},
        {"reduce(acc = 0, y IN ys | acc + y)", {"acc", "y"}},
        {"n.name", {}},
        {"n", {}},
        {"any(v IN [w IN xs | w] WHERE v)", {"v", "w"}},
        {"1 + size([a IN l | a]) < CASE WHEN all(b IN l WHERE b) THEN 1 END", {"a", "b"}},
        {"EXISTS { MATCH (q) WHERE [z IN q.l | z] }", {}},
    };
    for (const auto& [text, names] : cases) {
        auto e = parse_expression(text);
        ASSERT_TRUE(e) << text;
        Frame frame;
        frame_add_expr_variables(*e, frame);
        EXPECT_EQ(frame.names, names) << text;
    }
}

// Sorts rows 0..n-1 whose key is keys[i] (an absent key stands for a failed evaluation).
std::vector<std::int64_t> sorted_order(const std::vector<std::optional<Value>>& keys, bool ascending) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Row r = row_acquire(1);
        // Each row stores its original position, so the order after sorting can be read straight
        // from the rows.
        r.set(0, Slot::integer(static_cast<std::int64_t>(i)));
        rows.push_back(std::move(r));
    }
    auto key_expr = parse_expression("k");
    EXPECT_TRUE(key_expr);
    std::vector<SortItem> items{SortItem{*key_expr, ascending}};
    // The evaluator ignores the expression and looks up the key by the row's stored position. The
    // parsed "k" serves only because a sort item needs an expression.
    sort_pipeline_rows(rows, items, [&](const Expr&, const Row& r) -> CypherResult<Value> {
        const auto& k = keys[static_cast<std::size_t>(r[0].as_int())];
        // A missing key is reported as an error, and the sort must still place that row instead of
        // stopping.
        if (!k) return cypher_fail(CypherError::type("failed key"));
        return *k;
    });
    std::vector<std::int64_t> order;
    for (const auto& r : rows) order.push_back(r[0].as_int());
    return order;
}

TEST(RowModel, PipelineSortIsStableAndTotal) {
    const std::vector<std::optional<Value>> keys = {I(3), std::nullopt, S("a"), I(1), F(std::nan("")),
                                                    F(1.0), B(true), M({{"k", I(1)}}), L({I(1)})};
    // Ascending order is map, list, string, boolean, numbers, NaN and last the failed key.
    EXPECT_EQ(sorted_order(keys, true), (std::vector<std::int64_t>{7, 8, 2, 6, 3, 5, 0, 4, 1}));
    // Descending reverses the groups but not the ties: 1 at position 3 and 1.0 at position 5 are
    // equal, and 3 precedes 5 in both directions.
    EXPECT_EQ(sorted_order(keys, false), (std::vector<std::int64_t>{1, 4, 0, 3, 5, 6, 2, 8, 7}));
    // Durations never reorder among themselves.
    std::vector<std::optional<Value>> durations;
    // The durations count down from 40 to 1, so any comparison by size would reverse them in
    // ascending order.
    for (int i = 40; i > 0; --i) durations.emplace_back(Value::duration(CypherDuration{0, 0, i, 0}));
    std::vector<std::int64_t> identity(40);
    for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::int64_t>(i);
    EXPECT_EQ(sorted_order(durations, true), identity);
}

}  // namespace
}  // namespace pelmanor
