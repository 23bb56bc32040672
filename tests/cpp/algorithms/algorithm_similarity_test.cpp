// Pair-scoring algorithms below the session: the best-k lists against a literal one-pass selection on
// random multigraphs with many tied scores, the same rows for one and eight workers, the deadline
// checks, the pair rows and stats row, the entries over a given graph, and the refusal of a property
// kNN table that would not fit.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "algorithms/runtime/projected_graph.h"
#include "algorithms/similarity/cosine_similarity.h"
#include "algorithms/similarity/knn.h"
#include "algorithms/similarity/knn_property.h"
#include "algorithms/similarity/node_similarity.h"
#include "algorithms/similarity/same_community.h"
#include "algorithms/similarity/topological_lp.h"
#include "cypher/exec/deadline.h"
#include "session_test_util.h"

namespace pelmanor {
namespace {

using SimilaritySession = session_test::SessionFixture;
using Triple = std::tuple<NodeId, NodeId, double>;

// Keeps the order of the rows, so comparing two results also compares their order.
std::vector<Triple> triples(const NodePairs& pairs) {
    std::vector<Triple> out;
    for (const NodePair& p : pairs.pairs) out.emplace_back(p.source, p.target, p.score);
    return out;
}

// The selection as one pass over the sources in ascending order would make it: every pair (u, v),
// u < v, sharing a neighbour, scored from the distinct neighbour sets and offered to u's list and then
// to v's, candidates of one source in ascending order; a list of up to k entries kept by insertion
// sort, a full list changed only by a strictly greater score.
struct OnePassReference {
    // Must be symmetric and free of self-loops. The test fills both directions, and the sets merge
    // parallel relationships and opposite ones into a single neighbour.
    std::map<NodeId, std::set<NodeId>> neighbours;
    // Ordered by source, so walking the map gives the lists in ascending order of source id.
    std::map<NodeId, std::vector<std::pair<NodeId, double>>> lists;

    // Needs k to be at least 1, because a full list is judged by its last entry. With k = 2,
    // offering 5, 6 and 7 at 0.5 and then 8 at 0.6 keeps 5 and 6, refuses 7, puts 8 in the place
    // of 6 and moves it up, which ends as 8, 5.
    void offer(NodeId source, NodeId target, double score, std::size_t k) {
        auto& list = lists[source];
        if (list.size() < k) {
            list.emplace_back(target, score);
        } else if (score > list.back().second) {
            list.back() = {target, score};
        } else {
            return;
        }
        // The strict comparison stops a new entry below those with an equal score, so tied
        // partners stay in the order of their arrival.
        for (std::size_t i = list.size() - 1; i > 0 && list[i].second > list[i - 1].second; --i)
            std::swap(list[i], list[i - 1]);
    }

