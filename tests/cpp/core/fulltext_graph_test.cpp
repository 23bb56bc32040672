// Full-text indexes in the graph: create, drop, list and search through the Graph, their upkeep through
// every node mutation, rollback of a write transaction, and the rebuild at open from a checkpoint and from
// the log.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "node_change_util.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;

// Keeps the ranking order and drops the scores. A missing index gives an empty list just like a
// search without hits, so tests that must tell the two apart look at has_value() themselves.
std::vector<NodeId> ids(const std::optional<ScoredIds>& hits) {
    std::vector<NodeId> out;
    if (hits)
        for (const auto& [node, score] : *hits) out.push_back(node);
    return out;
}

// Sorting by id lets a test state which nodes match without depending on their scores. The limit
// of 1000 lies far above the size of these graphs, so it cuts nothing off.
std::vector<NodeId> sorted_ids(const GraphView& g, std::string_view index, std::string_view query) {
    std::vector<NodeId> out = ids(g.fulltext_search(index, query, 1000));
    std::sort(out.begin(), out.end());
    return out;
}

// The name must be registered, because the iterator from find is used directly.
const FulltextIndex& index_of(const Graph& g, const std::string& name) {
    return *g.fulltext_index_registry().find(name)->second;
}

// Books and films with titles and tags; node 3 carries both labels.
Graph library() {
    // The checks here are EXPECT because an ASSERT returns without a value and so cannot be used
    // in a function that returns a Graph.
    Graph g;
    EXPECT_TRUE(g.create_node_with_id(0, Strings{"Book"}, {{"title", PV("The quick brown fox")}}));
    EXPECT_TRUE(g.create_node_with_id(1, Strings{"Book"}, {{"title", PV("Lazy dogs")}, {"year", PV(1999)}}));
    EXPECT_TRUE(g.create_node_with_id(
        2, Strings{"Film"}, {{"title", PV("Fox and hound")}, {"tags", PV(PV::List{PV("animated"), PV(7)})}}));
    EXPECT_TRUE(g.create_node_with_id(3, Strings{"Book", "Film"}, {{"title", PV("Running foxes")}}));
    EXPECT_TRUE(g.create_node_with_id(4, Strings{"Song"}, {{"title", PV("Fox on the run")}}));
    EXPECT_TRUE(g.create_node_with_id(5, Strings{"Book"}, {{"title", PV(42)}}));
    return g;
}

// With two labels and two keys, a node belongs to the index once it has one of the labels and some
// text under one of the keys. Membership is per node, not per label, so node 3 has one entry
// although both labels lead to it.
TEST(FulltextGraph, CreateBuildsFromExistingNodesOnce) {
    Graph g = library();
    ASSERT_TRUE(g.create_fulltext_index("media", Strings{"Book", "Film"}, Strings{"title", "tags"}, kFulltextEnglish));
    const FulltextIndex& ix = index_of(g, "media");
    EXPECT_EQ(ix.node_count(), 4u);  // node 3 counted once; node 5's number and the Song are not indexed
    EXPECT_FALSE(ix.contains(4));
    EXPECT_FALSE(ix.contains(5));
    EXPECT_EQ(sorted_ids(g, "media", "fox"), (std::vector<NodeId>{0, 2, 3}));
    // Only the string in node 2's list of tags is indexed; the number 7 beside it gives no token.
    EXPECT_EQ(sorted_ids(g, "media", "animated"), std::vector<NodeId>{2});
    // The English analyzer stored "Running" as "run", which the prefix run* reaches. Node 4 also
    // has "run" in its title but carries neither indexed label.
    EXPECT_EQ(sorted_ids(g, "media", "+run* -lazy"), std::vector<NodeId>{3});
    // An unknown index gives nullopt, whereas a known index asked for zero hits gives an engaged
    // but empty result.
    EXPECT_FALSE(g.fulltext_search("nope", "fox", 10).has_value());
    EXPECT_TRUE(g.fulltext_search("media", "fox", 0)->empty());
    EXPECT_TRUE(g.has_fulltext_index("media"));
    EXPECT_FALSE(g.has_fulltext_index("Media"));
    EXPECT_TRUE(g.schema_changed());

    const auto listed = g.fulltext_indexes();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "media");
    EXPECT_EQ(listed[0].labels, (Strings{"Book", "Film"}));
    EXPECT_EQ(listed[0].properties, (Strings{"title", "tags"}));
    EXPECT_EQ(listed[0].analyzer, "english");
}

