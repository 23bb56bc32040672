// A String property (alone, in a list or in a map) whose bytes are not well-formed UTF-8 could be stored but
// never read back: every write path of the transaction refuses it up front with the same error, changing
// nothing and logging nothing, so a commit and a reopen give the graph as it was. Well-formed multi-byte
// text goes through every path and comes back after a reopen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph.h"
#include "core/storage/rlog/reader.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {
namespace text_refusal {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using tx_test::TempDir;

struct TextValue {
    const char* name;
    PV value;
    // Where the error finds the bad text; empty for a value that is well-formed.
    std::string where;
};

std::vector<TextValue> text_values() {
    return {
        {"well-formed multi-byte text", PV("caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"), ""},
        {"well-formed text in a list and a map",
         PV(PV::List{PV("\xC3\xA9"), PV(PV::Map{{"\xE4\xB8\xAD", PV("\xF0\x9F\x98\x80")}})}), ""},
        {"a truncated sequence", PV(std::string("ab\xE4\xB8")), "a string value"},
        {"an overlong encoding", PV(std::string("\xC0\xAF")), "a string value"},
        {"a lone surrogate encoded in UTF-8", PV(std::string("x\xED\xA0\x80y")), "a string value"},
        {"the byte 0xFF", PV(std::string("plain text \xFF")), "a string value"},
        {"a list of strings with one bad", PV(PV::List{PV("ok"), PV(std::string("\xFF\xFE"))}),
         "a list element: a string value"},
        {"a map value", PV(PV::Map{{"k", PV(std::string("\xC0\xAF"))}}), "map entry `k`: a string value"},
        {"a map key", PV(PV::Map{{std::string("\xED\xA0\x80"), PV(1)}}), "a map key"},
    };
}

enum class Write { NodeOne, NodeWithId, NodeBatch, NodeUpdate, EdgeOne, EdgeWithId, EdgeBatch, EdgeUpdate };

struct WritePath {
    const char* name;
    Write write;
    // Whether a valid element comes before the written one (a batch): it stays when the batch stops.
    bool valid_first;
};

const std::vector<WritePath> kWritePaths = {
    {"node one by one", Write::NodeOne, false},         {"node with an id", Write::NodeWithId, false},
    {"node batch", Write::NodeBatch, true},             {"node property update", Write::NodeUpdate, false},
    {"relationship one by one", Write::EdgeOne, false}, {"relationship with an id", Write::EdgeWithId, false},
    {"relationship batch", Write::EdgeBatch, true},     {"relationship property update", Write::EdgeUpdate, false},
};

// Nodes 0 (:A {k: 1}) and 1; edge 0: 0->1 R {w: 2}.
Graph prior_graph() {
    Graph g;
    EXPECT_TRUE(g.create_node_with_id(0, Strings{"A"}, {{"k", PV(1)}}));
    EXPECT_TRUE(g.create_node_with_id(1, {}, {}));
    EXPECT_TRUE(g.create_edge_with_id(0, 0, 1, "R", {{"w", PV(2)}}));
    return g;
}

const PV::Map kValidElement = {{"s", PV("valid")}, {"n", PV(7)}};

// The prior graph with the valid element a batch brings first (node 2, or edge 1: 1->0).
Graph prior_graph_with_valid_element(bool edge) {
    Graph g = prior_graph();
    if (edge) {
        EXPECT_TRUE(g.create_edge_with_id(1, 1, 0, "T", kValidElement));
    } else {
        EXPECT_TRUE(g.create_node_with_id(2, Strings{"B"}, kValidElement));
    }
    return g;
}

bool on_edges(Write w) {
    return w == Write::EdgeOne || w == Write::EdgeWithId || w == Write::EdgeBatch || w == Write::EdgeUpdate;
}

// Writes {s: value, n: 1} under a new label (type) through the path: a new node 2 (3 after a batch's valid
// one), a new edge 1 (2), or the properties of node 0 / edge 0. The written entity's id, or the error.
CoreResult<std::uint64_t> write_value(WriteTransaction& tx, Write w, const PV& value) {
    const PV::Map props = {{"s", value}, {"n", PV(1)}};
    const Strings labels{"B"};
    const Strings fresh{"Fresh"};
    const auto done = [](CoreResult<void> ok, std::uint64_t id) -> CoreResult<std::uint64_t> {
        if (!ok) return core_fail(std::move(ok.error()));
        return id;
    };
    switch (w) {
        case Write::NodeOne: return tx.create_node(fresh, props);
        case Write::NodeWithId: return done(tx.create_node_with_id(2, fresh, props), 2);
        case Write::NodeBatch: {
            const std::vector<WriteTransaction::NodeToCreate> nodes = {{labels, &kValidElement}, {fresh, &props}};
            return done(tx.create_node_batch(nodes), 3);
        }
        case Write::NodeUpdate: return done(tx.set_node_properties(0, props), 0);
        case Write::EdgeOne: return tx.create_edge(0, 1, "FRESH", props);
        case Write::EdgeWithId: return done(tx.create_edge_with_id(1, 0, 1, "FRESH", props), 1);
        case Write::EdgeBatch: {
            const std::vector<WriteTransaction::EdgeToCreate> edges = {{1, 0, "T", &kValidElement},
                                                                       {0, 1, "FRESH", &props}};
            return done(tx.create_edge_batch(edges), 2);
        }
        case Write::EdgeUpdate: return done(tx.set_edge_properties(0, props), 0);
    }
    return core_fail(CoreError::invalid_format("no such write"));
}

std::size_t logged_batches(const TempDir& dir) {
    auto read = read_rlog(dir.path(), "db.pmdb", 0);
    EXPECT_TRUE(read) << read.error().message();
    if (!read) return 0;
    EXPECT_FALSE(read->stop.has_value());
    return read->batches.size();
}

TEST(InvalidPropertyText, EveryWritePathRefusesItUpFrontAndTheCommitAndReopenGiveThePriorGraph) {
    for (const WritePath& path : kWritePaths) {
        for (const TextValue& text : text_values()) {
            SCOPED_TRACE(std::string(path.name) + ", " + text.name);
            TempDir dir;
            const std::string db = dir / "db.pmdb";
            const bool edge = on_edges(path.write);
            std::vector<std::string> expected;
            {
                auto state = recover(db, prior_graph(), 0);
                ASSERT_TRUE(state) << state.error().message();
                (*state)->version_tracking = 1;
                auto tx = WriteTransaction::begin(**state);
                auto written = write_value(*tx, path.write, text.value);
                if (text.where.empty()) {
                    ASSERT_TRUE(written) << written.error().message();
                    ASSERT_TRUE(tx->commit());
                    expected = tx_test::graph_dump((*state)->graph, false);
                } else {
                    ASSERT_FALSE(written);
                    EXPECT_EQ(written.error().message(),
                              "serialization error: property `s` holds " + text.where + " that is not valid UTF-8");
                    // Nothing of the refused element is in the graph, its names included; a batch keeps
                    // the valid element before it (a failed statement would roll that back).
                    Graph reference = path.valid_first ? prior_graph_with_valid_element(edge) : prior_graph();
                    expected = tx_test::graph_dump(reference, false);
                    EXPECT_EQ(tx_test::dump_diff(expected, tx_test::graph_dump((*state)->graph, false)), Strings{});
                    const std::size_t undo_entries = tx->undo_log().size();
                    EXPECT_EQ(undo_entries, path.valid_first ? 1u : 0u);
                    EXPECT_EQ(tx->version_arena().size(), path.valid_first ? 1u : 0u);
                    auto ops = tx->logged_ops();
                    ASSERT_TRUE(ops) << ops.error().message();
                    EXPECT_EQ(ops->size(), path.valid_first ? 1u : 0u);
                    ASSERT_TRUE(tx->commit());
                }
            }
            // A commit that logs nothing writes no batch; the batch's valid element is logged alone.
            const bool logged = text.where.empty() || path.valid_first;
            EXPECT_EQ(logged_batches(dir), logged ? 1u : 0u);
            auto reopened = recover(db, prior_graph(), 0);
            ASSERT_TRUE(reopened) << reopened.error().message();
            const Graph& g = (*reopened)->graph;
            EXPECT_EQ(tx_test::dump_diff(expected, tx_test::graph_dump(g, false)), Strings{});
            if (text.where.empty()) {
                // The written entity read back holds the value as it was given.
                const std::uint64_t id = path.write == Write::NodeUpdate || path.write == Write::EdgeUpdate ? 0
                                         : path.valid_first                                                ? (edge ? 2 : 3)
                                                                                                           : (edge ? 1 : 2);
                auto read = edge ? g.edge_property(id, "s") : g.node_property(id, "s");
                ASSERT_TRUE(read) << read.error().message();
                ASSERT_TRUE(read->has_value());
                EXPECT_EQ(read->value(), text.value);
            }
        }
    }
}

// Without a log (an in-memory database) the refusal is the same: otherwise the value would be kept in the
// graph and every read would miss it.
TEST(InvalidPropertyText, RefusedAlsoWhenTheTransactionDoesNotLog) {
    for (const WritePath& path : kWritePaths) {
        SCOPED_TRACE(path.name);
        SharedGraphState state;
        state.graph = prior_graph();
        auto tx = WriteTransaction::begin(state);
        ASSERT_TRUE(tx->no_log());
        auto written = write_value(*tx, path.write, PV(std::string("\xFF")));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(),
                  "serialization error: property `s` holds a string value that is not valid UTF-8");
        Graph reference = path.valid_first ? prior_graph_with_valid_element(on_edges(path.write)) : prior_graph();
        EXPECT_EQ(tx_test::dump_diff(tx_test::graph_dump(reference, false), tx_test::graph_dump(state.graph, false)),
                  Strings{});
        tx->abort();
        EXPECT_EQ(tx_test::dump_diff(tx_test::graph_dump(prior_graph(), false), tx_test::graph_dump(state.graph, false)),
                  Strings{});
    }
}

