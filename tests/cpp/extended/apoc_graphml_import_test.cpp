// GraphML import in a write transaction (where it creates in batches) against the same import through a view
// that creates each element alone: the graph, every node's lists in their order (in a transaction the lists
// of the relationships are built once, at the end of the file), the logged operations, the undo entries,
// the change events, the counters and the error must all be the same, and an abort must leave the graph
// and its lists as they were. Also the import id map against a plain map of texts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/graph/events.h"
#include "core/graph/graph.h"
#include "core/graph/read_only_view.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "cypher/exec/result_set.h"
#include "interchange/export/export_entities.h"
#include "interchange/export/graphml.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using tx_test::TempDir;

// Reads through to the transaction and creates through it one element at a time; the import sees no write
// transaction behind it, so it creates each node and relationship when it is complete.
class OneByOneView final : public ReadOnlyGraphView {
  public:
    explicit OneByOneView(WriteTransaction& tx) : ReadOnlyGraphView(tx), tx_(tx) {}
    CoreResult<NodeId> create_node(std::span<const std::string> labels, const PropertyValue::Map& properties) override {
        return tx_.create_node(labels, properties);
    }
    CoreResult<EdgeId> create_edge(NodeId source, NodeId target, std::string_view edge_type,
                                   const PropertyValue::Map& properties) override {
        return tx_.create_edge(source, target, edge_type, properties);
    }

  private:
    WriteTransaction& tx_;
};

// Three nodes with relationships before the import, each list in an order that is not its neighbours'.
Graph old_graph() {
    Graph g;
    for (NodeId n : {0, 1, 2}) EXPECT_TRUE(g.create_node_with_id(n, std::vector<std::string>{"Old"}, {}));
    const std::pair<NodeId, NodeId> edges[] = {{0, 2}, {0, 1}, {2, 0}, {1, 0}, {0, 0}};
    for (EdgeId e = 0; e < std::size(edges); ++e)
        EXPECT_TRUE(g.create_edge_with_id(e, edges[e].first, edges[e].second, "OLD", {}));
    return g;
}

// A file of `nodes` nodes in runs of 1500, each run followed by relationships among the nodes so far (so
// the kinds alternate across batch boundaries), with property sets that change from node to node, labels,
// declared and undeclared keys, a redefined id, and `tail` before the end.
std::string graphml_file(int nodes, std::string_view tail) {
    std::string out =
        "<?xml version=\"1.0\"?>\n<graphml>\n<key id=\"d0\" for=\"node\" attr.name=\"name\"/>\n"
        "<key id=\"d1\" for=\"edge\" attr.name=\"weight\"/>\n<key id=\"d2\" for=\"all\" attr.name=\"labels\"/>\n"
        "<graph edgedefault=\"directed\">\n";
    int edges = 0;
    for (int i = 0; i < nodes; ++i) {
        out += fmt::format("<node id=\"n{}\">", i);
        if (i % 2 == 0) out += fmt::format("<data key=\"d0\">node {}</data>", i);
        if (i % 3 == 0) out += fmt::format("<data key=\"score\">{}</data>", i * 7 % 11);
        if (i % 5 == 0) out += "<data key=\"labels\">:A:B</data>";
        if (i % 7 == 0) out += "<data key=\"d2\">:C</data><data key=\"score\">again</data>";
        out += "</node>\n";
        if (i == 40) out += "<node id=\"n3\"><data key=\"d0\">second n3</data></node>\n";
        if (i % 1500 == 1499 || i == nodes - 1) {
            for (int k = 0; k < 1200 && k <= i; ++k, ++edges) {
                const int a = (k * 7919 + edges) % (i + 1);
                const int b = (k * 104729 + 3) % (i + 1);
                out += fmt::format("<edge id=\"e{}\" source=\"n{}\" target=\"n{}\"{}>", edges, a, b,
                                   k % 4 == 0 ? " label=\"KNOWS\"" : "");
                if (k % 3 == 0) out += fmt::format("<data key=\"d1\">{}</data>", k % 9);
                if (k % 8 == 0) out += "<data key=\"label\">LIKES</data>";
                out += "</edge>\n";
            }
        }
    }
    out += tail;
    return out;
}

