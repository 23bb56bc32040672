// Vector indexes in the graph: creation over existing nodes, search answers and scores, upkeep through
// every node change, rollback, and the rebuild after a reopen from the log and from a checkpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "core/storage/database.h"
#include "core/tx/recover.h"
#include "core/tx/shared_state.h"
#include "core/tx/transaction.h"
#include "tx_test_util.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Strings = std::vector<std::string>;
using Floats = std::vector<float>;

// An initializer such as list_of({1, 2}) picks this overload even though the numbers are ints. The
// result is a plain list property, not a PV::Vector; an index takes both forms, so the tests use
// both.
PV list_of(std::initializer_list<double> xs) {
    PV::List l;
    for (double x : xs) l.emplace_back(x);
    return PV(std::move(l));
}

// Widening a float to double is exact, so the list holds the same numbers as the vector it came
// from.
PV list_of(const Floats& xs) {
    PV::List l;
    for (float x : xs) l.emplace_back(static_cast<double>(x));
    return PV(std::move(l));
}

// A missing index (nullopt) and an index without hits both give an empty list here, so a test that
// must tell them apart has to look at the optional itself.
std::vector<NodeId> hit_ids(const std::optional<ScoredIds>& hits) {
    std::vector<NodeId> out;
    if (hits) {
        for (const auto& [id, score] : *hits) out.push_back(id);
    }
    return out;
}

// The index must exist, because the lookup result is dereferenced at once. The reference points at
// what the graph's registry holds, so fetch it again after a drop or a re-creation.
const VectorIndex& index_of(const Graph& g, const std::string& name) {
    return *g.vector_index_registry().find(name)->second;
}

TEST(VectorIndexGraph, CreateTakesTheNodesThatHoldVectors) {
    Graph g;
    // The nodes come before the index, so creation itself has to find them. Nodes 0, 1 and 6
    // qualify: a list of doubles, a PV::Vector and a list of integers, each of length 3 and under
    // the label Doc.
    ASSERT_TRUE(g.create_node_with_id(0, Strings{"Doc"}, {{"v", list_of({1, 2.5, 3})}}));
    ASSERT_TRUE(g.create_node_with_id(1, Strings{"Doc"}, {{"v", PV(PV::Vector{0.5f, 1, 0})}}));
    ASSERT_TRUE(g.create_node_with_id(2, Strings{"Doc"}, {{"v", list_of({1, 2})}}));  // other length
    // The length is right here, but one string among the numbers disqualifies the whole list.
    ASSERT_TRUE(g.create_node_with_id(3, Strings{"Doc"}, {{"v", PV(PV::List{PV(1), PV("x"), PV(2)})}}));
    ASSERT_TRUE(g.create_node_with_id(4, Strings{"Doc"}, {{"v", PV("1,2,3")}}));
    ASSERT_TRUE(g.create_node_with_id(5, Strings{"Other"}, {{"v", list_of({1, 2, 3})}}));
    ASSERT_TRUE(g.create_node_with_id(6, Strings{"Doc"}, {{"v", PV(PV::List{PV(1), PV(2), PV(3)})}}));
    ASSERT_TRUE(g.create_vector_index("docs", "Doc", "v", 3, kVectorEuclidean, VectorIndexParams{}));

    const VectorIndex& index = index_of(g, "docs");
    std::vector<NodeId> held;
    // The map runs from node to entry number. The ids are sorted before comparing, so the test
    // doesn't depend on the map's order.
    for (const auto& [node, entry] : index.positions) held.push_back(node);
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::vector<NodeId>{0, 1, 6}));
    EXPECT_FALSE(index.graph.quantized());  // euclidean never quantizes

    // A Euclidean score is 1 / (1 + d²), so the node's own vector, at distance 0, scores exactly
    // 1.0. The components are all exact in float, which is why the pair can be compared without a
    // tolerance.
    auto hits = g.vector_search("docs", Floats{1, 2.5, 3}, 1, std::nullopt);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0], (std::pair<std::uint64_t, double>{0, 1.0}));
    EXPECT_EQ(hit_ids(g.vector_search("docs", Floats{0.5f, 1, 0}, 1, std::nullopt)), std::vector<NodeId>{1});

    const auto descriptors = g.vector_indexes();
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0].name, "docs");
    EXPECT_EQ(descriptors[0].label, "Doc");
    EXPECT_EQ(descriptors[0].property, "v");
    EXPECT_EQ(descriptors[0].dimensions, 3u);
    EXPECT_EQ(descriptors[0].similarity, "euclidean");
}

