// Full sorts by node properties through the compact key array against the general value order: random
// nodes whose keys mix integers (extremes included), texts (empty, with a zero byte, long ones sharing
// their first eight bytes, non-ASCII) and absent values, at sizes of one part and of several parts merged
// on the worker pool. Answers, ties in scan order and all, must be those of the general sort; a key of
// another kind (a float on one node) leaves the key array out and still answers the same.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aggregation_test_util.h"
#include "cypher/operators/sort.h"
#include "sort_test_util.h"

namespace pelmanor {
namespace {

using sort_test::fill;
using sort_test::GeneralSort;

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
                                        "n.c DESC, n.b", "n.a DESC, n.c, n.b", "n.t, n.a", "n.t DESC, n.c DESC"}) {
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
