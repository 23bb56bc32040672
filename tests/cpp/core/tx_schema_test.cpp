// Schema changes in a write transaction: the logged operation and undo entry of each, rollback building a
// dropped index or constraint again exactly as it was (node, edge or composite), and committed schema
// changes replaying at the next open. Kinds whose Graph operations are not available in this build are
// skipped case by case.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using tx_test::TempDir;

// Matches on the error's text, so only a failed result carrying that phrase counts; a success or
// an error of another sort gives false and the caller goes on to its own assertion.
bool unavailable(const CoreResult<void>& r) {
    return !r && r.error().text.find("not available yet") != std::string::npos;
}

// Whether an index or constraint of that name exists (of any kind).
bool schema_object_exists(const Graph& g, const std::string& name) {
    // A name is looked for in each registry in turn, since an index or constraint is held by the
    // registry of its kind; a hit in one of them is enough.
    return g.property_indexes().find_by_name(name) != nullptr || g.constraints().contains(name) ||
           g.edge_indexes().names().contains(absl_view(name)) || g.has_vector_index(name) ||
           g.has_fulltext_index(name) || g.has_point_index(name) || g.has_text_index(name);
}

// Nodes and edges with the keys the schema objects name, and one object of each kind already there
// (those the build cannot create yet are missing).
Graph schema_graph() {
    // The data must satisfy the constraints created below, or they would be refused. Under A the k
    // values 1 and 2 are integers and the pairs (1, "a") and (2, "b") differ, the only B node has
    // m, and the only R edge has a w.
    Graph g;
    EXPECT_TRUE(g.create_node_with_id(0, Strings{"A", "B"}, {{"k", PV(1)}, {"m", PV("a")}}));
    EXPECT_TRUE(g.create_node_with_id(1, Strings{"A"}, {{"k", PV(2)}, {"m", PV("b")}}));
    EXPECT_TRUE(g.create_edge_with_id(0, 0, 1, "R", {{"w", PV(3)}}));
    // Key list shared by the composite index and the composite constraint. The results of the
    // create calls below are dropped, so a kind the build cannot create just leaves its object
    // out, and dropped_but_missing later skips the matching drop case.
    const Strings km{"k", "m"};
    (void)g.create_index("pi", "A", "k");
    (void)g.create_composite_index("pci", "A", km, false);
    (void)g.create_node_constraint("pc", "B", "m", ConstraintKind::exists());
    (void)g.create_node_constraint("pt", "A", "k",
                                   ConstraintKind::property_type(ConstraintPropertyType::Integer));
    (void)g.create_edge_constraint("pec", "R", "w", ConstraintKind::unique());
    (void)g.create_composite_constraint("pcc", "A", km, ConstraintKind::node_key(), false);
    (void)g.create_edge_index("pei", "R", std::string_view("w"));
    (void)g.create_edge_index("pet", "R", std::nullopt);
    (void)g.create_point_index("ppi", "A", "k");
    (void)g.create_text_index("pti", "A", "m");
    return g;
}

// One schema change with the log operations and undo entries expected from it. The call's result
// is returned rather than asserted in run, so that each test can tell an unavailable kind (skip)
// from a real failure. The texts have the form "Type name", and dropped_but_missing reads the name
// back out of ops.
struct SchemaCase {
    const char* name;
    std::function<CoreResult<void>(WriteTransaction&)> run;
    Strings ops;
    Strings undo;
};

