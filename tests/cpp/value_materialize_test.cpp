// References become full values read through the graph.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/graph/graph.h"
#include "cypher/value/materialize.h"
#include "cypher/value/value_text.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;

// One node has a label and a property and the other has neither, so both printed forms occur. The
// ids gone and deleted_edge are kept after deletion to build references to entities the graph no
// longer holds.
struct SmallGraph {
    Graph g;
    NodeId n = 0, m = 0, gone = 0;
    EdgeId r = 0, deleted_edge = 0;
    InternId knows = 0;

    SmallGraph() {
        PropertyValue::Map props;
        props.emplace("name", PropertyValue("n"));
        const std::vector<std::string> person = {"Person"};
        n = *g.create_node(person, props);
        m = *g.create_node({}, {});
        gone = *g.create_node({}, {});
        r = *g.create_edge(n, m, "KNOWS", {});
        deleted_edge = *g.create_edge(m, n, "KNOWS", {});
        // The lookup needs the type name to be interned already, so it follows the creation of the
        // edges.
        knows = *g.interner().lookup("KNOWS");
        // Expectations are used because the fatal ASSERT forms cannot appear in a constructor.
        EXPECT_TRUE(g.delete_edge(deleted_edge));
        EXPECT_TRUE(g.delete_node(gone));
    }
};

TEST(ValueMaterialize, NestedReferences) {
    SmallGraph s;
    // The references sit directly in a list, in a list within it and in a map, so the conversion
    // has to descend through both kinds of container.
    Value v = L({Value::node_ref(s.n), L({Value::node_ref(s.m), I(1)}), M({{"k", Value::edge_ref(s.r, s.knows, s.n, s.m)}})});
    Value full = materialize_value(v, s.g);
    EXPECT_EQ(display_value(full), fmt::format("[(id={}:Person {{name: \"n\"}}), [(id={}), 1], {{k: [id={}:KNOWS {}->{}]}}]",
                                               s.n, s.m, s.r, s.n, s.m));
    EXPECT_TRUE(full.as_list()[0].is(ValueKind::Node));
    EXPECT_TRUE(full.as_list()[1].as_list()[0].is(ValueKind::Node));

    // A path holds its nodes and relationships in separate lists, and both must be converted.
    Value path = Value::path(PathValue{{Value::node_ref(s.n), Value::node_ref(s.m)}, {Value::edge_ref(s.r, s.knows, s.n, s.m)}});
    Value full_path = materialize_value(path, s.g);
    EXPECT_TRUE(full_path.as_path().nodes[1].is(ValueKind::Node));
    EXPECT_TRUE(full_path.as_path().edges[0].is(ValueKind::Edge));

    // materialize_reference leaves references inside containers alone.
    Value list = L({Value::node_ref(s.n)});
    EXPECT_TRUE(materialize_reference(list, s.g).as_list()[0].is(ValueKind::NodeRef));
    EXPECT_TRUE(materialize_reference(Value::node_ref(s.n), s.g).is(ValueKind::Node));
}

TEST(ValueMaterialize, MissingEntities) {
    SmallGraph s;
    // A node reference carries only an id, so without a record the result is null. A relationship
    // reference also carries its type and ends, which suffice to build a full relationship without
    // properties.
    EXPECT_TRUE(materialize_value(Value::node_ref(s.gone), s.g).is_null());
    Value e = materialize_value(Value::edge_ref(s.deleted_edge, s.knows, s.m, s.n), s.g);
    ASSERT_TRUE(e.is(ValueKind::Edge));
    EXPECT_EQ(display_value(e), fmt::format("[id={}:KNOWS {}->{}]", s.deleted_edge, s.m, s.n));
    // A full node is returned as it is, without reading the graph.
    Value node = Value::node(NodeValue{s.gone, {"Kept"}, {}});
    EXPECT_EQ(display_value(materialize_value(node, s.g)), fmt::format("(id={}:Kept)", s.gone));
}

}  // namespace
}  // namespace pelmanor
