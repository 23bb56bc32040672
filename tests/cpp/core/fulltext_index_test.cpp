// The full-text index on its own: postings and positions, upkeep of single nodes, the query language and
// BM25 scoring with the combination of should, must and must-not clauses.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/fulltext/fulltext_index.h"

namespace pelmanor {
namespace {

// One clause per word: T:term, Pre:prefix, F<d>:term, P:tok@pos,tok@pos; must clauses marked '+', must-not
// clauses '-'.
std::string show(const FulltextQuery& q) {
    // Clauses are printed by group, required first, then optional, then excluded, and in query
    // order only within a group. That is why York, +"a b" shows its phrase before the word that
    // came first.
    std::string out;
    auto put = [&](const char* mark, const FulltextClause& c) {
        if (!out.empty()) out += ' ';
        out += mark;
        switch (c.kind) {
            case FulltextClause::Kind::Term: out += "T:" + c.text; break;
            case FulltextClause::Kind::Prefix: out += "Pre:" + c.text; break;
            case FulltextClause::Kind::Fuzzy: out += "F" + std::to_string(c.distance) + ":" + c.text; break;
            case FulltextClause::Kind::Phrase:
                out += "P:";
                for (std::size_t i = 0; i < c.tokens.size(); ++i) {
                    if (i) out += ',';
                    out += c.tokens[i].text + "@" + std::to_string(c.tokens[i].position);
                }
                break;
        }
    };
    for (const auto& c : q.must) put("+", c);
    for (const auto& c : q.should) put("", c);
    for (const auto& c : q.must_not) put("-", c);
    return out;
}

// Each case fixes one reading of the query syntax. Malformed input is no error: a lone sign,
// quote, star or tilde simply yields no clause, and words such as AND or a field prefix are
// ordinary terms.
TEST(FulltextQueryTest, ParsesClauses) {
    struct Case {
        FulltextAnalyzer analyzer;
        std::string query;
        std::string want;
    };
    // A sign counts only directly before a word, and the first of two wins: "+-fox" is required. A
    // quote opens a phrase only at the start of a word, and an unclosed one runs to the end. The
    // fuzzy distance is capped at 2 and must fit 32 bits, so 4294967295 still gives F2, while
    // 4294967296 is read as text. In "a~b~1" the last tilde sets the distance, and "a~b" is
    // reduced to its first token. Distance 0 is a plain term.
    const std::vector<Case> cases = {
        {kFulltextStandard, "", ""},
        {kFulltextStandard, " \t\n\xC2\xA0", ""},
        {kFulltextStandard, "fox dog", "T:fox T:dog"},
        {kFulltextStandard, "+fox dog", "+T:fox T:dog"},
        {kFulltextStandard, "fox -dog", "T:fox -T:dog"},
        {kFulltextStandard, "+ fox", "T:fox"},
        {kFulltextStandard, "fox +", "T:fox"},
        {kFulltextStandard, "+-fox", "+T:fox"},
        {kFulltextStandard, "-+fox", "-T:fox"},
        {kFulltextStandard, "AND OR NOT (a) title:b c^2", "T:and T:or T:not T:a T:title T:b T:c T:2"},
        {kFulltextStandard, "\"Quick fox\"", "P:quick@0,fox@1"},
        {kFulltextStandard, "+\"quick fox\" -\"lazy dog\"", "+P:quick@0,fox@1 -P:lazy@0,dog@1"},
        {kFulltextStandard, "\"fox\"", "T:fox"},
        {kFulltextStandard, "\"", ""},
        {kFulltextStandard, "\"\"", ""},
        {kFulltextStandard, "\"!!\"", ""},
        {kFulltextStandard, "x\"quick fox", "T:x T:quick T:fox"},
        {kFulltextStandard, "\"quick fox", "P:quick@0,fox@1"},
        {kFulltextStandard, "\"quick fox\"dog", "P:quick@0,fox@1 T:dog"},
        {kFulltextStandard, "fox*", "Pre:fox"},
        {kFulltextStandard, "Fo-x*", "Pre:fo"},
        {kFulltextStandard, "*", ""},
        {kFulltextStandard, "fox**", "Pre:fox"},
        {kFulltextStandard, "fox~", "F2:fox"},
        {kFulltextStandard, "fox~1", "F1:fox"},
        {kFulltextStandard, "fox~+1", "F1:fox"},
        {kFulltextStandard, "fox~7", "F2:fox"},
        {kFulltextStandard, "fox~0", "T:fox"},
        {kFulltextStandard, "fox~-1", "T:fox T:1"},
        {kFulltextStandard, "fox~+", "T:fox"},
        {kFulltextStandard, "fox~x", "T:fox T:x"},
        {kFulltextStandard, "fox~4294967295", "F2:fox"},
        {kFulltextStandard, "fox~4294967296", "T:fox T:4294967296"},
        {kFulltextStandard, "a~b~1", "F1:a"},
        {kFulltextStandard, "~", ""},
        {kFulltextStandard, "Fox*~1", "F1:fox"},
        {kFulltextStandard, "fox~1*", "Pre:fox"},
        {kFulltextStandard, "foo-bar", "T:foo T:bar"},
        {kFulltextStandard, "fox fox", "T:fox T:fox"},
        {kFulltextEnglish, "-the", ""},
        {kFulltextEnglish, "running dogs", "T:run T:dog"},
        {kFulltextEnglish, "running*", "Pre:running"},
        {kFulltextEnglish, "\"quick the fox\"", "P:quick@0,fox@2"},
        {kFulltextKeyword, "\"New York\"", "T:New York"},
        {kFulltextKeyword, "New York", "T:New T:York"},
        {kFulltextKeyword, "New*", "Pre:New"},
        {kFulltextWhitespace, "York, +\"a b\"", "+P:a@0,b@1 T:York,"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(parse_fulltext_query(c.query, c.analyzer)), c.want)
            << fulltext_analyzer_canonical_name(c.analyzer) << " '" << c.query << "'";
    }
}

// Counts insertions, deletions and substitutions. Once the distance is over the limit, the result
// only has to be over it too: "foxes" at limit 1 gives 2 and "sitting" at limit 2 gives 3.
TEST(FulltextQueryTest, BoundedEditDistance) {
    struct Case {
        std::u32string a, b;
        std::uint32_t limit, want;
    };
    const Case cases[] = {
        {U"fox", U"fox", 2, 0},   {U"fox", U"fix", 2, 1},     {U"fox", U"fo", 1, 1},
        {U"fox", U"ofx", 2, 2},   // no transposition: two substitutions
        {U"fox", U"foxes", 1, 2}, {U"kitten", U"sitting", 2, 3}, {U"", U"ab", 2, 2},
        {U"\u00e4b", U"ab", 1, 1},  // code points, not bytes
    };
    for (const Case& c : cases) EXPECT_EQ(bounded_edit_distance(c.a, c.b, c.limit), c.want);
}

// An index over one key, filled by hand.
struct Corpus {
    FulltextIndex index;