    void run(NodeId nodes, PairScore kind, double cutoff, std::size_t k) {
        for (NodeId u = 0; u < nodes; ++u) {
            // Nodes two steps away that have a greater id, so a pair is scored once. The set
            // removes partners reached through several shared neighbours and yields them in
            // ascending order.
            std::set<NodeId> candidates;
            for (NodeId w : neighbours[u])
                for (NodeId v : neighbours[w])
                    if (v > u) candidates.insert(v);
            for (NodeId v : candidates) {
                std::size_t common = 0;
                double weighted = 0.0;
                for (NodeId w : neighbours[u])
                    if (neighbours[v].count(w)) {
                        ++common;
                        weighted += common_neighbor_term(kind, neighbours[w].size());
                    }
                const double s = pair_score(kind, common, weighted, neighbours[u].size(), neighbours[v].size());
                // A score equal to the cutoff passes in both forms, so 2.0 survives a cutoff of
                // 2.0. The forms differ for a score that is not a number: the Jaccard form keeps
                // it and the other one drops it.
                if (kind == PairScore::Jaccard ? cutoff > s : !(s >= cutoff)) continue;
                // A node first receives its smaller partners, while they are the source, and then
                // its greater ones during its own turn. Offers therefore reach a list in ascending
                // id order, and among tied scores the smallest ids win.
                offer(u, v, s, k);
                offer(v, u, s, k);
            }
        }
    }
};

TEST_F(SimilaritySession, ListsEqualTheOnePassSelectionTiesIncluded) {
    // Without the isolated nodes every source meets a good part of all nodes; with them, few.
    for (const auto& [seed, isolated] : {std::pair{3u, 0u}, std::pair{8u, 0u}, std::pair{21u, 9000u}}) {
        SharedGraphState fresh{Graph()};
        auto t = WriteTransaction::begin(fresh);
        std::mt19937_64 rng(seed);
        constexpr NodeId kNodes = 60;
        // The graph is new, so the ids run from 0 and match the numbers used as endpoints below.
        // Isolated nodes come after the first 60 and take part in no relationship.
        for (NodeId i = 0; i < kNodes + isolated; ++i)
            ASSERT_TRUE(t->create_node(std::vector<std::string>{"V"}, {}));
        OnePassReference reference;
        for (int i = 0; i < 160; ++i) {
            const NodeId a = rng() % kNodes;
            const NodeId b = rng() % (i % 4 == 0 ? 8 : kNodes);  // a few hubs among the first ids
            ASSERT_TRUE(t->create_edge(a, b, "R", {}));
            if (i % 7 == 0) { // both directions count once
                ASSERT_TRUE(t->create_edge(b, a, "R", {}));
            }
            // The self-loop is already in the graph but is kept out of the reference, so the
            // algorithms must not count a node as its own neighbour.
            if (a == b) continue;
            reference.neighbours[a].insert(b);
            reference.neighbours[b].insert(a);
        }
        auto projection = build_projected_graph(*t, CommonAlgoConfig{});
        ASSERT_TRUE(projection);
        for (const std::size_t k : {1u, 2u, 3u}) {
            // Structural kNN lists every entry of every list, so the lists themselves are compared.
            OnePassReference jaccard = reference;
            // Runs on a copy whose lists are still empty, because lists filled for one k would
            // spoil the next. The isolated nodes can be left out, as they share no neighbour with
            // anyone.
            jaccard.run(kNodes, PairScore::Jaccard, 0.0, k);
            std::vector<Triple> expected;
            for (const auto& [source, list] : jaccard.lists)
                for (const auto& [target, score] : list) expected.emplace_back(source, target, score);
            auto knn = knn_compute(**projection, KnnConfig{static_cast<std::int64_t>(k), 0.0});
            ASSERT_TRUE(knn);
            EXPECT_EQ(triples(*knn), expected) << "seed " << seed << " k " << k;
            // Integer scores tie often: which tied partners survive is what the comparison checks.
            for (const PairScore kind : {PairScore::CommonNeighbors, PairScore::TotalNeighbors,
                                         PairScore::PreferentialAttachment, PairScore::ResourceAllocation}) {
                OnePassReference lp = reference;
                lp.run(kNodes, kind, 2.0, k);
                std::set<Triple> want;
                // Link prediction reports a pair from the list of its smaller id. A pair that
                // survives only in the list of the greater id is not expected, even though it was
                // offered to both.
                for (const auto& [source, list] : lp.lists)
                    for (const auto& [target, score] : list)
                        if (target > source) want.emplace(source, target, score);
                auto got = link_prediction_compute(**projection, kind, {static_cast<std::int64_t>(k), 2.0});
                ASSERT_TRUE(got);
                const std::vector<Triple> rows = triples(*got);
                // Compared as sets because the rows are ordered by score and not by source. The
                // check that follows demands descending scores and leaves the order among equal
                // scores open.
                EXPECT_EQ(std::set<Triple>(rows.begin(), rows.end()), want)
                    << "seed " << seed << " k " << k << " kind " << static_cast<int>(kind);
                EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const Triple& a, const Triple& b) {
                    return std::get<2>(a) > std::get<2>(b);
                }));
            }
        }
    }
}

