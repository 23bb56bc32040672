// ORDER BY under a LIMIT keeps only the head of the order; over node properties held as integers and
// strings it compares them where the node records store them. Every head must be the first rows of the
// full order, ties in the order the rows came, on one thread and with the rows coming from the pool.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "aggregation_test_util.h"
#include "cypher/plan/pipeline_par.h"

namespace pelmanor {
namespace {

// Nodes whose `s` is absent, an integer or a string (shared prefixes, the empty string, upper case and
// multi-byte text), and on later seeds now and then a float or a boolean, which the in-place reads leave
// to the value path; `t` is a small integer or absent; some nodes carry A; random relationships.
void build_sort_graph(Graph& g, std::uint64_t seed, int nodes) {
    std::mt19937_64 rng(seed);
    const std::vector<std::string> texts = {"", "a", "aa", "ab", "b", "Z", "\xc3\xa9t\xc3\xa9", "\xc3\xa9"};
    for (int i = 0; i < nodes; ++i) {
        PropertyValue::Map props;
        switch (rng() % (seed > 2 ? 6 : 4)) {
            case 0: break;
            case 1: props.emplace("s", PropertyValue(static_cast<std::int64_t>(rng() % 7) - 3)); break;
            case 2:
            case 3: props.emplace("s", PropertyValue(texts[rng() % texts.size()])); break;
            case 4: props.emplace("s", PropertyValue(0.5)); break;
            default: props.emplace("s", PropertyValue(rng() % 2 == 0)); break;
        }
        if (rng() % 4 != 0) props.emplace("t", PropertyValue(static_cast<std::int64_t>(rng() % 5)));
        std::vector<std::string> labels;
        if (rng() % 2 == 0) labels.push_back("A");
        ASSERT_TRUE(g.create_node(labels, props));
    }
    for (int i = 0; i < nodes * 2; ++i)
        ASSERT_TRUE(g.create_edge(rng() % nodes, rng() % nodes, "R", {}));
}

TEST(SortLimit, HeadsAnswerAsTheFullOrder) {
    struct Case {
        const char* order;  // the query up to its ORDER BY items
        std::size_t skip;
        std::size_t limit;
    };
    const Case cases[] = {
        {"MATCH (n) RETURN id(n) AS i, n.s AS s ORDER BY n.s, n.t", 0, 10},
        {"MATCH (n) RETURN id(n) ORDER BY n.s DESC, n.t DESC", 4, 9},
        {"MATCH (n:A) WHERE n.t <> 0 RETURN id(n) ORDER BY n.t, n.s", 0, 25},
        {"MATCH (n)-->(m) RETURN id(n), id(m), m.s ORDER BY m.s DESC", 0, 30},
        {"MATCH (n)-->(m) RETURN id(n), id(m) ORDER BY m.s, n.s", 2, 12},
        {"MATCH (n) WHERE n.t IS NOT NULL RETURN id(n) ORDER BY n.t DESC, n.s DESC", 0, 200},
        // Heads longer than the in-place head search keeps.
        {"MATCH (n)-->()-->(m) RETURN id(n), id(m) ORDER BY m.s, n.t", 3, 1100},
    };
    PipelineTuning serial;
    serial.enabled = false;
    PipelineTuning pool;
    pool.min_seeds = 1;
    pool.threads = 4;
    pool.chunk_seeds = 40;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        Graph g;
        build_sort_graph(g, seed, 400);
        for (const Case& c : cases) {
            const std::string full = c.order;
            const std::string head = full + " SKIP " + std::to_string(c.skip) + " LIMIT " + std::to_string(c.limit);
            aggregation_test::Strings expected;
            {
                ScopedPipelineTuning scoped(serial);
                expected = aggregation_test::run_query(full, g, true);
            }
            ASSERT_GT(expected.size(), c.skip + c.limit) << full;
            expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(c.skip));
            expected.resize(c.limit);
            for (const PipelineTuning& tuning : {serial, pool}) {
                ScopedPipelineTuning scoped(tuning);
                EXPECT_EQ(aggregation_test::run_query(head, g, true), expected)
                    << head << " (seed " << seed << ", pool " << tuning.enabled << ")";
            }
        }
    }
}

}  // namespace
}  // namespace pelmanor
