// Full sorts by node properties through the compact key array against the general value order: random
// nodes whose keys mix integers (extremes included), texts (empty, with a zero byte, long ones sharing
// their first eight bytes, non-ASCII) and absent values, at sizes of one part and of several parts merged
// on the worker pool. Answers, ties in scan order and all, must be those of the general sort; a key of
// another kind (a float on one node) leaves the key array out and still answers the same.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "aggregation_test_util.h"
#include "cypher/operators/sort.h"

namespace pelmanor {
namespace {

struct GeneralSort {
    GeneralSort() {
        set_sort_key_array(false);
        set_sort_stored_top(false);
    }
    ~GeneralSort() {
        set_sort_key_array(true);
        set_sort_stored_top(true);
    }
};

PropertyValue random_key(std::mt19937_64& rng) {
    static const std::vector<std::string> texts = {
        "", "a", "ab", std::string("ab\0", 3), "abcdefgh", "abcdefghi", "abcdefgh\x01", "abcdefghij",
        "abcdefgg-long-tail", "Émile", "Zoë", "zz", "abcdefgh-zz", "b",
    };
    switch (rng() % 8) {
        case 0: return PropertyValue(std::numeric_limits<std::int64_t>::min() + static_cast<std::int64_t>(rng() % 3));
        case 1: return PropertyValue(std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(rng() % 3));
        case 2:
        case 3: return PropertyValue(static_cast<std::int64_t>(rng() % 21) - 10);
        default: return PropertyValue(texts[rng() % texts.size()]);
    }
}

// n nodes :V {a, b, c, i}: a and b mixed (absent on some), c an integer, i the creation index; with
// `one_float`, one node's b is a float.
void fill(Graph& g, int n, std::uint64_t seed, bool one_float) {
    std::mt19937_64 rng(seed);
    for (int i = 0; i < n; ++i) {
        PropertyValue::Map props;
        if (rng() % 9 != 0) props.emplace("a", random_key(rng));
        if (rng() % 7 != 0) props.emplace("b", random_key(rng));
        props.emplace("c", PropertyValue(static_cast<std::int64_t>(rng() % 5)));
        props.emplace("i", PropertyValue(static_cast<std::int64_t>(i)));
        if (one_float && i == n / 2) props.insert_or_assign("b", PropertyValue(2.5));
        ASSERT_TRUE(g.create_node(std::vector<std::string>{"V"}, props));
    }
}

TEST(SortKeyArray, AgreesWithTheGeneralOrderAcrossPartsAndKinds) {
    const int parts = static_cast<int>(kKeyArrayChunk);
    struct Size {
        int nodes;
        bool one_float;
    };
    for (const Size size : {Size{200, false}, Size{parts + 1, false}, Size{3 * parts + 777, false}, Size{parts + 5, true}}) {
        Graph g;
        fill(g, size.nodes, 11 + static_cast<std::uint64_t>(size.nodes), size.one_float);
        for (const std::string order : {"n.a, n.i", "n.a", "n.a DESC", "n.b, n.a DESC", "n.c, n.a, n.b DESC",
                                        "n.c DESC, n.b", "n.a DESC, n.c, n.b"}) {
            const std::string query = "MATCH (n:V) RETURN n.i, n.a, n.b ORDER BY " + order;
            SCOPED_TRACE(query + " over " + std::to_string(size.nodes));
            const auto sorts = sort_key_array_sorts();
            const aggregation_test::Strings fast = aggregation_test::run_query(query, g);
            // A float among the keys of b is not for the key array; orders that never read b still are.
            const bool reads_b = order.find("n.b") != std::string::npos;
            EXPECT_EQ(sort_key_array_sorts(), sorts + (size.one_float && reads_b ? 0 : 1));
            ASSERT_EQ(fast.size(), static_cast<std::size_t>(size.nodes));
            GeneralSort general;
            EXPECT_EQ(fast, aggregation_test::run_query(query, g));
        }
    }
}

}  // namespace
}  // namespace pelmanor
