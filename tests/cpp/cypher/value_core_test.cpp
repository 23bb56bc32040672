// The runtime value: kinds, type names, maps, deep copies and the debug form.

#include <gtest/gtest.h>

#include "cypher/value/value.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/virtual_ids.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;

// Exercises the runtime value by building small values, changing them, and comparing contents,
// record addresses and debug text. The debug form does double duty: it has its own tests, and the
// copy and move tests use it to compare whole nested values in one string. Copies must behave as
// independent values, yet node records are shared between holders until one of them asks for a
// mutable view. The mut_ accessors are therefore the point where a holder is separated from the
// others, while the as_ accessors only read and leave the sharing as it is.
TEST(ValueCore, TypeNamesFollowKindOrder) {
    const std::vector<std::pair<Value, std::string_view>> cases = {
        {N(), "NULL"},
        {B(true), "BOOLEAN"},
        {I(1), "INTEGER"},
        {F(1.5), "FLOAT"},
        {S("a"), "STRING"},
        {L({}), "LIST"},
        {M({}), "MAP"},
        {Value::node(NodeValue{1, {}, {}}), "NODE"},
        {Value::edge(EdgeValue{1, "T", 1, 2, {}}), "RELATIONSHIP"},
        {Value::node_ref(3), "NODE"},
        {Value::edge_ref(1, 2, 3, 4), "RELATIONSHIP"},
        {Value::path(PathValue{}), "PATH"},
        {Value::bytes({1}), "BYTEARRAY"},
        {date_of(2024, 1, 1), "DATE"},
        {Value::local_time(CypherLocalTime{5}), "LOCAL_TIME"},
        {Value::time(CypherTime{5, 60}), "TIME"},
        {Value::local_date_time(CypherLocalDateTime{}), "LOCAL_DATE_TIME"},
        {Value::date_time(CypherDateTime{}), "DATE_TIME"},
        {Value::duration(CypherDuration{}), "DURATION"},
    };
    // The table needs one row per kind, in kind order. A kind added without a row stops the test
    // here, before the loop compares rows that may have shifted.
    ASSERT_EQ(cases.size(), kValueKindCount);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The row index is the expected kind number. Type names can repeat, since a full node at
        // index 7 and a node reference at index 9 both answer "NODE", so the name alone would not
        // tell the kinds apart.
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
        EXPECT_EQ(value_type_name(cases[i].first), cases[i].second) << i;
    }
}

TEST(ValueCore, MapKeepsKeysSortedAndUnique) {
    ValueMap m;
    // The result of insert is the value it displaced, so it is empty for a new key. Adding "b"
    // before "a" makes the order check below meaningful.
    EXPECT_FALSE(m.insert("b", I(1)));
    EXPECT_FALSE(m.insert("a", I(2)));
    // Inserting 3 under the existing "b" hands back the old 1 and replaces it in place, so the
    // size stays 2.
    auto old = m.insert("b", I(3));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->as_int(), 1);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.entries()[0].first, "a");
    EXPECT_EQ(m.entries()[1].first, "b");
    EXPECT_EQ(m.find("b")->as_int(), 3);

    // from_entries: the later of two equal keys wins; byte order puts upper case and "é" where bytes say.
    auto built = ValueMap::from_entries({{"b", I(1)}, {"a", I(2)}, {"b", I(3)}, {"\xc3\xa9", I(4)}, {"Z", I(5)}});
    // Keys are ordered by unsigned byte: "Z" is 0x5A, "a" is 0x61, "b" is 0x62 and "é" starts with
    // 0xC3. Comparing signed bytes would wrongly put "é" first.
    std::vector<std::string> keys;
    for (const auto& [k, v] : built) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "\xc3\xa9"}));
    EXPECT_EQ(built.find("b")->as_int(), 3);
    // The result of erase is the removed value, and it is empty when the key is absent, as the
    // second erase of "a" shows.
    EXPECT_EQ(built.erase("a")->as_int(), 2);
    EXPECT_FALSE(built.contains("a"));
    EXPECT_FALSE(built.erase("a"));
}

