// References become full values read through the graph.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/graph/graph.h"
#include "cypher/value/materialize.h"
#include "cypher/value/value_text.h"
#include "cypher/value/virtual_ids.h"
#include "value_test_util.h"

namespace pelmanor {
namespace {

using namespace test;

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
        knows = *g.interner().lookup("KNOWS");
        EXPECT_TRUE(g.delete_edge(deleted_edge));
        EXPECT_TRUE(g.delete_node(gone));
    }
};

TEST(ValueMaterialize, NestedReferences) {
    SmallGraph s;
    Value v = L({Value::node_ref(s.n), L({Value::node_ref(s.m), I(1)}), M({{"k", Value::edge_ref(s.r, s.knows, s.n, s.m)}})});
    Value full = materialize_value(v, s.g);
    EXPECT_EQ(display_value(full), fmt::format("[(id={}:Person {{name: \"n\"}}), [(id={}), 1], {{k: [id={}:KNOWS {}->{}]}}]",
                                               s.n, s.m, s.r, s.n, s.m));
    EXPECT_TRUE(full.as_list()[0].is(ValueKind::Node));
    EXPECT_TRUE(full.as_list()[1].as_list()[0].is(ValueKind::Node));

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
    EXPECT_TRUE(materialize_value(Value::node_ref(s.gone), s.g).is_null());
    Value e = materialize_value(Value::edge_ref(s.deleted_edge, s.knows, s.m, s.n), s.g);
    ASSERT_TRUE(e.is(ValueKind::Edge));
    EXPECT_EQ(display_value(e), fmt::format("[id={}:KNOWS {}->{}]", s.deleted_edge, s.m, s.n));
    // A full node is returned as it is, without reading the graph.
    Value node = Value::node(NodeValue{s.gone, {"Kept"}, {}});
    EXPECT_EQ(display_value(materialize_value(node, s.g)), fmt::format("(id={}:Kept)", s.gone));
}

// Detached copies name no stored element: every node and relationship becomes a virtual one carrying what the
// stored one has, the same element once, and nothing of the graph is looked up when the copy is read.
TEST(ValueMaterialize, DetachedCopies) {
    SmallGraph s;
    const Value edge = Value::edge_ref(s.r, s.knows, s.n, s.m);
    const Value v = L({Value::node_ref(s.n), materialize_reference(Value::node_ref(s.n), s.g), edge,
                       Value::path(PathValue{{Value::node_ref(s.n), Value::node_ref(s.m)}, {edge}}),
                       Value::node_ref(s.gone), M({{"k", I(1)}})});
    const Value d = detach_value(v, s.g);
    const Value::List& items = d.as_list();
    ASSERT_EQ(items.size(), 6u);
    ASSERT_TRUE(items[0].is(ValueKind::Node));
    const NodeValue& node = items[0].as_node();
    EXPECT_GE(node.id, kFirstVirtualId);
    EXPECT_EQ(node.labels, std::vector<std::string>{"Person"});
    EXPECT_EQ(node.properties.at("name"), PropertyValue("n"));
    // The reference and the full value of one node become one twin, the path's too.
    EXPECT_EQ(items[1].as_node().id, node.id);
    EXPECT_EQ(items[3].as_path().nodes[0].as_node().id, node.id);
    const EdgeValue& rel = items[2].as_edge();
    EXPECT_GE(rel.id, kFirstVirtualId);
    EXPECT_EQ(rel.edge_type, "KNOWS");
    EXPECT_EQ(rel.source, node.id);
    ASSERT_TRUE(rel.source_node && rel.target_node);
    EXPECT_EQ(rel.target_node->id, items[3].as_path().nodes[1].as_node().id);
    EXPECT_EQ(items[3].as_path().edges[0].as_edge().id, rel.id);
    EXPECT_TRUE(items[4].is_null());
    EXPECT_EQ(display_value(items[5]), "{k: 1}");
    // A virtual element stays as it is.
    const Value twice = detach_value(d, s.g);
    EXPECT_EQ(twice.as_list()[0].as_node().id, node.id);
    EXPECT_EQ(twice.as_list()[2].as_edge().id, rel.id);
}

}  // namespace
}  // namespace pelmanor