TEST_F(SimilaritySession, OneAndEightWorkersGiveTheSameRows) {
    std::mt19937_64 rng(5);
    constexpr NodeId kNodes = 3000;
    // Ids divisible by 3 get the label B and the others A, which gives the label filters in the
    // queries a real split of the nodes.
    for (NodeId i = 0; i < kNodes; ++i) ASSERT_TRUE(tx->create_node(std::vector<std::string>{i % 3 ? "A" : "B"}, {}));
    for (int i = 0; i < 9000; ++i)
        ASSERT_TRUE(tx->create_edge(rng() % kNodes, rng() % (i % 5 ? kNodes : 40), "R", {}));
    // The small remainders produce many equal values: 17 for x, 5 and 11 within y, and 9
    // communities. Equal scores are where a result could come to depend on how the work was
    // divided among threads.
    run("MATCH (v) SET v.x = toFloat(id(v) % 17), v.y = [id(v) % 5, id(v) % 11], v.c = id(v) % 9");
    const char* queries[] = {
        "CALL pelmanor.nodeSimilarity.stream({topK: 3})",
        "CALL pelmanor.nodeSimilarity.stream({orientation: 'NATURAL', nodeLabels: ['A']})",
        "CALL pelmanor.cosineSimilarity.stream({topK: 2})",
        "CALL pelmanor.knn.stream({topK: 4})",
        "CALL pelmanor.knnProperty.stream({nodeProperties: ['x', 'y'], topK: 5, maxIterations: 3})",
        "CALL pelmanor.commonNeighbors.stream({topK: 3})",
        "CALL pelmanor.totalNeighbors.stream({})",
        "CALL pelmanor.preferentialAttachment.stream({topK: 1})",
        "CALL pelmanor.adamicAdar.stream({})",
        "CALL pelmanor.resourceAllocation.stream({relationshipTypes: ['R']})",
        "CALL pelmanor.sameCommunity.stream({communityProperty: 'c', nodeLabels: ['B']})",
    };
    for (const char* query : queries) {
        std::string one, eight;
        // TBB work started inside the arena uses at most as many threads as the arena has slots,
        // so the first run has one worker and the second up to eight.
        tbb::task_arena(1).execute([&] { one = run(query); });
        tbb::task_arena(8).execute([&] { eight = run(query); });
        // Two failed or empty runs would also be equal. The length and the missing error prefix
        // show that real rows are being compared; checking one of the two suffices, since the
        // other must match it.
        EXPECT_GT(one.size(), 100u) << query;
        EXPECT_EQ(one.rfind("error", 0), std::string::npos) << one.substr(0, 200);
        EXPECT_EQ(one, eight) << query;
    }
}

TEST_F(SimilaritySession, PassedDeadlineCancelsAndEmptyGraphsNeverLook) {
    // Small, yet it gives each of the six computations a pair: a and c share the neighbour b, the
    // three p values are there for the property comparison, and a and b have the same communityId.
    run("CREATE (a {p: 1, communityId: 1})-[:R]->(b {p: 2, communityId: 1})<-[:R]-(c {p: 3})");
    CommonAlgoConfig none;
    none.node_labels = std::vector<std::string>{};
    auto full = build_projected_graph(*tx, CommonAlgoConfig{});
    auto empty = build_projected_graph(*tx, none);
    ASSERT_TRUE(full && empty);
    KnnPropertyConfig property;
    property.node_properties = {"p"};
    using Compute = std::function<AlgoResult<NodePairs>(const AlgorithmGraph&)>;
    const std::vector<Compute> computes = {
        [](const AlgorithmGraph& g) { return node_similarity_compute(g, NodeSimilarityConfig{}); },
        [](const AlgorithmGraph& g) { return cosine_similarity_compute(g, CosineSimilarityConfig{10, 0.0}); },
        [](const AlgorithmGraph& g) { return knn_compute(g, KnnConfig{10, 0.0}); },
        [&](const AlgorithmGraph& g) { return knn_property_compute(g, property); },
        [](const AlgorithmGraph& g) { return link_prediction_compute(g, PairScore::AdamicAdar, {10, 0.0}); },
        [](const AlgorithmGraph& g) { return same_community_compute(g, SameCommunityConfig{}); },
    };
    for (std::size_t i = 0; i < computes.size(); ++i) {
        // The deadline lies a second in the past, so the first check a computation makes finds it
        // expired. The run over the empty projection succeeds under the same deadline, which shows
        // that it returns without checking.
        install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
        auto cancelled = computes[i](**full);
        auto nothing = computes[i](**empty);
        // Cleared ahead of the fatal assertions. One of those would leave the test at once, and
        // the expired deadline would stay installed for whatever runs next.
        clear_query_deadline();
        ASSERT_FALSE(cancelled) << i;
        EXPECT_EQ(cancelled.error().to_string(), "algorithm cancelled: timeout");
        ASSERT_TRUE(nothing) << i;
        EXPECT_TRUE(nothing->pairs.empty());
        // The same call now succeeds and finds pairs, so the failure above was due to the deadline
        // and not to the input.
        auto done = computes[i](**full);
        ASSERT_TRUE(done) << i;
        EXPECT_FALSE(done->pairs.empty()) << i;
    }
    install_query_deadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(run("CALL pelmanor.knn.stats({})"),
              "error: runtime error: algorithm `pelmanor.knn.stats` failed: algorithm cancelled: timeout");
    clear_query_deadline();
}