TEST(ValueCore, CopiesAreDeepAndIndependent) {
    Value original = L({M({{"k", L({I(1), S("x")})}}), Value::path(PathValue{{Value::node_ref(1)}, {}})});
    Value copy = original;
    // The changes reach the copy at different depths: a list inside a map inside a list, the map
    // itself, and the nodes of a path. A copy that shared a container at one of these levels would
    // show up in the original's debug text.
    copy.mut_list()[0].mut_map().find("k")->mut_list().push_back(I(2));
    copy.mut_list()[0].mut_map().insert("new", B(true));
    copy.mut_list()[1].mut_path().nodes.push_back(Value::node_ref(2));
    EXPECT_EQ(value_fmt_debug(original),
              R"(List([Map({"k": List([Integer(1), String("x")])}), Path { nodes: [NodeRef(NodeId(1))], edges: [] }]))");
    EXPECT_EQ(original.as_list()[0].as_map().find("k")->as_list().size(), 2u);
    EXPECT_EQ(copy.as_list()[0].as_map().find("k")->as_list().size(), 3u);

    // Nodes are tested apart from containers because a copy may share the node's record. The first
    // mut_node call has to give node_copy its own record, or the label "B" and age 32 would leak
    // into node.
    Value node = Value::node(NodeValue{3, {"A"}, {{"age", PropertyValue(31)}}});
    Value node_copy = node;
    node_copy.mut_node().labels.push_back("B");
    node_copy.mut_node().properties.insert_or_assign("age", PropertyValue(32));
    EXPECT_EQ(node.as_node().labels.size(), 1u);
    EXPECT_EQ(node.as_node().properties.at("age").as_int(), 31);

    // A moved-from boxed value can still be assigned to and dropped.
    Value moved = std::move(node);
    // Giving the moved-from variable a new payload must not disturb the record that moved now
    // holds, hence the id check afterwards.
    node = I(1);
    EXPECT_EQ(moved.as_node().id, 3u);
}

// Move assignment between every pair of a scalar, a short and a long text, bytes and a list: the target
// takes the source's value and the source is left Null (a scalar may keep its value) and usable; a value
// moved from inside the target (an element of its own list) is taken out before the target's payload goes.
TEST(ValueCore, MoveAssignmentTakesTheValueWhateverTheKinds) {
    const std::string long_text(100, 'z');
    const std::vector<Value> samples = {I(7), S("ab"), S(long_text), Value::bytes({1, 2, 3}), L({S("x"), I(2)}),
                                        Value()};
    // Six samples give 36 target and source pairs, including pairs of the same kind. Fresh copies
    // are made for each pair, so the samples stay intact and source remains available as the
    // expected result.
    for (const Value& target : samples) {
        for (const Value& source : samples) {
            Value to = target;
            Value from = source;
            to = std::move(from);
            EXPECT_EQ(value_fmt_debug(to), value_fmt_debug(source));
            EXPECT_TRUE(from.is_null() || value_fmt_debug(from) == value_fmt_debug(source));
            // Assigning text to the emptied source shows that it can take a new payload of another
            // kind, whatever it held before.
            from = S("again");
            EXPECT_EQ(from.as_string(), "again");
        }
    }
    Value list = L({S(long_text), L({I(1)})});
    // The source lives inside the payload that this assignment replaces. Freeing the old list
    // first would destroy the text before it is taken.
    list = std::move(list.mut_list()[0]);
    EXPECT_EQ(list.as_string(), long_text);
    Value nested = L({L({S("inner"), I(3)})});
    // Here target and source are both lists, so a shortcut for equal kinds must also cope with a
    // source nested in its own target.
    nested = std::move(nested.mut_list()[0]);
    EXPECT_EQ(value_fmt_debug(nested), R"(List([String("inner"), Integer(3)]))");
}

