// Grouping keys and DISTINCT over rows of mixed kinds, rows from owned bindings, and the expansion kernels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cypher/exec/bindings_row.h"
#include "cypher/exec/key_value.h"
#include "cypher/operators/edge_index_bitset.h"
#include "cypher/operators/expand_kernels.h"
#include "exec_test_util.h"

namespace pelmanor {
namespace {

using namespace exec_test;

Row row_of(std::vector<Slot> cells) {
    Row r = row_acquire(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) r[i] = std::move(cells[i]);
    return r;
}

Slot boxed(Value v) {
    return Slot::boxed(std::move(v));
}

// The slot-0 texts of the rows distinct_rows keeps.
Strings kept(std::vector<std::vector<Slot>> rows) {
    std::vector<Row> in;
    for (auto& cells : rows) in.push_back(row_of(std::move(cells)));
    Strings out;
    auto distinct = distinct_rows(std::move(in));
    EXPECT_TRUE(distinct.has_value());
    if (!distinct) return out;
    for (const Row& r : *distinct) {
        std::string line;
        for (std::size_t i = 0; i < r.size(); ++i) line += (i ? " " : "") + display_value(slot_to_value(r[i]));
        out.push_back(line);
    }
    return out;
}

std::vector<std::vector<Slot>> column(std::vector<Slot> cells) {
    std::vector<std::vector<Slot>> rows;
    for (Slot& s : cells) {
        std::vector<Slot> one;
        one.push_back(std::move(s));
        rows.push_back(std::move(one));
    }
    return rows;
}

TEST(ExecKeys, DistinctOverMixedKinds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(kept(column({Slot::integer(1), Slot::floating(1.0), Slot::integer(2)})), (Strings{"1", "2"}));
    EXPECT_EQ(kept(column({Slot::floating(0.0), Slot::floating(-0.0), Slot::floating(nan), Slot::floating(nan),
                           Slot::floating(1.5), Slot::integer(1)})),
              (Strings{"0.0", "NaN", "1.5", "1"}));
    // A node or relationship never equals the integer of its id.
    EXPECT_EQ(kept(column({Slot::node_ref(1), Slot::integer(1), Slot::edge_ref(1, 0, 0, 0), Slot::node_ref(1)})),
              (Strings{"(id=1)", "1", "[id=1:etype#0 0->0]"}));
    // Lists by their text: [1, 2] twice is one; [1] and [1.0] differ.
    const auto list = [](std::vector<Value> v) { return boxed(Value::list(std::move(v))); };
    EXPECT_EQ(kept(column({list({Value::integer(1), Value::integer(2)}), list({Value::integer(1), Value::integer(2)}),
                           list({Value::integer(1)}), list({Value::floating(1.0)})})),
              (Strings{"[1, 2]", "[1]", "[1.0]"}));
    // Null differs from every value, the empty text included; first occurrences keep their order.
    EXPECT_EQ(kept(column({Slot(), Slot::integer(1), Slot(), Slot::integer(2), boxed(Value::string(""))})),
              (Strings{"null", "1", "2", "\"\""}));
    // Positions are part of a row's key.
    std::vector<std::vector<Slot>> rows;
    rows.push_back({Slot(), Slot::integer(1)});
    rows.push_back({Slot::integer(1), Slot()});
    rows.push_back({Slot::integer(1), Slot::integer(2)});
    rows.push_back({Slot::integer(1), Slot()});
    EXPECT_EQ(kept(std::move(rows)), (Strings{"null 1", "1 null", "1 2"}));
    const auto none = distinct_rows({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(ExecKeys, OneEdgePathsAreKeyedByTheirWholeIdentity) {
    // (1)-[4]->(2) and (2)-[1]->(4) would share an XOR of their ids; they are different paths.
    const Slot a = Slot::single_edge_path(true, 0, 1, 2, 4);
    const Slot b = Slot::single_edge_path(true, 0, 2, 4, 1);
    EXPECT_FALSE(key_from_slot(a) == key_from_slot(b));
    EXPECT_FALSE(key_from_slot(a) == key_from_slot(Slot::integer(1 ^ 2 ^ 4)));
    // The same path held compactly or boxed is one key.
    EXPECT_TRUE(key_from_slot(a) == key_from_slot(Slot::boxed(slot_to_value(a))));
    EXPECT_EQ(kept(column({Slot::single_edge_path(true, 0, 1, 2, 4), Slot::single_edge_path(true, 0, 2, 4, 1),
                           Slot::boxed(slot_to_value(a))}))
                  .size(),
              2u);
}

TEST(ExecKeys, KeysOfValues) {
    EXPECT_TRUE(key_from_value(Value::floating(9223372036854775808.0)) ==
                key_from_value(Value::integer(std::numeric_limits<std::int64_t>::max())));
    EXPECT_TRUE(key_from_value(Value::floating(-9223372036854775808.0)) ==
                key_from_value(Value::integer(std::numeric_limits<std::int64_t>::min())));
    EXPECT_FALSE(key_from_value(Value::floating(INFINITY)) == key_from_value(Value::floating(-INFINITY)));
    EXPECT_TRUE(key_from_value(Value::node_ref(3)) == key_from_value(Value::node(NodeValue{3, {}, {}})));
    EXPECT_FALSE(key_from_value(Value::string("1")) == key_from_value(Value::integer(1)));
    const KeyValue two[] = {key_from_value(Value::integer(1)), key_from_value(Value())};
    const KeyValue same[] = {key_from_value(Value::floating(1.0)), key_from_value(Value())};
    EXPECT_TRUE(key_values_equal(two, same));
    EXPECT_FALSE(key_values_equal(two, std::span<const KeyValue>(same, 1)));
}

// Values compared and hashed as keys without building the keys agree with the keys built, for every pair of
// a table of kinds: numbers of one value in two kinds, the zeros, NaNs, texts that read like numbers or
// like a list's printed form, entities, and compound values.
TEST(ExecKeys, ValuesShareKeysAsTheirKeysDo) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Value> values = {
        Value(), Value::boolean(true), Value::boolean(false), Value::integer(0), Value::integer(1),
        Value::integer(-1), Value::integer(std::numeric_limits<std::int64_t>::max()), Value::floating(0.0),
        Value::floating(-0.0), Value::floating(1.0), Value::floating(1.5), Value::floating(nan),
        Value::floating(-nan), Value::floating(INFINITY), Value::floating(9223372036854775808.0),
        Value::string(""), Value::string("1"), Value::string("[1, 2]"), Value::string("a"),
        Value::node_ref(1), Value::node(NodeValue{1, {}, {}}), Value::edge_ref(1, 0, 2, 3),
        Value::list({Value::integer(1), Value::integer(2)}), Value::list({Value::floating(1.0), Value::integer(2)}),
        Value::list({Value::integer(1), Value::integer(2)}), Value::list({}),
    };
    for (const Value& a : values) {
        for (const Value& b : values) {
            const bool same = key_from_value(a) == key_from_value(b);
            EXPECT_EQ(values_share_key(a, b), same) << value_fmt_debug(a) << " / " << value_fmt_debug(b);
            if (same) EXPECT_EQ(value_key_hash(a), value_key_hash(b)) << value_fmt_debug(a);
        }
    }
}

TEST(ExecKernels, RowFromOwnedBindings) {
    Frame frame;
    frame_add_variable(frame, "a", VarKind::Any);
    frame_add_variable(frame, "b", VarKind::Any);
    Bindings bindings;
    bindings.emplace("b", Value::string("text"));
    bindings.emplace("unknown", Value::integer(1));
    Row row = row_from_bindings_owned(std::move(bindings), frame);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_TRUE(row[0].is_null());
    ASSERT_EQ(row[1].tag(), SlotTag::Boxed);
    EXPECT_EQ(row[1].boxed_value().as_string(), "text");
    EXPECT_EQ(row_from_bindings_owned({}, frame).size(), 2u);
    EXPECT_EQ(row_from_bindings_owned({}, Frame{}).size(), 0u);
}

TEST(ExecKernels, StartNodesAndBoundRelationships) {
    std::vector<Slot> cells;
    cells.push_back(Slot::node_ref(7));
    cells.push_back(Slot::boxed(Value::node(NodeValue{8, {}, {}})));
    cells.push_back(Slot());
    cells.push_back(Slot::integer(3));
    cells.push_back(Slot::edge_ref(11, 0, 1, 2));
    cells.push_back(Slot::boxed(Value::list({Value::edge_ref(12, 0, 1, 2), Value::node_ref(1),
                                             Value::edge(EdgeValue{13, "T", 1, 2, {}}), Value::edge_ref(14, 0, 2, 1)})));
    EXPECT_EQ(*row_node_id(cells, 0), 7u);
    EXPECT_EQ(*row_node_id(cells, 1), 8u);
    EXPECT_EQ(row_node_id(cells, 2).error().to_string(), "semantic error: variable not bound");
    EXPECT_EQ(row_node_id(cells, 3).error().to_string(), "type error: expected node, got INTEGER");
    EXPECT_EQ(row_node_id(cells, 4).error().to_string(), "type error: expected node, got RELATIONSHIP");
    const std::size_t slots[] = {0, 4, 5};
    const EdgeIdSet bound = row_bound_edge_ids(cells, slots);
    EXPECT_EQ(bound, (EdgeIdSet{11, 12, 13, 14}));
}

TEST(ExecKernels, ExpandIntoScansTheCheaperEndAndStopsAtTheLimit) {
    Graph g;
    const std::vector<std::string> none;
    const NodeId hub = *g.create_node(none, {});
    const NodeId leaf = *g.create_node(none, {});
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(g.create_edge(hub, *g.create_node(none, {}), "T", {}));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(g.create_edge(hub, leaf, "T", {}));
    ASSERT_TRUE(g.create_edge(leaf, leaf, "T", {}));
    const std::vector<Slot> row(3);
    const std::vector<std::string> t = {"T"};
    auto ends = [](const std::vector<Row>& rows) {
        Strings out;
        for (const Row& r : rows) out.push_back(std::to_string(r[1].edge_id()) + ":" + std::to_string(r[2].as_node_ref()));
        return out;
    };
    std::vector<Row> out;
    ASSERT_TRUE(expand_into_edges(hub, leaf, Direction::Outgoing, t, {}, 1, 2, row, g, std::nullopt, out));
    EXPECT_EQ(ends(out), (Strings{"50:1", "51:1", "52:1", "53:1", "54:1"}));
    out.clear();
    ASSERT_TRUE(expand_into_edges(hub, leaf, Direction::Outgoing, t, EdgeIdSet{50}, 1, 2, row, g, 2, out));
    EXPECT_EQ(ends(out), (Strings{"51:1", "52:1"}));
    out.clear();
    ASSERT_TRUE(expand_into_edges(leaf, leaf, Direction::Both, {}, {}, 1, 2, row, g, std::nullopt, out));
    EXPECT_EQ(ends(out), (Strings{"55:1"}));
    out.clear();
    const std::vector<std::string> never = {"Never"};
    ASSERT_TRUE(expand_into_edges(hub, leaf, Direction::Outgoing, never, {}, 1, 2, row, g, std::nullopt, out));
    EXPECT_TRUE(out.empty());
}

TEST(ExecKernels, EdgeIndexValueSets) {
    Graph g;
    const std::vector<std::string> none;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.create_node(none, {}));
    const char* values[] = {"a", "b", "a", "c"};
    for (const char* v : values) ASSERT_TRUE(g.create_edge(0, 1, "T", {{"k", PropertyValue(std::string(v))}}));
    ASSERT_TRUE(g.create_edge(1, 2, "U", {{"k", PropertyValue(std::string("a"))}}));
    ASSERT_TRUE(g.create_edge_index("tk", "T", std::string_view("k")));
    const std::vector<std::string> t = {"T"};
    const std::vector<std::string> a = {"a"};
    auto members = [](const EdgeIdBitset& b) {
        std::vector<EdgeId> out;
        for (EdgeId id = 0; id < 200; ++id)
            if (b.contains(id)) out.push_back(id);
        return out;
    };
    auto first = edge_index_value_bitset(t, "k", a, g);
    ASSERT_TRUE(first);
    EXPECT_EQ(members(*first), (std::vector<EdgeId>{0, 2}));
    auto again = edge_index_value_bitset(t, "k", a, g);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->shares_with(*first));
    // Other values with the same count are another set, not the cached one.
    const std::vector<std::string> c = {"c"};
    EXPECT_EQ(members(*edge_index_value_bitset(t, "k", c, g)), (std::vector<EdgeId>{3}));
    // A change of an indexed value is seen.
    ASSERT_TRUE(g.set_edge_properties(1, {{"k", PropertyValue(std::string("a"))}}));
    EXPECT_EQ(members(*edge_index_value_bitset(t, "k", a, g)), (std::vector<EdgeId>{0, 1, 2}));
    // Ids past the relationship count are found once relationships were deleted and others created.
    for (EdgeId e = 0; e < 4; ++e) ASSERT_TRUE(g.delete_edge(e));
    for (int i = 0; i < 130; ++i) ASSERT_TRUE(g.create_edge(0, 1, "T", {}));
    ASSERT_TRUE(g.create_edge(0, 1, "T", {{"k", PropertyValue(std::string("a"))}}));
    EXPECT_EQ(members(*edge_index_value_bitset(t, "k", a, g)), (std::vector<EdgeId>{135}));
    // Types without an index on the key, or keys never interned: the index cannot answer.
    const std::vector<std::string> u = {"U"};
    EXPECT_FALSE(edge_index_value_bitset(u, "k", a, g));
    EXPECT_FALSE(edge_index_value_bitset(t, "never", a, g));
    const std::vector<std::string> empty;
    auto nothing = edge_index_value_bitset(t, "k", empty, g);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->word_count(), 0u);
}

}  // namespace
}  // namespace pelmanor