TEST(VectorIndexGraph, ScoresOfBothSimilarities) {
    Graph g;
    // One node per label leaves each index with a single entry, so asking for five hits below
    // still gives one, and its score can be checked alone.
    ASSERT_TRUE(g.create_node_with_id(0, Strings{"C"}, {{"v", list_of({1, 0})}}));
    ASSERT_TRUE(g.create_node_with_id(1, Strings{"E"}, {{"v", list_of({0, 0})}}));
    ASSERT_TRUE(g.create_vector_index("cos", "C", "v", 2, kVectorCosine, VectorIndexParams{}));
    ASSERT_TRUE(g.create_vector_index("euc", "E", "v", 2, kVectorEuclidean, VectorIndexParams{}));
    struct Case {
        const char* index;
        Floats query;
        double score;
    };
    // Cosine scores are (1 + cos) / 2, which maps -1..1 onto 0..1; a zero vector counts as cos 0
    // and lands on 0.5. Euclidean scores are 1 / (1 + d²): the query (3, 4) is at distance 5 from
    // the origin, giving 1 / 26.
    const std::vector<Case> cases = {
        {"cos", {3, 0}, 1.0},   // same direction
        {"cos", {-1, 0}, 0.0},  // opposite
        {"cos", {0, 0}, 0.5},   // zero query
        {"cos", {0, 2}, 0.5},   // orthogonal
        {"euc", {0, 0}, 1.0},   // distance 0
        {"euc", {0, 1}, 0.5},   // distance 1
        {"euc", {3, 4}, 1.0 / 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " " + std::to_string(c.query[0]) + "," + std::to_string(c.query[1]));
        auto hits = g.vector_search(c.index, c.query, 5, std::nullopt);
        ASSERT_TRUE(hits);
        ASSERT_EQ(hits->size(), 1u);
        EXPECT_NEAR((*hits)[0].second, c.score, 1e-6);
    }
    // A zero stored vector in a cosine index scores 0.5 against anything.
    ASSERT_TRUE(g.set_node_properties(0, {{"v", list_of({0, 0})}}));
    EXPECT_NEAR((*g.vector_search("cos", Floats{1, 1}, 1, std::nullopt))[0].second, 0.5, 1e-6);
}