// Follows one index name through a duplicate create, a drop and a second create. A failed create
// must leave the existing index with its own labels, keys and analyzer, which the search for "fox"
// after it confirms.
TEST(FulltextGraph, CreateAndDropFailures) {
    Graph g = library();
    ASSERT_TRUE(g.create_fulltext_index("ft", Strings{"Book"}, Strings{"title"}, kFulltextStandard));
    auto again = g.create_fulltext_index("ft", Strings{"NewLabel"}, Strings{"newKey"}, kFulltextKeyword);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "index error: fulltext index 'ft' already exists");
    // The names of the failed call are interned all the same; the first index still answers.
    EXPECT_TRUE(g.interner().lookup("NewLabel").has_value());
    EXPECT_TRUE(g.interner().lookup("newKey").has_value());
    EXPECT_EQ(sorted_ids(g, "ft", "fox"), std::vector<NodeId>{0});
    // Names differing in case are different indexes.
    ASSERT_TRUE(g.create_fulltext_index("FT", Strings{"Film"}, Strings{"title"}, kFulltextStandard));
    EXPECT_EQ(sorted_ids(g, "FT", "fox"), std::vector<NodeId>{2});

    auto missing = g.drop_fulltext_index("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "index error: no such fulltext index: nope");
    ASSERT_TRUE(g.drop_fulltext_index("ft"));
    EXPECT_FALSE(g.has_fulltext_index("ft"));
    EXPECT_FALSE(g.fulltext_search("ft", "fox", 10).has_value());
    // A drop followed by a create of the name builds a fresh index from the graph as it is now.
    ASSERT_TRUE(g.set_node_properties(1, {{"title", PV("fox cub")}}));
    ASSERT_TRUE(g.create_fulltext_index("ft", Strings{"Book"}, Strings{"title"}, kFulltextStandard));
    // Node 1 got its new title while no index named "ft" existed, so it can be found only if
    // create scans the nodes again.
    EXPECT_EQ(sorted_ids(g, "ft", "fox"), (std::vector<NodeId>{0, 1}));
}

// A label that no node carries is no error: the index exists and the search returns an engaged,
// empty result rather than nullopt.
TEST(FulltextGraph, EmptyLabelGivesAnEmptyIndexUntilNodesCome) {
    Graph g = library();
    ASSERT_TRUE(g.create_fulltext_index("none", Strings{"Nobody"}, Strings{"title"}, kFulltextStandard));
    auto hits = g.fulltext_search("none", "fox", 10);
    ASSERT_TRUE(hits.has_value());
    EXPECT_TRUE(hits->empty());
}


// ---- upkeep, rollback and reopen -----------------------------------------------------------------------

// Every full-text index as comparable text: N, the total length and, term by term (terms without postings
// left out, since a fresh build never met them), each node's positions.
std::map<std::string, std::string> contents(const Graph& g) {
    // Ordered maps keyed by term text and node id make the result independent of term ids and of
    // the order inside a posting list. Both depend on the history of changes, so a long-lived
    // index and a fresh build may differ in them and still be equal.
    std::map<std::string, std::string> out;
    for (const auto& [name, index] : g.fulltext_index_registry()) {
        std::map<std::string, std::map<NodeId, std::vector<std::uint32_t>>> terms;
        for (const auto& [term, id] : index->dictionary) {
            for (const FulltextPosting& p : index->postings[id]) {
                terms[term][p.entity] = p.positions;
                // A frequency that disagrees with the number of positions adds an extra position,
                // which makes the comparison with a consistent index fail.
                if (p.tf != p.positions.size()) terms[term][p.entity].push_back(~0u);
            }
        }
        std::string text = fmt::format("N={} total={} |", index->node_count(), index->total_length);
        // The running total and the per-node records are kept apart from the postings, so they are
        // checked against each other here; a mismatch puts a word into the text that a consistent
        // build does not have.
        std::uint64_t sum = 0;
        for (const auto& [node, len] : index->lengths) sum += len;
        if (sum != index->total_length || index->lengths.size() != index->entity_terms.size()) text += " inconsistent";
        // Each node remembers the slot its posting has in every term's list. Removal relies on
        // these slots, so one that is out of range or holds another node is reported as misplaced.
        for (const auto& [node, held] : index->entity_terms) {
            for (const FulltextIndex::HeldTerm& h : held) {
                const auto& list = index->postings[h.term];
                if (h.slot >= list.size() || list[h.slot].entity != node) text += fmt::format(" misplaced:{}", node);
            }
        }
        for (const auto& [term, nodes] : terms) {
            text += " " + term + ":";
            for (const auto& [node, positions] : nodes) text += fmt::format("{}{}", node, positions);
        }
        out[name] = text;
    }
    return out;
}