TEST(PairRows, StreamCellsAndStatsSummary) {
    NodePairs pairs{{{4, 7, 0.5}, {7, 4, 0.25}, {1, 2, 1.0}}};
    // With no list of requested columns a row has all three cells.
    const AlgoRows all = stream_pair_rows(pairs, std::nullopt);
    ASSERT_EQ(all.rows.size(), 3u);
    EXPECT_EQ(all.columns, (std::vector<std::string>{"sourceNodeId", "targetNodeId", "score"}));
    EXPECT_EQ(all.rows[1][0].second.as_int(), 7);
    EXPECT_EQ(all.rows[1][1].second.as_int(), 4);
    EXPECT_EQ(all.rows[1][2].second.as_float(), 0.25);
    // Requested cells keep the row's own order; a request naming none of them leaves empty rows.
    const AlgoRows some = stream_pair_rows(pairs, std::vector<std::string>{"score", "sourceNodeId"});
    ASSERT_EQ(some.rows[2].size(), 2u);
    EXPECT_EQ(some.rows[2][0].first, "sourceNodeId");
    EXPECT_EQ(some.rows[2][1].first, "score");
    // The header keeps its three columns even when the rows carry fewer cells.
    EXPECT_EQ(some.columns, all.columns);
    const AlgoRows bare = stream_pair_rows(pairs, std::vector<std::string>{"similarity"});
    ASSERT_EQ(bare.rows.size(), 3u);
    EXPECT_TRUE(bare.rows[0].empty());

    const AlgoRows stats = pair_stats_row(pairs, 1.5);
    ASSERT_EQ(stats.rows.size(), 1u);
    EXPECT_TRUE(stats.columns.empty());
    const AlgoRow& row = stats.rows[0];
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0].first, "computeMillis");
    EXPECT_EQ(row[1].first, "meanSimilarity");
    // The scores add up to 1.75, and divided by 3 pairs that gives this mean. The cells of the
    // stats row are in alphabetical order, which the fixed positions here rely on.
    EXPECT_EQ(row[1].second.as_float(), 0.5833333333333334);
    EXPECT_EQ(row[2].first, "pairCount");
    EXPECT_EQ(row[2].second.as_int(), 3);
    const AlgoRows none = pair_stats_row(NodePairs{}, 0.0);
    // Without pairs there is no mean to form, so that cell is left out and pairCount moves up to
    // position 1.
    ASSERT_EQ(none.rows[0].size(), 2u);
    EXPECT_EQ(none.rows[0][1].first, "pairCount");
    EXPECT_EQ(none.rows[0][1].second.as_int(), 0);
    EXPECT_EQ(err_output_not_writable().to_string().size(), 65u);
}

TEST(OfferTopK, KeepsTheFirstOfEqualScoresAndReplacesOnlyOnGreater) {
    struct Case {
        std::uint64_t k;
        std::vector<std::pair<std::uint32_t, double>> offers;
        std::vector<std::uint32_t> kept;
    };
    // In the fifth case 9, 2 and 4 fill the list as 2, 9, 4. Then 3 at 2.0 beats the last score of
    // 1.0, replaces 4 and rises past 9 but not past the equal 2, which gives 2, 3, 9.
    const Case cases[] = {
        {1, {{5, 0.5}, {6, 0.5}, {7, 0.4}}, {5}},
        {1, {{5, 0.5}, {6, 0.6}}, {6}},
        {2, {{5, 0.5}, {6, 0.7}, {7, 0.5}}, {6, 5}},
        {2, {{5, 0.5}, {6, 0.5}, {7, 0.5}, {8, 0.6}}, {8, 5}},
        {3, {{9, 1.0}, {2, 2.0}, {4, 1.0}, {3, 2.0}}, {2, 3, 9}},
        {5, {{1, 0.1}}, {1}},
    };
    for (const Case& c : cases) {
        std::vector<ScoredPartner> list;
        for (const auto& [target, score] : c.offers) offer_top_k(list, c.k, target, score);
        std::vector<std::uint32_t> kept;
        for (const ScoredPartner& e : list) kept.push_back(e.target);
        EXPECT_EQ(kept, c.kept) << "k " << c.k;
        // A large k must not reserve far more room than k or the number of offers calls for.
        EXPECT_LE(list.capacity(), std::max<std::size_t>(c.k, c.offers.size()));
    }
}

