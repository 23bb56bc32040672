// The JSON-lines import creating its records in batches inside a write transaction, against the same file
// imported one record at a time: the graph, every node's lists in their order (the batches build the lists
// of the relationships once, at the end), the logged operations, the undo entries, the change events, the
// statement counters, the counts and the error must all be the same, for batches smaller than the file
// (records split across several batches) and larger; what the log brings back after a reopen too.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/events.h"
#include "core/graph/graph.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "cypher/exec/result_set.h"
#include "interchange/export/json_lines.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using tx_test::TempDir;

std::vector<std::string> events_text(const std::vector<ChangeEvent>& events) {
    std::vector<std::string> out;
    for (const ChangeEvent& e : events)
        out.push_back(std::to_string(static_cast<int>(change_event_kind(e))) + " " +
                      std::to_string(std::visit([](const auto& o) -> std::uint64_t { return o.id; }, e)));
    return out;
}

// Everything an import leaves in an open transaction.
struct Trace {
    std::vector<std::string> graph, lists, ops, undo, events;
    std::uint32_t mutations = 0;
    std::uint64_t nodes_created = 0, relationships_created = 0;
    std::string outcome;  // the counts, or the error
};

// A graph that holds something before the import: node 0 (:Old {id: "1"}), so that an id text of the
// file that equals an existing node's property is seen not to match it.
Graph base_graph() {
    Graph g;
    EXPECT_TRUE(g.create_node_with_id(0, std::vector<std::string>{"Old"}, {{"id", PropertyValue("1")}}));
    return g;
}

Trace import_trace(SharedGraphState& state, WriteTransaction& tx, std::string_view text, std::size_t batch) {
    statistics_zero();
    take_change_events();
    set_change_capture(true);
    auto result = import_json_lines(tx, text, batch);
    set_change_capture(false);
    Trace t;
    // The import leaves no gathering of adjacency behind it, failed or not.
    EXPECT_FALSE(state.graph.adjacency_deferred());
    t.graph = tx_test::graph_dump(state.graph, false);
    t.lists = tx_test::lists_in_order(state.graph);
    t.ops = tx_test::ops_of(tx);
    t.undo = tx_test::undo_of(tx);
    t.events = events_text(take_change_events());
    t.mutations = tx.mutation_count();
    const QueryStatistics stats = statistics_read();
    t.nodes_created = stats.get(StatCounter::NodesCreated);
    t.relationships_created = stats.get(StatCounter::RelationshipsCreated);
    t.outcome = result ? fmt::format("nodes {} relationships {} properties {} rows {}", result->nodes,
                                     result->relationships, result->properties, result->rows)
                       : result.error().to_string();
    return t;
}

struct ImportCase {
    const char* name;
    std::string text;
    const char* outcome;  // what the one-by-one import gives, to see the case does what it says
};

std::string many_records(int nodes, int bad_relationship) {
    std::string text;
    for (int i = 0; i < nodes; ++i)
        text += fmt::format(R"({{"id":"n{}","labels":["L{}"],"properties":{{"i":{},"s":"v{}"}},"type":"node"}})"
                            "\n",
                            i, i % 3, i, i);
    for (int i = 0; i < nodes; ++i)
        text += fmt::format(R"({{"end":{{"id":"{}"}},"id":"{}","label":"T{}","properties":{{"w":{}.5}},)"
                            R"("start":{{"id":"n{}"}},"type":"relationship"}})"
                            "\n",
                            i == bad_relationship ? std::string("missing") : fmt::format("n{}", (i * 7) % nodes), i,
                            i % 2, i, i);
    return text;
}