// What a fresh build over the same nodes holds.
std::map<std::string, std::string> rebuilt(const Graph& g) {
    // The copy has to arrive without indexes, since creating a name that already exists fails. The
    // definitions then come from the listing of g, with the analyzer parsed back from its stored
    // name.
    Graph copy = node_change::copy_nodes(g);
    for (const auto& d : g.fulltext_indexes()) {
        EXPECT_TRUE(copy.create_fulltext_index(d.name, d.labels, d.properties, *parse_fulltext_analyzer(d.analyzer)));
    }
    return contents(copy);
}

// Half of the draws are plain text, and a sixth each are a mixed list, a number and null. Changes
// therefore move nodes into and out of an index as well as altering their words, and some texts,
// such as "!!!", have no token under the standard analyzer.
PV random_text_value(std::mt19937_64& rng) {
    static const char* kTexts[] = {"red fox", "The quick brown fox", "lazy dogs running", "", "!!!",
                                   "the of and", "Fox fox FOX", "caf\xC3\xA9 cr\xC3\xA8me", "New York"};
    switch (rng() % 6) {
        case 0:
        case 1:
        case 2: return PV(kTexts[rng() % std::size(kTexts)]);
        case 3: return PV(PV::List{PV(kTexts[rng() % std::size(kTexts)]), PV(std::int64_t{3}), PV("dog")});
        case 4: return PV(std::int64_t(rng() % 9));
        default: return PV(nullptr);
    }
}

// Few labels and keys make it likely that a random change touches an indexed combination.
const Strings kLabels = {"A", "B", "C"};
const Strings kKeys = {"s", "t"};

// The definitions overlap on purpose of coverage: a B node with text under "s" belongs to both
// "ab" and "b_kw", so one change must update two indexes with different analyzers. ASSERT leaves
// only this helper, not the test that called it.
void add_fulltext_indexes(GraphView& g) {
    ASSERT_TRUE(g.create_fulltext_index("ab", Strings{"A", "B"}, Strings{"s", "t"}, kFulltextStandard));
    ASSERT_TRUE(g.create_fulltext_index("c_en", Strings{"C"}, Strings{"t"}, kFulltextEnglish));
    ASSERT_TRUE(g.create_fulltext_index("b_kw", Strings{"B"}, Strings{"s"}, kFulltextKeyword));
}

void random_text_change(GraphView& g, std::mt19937_64& rng, std::vector<NodeId>& nodes) {
    node_change::random_change(g, rng, nodes, kLabels, kKeys, random_text_value);
}

// The first 30 changes happen before the indexes exist and test the build from existing nodes; the
// 300 after it test the upkeep change by change. Seeds are fixed, so the seed and step in a
// failure message are enough to repeat it.
TEST(FulltextGraph, EveryMutationKeepsTheIndexesAsAFreshBuild) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        std::mt19937_64 rng(seed);
        Graph g;
        std::vector<NodeId> nodes;
        for (int i = 0; i < 30; ++i) random_text_change(g, rng, nodes);
        add_fulltext_indexes(g);
        ASSERT_EQ(contents(g), rebuilt(g));
        for (int i = 0; i < 300; ++i) {
            random_text_change(g, rng, nodes);
            // A comparison rebuilds all the indexes, so it runs on every twentieth step and once
            // more at the end.
            if (i % 20 == 0) {
                ASSERT_EQ(contents(g), rebuilt(g)) << "seed " << seed << " step " << i;
            }
        }
        EXPECT_EQ(contents(g), rebuilt(g));
    }
}