TEST(VectorIndexGraph, AnswersForMissingIndexesAndOddQueries) {
    Graph g;
    ASSERT_TRUE(g.create_node_with_id(0, Strings{"A"}, {{"v", list_of({1, 2})}}));
    ASSERT_TRUE(g.create_vector_index("Vi", "A", "v", 2, kVectorCosine, VectorIndexParams{}));
    EXPECT_FALSE(g.vector_search("vi", Floats{1, 2}, 1, std::nullopt));  // names are case-sensitive
    EXPECT_FALSE(g.has_vector_index("vi"));
    EXPECT_TRUE(g.has_vector_index("Vi"));
    // A k of 0 and queries of length 1 and 3 against two dimensions are answered with a present
    // but empty result, unlike the nullopt that stands for a missing index.
    for (auto [query, k] : std::vector<std::pair<Floats, std::uint64_t>>{{{1, 2}, 0}, {{1}, 1}, {{1, 2, 3}, 1}}) {
        auto hits = g.vector_search("Vi", query, k, std::nullopt);
        ASSERT_TRUE(hits);
        EXPECT_TRUE(hits->empty());
    }

    // Label, property, dimensions and similarity all differ from the first index; the name alone
    // makes the clash.
    auto dup = g.create_vector_index("Vi", "B", "w", 5, kVectorEuclidean, VectorIndexParams{});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "index error: index 'Vi' already exists");
    EXPECT_TRUE(g.interner().lookup("B"));  // a refused create still interns its names
    // An index of zero dimensions is refused, and the failed call must leave nothing registered
    // under its name.
    EXPECT_FALSE(g.create_vector_index("zero", "A", "v", 0, kVectorCosine, VectorIndexParams{}));
    EXPECT_FALSE(g.has_vector_index("zero"));
    EXPECT_EQ(g.drop_vector_index("nope").error().message(), "index error: index 'nope' not found");

    // Dropped and created again: a fresh index over the current nodes.
    ASSERT_TRUE(g.set_node_properties(0, {{"v", list_of({2, 1})}}));
    ASSERT_TRUE(g.drop_vector_index("Vi"));
    EXPECT_FALSE(g.vector_search("Vi", Floats{1, 2}, 1, std::nullopt));
    ASSERT_TRUE(g.create_vector_index("Vi", "A", "v", 2, kVectorCosine, VectorIndexParams{}));
    // Before the drop the index had two entries for node 0, the older one flagged deleted by the
    // update. Building from the current nodes leaves one entry and nothing flagged.
    EXPECT_EQ(index_of(g, "Vi").graph.size(), 1u);
    EXPECT_EQ(index_of(g, "Vi").deleted_count, 0u);
}

TEST(VectorIndexGraph, UpkeepFollowsEveryNodeChange) {
    Graph g;
    // Created over an empty graph, so whatever the index holds later has come through upkeep
    // rather than the initial scan.
    ASSERT_TRUE(g.create_vector_index("vi", "A", "v", 2, kVectorEuclidean, VectorIndexParams{}));
    ASSERT_TRUE(g.create_node_with_id(0, Strings{"A"}, {{"v", list_of({0, 0})}}));
    ASSERT_TRUE(g.create_node_with_id(1, Strings{"A"}, {{"v", list_of({10, 10})}}));
    ASSERT_TRUE(g.create_node_with_id(2, Strings{"B"}, {{"v", list_of({1, 1})}}));
    // Ten is more than the nodes in this test, so the answer lists the whole live content of the
    // index, nearest first.
    auto nearest = [&](Floats q) { return hit_ids(g.vector_search("vi", q, 10, std::nullopt)); };
    EXPECT_EQ(nearest({0, 0}), (std::vector<NodeId>{0, 1}));

    // A new vector replaces the old entry, which stays behind flagged deleted.
    ASSERT_TRUE(g.set_node_properties(0, {{"v", list_of({20, 20})}}));
    // Node 0 now lies at distance √800 from the origin and node 1 at √200, so the order flips.
    EXPECT_EQ(nearest({0, 0}), (std::vector<NodeId>{1, 0}));
    EXPECT_EQ(index_of(g, "vi").deleted_count, 1u);
    // Two entries for node 0 and one for node 1. Node 2 carries the label B and has not entered.
    EXPECT_EQ(index_of(g, "vi").graph.size(), 3u);

    // Through the property-level hooks, as SET does.
    NodeRecord* rec = *g.node_mut(1);
    // The record is written directly below, so these two calls tell the index about it. The first
    // must run while the old value is still in place, the second once the new one is stored.
    g.before_node_property_change(1, "v");
    (void)rec->properties.insert(*g.interner().lookup("v"), list_of({30, 30}));
    g.after_node_property_change(1, "v");
    // Node 1 has moved out to (30, 30), behind node 0 at (20, 20).
    EXPECT_EQ(nearest({0, 0}), (std::vector<NodeId>{0, 1}));

    // A value that is not a vector, a vector of another length, a lost label, a deleted node: all leave.
    ASSERT_TRUE(g.set_node_properties(0, {{"v", PV("text")}}));
    EXPECT_EQ(nearest({0, 0}), (std::vector<NodeId>{1}));
    // Node 0 already left with the text value; a list of three numbers in an index of two
    // dimensions must not bring it back.
    ASSERT_TRUE(g.set_node_properties(0, {{"v", list_of({1, 2, 3})}}));
    EXPECT_EQ(nearest({0, 0}), (std::vector<NodeId>{1}));
    // Node 2 has held (1, 1) since its creation, so gaining the label is enough to index the
    // stored value.
    ASSERT_TRUE(g.add_label(2, "A"));
    EXPECT_EQ(nearest({0, 0}), (std::vector<NodeId>{2, 1}));
    ASSERT_TRUE(g.remove_label(2, "A"));
    EXPECT_EQ(nearest({0, 0}), (std::vector<NodeId>{1}));
    ASSERT_TRUE(g.delete_node(1));
    EXPECT_EQ(nearest({0, 0}), std::vector<NodeId>{});
    // A node that leaves must also lose its place in this map, not just have its entry flagged as
    // deleted.
    EXPECT_TRUE(index_of(g, "vi").positions.empty());
}