// Everything an import leaves in an open transaction.
struct Trace {
    std::vector<std::string> graph, lists, ops, undo, events;
    QueryStatistics statistics;
    std::uint64_t nodes = 0, relationships = 0, properties = 0, rows = 0;
    std::string error;
};

Trace import_trace(const std::string& text, bool batched) {
    TempDir dir;
    auto state = recover(dir / "db.pmdb", old_graph(), 0);
    EXPECT_TRUE(state);
    if (!state) return {};
    const auto before = tx_test::graph_dump((*state)->graph, false);
    const auto lists_before = tx_test::lists_in_order((*state)->graph);
    auto tx = WriteTransaction::begin(**state);
    OneByOneView one_by_one(*tx);
    GraphView& target = batched ? static_cast<GraphView&>(*tx) : one_by_one;
    statistics_zero();
    take_change_events();
    set_change_capture(true);
    auto imported = import_graphml(target, text);
    set_change_capture(false);
    // The import leaves no gathering of adjacency behind it, failed or not.
    EXPECT_FALSE((*state)->graph.adjacency_deferred());
    Trace t;
    t.graph = tx_test::graph_dump((*state)->graph, false);
    t.lists = tx_test::lists_in_order((*state)->graph);
    t.ops = tx_test::ops_of(*tx);
    t.undo = tx_test::undo_of(*tx);
    t.events = tx_test::events_text(take_change_events());
    t.statistics = statistics_read();
    if (imported) {
        t.nodes = imported->nodes;
        t.relationships = imported->relationships;
        t.properties = imported->properties;
        t.rows = imported->rows;
    } else {
        t.error = imported.error().message();
    }
    tx->abort();
    EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump((*state)->graph, false)), std::vector<std::string>{});
    EXPECT_EQ(tx_test::lists_in_order((*state)->graph), lists_before);
    return t;
}

TEST(GraphmlImport, BatchesLeaveWhatCreatingOneByOneLeaves) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // the start of the error, or empty
    };
    const Case cases[] = {
        {"several batches of each kind, alternating", graphml_file(5000, "</graph></graphml>\n"), ""},
        {"an edge to an unknown node after the first batches",
         graphml_file(4500, "<edge source=\"n1\" target=\"n99999\"/></graph></graphml>"),
         "apoc.import.graphml: edge references unknown node n1 or n99999"},
        {"malformed markup after pending nodes", graphml_file(4500, "<node id=\"z\"/><node id=\"y\"></edge>"),
         "apoc.import.graphml: XML parse error: end tag </edge>"},
        {"a bad reference in a text", graphml_file(3000, "<node id=\"q\"><data key=\"d0\">&nope;</data></node>"),
         "graphml: unknown entity &nope;"},
        {"the end of the input inside an element", graphml_file(100, "<node id=\"open\"><data key=\"d0\">x"),
         "apoc.import.graphml: XML parse error: the document ends inside the open element <data>"},
        {"a node inside a node drops the outer one; texts after a data element go to its key",
         "<graphml><node id=\"a\"><data key=\"x\">1</data><graph><node id=\"b\"><data key=\"x\">2</data>"
         "</node></graph></node><node id=\"c\"><data key=\"x\"> 3 </data>4<!-- -->5</node>"
         "<edge source=\"b\" target=\"c\"><data key=\"w\">6</data></edge><edge source=\"c\" target=\"a\">"
         "<data key=\"w\">7</data></edge></graphml>",
         "apoc.import.graphml: edge references unknown node c or a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Trace one = import_trace(c.text, false);
        const Trace batched = import_trace(c.text, true);
        EXPECT_EQ(batched.graph, one.graph);
        EXPECT_EQ(batched.lists, one.lists);
        EXPECT_EQ(batched.ops, one.ops);
        EXPECT_EQ(batched.undo, one.undo);
        EXPECT_EQ(batched.events, one.events);
        EXPECT_EQ(batched.statistics, one.statistics);
        EXPECT_EQ(batched.error, one.error);
        EXPECT_EQ(batched.nodes, one.nodes);
        EXPECT_EQ(batched.relationships, one.relationships);
        EXPECT_EQ(batched.properties, one.properties);
        EXPECT_EQ(batched.rows, one.rows);
        EXPECT_EQ(one.error.substr(0, c.error.size()), c.error);
        EXPECT_FALSE(one.undo.empty());
        if (c.error.empty()) {
            EXPECT_EQ(one.statistics.get(StatCounter::NodesCreated), one.nodes);
            EXPECT_EQ(one.statistics.get(StatCounter::RelationshipsCreated), one.relationships);
        }
    }
}