// Addresses returned by as_node identify the record, so equal pointers mean shared storage and not
// merely equal contents.
TEST(ValueCore, NodeRecordsAreSharedUntilChanged) {
    const NodeId a_id = kFirstVirtualId + 1;
    const NodeId b_id = kFirstVirtualId + 2;
    Value a = Value::node(NodeValue{a_id, {"A"}, {{"x", PropertyValue(1)}}});
    Value b = Value::node(NodeValue{b_id, {"B"}, {}});
    Value copy = a;
    EXPECT_EQ(&copy.as_node(), &a.as_node());

    // Both ways of giving a relationship its virtual ends share the nodes' records, and so does reading an
    // end back.
    EdgeValue kept{kFirstVirtualId + 3, "R", a_id, b_id, {}, nullptr, nullptr};
    // The relationship starts with ids and two null node pointers. This call fills the pointers
    // from a and b, whose ids match its source and target.
    keep_virtual_ends(kept, a, b);
    EXPECT_EQ(kept.source_node.get(), &a.as_node());
    EXPECT_EQ(kept.target_node.get(), &b.as_node());
    Value::List relationships = {Value::edge(EdgeValue{kFirstVirtualId + 4, "R", b_id, a_id, {}, nullptr, nullptr})};
    // This relationship runs from b to a while the list holds a, then b. Ends must be matched by
    // id; taking them by position would swap them.
    keep_ends_among(relationships, Value::List{a, b});
    EXPECT_EQ(relationships[0].as_edge().source_node.get(), &b.as_node());
    EXPECT_EQ(relationships[0].as_edge().target_node.get(), &a.as_node());
    // The flag true selects the source end, which for kept is a; the returned value must point at
    // the same record and not at a rebuilt one.
    Value start = edge_end_value(kept, true);
    EXPECT_EQ(&start.as_node(), &a.as_node());

    // A change to one holder leaves every other holder as it was; a sole holder changes its record in place.
    copy.mut_node().properties.insert_or_assign("x", PropertyValue(2));
    start.mut_node().labels.push_back("C");
    // The record of a was also held by copy and start before they were changed. The three
    // remaining holders must still see x as 1 and the single label "A".
    for (const NodeValue* held : {&a.as_node(), kept.source_node.get(), relationships[0].as_edge().target_node.get()}) {
        EXPECT_EQ(held->properties.at("x").as_int(), 1);
        EXPECT_EQ(held->labels, std::vector<std::string>{"A"});
    }
    EXPECT_EQ(copy.as_node().properties.at("x").as_int(), 2);
    EXPECT_EQ(start.as_node().labels.size(), 2u);
    // The earlier change already gave copy a record of its own, so it is the sole holder here.
    // Clearing the labels must keep the address, which shows that no needless duplicate is made.
    const NodeValue* own = &copy.as_node();
    copy.mut_node().labels.clear();
    EXPECT_EQ(&copy.as_node(), own);

    // Moves hand the record over; assigning a value its own element leaves it whole.
    Value moved = std::move(copy);
    EXPECT_EQ(&moved.as_node(), own);
    Value list = Value::list({a});
    // This is copy assignment from an element the target owns. The node record must be kept alive
    // before the old list is released, and the result still shares it with a.
    list = list.as_list()[0];
    EXPECT_EQ(&list.as_node(), &a.as_node());
}