std::vector<ImportCase> import_cases() {
    return {
        {"an exported graph: nodes with labels and properties, then relationships",
         many_records(7, -1), "nodes 7 relationships 7 properties 21 rows 14"},
        {"relationships before their nodes, a missing label, a repeated id (the later node wins), a numeric id",
         "\n{\"start\":{\"id\":\"a\"},\"end\":{\"id\":\"b\"},\"type\":\"relationship\"}\r\n\n"
         "{\"id\":\"a\",\"type\":\"node\",\"properties\":{\"m\":{\"k\":1},\"n\":null}}\n"
         "{\"id\":\"b\",\"type\":\"node\"}\n{\"id\":\"b\",\"labels\":[\"L\", 3],\"type\":\"node\"}\n"
         "{\"id\":5,\"type\":\"node\"}\n{\"start\":{\"id\":\"b\"},\"end\":{\"id\":\"a\"},\"label\":7,"
         "\"type\":\"relationship\"}",
         // The null member sets nothing.
         "nodes 4 relationships 2 properties 1 rows 6"},
        {"members in any order, given twice, escaped texts, properties out of order and nested",
         R"({"type":"node","properties":{"z":1,"a":"x","z":2.5,"p":{"x":1.0,"y":2.0,"srid":7203}},"id":"q\"1"})"
         "\n"
         R"({"properties":{"b":[1,"two",null]},"id":"q2","type":"node","labels":["A\u00e9","A\u00e9"]})"
         "\n"
         R"({"type":"relationship","label":"R\n","start":{"id":"q\"1","id":"q2"},"end":{"labels":[],"id":"q\"1"},)"
         R"("properties":{"k":"v"},"properties":{"j":true}})"
         "\n"
         R"({"id":"q3","properties":{"s":"a"},"label":"x","type":"node","properties":7})",
         "nodes 3 relationships 1 properties 5 rows 4"},
        {"the same names in every record, then records that name fewer or others",
         R"({"id":"1","properties":{"a":1,"b":2,"c":3},"type":"node"})" "\n"
         R"({"id":"2","properties":{"a":4,"b":5,"c":6},"type":"node"})" "\n"
         R"({"id":"3","properties":{"b":7},"type":"node"})" "\n"
         R"({"id":"4","properties":{"a":8,"c":9,"d":10},"type":"node"})" "\n"
         R"({"id":"5","type":"node"})" "\n"
         R"({"id":"6","properties":{"c":1,"b":2,"a":3},"type":"node"})" "\n"
         R"({"start":{"id":"1"},"end":{"id":"2"},"label":"T","properties":{"a":1,"b":2},"type":"relationship"})" "\n"
         R"({"start":{"id":"2"},"end":{"id":"3"},"label":"T","type":"relationship"})" "\n"
         R"({"start":{"id":"3"},"end":{"id":"4"},"label":"T","properties":{"b":[],"a":{}},"type":"relationship"})",
         "nodes 6 relationships 3 properties 17 rows 9"},
        {"a relationship past the first ones names a node absent from the file",
         many_records(7, 4),
         "runtime error: apoc.import.json: relationship references unknown node id n4 or missing"},
        {"an id of the database that the file does not hold",
         R"({"id":"2","type":"node"})" "\n" R"({"start":{"id":"2"},"end":{"id":"0"},"type":"relationship"})",
         "runtime error: apoc.import.json: relationship references unknown node id 2 or 0"},
        {"a damaged line after some nodes",
         R"({"id":"1","type":"node"})" "\n" R"({"id":"2","type":"node"})" "\n" R"({"id":"3","type":"node")",
         "runtime error: apoc.import.json: invalid JSON: end of text while reading an object at position 23 "
         "(line 1, column 24)"},
        {"a record of another type after some nodes",
         R"({"id":"1","type":"node"})" "\n" R"({"id":"2","type":"node"})" "\n" R"({"id":"3","type":"way"})",
         "runtime error: apoc.import.json: unknown document type `way`"},
        {"nothing but blank lines", "\n \r\n\t\n", "nodes 0 relationships 0 properties 0 rows 0"},
    };
}