// The store's bulk path builds records from values one at a time: a bad text there is refused the same
// way, before the record or any of its names enters the graph.
TEST(InvalidPropertyText, BuiltRecordsAreRefusedLikeMaps) {
    for (const TextValue& text : text_values()) {
        SCOPED_TRACE(text.name);
        for (const bool edge : {false, true}) {
            Graph g = prior_graph();
            const auto before = tx_test::graph_dump(g, false);
            CompactPropsBuilder builder;
            builder.add_int("n", 1);
            if (text.value.kind() == PropertyKind::String) {
                builder.add_string("s", text.value.as_string());
            } else {
                builder.add_value("s", text.value);
            }
            const std::string_view labels[] = {"Fresh"};
            auto made = edge ? g.create_edge_built(0, 1, "FRESH", builder) : g.create_node_built(labels, builder);
            if (text.where.empty()) {
                ASSERT_TRUE(made) << made.error().message();
                auto read = edge ? g.edge_property(*made, "s") : g.node_property(*made, "s");
                ASSERT_TRUE(read && read->has_value());
                EXPECT_EQ(read->value(), text.value);
                continue;
            }
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().message(),
                      "serialization error: property `s` holds " + text.where + " that is not valid UTF-8");
            EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump(g, false)), Strings{});
            // The builder starts clean again: a good record after the refused one is taken.
            builder.clear();
            builder.add_string("s", "fine");
            auto next = edge ? g.create_edge_built(0, 1, "R", builder) : g.create_node_built(labels, builder);
            EXPECT_TRUE(next) << next.error().message();
        }
    }
}

}  // namespace text_refusal
}  // namespace
}  // namespace pelmanor
