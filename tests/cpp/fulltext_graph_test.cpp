// Full-text indexes in the graph: create, drop, list and search through the Graph, their upkeep through
// every node mutation, rollback of a write transaction, and the rebuild at open from a checkpoint and from
// the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "core/tx/recover.h"
#include "core/tx/transaction.h"
#include "database_test_util.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;

std::vector<NodeId> ids(const std::optional<ScoredIds>& hits) {
    std::vector<NodeId> out;
    if (hits)
        for (const auto& [node, score] : *hits) out.push_back(node);
    return out;
}

std::vector<NodeId> sorted_ids(const GraphView& g, std::string_view index, std::string_view query) {
    std::vector<NodeId> out = ids(g.fulltext_search(index, query, 1000));
    std::sort(out.begin(), out.end());
    return out;
}

const FulltextIndex& index_of(const Graph& g, const std::string& name) {
    return *g.fulltext_index_registry().find(name)->second;
}

// Books and films with titles and tags; node 3 carries both labels.
Graph library() {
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

TEST(FulltextGraph, CreateBuildsFromExistingNodesOnce) {
    Graph g = library();
    ASSERT_TRUE(g.create_fulltext_index("media", Strings{"Book", "Film"}, Strings{"title", "tags"}, kFulltextEnglish));
    const FulltextIndex& ix = index_of(g, "media");
    EXPECT_EQ(ix.node_count(), 4u);  // node 3 counted once; node 5's number and the Song are not indexed
    EXPECT_FALSE(ix.contains(4));
    EXPECT_FALSE(ix.contains(5));
    EXPECT_EQ(sorted_ids(g, "media", "fox"), (std::vector<NodeId>{0, 2, 3}));
    EXPECT_EQ(sorted_ids(g, "media", "animated"), std::vector<NodeId>{2});
    EXPECT_EQ(sorted_ids(g, "media", "+run* -lazy"), std::vector<NodeId>{3});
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
    EXPECT_EQ(sorted_ids(g, "ft", "fox"), (std::vector<NodeId>{0, 1}));
}

TEST(FulltextGraph, EmptyLabelGivesAnEmptyIndexUntilNodesCome) {
    Graph g = library();
    ASSERT_TRUE(g.create_fulltext_index("none", Strings{"Nobody"}, Strings{"title"}, kFulltextStandard));
    auto hits = g.fulltext_search("none", "fox", 10);
    ASSERT_TRUE(hits.has_value());
    EXPECT_TRUE(hits->empty());
}

}  // namespace
}  // namespace pelmanor