TEST(JsonImportBatch, SameTraceForEveryBatchSizeAndTheSameGraphAfterReplay) {
    const std::size_t batches[] = {1, 2, 3, kJsonImportBatch};
    for (const ImportCase& c : import_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<Trace> traces;
        std::vector<std::vector<std::string>> replayed, replayed_lists;
        for (std::size_t batch : batches) {
            SCOPED_TRACE(batch);
            TempDir dir;
            const std::string path = dir / "db.pmdb";
            {
                auto state = recover(path, base_graph(), 0);
                ASSERT_TRUE(state) << state.error().message();
                auto tx = WriteTransaction::begin(**state);
                traces.push_back(import_trace(**state, *tx, c.text, batch));
                ASSERT_TRUE(tx->commit());
            }
            auto reopened = recover(path, base_graph(), 0);
            ASSERT_TRUE(reopened) << reopened.error().message();
            replayed.push_back(tx_test::graph_dump((*reopened)->graph, false));
            replayed_lists.push_back(tx_test::lists_in_order((*reopened)->graph));
        }
        EXPECT_EQ(traces[0].outcome, c.outcome);
        EXPECT_EQ(traces[0].events.size(), traces[0].undo.size());
        EXPECT_EQ(traces[0].nodes_created + traces[0].relationships_created, traces[0].undo.size());
        for (std::size_t i = 1; i < traces.size(); ++i) {
            SCOPED_TRACE(batches[i]);
            EXPECT_EQ(traces[i].outcome, traces[0].outcome);
            EXPECT_EQ(traces[i].graph, traces[0].graph);
            EXPECT_EQ(traces[i].lists, traces[0].lists);
            EXPECT_EQ(traces[i].ops, traces[0].ops);
            EXPECT_EQ(traces[i].undo, traces[0].undo);
            EXPECT_EQ(traces[i].events, traces[0].events);
            EXPECT_EQ(traces[i].mutations, traces[0].mutations);
            EXPECT_EQ(traces[i].nodes_created, traces[0].nodes_created);
            EXPECT_EQ(traces[i].relationships_created, traces[0].relationships_created);
            EXPECT_EQ(replayed[i], traces[i].graph);
            EXPECT_EQ(replayed_lists[i], traces[i].lists);
        }
        EXPECT_EQ(replayed[0], traces[0].graph);
        EXPECT_EQ(replayed_lists[0], traces[0].lists);
    }
}

// A failing import inside a statement is taken back whole by the statement's rollback, batches and all,
// including when it fails while the lists of its relationships are being gathered: the lists the graph had
// before (in their order, which is not their neighbours' order) come back as they were, and the import,
// not the rollback, has already ended the gathering.
TEST(JsonImportBatch, AFailingImportIsUndoneByTheStatementRollback) {
    Graph g = base_graph();
    for (NodeId n : {1, 2}) ASSERT_TRUE(g.create_node_with_id(n, std::vector<std::string>{"Old"}, {}));
    const std::pair<NodeId, NodeId> old_edges[] = {{0, 2}, {0, 1}, {2, 0}, {1, 0}, {0, 0}};
    for (EdgeId e = 0; e < std::size(old_edges); ++e)
        ASSERT_TRUE(g.create_edge_with_id(e, old_edges[e].first, old_edges[e].second, "OLD", {}));
    SharedGraphState state(std::move(g));
    struct Case {
        const char* name;
        std::string text;
        std::size_t batch;
        std::uint64_t nodes_made, edges_made;  // before the rollback: what comes before the failure is made
    };
    const Case cases[] = {
        {"an unknown id in the second batch of relationships", many_records(9, 6), 2, 9, 6},
        {"an unknown id in the one batch of relationships", many_records(9, 6), kJsonImportBatch, 9, 6},
        {"a damaged line after nodes, before any relationship",
         many_records(5, -1) + "{\"id\":\"x\",", 2, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tx = WriteTransaction::begin(state);
        const auto before = tx_test::graph_dump(state.graph, false);
        const auto lists_before = tx_test::lists_in_order(state.graph);
        const auto mark = tx->mark_statement();
        const NodeId first_node = state.graph.next_node_id();
        const EdgeId first_edge = state.graph.next_edge_id();
        auto result = import_json_lines(*tx, c.text, c.batch);
        ASSERT_FALSE(result);
        EXPECT_FALSE(state.graph.adjacency_deferred());
        EXPECT_EQ(state.graph.next_node_id() - first_node, c.nodes_made);
        EXPECT_EQ(state.graph.next_edge_id() - first_edge, c.edges_made);
        tx->rollback_to(mark);
        EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump(state.graph, false)), std::vector<std::string>{});
        EXPECT_EQ(tx_test::lists_in_order(state.graph), lists_before);
        EXPECT_TRUE(tx->undo_log().empty());
        EXPECT_TRUE(tx->op_list().empty());
        tx->abort();
        EXPECT_EQ(tx_test::lists_in_order(state.graph), lists_before);
    }
}

}  // namespace
}  // namespace pelmanor