    // The analyzer has to be set before the first add, because texts are split into tokens as they
    // are added.
    explicit Corpus(FulltextAnalyzer analyzer = kFulltextStandard) { index.analyzer = analyzer; }
    // Adding a node that is already there replaces its texts. The returned reference allows calls
    // to be chained.
    Corpus& add(NodeId node, std::vector<std::string> texts) {
        index.add_entity(node, texts);
        return *this;
    }
    // Ids come in ranking order: highest score first, equal scores by ascending id.
    std::vector<NodeId> ids(std::string_view query, std::uint64_t limit = 100) const {
        std::vector<NodeId> out;
        for (const auto& [node, score] : index.search(query, limit)) out.push_back(node);
        return out;
    }
    // Returns -1 for a node that is not a hit, which cannot be mistaken for a score because BM25
    // scores here are positive.
    double score(std::string_view query, NodeId node) const {
        for (const auto& [n, s] : index.search(query, 1000))
            if (n == node) return s;
        return -1;
    }
    // Gives nullptr both for an unknown term and for a node that lacks it. The pointer leads into
    // a posting list, so it must be used before the next add or removal, which may move the
    // entries.
    const FulltextPosting* posting(std::string_view term, NodeId node) const {
        const auto id = index.term_id(term);
        if (!id) return nullptr;
        for (const FulltextPosting& p : index.postings[*id])
            if (p.entity == node) return &p;
        return nullptr;
    }
};

// The order of `keys` decides the order of the texts, not the order of insertion: title comes
// first although tags was inserted before it, and `other` is left out because it is not among the
// keys.
TEST(FulltextPostingsTest, ValuesAreReadInKeyOrderWithGapsBetweenThem) {
    const InternId title = 1, tags = 2, other = 3;
    CompactProps block;
    block.insert(tags, PropertyValue(PropertyValue::List{PropertyValue(std::string("quick")), PropertyValue(std::int64_t{7}),
                                                        PropertyValue(std::string("brown"))}));
    block.insert(title, PropertyValue(std::string("red fox")));
    block.insert(other, PropertyValue(std::string("ignored")));
    const std::vector<InternId> keys = {title, tags};
    const std::vector<std::string> texts = fulltext_node_texts(block, keys);
    ASSERT_EQ(texts, (std::vector<std::string>{"red fox", "quick", "brown"}));

    Corpus c;
    c.add(9, texts);
    EXPECT_EQ(c.posting("red", 9)->positions, std::vector<std::uint32_t>{0});
    EXPECT_EQ(c.posting("fox", 9)->positions, std::vector<std::uint32_t>{1});
    // The offset of a value is the last position before it plus 101. "fox" ends the first value at
    // 1, so "quick" lands at 1 + 101 = 102 and "brown" at 102 + 101 = 203. The gap keeps a phrase
    // from matching across two values.
    EXPECT_EQ(c.posting("quick", 9)->positions, std::vector<std::uint32_t>{102});
    EXPECT_EQ(c.posting("brown", 9)->positions, std::vector<std::uint32_t>{203});
    // The length counts tokens, so the gaps between values do not make a node longer and lower its
    // score.
    EXPECT_EQ(c.index.lengths.at(9), 4u);
    EXPECT_EQ(c.index.node_count(), 1u);
    EXPECT_EQ(c.index.total_length, 4u);
    // Term ids follow first appearance.
    EXPECT_EQ(c.index.term_id("red"), 0u);
    EXPECT_EQ(c.index.term_id("brown"), 3u);

    // Values of other kinds give no text.
    CompactProps numbers;
    numbers.insert(title, PropertyValue(std::int64_t{7}));
    numbers.insert(tags, PropertyValue(PropertyValue::List{PropertyValue(1.5)}));
    EXPECT_TRUE(fulltext_node_texts(numbers, keys).empty());
}

TEST(FulltextPostingsTest, EnglishOffsetsCountOnlyKeptPositions) {
    Corpus c(kFulltextEnglish);
    // 'fox the' moves the offset by 0 + 101; a value of stop words alone does not move it at all.
    c.add(1, {"fox the", "the of", "dogs running dog"});
    EXPECT_EQ(c.posting("fox", 1)->positions, std::vector<std::uint32_t>{0});
    // "dogs" and "dog" share one stem and so one posting, at 101 and 103, with "run" between them
    // at 102.
    EXPECT_EQ(c.posting("dog", 1)->positions, (std::vector<std::uint32_t>{101, 103}));
    EXPECT_EQ(c.posting("dog", 1)->tf, 2u);
    EXPECT_EQ(c.posting("run", 1)->positions, std::vector<std::uint32_t>{102});
    EXPECT_EQ(c.index.lengths.at(1), 4u);
}

// Follows the counters through a replacement, an update without tokens and removals. The second
// add of node 1 must first take out its old postings, otherwise "fox" would still find it.
TEST(FulltextPostingsTest, AddReplacesRemoveForgetsTermsKeepTheirIds) {
    Corpus c;
    c.add(1, {"red fox"}).add(2, {"red dog"});
    c.add(1, {"blue whale whale"});  // replaces: no trace of the first texts
    EXPECT_EQ(c.posting("fox", 1), nullptr);
    EXPECT_EQ(c.index.postings[*c.index.term_id("red")].size(), 1u);
    EXPECT_EQ(c.posting("whale", 1)->tf, 2u);
    EXPECT_EQ(c.index.node_count(), 2u);
    // Three tokens of node 1 and two of node 2.
    EXPECT_EQ(c.index.total_length, 5u);

    c.add(2, {"!!!", "..."});  // no token: node 2 leaves the index
    EXPECT_FALSE(c.index.contains(2));
    EXPECT_EQ(c.index.node_count(), 1u);
    EXPECT_EQ(c.index.total_length, 3u);
    EXPECT_TRUE(c.index.postings[*c.index.term_id("red")].empty());
    // Term ids are indexes into the posting lists, so a term that has lost its last node keeps its
    // id and an empty list; reusing the id would redirect the records other nodes hold.
    EXPECT_EQ(c.index.term_id("red"), 0u);  // the term stays, without postings

    c.index.remove_entity(77);  // not indexed: nothing changes
    EXPECT_EQ(c.index.node_count(), 1u);
    c.add(2, {});
    EXPECT_FALSE(c.index.contains(2));
    c.index.remove_entity(1);
    EXPECT_EQ(c.index.node_count(), 0u);
    EXPECT_EQ(c.index.total_length, 0u);
    EXPECT_TRUE(c.index.entity_terms.empty());
    for (const auto& list : c.index.postings) EXPECT_TRUE(list.empty());
    // A new term after that still gets the next id.
    c.add(3, {"orca"});
    // One list exists per dictionary term, so the newest term owns the last list, even after every
    // node was removed.
    EXPECT_EQ(c.index.term_id("orca"), c.index.postings.size() - 1);
    EXPECT_EQ(c.index.postings.size(), c.index.dictionary.size());
}

// Taking out a posting may move another one into its slot, so the order within the list is not
// promised and the holders are sorted before the comparison. The search needs no sorting: the four
// nodes have equal scores and come out by id.
TEST(FulltextPostingsTest, RemovalKeepsOtherPostingsIntact) {
    Corpus c;
    for (NodeId n = 1; n <= 6; ++n) c.add(n, {"common word " + std::to_string(n)});
    c.index.remove_entity(2);
    c.index.remove_entity(5);
    std::vector<NodeId> holders;
    for (const FulltextPosting& p : c.index.postings[*c.index.term_id("common")]) holders.push_back(p.entity);
    std::sort(holders.begin(), holders.end());
    EXPECT_EQ(holders, (std::vector<NodeId>{1, 3, 4, 6}));
    EXPECT_EQ(c.ids("common"), (std::vector<NodeId>{1, 3, 4, 6}));
}

// Random adds, replacements and removals over a small vocabulary, so that postings are swapped around a
// lot: every node's record of where its postings sit stays exact, and the index answers exactly as one
// built afresh from the surviving texts.
TEST(FulltextPostingsTest, ChurnKeepsPostingPlacesAndScores) {
    // Seven words over sixty nodes give long posting lists, so removals keep hitting the middle of
    // them.
    const std::vector<std::string> words = {"amber", "birch", "cedar", "delta", "ember", "fjord", "grove"};
    std::mt19937_64 rng(5);
    Corpus c;
    std::map<NodeId, std::vector<std::string>> live;
    for (int step = 0; step < 3000; ++step) {
        const NodeId node = rng() % 60;
        // About a quarter of the steps remove, sometimes a node that is not there, which must
        // change nothing.
        if (rng() % 4 == 0) {
            c.index.remove_entity(node);
            live.erase(node);
            continue;
        }
        std::vector<std::string> texts(1 + rng() % 2);
        for (std::string& t : texts) {
            // A text may get no words at all, so an add can also empty a node.
            for (std::size_t w = rng() % 5; w > 0; --w) t += words[rng() % words.size()] + " ";
        }
        c.add(node, texts);
        // A node whose texts have no token leaves the index, so `live` drops it too and keeps
        // mirroring what the index holds.
        if (c.index.contains(node)) {
            live[node] = texts;
        } else {
            live.erase(node);
        }
    }
    for (const auto& [node, held] : c.index.entity_terms) {
        for (const FulltextIndex::HeldTerm& h : held) {
            ASSERT_LT(h.slot, c.index.postings[h.term].size());
            EXPECT_EQ(c.index.postings[h.term][h.slot].entity, node);
        }
    }
    // The fresh index is filled by ascending node id, so its term ids and slots usually differ
    // from those of the churned one.
    Corpus fresh;
    for (const auto& [node, texts] : live) fresh.add(node, texts);
    EXPECT_EQ(c.index.node_count(), fresh.index.node_count());
    EXPECT_EQ(c.index.total_length, fresh.index.total_length);
    for (const char* query : {"amber", "cedar grove", "+birch -delta", "\"ember fjord\"", "gro*", "cedr~1"}) {
        SCOPED_TRACE(query);
        // Scores are compared exactly, not approximately, so the result of a sum must not depend
        // on the order in which postings are stored.
        EXPECT_EQ(c.index.search(query, 1000), fresh.index.search(query, 1000));
    }
}

// BM25 with k1 = 1.2 and b = 0.75, where 2.2 is k1 + 1. A node of average length that holds the
// term once gets 2.2 * idf / (1.2 + 1), which is just the idf. Longer nodes score less, and
// repeats add less and less.
double bm25(double tf, double idf, double dl, double avgdl) {
    return tf * 2.2 * idf / ((dl * 0.75 / avgdl + 0.25) * 1.2 + tf);
}

// One of two nodes holds "fox", so the idf is ln((2 - 1 + 0.5) / (1 + 0.5) + 1) = ln 2. The node
// has 3 tokens and the average is (3 + 1) / 2 = 2.
TEST(FulltextScoringTest, Bm25WorkedExample) {
    Corpus c;
    c.add(1, {"fox b c"}).add(2, {"d"});
    const auto hits = c.index.search("fox", 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].first, 1u);
    const double want = 1 * 2.2 * std::log(2.0) / ((3 * 0.75 / 2 + 0.25) * 1.2 + 1);
    EXPECT_DOUBLE_EQ(hits[0].second, want);
}

TEST(FulltextScoringTest, ClausesCombineByOccurrence) {
    Corpus c;
    c.add(1, {"fox"}).add(2, {"dog"}).add(3, {"fox dog"}).add(4, {"cat"}).add(5, {"fox fox dog"});
    // N = 5, total length 8.
    const double avg = 8.0 / 5;
    // Each word occurs in three of the five nodes, so both have the same idf, about 0.54.
    const double idf_fox = std::log((5 - 3 + 0.5) / (3 + 0.5) + 1);
    const double idf_dog = std::log((5 - 3 + 0.5) / (3 + 0.5) + 1);

    // In units of that idf, node 5 reaches about 1.84 and node 3 about 1.81: the second "fox" just
    // outweighs the greater length. Nodes 1 and 2 tie, so the lower id comes first.
    EXPECT_EQ(c.ids("fox dog"), (std::vector<NodeId>{5, 3, 1, 2}));
    EXPECT_DOUBLE_EQ(c.score("fox dog", 3), bm25(1, idf_fox, 2, avg) + bm25(1, idf_dog, 2, avg));
    EXPECT_DOUBLE_EQ(c.score("fox dog", 5), bm25(2, idf_fox, 3, avg) + bm25(1, idf_dog, 3, avg));
    // Must admits, should only adds.
    EXPECT_EQ(c.ids("+fox dog"), (std::vector<NodeId>{5, 3, 1}));
    // A required clause scores like an optional one; the sign changes only which nodes are
    // admitted.
    EXPECT_DOUBLE_EQ(c.score("+fox dog", 3), c.score("fox dog", 3));
    EXPECT_EQ(c.ids("fox -dog"), std::vector<NodeId>{1});
    EXPECT_EQ(c.ids("+fox +dog"), (std::vector<NodeId>{5, 3}));
    EXPECT_TRUE(c.ids("+fox +cow").empty());    // a must term outside the dictionary
    EXPECT_TRUE(c.ids("-fox -dog").empty());    // must-not clauses alone
    EXPECT_TRUE(c.ids("-fox").empty());
    EXPECT_TRUE(c.ids("").empty());
    EXPECT_TRUE(c.ids("   ").empty());
    EXPECT_TRUE(c.ids("fox", 0).empty());
    EXPECT_TRUE(c.ids("cow").empty());
    // A repeated clause counts each time.
    EXPECT_DOUBLE_EQ(c.score("fox fox", 1), 2 * c.score("fox", 1));
    EXPECT_DOUBLE_EQ(c.score("+fox fox", 1), 2 * c.score("fox", 1));
}

// The nodes are added out of order, so ties sorted by id cannot come from insertion order. A cut
// before sorting could lose node 11, which was added last yet ranks first.
TEST(FulltextScoringTest, EqualScoresByNodeIdAndTheLimitCutsAfterSorting) {
    Corpus c;
    for (NodeId n : {40, 7, 19, 3, 28}) c.add(n, {"same text"});
    c.add(11, {"same text same"});  // the best score, a higher id than the first ties
    EXPECT_EQ(c.ids("same"), (std::vector<NodeId>{11, 3, 7, 19, 28, 40}));
    EXPECT_EQ(c.ids("same", 3), (std::vector<NodeId>{11, 3, 7}));
}

TEST(FulltextScoringTest, EmptyIndexAnswersNothing) {
    Corpus c;
    EXPECT_TRUE(c.ids("fox").empty());
    c.add(1, {"fox"});
    c.index.remove_entity(1);
    // "fox" is still in the dictionary with an empty list, so the prefix and fuzzy searches do
    // find a term, yet with no nodes left there is neither a hit nor an average length to divide
    // by.
    EXPECT_TRUE(c.ids("fox").empty());
    EXPECT_TRUE(c.ids("fox*").empty());
    EXPECT_TRUE(c.ids("fox~").empty());
}

// A phrase needs its words at consecutive positions in the given order. Node 3 has them reversed,
// node 2 has a word between them, and node 4 has them at 0 and 101.
TEST(FulltextScoringTest, PhrasesMatchAdjacentPositionsWithinOneValue) {
    Corpus c;
    c.add(1, {"the quick fox"}).add(2, {"quick brown fox"}).add(3, {"fox quick"}).add(4, {"quick", "fox"});
    c.add(5, {"quick fox quick fox"});
    EXPECT_EQ(c.ids("\"quick fox\"").size(), 2u);
    std::vector<NodeId> ids = c.ids("\"quick fox\"");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<NodeId>{1, 5}));  // node 4's words lie in two values
    // The phrase score is the sum of its terms' scores for the node.
    EXPECT_DOUBLE_EQ(c.score("\"quick fox\"", 1), c.score("quick fox", 1));
    EXPECT_EQ(c.ids("\"brown fox\""), std::vector<NodeId>{2});
    EXPECT_TRUE(c.ids("\"quick cow\"").empty());
    // Node 5 has "quick" at 0 and 2 and "fox" at 1 and 3, so the run 1, 2, 3 matches; a word that
    // appears twice in the phrase has to be tested at both of its places.
    EXPECT_EQ(c.ids("\"fox quick fox\""), std::vector<NodeId>{5});
    EXPECT_EQ(c.ids("+\"quick fox\" -brown -the"), std::vector<NodeId>{5});
}