// Each step changes one condition of membership, a label, the kind of the value or the node
// itself, and searches at once. Removing "Film" from node 3 must keep the entry, because "Book"
// still qualifies it; removing "Book" as well must take it out.
TEST(FulltextGraph, UpkeepFollowsLabelsAndValues) {
    Graph g = library();
    ASSERT_TRUE(g.create_fulltext_index("ft", Strings{"Book"}, Strings{"title"}, kFulltextStandard));
    EXPECT_EQ(sorted_ids(g, "ft", "fox"), std::vector<NodeId>{0});
    ASSERT_TRUE(g.add_label(4, "Book"));  // the song joins
    EXPECT_EQ(sorted_ids(g, "ft", "fox"), (std::vector<NodeId>{0, 4}));
    ASSERT_TRUE(g.remove_label(3, "Film"));  // still a book
    EXPECT_EQ(sorted_ids(g, "ft", "running"), std::vector<NodeId>{3});
    ASSERT_TRUE(g.remove_label(3, "Book"));
    EXPECT_TRUE(sorted_ids(g, "ft", "running").empty());
    ASSERT_TRUE(g.set_node_properties(5, {{"title", PV("a fox at last")}}));  // a number became a text
    EXPECT_EQ(sorted_ids(g, "ft", "fox"), (std::vector<NodeId>{0, 4, 5}));
    ASSERT_TRUE(g.set_node_properties(0, {{"title", PV(1)}}));  // a text became a number
    EXPECT_EQ(sorted_ids(g, "ft", "fox"), (std::vector<NodeId>{4, 5}));
    ASSERT_TRUE(g.delete_node(4));
    EXPECT_EQ(sorted_ids(g, "ft", "fox"), std::vector<NodeId>{5});
    EXPECT_EQ(index_of(g, "ft").node_count(), 2u);  // nodes 1 and 5
}