TEST_F(SimilaritySession, GraphEntriesRunWithTheirOwnKeysOnly) {
    // Path a-b-c: knn pairs a and c both ways with Jaccard 1.0.
    run("CREATE (a)-[:R]->(b)<-[:R]-(c)");
    auto projection = build_projected_graph(*tx, CommonAlgoConfig{});
    ASSERT_TRUE(projection);
    Value::Map config;
    config.insert("nodeLabels", Value::integer(5));  // a shared key is not read over a given graph
    config.insert("orientation", Value::integer(1));  // ignored by node similarity when not a text
    auto rows = (*node_similarity_entries().graph_stream)(&config, **projection, std::nullopt);
    ASSERT_TRUE(rows);
    // One row for a with c and one for c with a. Both have b as their single outgoing neighbour,
    // so the overlap is 1 of 1.
    ASSERT_EQ(rows->rows.size(), 2u);
    EXPECT_EQ(rows->rows[0][2].second.as_float(), 1.0);
    auto stats = (*knn_entries().graph_stats)(&config, **projection, std::nullopt);
    ASSERT_TRUE(stats);
    // Position 2 is pairCount in the alphabetical stats row, and it counts the pair in both
    // directions.
    EXPECT_EQ(stats->rows[0][2].second.as_int(), 2);
    Value::Map reverse;
    // Lower case is accepted. Orientation is a key of node similarity itself, so it is read even
    // though the graph was projected beforehand.
    reverse.insert("orientation", Value::string("reverse"));
    auto reversed = (*node_similarity_entries().graph_stream)(&reverse, **projection, std::nullopt);
    ASSERT_TRUE(reversed);
    EXPECT_TRUE(reversed->rows.empty());  // a and c have no incoming neighbour
    Value::Map bad;
    // A text that names no orientation is refused, while the integer above was passed over.
    bad.insert("orientation", Value::string("sideways"));
    auto refused = (*node_similarity_entries().graph_stats)(&bad, **projection, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "invalid algorithm config: orientation must be NATURAL, REVERSE or UNDIRECTED, got `sideways`");
    EXPECT_EQ(node_similarity_entries().live_write, nullptr);
}

TEST_F(SimilaritySession, QuadraticSizesAreRefusedBeforeAllocating) {
    // 16,385 members of one community make 134,225,920 pairs, just over 2^27.
    for (int i = 0; i < 16385; ++i) ASSERT_TRUE(tx->create_node(std::vector<std::string>{"V"}, {}));
    // A topK of -1 asks for all other nodes, hence 16384 neighbours apiece. The single property is
    // given as plain text and not as a list.
    const std::string out = run("CALL pelmanor.knnProperty.stats({nodeProperties: 'p', topK: -1})");
    EXPECT_NE(out.find("knnProperty would keep 16384 neighbours for each of 16385 nodes"), std::string::npos) << out;
    // With a bound on the list the same graph is accepted: 16385 nodes keep 10 partners each. None
    // of them has the property p, and they are paired all the same.
    EXPECT_EQ(run("CALL pelmanor.knnProperty.stats({nodeProperties: 'p', topK: 10}) YIELD pairCount"), "[163850]");
    run("MATCH (v) SET v.communityId = 4");
    // The limit is 2^27 pairs, which this community exceeds by 8192. The message gives both
    // numbers and a way to stay below the limit.
    EXPECT_EQ(run("CALL pelmanor.sameCommunity.stats({}) YIELD pairCount"),
              "error: runtime error: algorithm `pelmanor.sameCommunity.stats` failed: sameCommunity would list "
              "134225920 pairs, more than the 134217728 a run holds; narrow the projection with nodeLabels");
    // Ten nodes carry the new label, and ten members of one community make 10 * 9 / 2 = 45 pairs,
    // so narrowing the projection is enough to let the run through.
    run("MATCH (v) WHERE id(v) < 10 SET v:C");
    EXPECT_EQ(run("CALL pelmanor.sameCommunity.stats({nodeLabels: ['C']}) YIELD pairCount"), "[45]");
}

}  // namespace
}  // namespace pelmanor