std::vector<SchemaCase> schema_cases() {
    // Static because the lambdas name it without a capture and run after this function has
    // returned; a plain local could not be used that way.
    static const Strings km{"k", "m"};
    return {
        {"create index",
         [](WriteTransaction& tx) { return tx.create_index("i", "A", "m"); },
         {"CreateIndex i"},
         {"IndexCreated i"}},
        {"create composite index",
         [](WriteTransaction& tx) {
             // The only B node has both k and m, so the new index has one node to cover.
             auto r = tx.create_composite_index("ci", "B", km, false);
             if (r) {
                 // The operation has a single property string, so the two keys travel joined by
                 // the byte 0x1f. In the literal the escape ends at 1f because m is not a hex
                 // digit; a second key starting with a to f would be swallowed into the escape.
                 // The last operation is read only after a success, since a failed call may leave
                 // the list empty.
                 EXPECT_EQ(std::get<logop::CreateIndex>(tx.op_list().back()).property, "k\x1fm");
             }
             return r;
         },
         {"CreateIndex ci"},
         {"IndexCreated ci"}},
        {"create composite edge index",
         [](WriteTransaction& tx) { return tx.create_composite_index("ce", "R", km, true); },
         {"CreateEdgeIndex ce"},
         {"EdgeIndexCreated ce"}},
        {"create unique node constraint",
         [](WriteTransaction& tx) {
             // Creation can succeed because the m values under A are "a" and "b", with no
             // duplicate.
             auto r = tx.create_node_constraint("c", "A", "m", ConstraintKind::unique());
             if (r) {
                 // The log holds the constraint kind as a number: a unique constraint on nodes is
                 // written as 1.
                 EXPECT_EQ(std::get<logop::CreateConstraint>(tx.op_list().back()).kind, 1);
             }
             return r;
         },
         {"CreateConstraint c"},
         {"ConstraintCreated c"}},
        {"create existence edge constraint",
         [](WriteTransaction& tx) {
             // Edge 0 is the only R edge and has w, so existence holds. The graph may already have
             // pec on the same type and key; that one is a unique constraint and has another name.
             auto r = tx.create_edge_constraint("ec", "R", "w", ConstraintKind::exists());
             if (r) {
                 // An existence constraint on edges is logged as 102, so the number tells it apart
                 // from the node kinds checked in the neighbouring cases, 1 and 3.
                 EXPECT_EQ(std::get<logop::CreateConstraint>(tx.op_list().back()).kind, 102);
             }
             return r;
         },
         {"CreateConstraint ec"},
         {"ConstraintCreated ec"}},
        {"create composite node key",
         [](WriteTransaction& tx) {
             // Node 0 alone has label B, with k = 1 and m = "a", so both keys are present and no
             // second node can clash with the pair.
             auto r = tx.create_composite_constraint("cc", "B", km, ConstraintKind::node_key(), false);
             if (r) {
                 const auto& op = std::get<logop::CreateConstraint>(tx.op_list().back());
                 // A node key is logged as kind 3, and its keys use the same joined form as those
                 // of a composite index.
                 EXPECT_EQ(op.kind, 3);
                 EXPECT_EQ(op.property, "k\x1fm");
             }
             return r;
         },
         {"CreateConstraint cc"},
         {"ConstraintCreated cc"}},
        {"create edge index",
         [](WriteTransaction& tx) { return tx.create_edge_index("ei", "T", std::nullopt); },
         {"CreateEdgeIndex ei"},
         {"EdgeIndexCreated ei"}},
        {"drop index",
         [](WriteTransaction& tx) { return tx.drop_index("pi"); },
         {"DropIndex pi"},
         {"IndexDropped pi"}},
        {"drop composite index",
         [](WriteTransaction& tx) { return tx.drop_index("pci"); },
         {"DropIndex pci"},
         {"IndexDropped pci"}},
        {"drop node constraint",
         [](WriteTransaction& tx) {
             // Drops the constraint that k is an integer. Its kind has a parameter, the property
             // type, which the undo entry must keep as well or a rollback could not build the same
             // constraint again.
             auto r = tx.drop_constraint("pt");
             if (r) {
                 // The undo entry sits in the variant behind a unique_ptr, so std::get names the
                 // pointer type. The kind is kept as text, with the type after the colon.
                 EXPECT_EQ(std::get<std::unique_ptr<undo::ConstraintDropped>>(tx.undo_log().back())->kind_text, "type:INTEGER");
             }
             return r;
         },
         {"DropConstraint pt"},
         {"ConstraintDropped pt"}},
        {"drop existence constraint",
         [](WriteTransaction& tx) { return tx.drop_constraint("pc"); },
         {"DropConstraint pc"},
         {"ConstraintDropped pc"}},
        {"drop edge constraint",
         [](WriteTransaction& tx) { return tx.drop_constraint("pec"); },
         {"DropConstraint pec"},
         {"ConstraintDropped pec"}},
        {"drop composite constraint",
         [](WriteTransaction& tx) {
             // Drops the node key over k and m, so the undo entry has two keys to remember.
             auto r = tx.drop_constraint("pcc");
             if (r) {
                 // Here the keys are a list in their original order, unlike the joined string that
                 // the logged create operation carries.
                 EXPECT_EQ(std::get<std::unique_ptr<undo::ConstraintDropped>>(tx.undo_log().back())->keys, km);
             }
             return r;
         },
         {"DropConstraint pcc"},
         {"ConstraintDropped pcc"}},
        {"drop keyed edge index",
         [](WriteTransaction& tx) { return tx.drop_edge_index("pei"); },
         {"DropEdgeIndex pei"},
         {"EdgeIndexDropped pei"}},
        {"drop type-only edge index",
         [](WriteTransaction& tx) { return tx.drop_edge_index("pet"); },
         {"DropEdgeIndex pet"},
         {"EdgeIndexDropped pet"}},
        {"create point index",
         [](WriteTransaction& tx) { return tx.create_point_index("pp", "B", "k"); },
         {"CreatePointIndex pp"},
         {"SecondaryIndexCreated pp"}},
        {"drop point index",
         [](WriteTransaction& tx) { return tx.drop_point_index("ppi"); },
         {"DropPointIndex ppi"},
         {"SecondaryIndexDropped ppi"}},
        {"create text index",
         [](WriteTransaction& tx) { return tx.create_text_index("tt", "B", "m"); },
         {"CreateTextIndex tt"},
         {"SecondaryIndexCreated tt"}},
        {"drop text index",
         [](WriteTransaction& tx) { return tx.drop_text_index("pti"); },
         {"DropTextIndex pti"},
         {"SecondaryIndexDropped pti"}},
        {"create full-text index",
         [](WriteTransaction& tx) {
             const Strings labels{"A"};
             const Strings keys{"m"};
             // The analyzer is passed as the number 1 and appears in the log by its name, which
             // the check below compares.
             auto r = tx.create_fulltext_index("ft", labels, keys, 1);
             if (r) {
                 EXPECT_EQ(std::get<logop::CreateFulltextIndex>(tx.op_list().back()).analyzer, "english");
             }
             return r;
         },
         {"CreateFulltextIndex ft"},
         {"SecondaryIndexCreated ft"}},
        {"create vector index",
         [](WriteTransaction& tx) {
             // The similarity goes in as 1 and is logged as "euclidean"; KindTexts below shows
             // that parsing "L2" gives the same 1.
             auto r = tx.create_vector_index("vi", "A", "v", 3, 1, VectorIndexParams{});
             if (r) {
                 EXPECT_EQ(std::get<logop::CreateVectorIndex>(tx.op_list().back()).similarity, "euclidean");
             }
             return r;
         },
         {"CreateVectorIndex vi"},
         {"SecondaryIndexCreated vi"}},
    };
}