TEST(VectorIndexGraph, EntryPointNodeLeavingKeepsTheRestFindable) {
    Graph g;
    ASSERT_TRUE(g.create_vector_index("vi", "A", "v", 8, kVectorCosine, VectorIndexParams{}));
    std::mt19937_64 rng(9);
    std::normal_distribution<float> normal;
    for (NodeId id = 0; id < 300; ++id) {
        Floats v(8);
        for (float& x : v) x = normal(rng);
        ASSERT_TRUE(g.create_node_with_id(id, Strings{"A"}, {{"v", list_of(v)}}));
    }
    // Delete the owner of the entry point over and over: every search must still answer live nodes.
    for (int round = 0; round < 20; ++round) {
        const VectorIndex& index = index_of(g, "vi");
        ASSERT_TRUE(index.graph.entry_point());
        // node_ids goes from entry number to node, the reverse of positions. The id is copied
        // before the deletion, which moves the entry point to another entry.
        const NodeId owner = index.node_ids[*index.graph.entry_point()];
        ASSERT_TRUE(g.delete_node(owner));
        auto hits = g.vector_search("vi", Floats{1, 0, 0, 0, 0, 0, 0, 0}, 10, std::nullopt);
        ASSERT_TRUE(hits);
        // Twenty rounds take 20 of the 300 nodes, so at least 280 remain and ten hits are always
        // possible. Fewer would mean that part of the graph can't be reached from the new entry
        // point.
        EXPECT_EQ(hits->size(), 10u);
        for (const auto& [id, score] : *hits) EXPECT_TRUE(g.has_node(id));
    }
}

// ---- transactions and reopening ----------------------------------------------------------------------

Graph vector_base_graph() {
    // Recovery replays the log over a base graph supplied by the caller, so repeated calls must
    // build identical nodes. Node 10 holds (10, 40, 1), the very query of search_all.
    Graph g;
    for (NodeId id = 0; id < 50; ++id) {
        const float a = static_cast<float>(id);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't
        // be used in a function that returns a Graph.
        EXPECT_TRUE(g.create_node_with_id(id, Strings{"A"}, {{"v", list_of({a, 50 - a, 1})}}));
    }
    return g;
}

VectorIndexParams custom_params() {
    VectorIndexParams p;
    // The first three slots are m, ef_construction and ef_search. Quantization is on by default,
    // so turning it off here makes lost parameters show in a cosine graph as well as in the
    // comparison of params.
    p.p[0] = 8;
    p.p[1] = 40;
    p.p[2] = 30;
    p.p[3] = 12345;
    p.quantization = false;
    return p;
}