// The scores of a few queries on every index, to the last bit.
std::vector<std::string> answers(const Graph& g) {
    std::vector<std::string> out;
    for (const auto& d : g.fulltext_indexes()) {
        // The queries cover plain terms, required and excluded ones, a phrase, prefixes and a
        // fuzzy word. They run on every index whatever its analyzer, so some lines may well hold
        // no hits.
        for (const char* q : {"fox", "+fox -quick", "\"quick brown fox\"", "fo*", "foz~1", "run dog", "New*"}) {
            std::string line = d.name + " " + q + ":";
            const auto hits = g.fulltext_search(d.name, q, 50);
            // Default formatting prints a double with as many digits as it takes to read the same
            // value back, so equal text means equal scores.
            for (const auto& [node, score] : *hits) line += fmt::format(" {}={}", node, score);
            out.push_back(line);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Ten statements run in one transaction. The even ones are rolled back to their mark and the odd
// ones stay, so the final abort has the odd ones left to undo, and the graph must then match its
// state before the transaction.
TEST(FulltextGraph, RollbackRestoresEntriesAndDefinitions) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        std::mt19937_64 rng(seed * 17);
        Graph base;
        std::vector<NodeId> nodes;
        for (int i = 0; i < 40; ++i) random_text_change(base, rng, nodes);
        add_fulltext_indexes(base);
        SharedGraphState state(std::move(base));
        const auto start = contents(state.graph);
        {
            auto tx = WriteTransaction::begin(state);
            for (int stmt = 0; stmt < 10; ++stmt) {
                // The mark is taken first, and the contents and scores beside it, so that they
                // describe exactly the state rollback_to must bring back. The rollback covers the
                // graph only: the generator and the `nodes` list run on.
                const auto mark = tx->mark_statement();
                const auto at_mark = contents(state.graph);
                const auto scores_at_mark = answers(state.graph);
                for (int i = 0; i < 15; ++i) random_text_change(*tx, rng, nodes);
                // Statements 2 and 4 are rolled back at once, so "ab" returns and "late"
                // disappears. Statement 3 is odd, so "c_en" stays dropped through the later
                // statements and comes back only with the abort.
                if (stmt == 2) {
                    ASSERT_TRUE(tx->drop_fulltext_index("ab"));
                }
                if (stmt == 3) {
                    ASSERT_TRUE(tx->drop_fulltext_index("c_en"));
                }
                if (stmt == 4) {
                    ASSERT_TRUE(tx->create_fulltext_index("late", Strings{"C", "A"}, Strings{"t"},
                                                          kFulltextWhitespace));
                }
                // Before any rollback the indexes must already equal a fresh build, which
                // separates a fault in the upkeep from one in the undo.
                ASSERT_EQ(contents(state.graph), rebuilt(state.graph)) << "seed " << seed;
                if (stmt % 2 == 0) {
                    tx->rollback_to(mark);
                    ASSERT_EQ(contents(state.graph), at_mark) << "seed " << seed << " statement " << stmt;
                    // Scores also depend on the node count and the total length, so equal answers
                    // show that these were restored along with the postings.
                    ASSERT_EQ(answers(state.graph), scores_at_mark) << "seed " << seed << " statement " << stmt;
                }
            }
            tx->abort();
        }
        EXPECT_EQ(contents(state.graph), start) << "seed " << seed;
        // A dropped index comes back with its own analyzer, labels and keys.
        const auto listed = state.graph.fulltext_indexes();
        // "ab", "c_en" and "b_kw" remain; "late" does not.
        ASSERT_EQ(listed.size(), 3u);
        for (const auto& d : listed) {
            if (d.name == "c_en") {
                EXPECT_EQ(d.analyzer, "english");
            }
        }
    }
}

// Both calls to recover start from an empty Graph, so what the second one finds can only have come
// from disk. The block around the first closes that state before the file is opened again.
TEST(FulltextGraph, ReopenFromTheLogGivesTheSameScores) {
    tx_test::TempDir dir;
    const std::string path = dir / "db.pmdb";
    std::vector<std::string> expected;
    {
        auto state = recover(path, Graph(), 0);
        ASSERT_TRUE(state);
        std::mt19937_64 rng(5);
        std::vector<NodeId> nodes;
        {
            auto tx = WriteTransaction::begin(**state);
            for (int i = 0; i < 60; ++i) random_text_change(*tx, rng, nodes);
            // The indexes are created in the same transaction as the nodes, after them, so replay
            // has to keep the order of the changes.
            add_fulltext_indexes(*tx);
            ASSERT_TRUE(tx->create_fulltext_index("nostop", Strings{"A"}, Strings{"s"},
                                                  *parse_fulltext_analyzer("standard-no-stop-words")));
            ASSERT_TRUE(tx->commit());
        }
        {
            auto tx = WriteTransaction::begin(**state);
            for (int i = 0; i < 60; ++i) random_text_change(*tx, rng, nodes);
            // This drop is committed and must survive the reopen, while the drop of "ab" below is
            // aborted and must leave no trace.
            ASSERT_TRUE(tx->drop_fulltext_index("b_kw"));
            ASSERT_TRUE(tx->commit());
        }
        {
            auto tx = WriteTransaction::begin(**state);
            ASSERT_TRUE(tx->drop_fulltext_index("ab"));
            tx->abort();
        }
        expected = answers((*state)->graph);
    }
    auto state = recover(path, Graph(), 0);
    ASSERT_TRUE(state) << state.error().message();
    // The indexes are rebuilt at open, so term ids and posting order may differ from before, but
    // the scores may not.
    EXPECT_EQ(answers((*state)->graph), expected);
    EXPECT_FALSE((*state)->graph.has_fulltext_index("b_kw"));
    EXPECT_TRUE((*state)->graph.has_fulltext_index("ab"));
    for (const auto& d : (*state)->graph.fulltext_indexes())
        if (d.name == "nostop") {
            EXPECT_EQ(d.analyzer, "standard");
        }
}

// The changes are made straight on the database's graph instead of through a write transaction,
// and checkpoint() runs before the block closes the database. The answers are recorded before the
// checkpoint, so they also show that saving and loading alter no score.
TEST(FulltextGraph, CheckpointKeepsDefinitionsAndTheReopenedIndexScoresAlike) {
    tx_test::TempDir dir;
    const std::string path = dir / "graph.pmdb";
    std::vector<std::string> expected;
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        Graph& g = (*db)->graph();
        std::mt19937_64 rng(9);
        std::vector<NodeId> nodes;
        for (int i = 0; i < 80; ++i) random_text_change(g, rng, nodes);
        add_fulltext_indexes(g);
        expected = answers(g);
        ASSERT_TRUE((*db)->checkpoint());
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(answers((*db)->graph()), expected);
    EXPECT_EQ((*db)->graph().fulltext_indexes().size(), 3u);
}

}  // namespace
}  // namespace pelmanor