// A drop case whose object the build could not create beforehand.
bool dropped_but_missing(const SchemaCase& c, const Graph& g) {
    // The object's name is taken from the first expected operation: in "DropIndex pi" the space is
    // at 9, so the name starts at 10 and is "pi". Create cases do not begin with "Drop" and are
    // never reported missing.
    const std::string& op = c.ops.front();
    if (op.rfind("Drop", 0) != 0) return false;
    return !schema_object_exists(g, op.substr(op.find(' ') + 1));
}

// Runs each case on a fresh logged database, compares the queued operations and undo entries, then
// aborts and expects the graph dump from before the transaction.
TEST(SchemaChanges, LoggedAndUndoneExactly) {
    // Counts the cases that got past both skips; with none, the test reports itself skipped
    // instead of passing without having checked a change.
    int ran = 0;
    for (const SchemaCase& c : schema_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Opening through recover gives the state a log; a state made directly from a graph queues
        // no operations, and c.ops could not be compared. The directory is declared first so that
        // it outlives the state using it.
        auto state = recover(dir / "db.pmdb", schema_graph(), 0);
        ASSERT_TRUE(state) << state.error().message();
        if (dropped_but_missing(c, (*state)->graph)) continue;
        const auto before = tx_test::graph_dump((*state)->graph);
        auto tx = WriteTransaction::begin(**state);
        auto r = c.run(*tx);
        // Leaving the iteration here drops the unfinished transaction, which rolls it back and
        // releases the writer before the state goes away.
        if (unavailable(r)) continue;
        ASSERT_TRUE(r) << r.error().message();
        ++ran;
        // Both lists are compared while the transaction is still open, before the abort consumes
        // the changes.
        EXPECT_EQ(tx_test::ops_of(*tx), c.ops);
        EXPECT_EQ(tx_test::undo_of(*tx), c.undo);
        tx->abort();
        EXPECT_EQ(tx_test::dump_diff(before, tx_test::graph_dump((*state)->graph)), Strings{});
    }
    if (ran == 0) GTEST_SKIP() << "no index or constraint kind can be created in this build";
}