TEST(FulltextScoringTest, EnglishPhrasesKeepStopWordGaps) {
    Corpus c(kFulltextEnglish);
    c.add(1, {"quick a fox"}).add(2, {"quick fox"}).add(3, {"Running dogs"});
    // The phrase keeps "quick" and "fox" two positions apart, as "quick a fox" does. Which stop
    // word fills the gap is not recorded, so "the" matches "a".
    EXPECT_EQ(c.ids("\"quick the fox\""), std::vector<NodeId>{1});
    EXPECT_EQ(c.ids("\"quick fox\""), std::vector<NodeId>{2});
    EXPECT_EQ(c.ids("runs"), std::vector<NodeId>{3});  // stemmed on both sides
    EXPECT_TRUE(c.ids("running*").empty());            // a prefix is not stemmed; the indexed term is run
    EXPECT_EQ(c.ids("run*"), std::vector<NodeId>{3});
    EXPECT_EQ(c.ids("quick -the"), (std::vector<NodeId>{1, 2}));  // a stop word excludes nothing
}

TEST(FulltextScoringTest, PrefixAndFuzzyTakeTheBestMatchingTerm) {
    Corpus c;
    c.add(1, {"fox"}).add(2, {"foxes foxglove"}).add(3, {"fix"}).add(4, {"box fax"}).add(5, {"ox"});
    c.add(6, {"xof"});
    std::vector<NodeId> ids = c.ids("fox*");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<NodeId>{1, 2}));
    // Node 2's score is its best term's, not the sum.
    const auto term_score = [&](std::string_view term, NodeId node) { return c.score(term, node); };
    // Both words occur once, in node 2 alone, so their scores are equal and a sum would come out
    // twice as high.
    EXPECT_DOUBLE_EQ(c.score("fox*", 2), std::max(term_score("foxes", 2), term_score("foxglove", 2)));

    ids = c.ids("fox~1");
    std::sort(ids.begin(), ids.end());
    // One edit reaches "fix", "box", "fax" and "ox". "foxes" needs two insertions and "xof" two
    // substitutions, so nodes 2 and 6 are added only by the default distance of 2 below.
    EXPECT_EQ(ids, (std::vector<NodeId>{1, 3, 4, 5}));
    EXPECT_DOUBLE_EQ(c.score("fox~1", 4), std::max(term_score("box", 4), term_score("fax", 4)));
    ids = c.ids("fox~");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<NodeId>{1, 2, 3, 4, 5, 6}));  // foxes is 2 edits away, xof 2 substitutions
    EXPECT_EQ(c.ids("fox~0"), std::vector<NodeId>{1});
    EXPECT_TRUE(c.ids("*").empty());
}

// Neither analyzer folds case. A keyword index holds "New York" as one term, which takes a quoted
// query, since an unquoted one is split at the space into two terms that match nothing.
TEST(FulltextScoringTest, KeywordAndWhitespaceMatchExactly) {
    Corpus kw(kFulltextKeyword);
    kw.add(1, {"New York"}).add(2, {"new york"});
    EXPECT_EQ(kw.ids("\"New York\""), std::vector<NodeId>{1});
    EXPECT_EQ(kw.ids("New*"), std::vector<NodeId>{1});
    EXPECT_TRUE(kw.ids("New").empty());
    EXPECT_TRUE(kw.ids("York").empty());

    Corpus ws(kFulltextWhitespace);
    ws.add(1, {"New York, NY"}).add(2, {"York"});
    EXPECT_EQ(ws.ids("York,"), std::vector<NodeId>{1});
    EXPECT_EQ(ws.ids("York"), std::vector<NodeId>{2});
    EXPECT_TRUE(ws.ids("york").empty());
    // The comma belongs to the token, so the phrase matches "York," at 1 and "NY" at 2.
    EXPECT_EQ(ws.ids("\"York, NY\""), std::vector<NodeId>{1});
}

}  // namespace
}  // namespace pelmanor