TEST(GraphmlImport, PropertiesOfReusedSlotsDoNotLeakFromElementToElement) {
    // Each node sets a different subset of keys; with slots reused across many elements, a key of an
    // earlier element must never reach a later one.
    std::string text = "<graphml><graph>";
    std::map<std::string, std::map<std::string, std::string>> expected;
    for (int i = 0; i < 9000; ++i) {
        const std::string id = fmt::format("v{}", i);
        text += fmt::format("<node id=\"{}\">", id);
        auto& props = expected[id];
        for (int k = 0; k < 4; ++k)
            if ((i >> k) & 1) {
                text += fmt::format("<data key=\"k{}\">{}</data>", k, i);
                props[fmt::format("k{}", k)] = std::to_string(i);
            }
        text += fmt::format("<data key=\"id\">{}</data></node>", id);
        props["id"] = id;
    }
    text += "</graph></graphml>";
    TempDir dir;
    auto state = recover(dir / "db.pmdb", Graph(), 0);
    ASSERT_TRUE(state);
    auto tx = WriteTransaction::begin(**state);
    auto imported = import_graphml(*tx, text);
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(imported->nodes, 9000u);
    std::map<std::string, std::map<std::string, std::string>> got;
    for (NodeId id : tx->node_ids()) {
        auto node = lookup_export_node(*tx, id);
        ASSERT_TRUE(node);
        std::map<std::string, std::string> props;
        for (const auto& [name, value] : node->properties) props[name] = value.as_string();
        got[props["id"]] = props;
    }
    EXPECT_EQ(got, expected);
    tx->abort();
}

TEST(ImportIdMap, AgreesWithAMapOfTexts) {
    // Dense runs, sparse and huge numbers, several prefixes, forms kept as text (leading zeros, long
    // prefixes, too many digits), ids given again for another node, and texts never added.
    std::mt19937_64 rng(11);
    auto pick = [&]() -> std::string {
        switch (rng() % 9) {
            case 0: return fmt::format("n{}", rng() % 3000);
            case 1: return fmt::format("n{}", rng() % 50000);
            case 2: return fmt::format("n{}", rng());
            case 3: return std::to_string(rng() % 5000);
            case 4: return fmt::format("x{}", rng() % 200);
            case 5: return fmt::format("n0{}", rng() % 20);
            case 6: return fmt::format("longprefix{}", rng() % 50);
            case 7: return fmt::format("n{}9", std::string(20, '1'));
            default: return std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3));
        }
    };
    ImportIdMap ids;
    std::map<std::string, NodeId> reference;
    for (NodeId node = 0; node < 20000; ++node) {
        const std::string text = node < 3000 ? fmt::format("n{}", node) : pick();
        ids.add(text, node);
        reference[text] = node;
        const std::string probe = pick();
        ids.prefetch(probe);
        auto want = reference.find(probe);
        EXPECT_EQ(ids.find(probe), want == reference.end() ? std::nullopt : std::optional<NodeId>(want->second))
            << probe;
    }
    for (const auto& [text, node] : reference) EXPECT_EQ(ids.find(text), std::optional<NodeId>(node)) << text;
    EXPECT_EQ(ids.find("n"), std::nullopt);
    EXPECT_EQ(ids.find(""), std::nullopt);
}

}  // namespace
}  // namespace pelmanor