// Commits each case, closes the database, opens it again from the unchanged starting graph and
// expects the dump taken after the commit.
TEST(SchemaChanges, CommittedChangesReplayAtTheNextOpen) {
    int ran = 0;
    for (const SchemaCase& c : schema_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Kept outside the block because both opens must use the same path; the second finds the
        // log the first one wrote.
        const std::string path = dir / "db.pmdb";
        std::vector<std::string> expected;
        {
            // The inner block ends the transaction and closes this state before the path is opened
            // again. The continue statements inside it still move on to the next case of the outer
            // loop.
            auto state = recover(path, schema_graph(), 0);
            ASSERT_TRUE(state);
            if (dropped_but_missing(c, (*state)->graph)) continue;
            auto tx = WriteTransaction::begin(**state);
            auto r = c.run(*tx);
            if (unavailable(r)) continue;
            ASSERT_TRUE(r) << r.error().message();
            ++ran;
            ASSERT_TRUE(tx->commit());
            // Taken after the commit, so it shows the schema as changed; after dropping pi, for
            // example, it lacks an index that schema_graph creates, and only a replayed log can
            // make the second open agree.
            expected = tx_test::graph_dump((*state)->graph);
        }
        // The base graph stands for the last checkpoint; the log carries the change.
        auto state = recover(path, schema_graph(), 0);
        ASSERT_TRUE(state) << state.error().message();
        EXPECT_EQ(tx_test::dump_diff(expected, tx_test::graph_dump((*state)->graph)), Strings{});
    }
    if (ran == 0) GTEST_SKIP() << "no index or constraint kind can be created in this build";
}

// Each drop looks its object up before recording an undo entry, so an unknown name leaves the
// transaction as it was.
TEST(SchemaChanges, DropLookupsFailBeforeAnyChange) {
    SharedGraphState state(schema_graph());
    auto tx = WriteTransaction::begin(state);
    // The wording depends on the kind: plain, edge and vector indexes quote the name, constraints
    // put it in backticks, and full-text, point and text indexes say "no such". A change to one
    // text has to be matched here.
    EXPECT_EQ(tx->drop_index("none").error().message(), "index error: index 'none' not found");
    EXPECT_EQ(tx->drop_constraint("none").error().message(), "constraint error: constraint `none` not found");
    EXPECT_EQ(tx->drop_edge_index("none").error().message(), "index error: edge index 'none' not found");
    EXPECT_EQ(tx->drop_vector_index("none").error().message(), "index error: index 'none' not found");
    EXPECT_EQ(tx->drop_fulltext_index("none").error().message(), "index error: no such fulltext index: none");
    EXPECT_EQ(tx->drop_point_index("none").error().message(), "index error: no such point index: none");
    EXPECT_EQ(tx->drop_text_index("none").error().message(), "index error: no such text index: none");
    EXPECT_TRUE(tx->undo_log().empty());
    EXPECT_TRUE(tx->op_list().empty());
}

TEST(SchemaChanges, KindTexts) {
    EXPECT_EQ(constraint_kind_text(ConstraintKind::unique()), "unique");
    EXPECT_EQ(constraint_kind_text(ConstraintKind::exists()), "exists");
    EXPECT_EQ(constraint_kind_text(ConstraintKind::node_key()), "node_key");
    // A property type constraint is written as "type:" and the type's name, which may contain a
    // space.
    EXPECT_EQ(constraint_kind_text(ConstraintKind::property_type(ConstraintPropertyType::LocalDateTime)),
              "type:LOCAL DATETIME");
    // Names are accepted in mixed case, and the parsers return a numbered value rather than a
    // text.
    EXPECT_EQ(parse_vector_similarity("DotProduct"), VectorSimilarity{0});
    EXPECT_EQ(parse_vector_similarity("L2"), VectorSimilarity{1});
    EXPECT_EQ(parse_vector_similarity(""), std::nullopt);
    EXPECT_EQ(parse_fulltext_analyzer("Standard-No-Stop-Words"), FulltextAnalyzer{0});
    EXPECT_EQ(parse_fulltext_analyzer("simple"), FulltextAnalyzer{4});
    // An unknown name gives nullopt and does not fall back to a default analyzer.
    EXPECT_EQ(parse_fulltext_analyzer("stop"), std::nullopt);
}

}  // namespace
}  // namespace pelmanor