TEST(ValueCore, DebugForms) {
    EXPECT_EQ(value_fmt_debug(N()), "Null");
    EXPECT_EQ(value_fmt_debug(I(5)), "Integer(5)");
    // A whole float keeps its ".0", which distinguishes it from an integer even without the kind
    // name.
    EXPECT_EQ(value_fmt_debug(F(2.0)), "Float(2.0)");
    EXPECT_EQ(value_fmt_debug(S("a\"b")), R"(String("a\"b"))");
    EXPECT_EQ(value_fmt_debug(Value::node_ref(7)), "NodeRef(NodeId(7))");
    EXPECT_EQ(value_fmt_debug(Value::edge_ref(7, 4, 1, 2)),
              "EdgeRef { id: EdgeId(7), edge_type_id: EdgeTypeId(4), source: NodeId(1), target: NodeId(2) }");
    // Properties print with their own kind names, so 31 appears as Int(31) here but would be
    // Integer(31) as a runtime value.
    EXPECT_EQ(value_fmt_debug(Value::node(NodeValue{3, {"A"}, {{"age", PropertyValue(31)}}})),
              R"(Node { id: NodeId(3), labels: ["A"], properties: {"age": Int(31)} })");
    // The debug form keeps the stored date and its cycles apart: year 2000 with 3 cycles is not
    // folded into year 3200 as the display text does.
    EXPECT_EQ(value_fmt_debug(date_of(2000, 2, 29, 3)), "Date(CypherDate { date: 2000-02-29, cycles: 3 })");
    EXPECT_EQ(value_fmt_debug(Value::date_time(CypherDateTime{CivilDate{2024, 3, 1}, 5, 3600, "Europe/Paris"})),
              R"(DateTime(CypherDateTime { date: 2024-03-01, nanos: 5, offset_secs: 3600, tz_name: Some("Europe/Paris") }))");
    EXPECT_EQ(value_fmt_debug(Value::duration(CypherDuration{1, 2, 3, 4})),
              "Duration(CypherDuration { months: 1, days: 2, seconds: 3, subsec_nanos: 4 })");
    EXPECT_EQ(value_fmt_debug(Value::bytes({1, 255})), "Bytes([1, 255])");
}

TEST(ValueCore, SmallAndIdentityHelpers) {
    // An upper bound on the size of a value: adding an inline payload that pushes it past 40 bytes
    // fails here.
    EXPECT_LE(sizeof(Value), 40u);
    EXPECT_EQ(*Value::node(NodeValue{4, {}, {}}).node_id(), 4u);
    EXPECT_EQ(*Value::node_ref(4).node_id(), 4u);
    // An integer that happens to equal a node id has no identity, so the helper answers empty
    // instead of 4.
    EXPECT_FALSE(I(4).node_id());
    EXPECT_EQ(*Value::edge_ref(9, 1, 1, 2).edge_id(), 9u);
    Value m = M({});
    // Follows the same contract as ValueMap::insert: empty for a new key, the displaced value for
    // an existing one.
    EXPECT_FALSE(value_map_insert(m, "a", I(1)));
    EXPECT_EQ(value_map_insert(m, "a", I(2))->as_int(), 1);
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

using namespace test;

TEST(ValueCore, PrettyDebugForm) {
    // The second argument switches to the indented form, with four spaces per level and a trailing
    // comma after each item. Null has no payload, so it stays on one line where Integer(1) takes
    // three.
    EXPECT_EQ(value_fmt_debug(L({I(1), M({{"k", N()}})}), true),
              "List(\n"
              "    [\n"
              "        Integer(\n"
              "            1,\n"
              "        ),\n"
              "        Map(\n"
              "            {\n"
              "                \"k\": Null,\n"
              "            },\n"
              "        ),\n"
              "    ],\n"
              ")");
    EXPECT_EQ(value_fmt_debug(Value::edge_ref(7, 4, 1, 2), true),
              "EdgeRef {\n"
              "    id: EdgeId(\n"
              "        7,\n"
              "    ),\n"
              "    edge_type_id: EdgeTypeId(\n"
              "        4,\n"
              "    ),\n"
              "    source: NodeId(\n"
              "        1,\n"
              "    ),\n"
              "    target: NodeId(\n"
              "        2,\n"
              "    ),\n"
              "}");
    // Empty containers keep their brackets together on one line, though the surrounding kind name
    // still breaks.
    EXPECT_EQ(value_fmt_debug(M({}), true), "Map(\n    {},\n)");
    EXPECT_EQ(value_fmt_debug(L({}), true), "List(\n    [],\n)");
    std::string record;
    // Only the inner record is written into the string, without the kind name and parentheses that
    // value_fmt_debug puts around temporal values.
    temporal_fmt_debug_into(record, Value::local_time(CypherLocalTime{5}));
    EXPECT_EQ(record, "CypherLocalTime { nanos: 5 }");
}

}  // namespace
}  // namespace pelmanor