// Every hit of the index for one query, best first. Equal scores (the data holds vectors at the same angle
// from the query) come back in whatever order the walk left them, and a rebuilt graph is built in the
// label set's hash order, so ties are put in id order here; the order of distinct scores is checked.
ScoredIds search_all(const Graph& g, const std::string& name) {
    // Fifty hits cover the whole base graph. That is more than the ef_search of 30 in
    // custom_params, so the beam has to widen to k.
    auto hits = g.vector_search(name, Floats{10, 40, 1}, 50, std::nullopt);
    if (!hits) return {};
    // Checked before the sort below, which would otherwise hide a wrong order.
    EXPECT_TRUE(std::is_sorted(hits->begin(), hits->end(),
                               [](const auto& a, const auto& b) { return a.second > b.second; }));
    std::stable_sort(hits->begin(), hits->end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return *hits;
}

TEST(VectorIndexTransactions, RollbackRestoresIndexesAndEntries) {
    SharedGraphState state(vector_base_graph());
    Graph& g = state.graph;
    ASSERT_TRUE(g.create_vector_index("kept", "A", "v", 3, kVectorCosine, custom_params()));
    // The baseline is taken before the transaction and later compared for exact equality, ids and
    // scores alike.
    const ScoredIds before = search_all(g, "kept");
    {
        auto tx = WriteTransaction::begin(state);
        ASSERT_TRUE(tx->set_node_properties(10, {{"v", list_of({-1, -1, -1})}}));
        ASSERT_TRUE(tx->delete_node(11));
        ASSERT_TRUE(tx->create_node_with_id(60, Strings{"A"}, {{"v", list_of({10, 40, 1})}}));
        ASSERT_TRUE(tx->create_vector_index("fresh", "A", "v", 3, kVectorEuclidean, VectorIndexParams{}));
        // The drop follows the node changes, so the index is removed while it reflects them.
        // Undoing it must end with the entries of the restored nodes, not those seen at the drop.
        ASSERT_TRUE(tx->drop_vector_index("kept"));
        // The transaction works on the shared graph in place, so the drop shows through g before
        // any commit.
        EXPECT_FALSE(g.has_vector_index("kept"));
        tx->abort();
    }
    EXPECT_FALSE(g.has_vector_index("fresh"));
    ASSERT_TRUE(g.has_vector_index("kept"));
    // Built again with its own parameters, over the restored nodes.
    EXPECT_EQ(index_of(g, "kept").params, custom_params());
    EXPECT_FALSE(index_of(g, "kept").graph.quantized());
    EXPECT_EQ(search_all(g, "kept"), before);

    // Entries changed inside a rolled-back transaction come back without dropping the index.
    {
        auto tx = WriteTransaction::begin(state);
        // Two nodes leave the index by different routes, a value that is no vector and a lost
        // label, and a third enters. The rollback has to reverse each.
        ASSERT_TRUE(tx->set_node_properties(20, {{"v", PV("gone")}}));
        ASSERT_TRUE(tx->remove_label(21, "A"));
        ASSERT_TRUE(tx->create_node_with_id(61, Strings{"A"}, {{"v", list_of({10, 40, 1})}}));
        tx->abort();
    }
    std::vector<NodeId> ids = hit_ids(search_all(g, "kept"));
    std::sort(ids.begin(), ids.end());
    // Nodes 20 and 21 must be back and 61 gone. Node 61 held the query vector itself, so if it
    // lingered it would rank at the top and push another id out of the fifty.
    std::vector<NodeId> all(50);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(ids, all);
}

TEST(VectorIndexTransactions, ReplayedFromTheLogWithItsParameters) {
    tx_test::TempDir dir;
    const std::string path = dir / "db.pmdb";
    // Declared outside the block so that it outlives the first state, which is released before the
    // second recovery opens the same path.
    ScoredIds expected;
    {
        auto state = recover(path, vector_base_graph(), 0);
        ASSERT_TRUE(state) << state.error().message();
        auto tx = WriteTransaction::begin(**state);
        ASSERT_TRUE(tx->create_vector_index("vi", "A", "v", 3, kVectorCosine, custom_params()));
        ASSERT_TRUE(tx->create_vector_index("gone", "A", "v", 3, kVectorCosine, VectorIndexParams{}));
        // The change comes after the index creation, so replay must apply it through upkeep. It
        // moves node 5 close to the query (10, 40, 1), and losing it would alter the scores.
        ASSERT_TRUE(tx->set_node_properties(5, {{"v", list_of({9, 41, 1})}}));
        ASSERT_TRUE(tx->drop_vector_index("gone"));
        ASSERT_TRUE(tx->commit());
        expected = search_all((*state)->graph, "vi");
    }
    auto state = recover(path, vector_base_graph(), 0);
    ASSERT_TRUE(state) << state.error().message();
    const Graph& g = (*state)->graph;
    EXPECT_FALSE(g.has_vector_index("gone"));
    ASSERT_TRUE(g.has_vector_index("vi"));
    EXPECT_EQ(index_of(g, "vi").params, custom_params());
    // Replay repeats the same steps over the same nodes, so the rebuilt graph answers alike.
    EXPECT_EQ(search_all(g, "vi"), expected);
}

TEST(VectorIndexTransactions, CheckpointKeepsDefinitionsAndScores) {
    tx_test::TempDir dir;
    const std::string path = dir / "graph.pmdb";
    ScoredIds expected_cos, expected_euc;
    {
        auto db = Database::open(path);
        ASSERT_TRUE(db) << db.error().message();
        Graph& g = (*db)->graph();
        for (NodeId id = 0; id < 200; ++id) {
            // The pair of remainders repeats only after 17 * 13 = 221 ids, so the 200 vectors are
            // all different, though many are equally far from the query.
            const float a = static_cast<float>(id % 17), b = static_cast<float>(id % 13);
            ASSERT_TRUE(g.create_node_with_id(id, Strings{"A"}, {{"v", PV(PV::Vector{a, b, 1, -a})}}));
        }
        ASSERT_TRUE(g.create_vector_index("cos", "A", "v", 4, kVectorCosine, custom_params()));
        VectorIndexParams quantized_euclidean;
        quantized_euclidean.quantization = true;
        ASSERT_TRUE(g.create_vector_index("euc", "A", "v", 4, kVectorEuclidean, quantized_euclidean));
        // Taken before the database closes; the block's end releases it so that the file can be
        // opened again.
        expected_cos = *g.vector_search("cos", Floats{3, 4, 1, -3}, 10, std::nullopt);
        expected_euc = *g.vector_search("euc", Floats{3, 4, 1, -3}, 10, std::nullopt);
        ASSERT_TRUE((*db)->checkpoint());
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message();
    const Graph& g = (*db)->graph();
    ASSERT_TRUE(g.has_vector_index("cos") && g.has_vector_index("euc"));
    EXPECT_EQ(index_of(g, "cos").params, custom_params());
    EXPECT_TRUE(index_of(g, "euc").params.quantization);  // the flag as asked for ...
    EXPECT_FALSE(index_of(g, "euc").graph.quantized());   // ... and still not applied to euclidean
    // Ids can't be compared here. By exact Euclidean distance from (3, 4, 1, -3), nine nodes have
    // d² of 3 or less, and two, (3, 2, 1, -3) and (3, 6, 1, -3), share d² = 4. Either may take the
    // tenth place, with the same score of 1 / 5.
    auto scores = [](const ScoredIds& hits) {
        std::vector<double> out;
        for (const auto& [id, s] : hits) out.push_back(s);
        return out;
    };
    // Ties among equal vectors may come back in another order; the scores in rank order agree.
    EXPECT_EQ(scores(*g.vector_search("cos", Floats{3, 4, 1, -3}, 10, std::nullopt)), scores(expected_cos));
    EXPECT_EQ(scores(*g.vector_search("euc", Floats{3, 4, 1, -3}, 10, std::nullopt)), scores(expected_euc));
}

}  // namespace
}  // namespace pelmanor
