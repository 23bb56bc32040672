// Vector functions, called through the evaluator on parsed expressions and on stored float vectors.

#include <gtest/gtest.h>

#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

using PV = PropertyValue;

// Checks run in a fixed order that the error rows depend on. Mismatched lengths are reported
// before an unknown metric, and a null vector gives null even when the other arguments have wrong
// types. The similarity functions look at their arguments from left to right: (null, 'a') is null,
// but ('a', null) is a type error.
TEST(FunctionsVector, BuildMeasureAndCompare) {
    EvalHarness h;
    // Distances grow as vectors move apart, so the dot product is negated: 1*3 + 2*4 gives -11.
    // Similarities lie between 0 and 1: Euclidean is 1 / (1 + squared distance), here 1 / 26, and
    // cosine is (1 + cos) / 2, so opposite vectors give 0. A zero vector has no direction, which
    // makes its cosine distance null but its similarity 0.5. A null or negative dimension switches
    // off the length check in vector().
    run_cases(h, {
        {"vector([1, 2.5])", "[1.0, 2.5]"},
        {"vector([1, 'a'])", "type error: vector() elements must be numbers, got STRING"},
        {"vector([1, null])", "type error: vector() elements must be numbers, got NULL"},
        {"vector([1, 2], 3)", "type error: vector(): declared dimension 3 != list length 2"},
        {"vector([1, 2], null)", "[1.0, 2.0]"},
        {"vector([1, 2], -1, 'anything')", "[1.0, 2.0]"},
        {"vector(null)", "null"},
        {"vector('a')", "type error: vector() requires a list, got STRING"},
        {"vector()", "type error: vector() expects (list [, dimensions [, type]])"},
        {"vector_dimension_count(['a', 'b'])", "2"},
        {"vector_dimension_count(1)", "type error: vector_dimension_count() requires a vector, got INTEGER"},
        {"vector_norm([3, 4])", "5.0"},
        {"vector_norm([])", "-0.0"},
        {"vector_norm(null)", "null"},
        {"vector_norm([1, 'a'])", "type error: vector_norm() requires a numeric vector, got element STRING"},
        {"vector_norm('a')", "type error: vector_norm() requires a vector, got STRING"},
        {"vector_distance([0, 0], [3, 4], 'l2')", "5.0"},
        {"vector_distance([0, 0], [3, 4], 'Euclidean')", "5.0"},
        {"vector_distance([0, 0], [3, 4], 'euclidean_squared')",
         "type error: vector_distance(): unknown metric 'EUCLIDEAN_SQUARED' (expected EUCLIDEAN, COSINE, or "
         "DOT_PRODUCT)"},
        {"vector_distance([1, 2], [1, 2, 3], 'nope')", "type error: vector_distance(): dimension mismatch (2 vs 3)"},
        {"vector_distance([1, 0], [0, 1], 'COSINE')", "1.0"},
        {"vector_distance([0, 0], [1, 1], 'cosine')", "null"},
        {"vector_distance([1, 2], [3, 4], 'DOT')", "-11.0"},
        {"vector_distance([], [], 'dot_product')", "0.0"},
        {"vector_distance([], [], 'l2')", "-0.0"},
        {"vector_distance([1], [1], null)", "type error: vector_distance() metric must be a string"},
        {"vector_distance(null, 'x', 1)", "null"},
        {"vector_distance([1], null, 1)", "null"},
        {"vector.similarity.euclidean([0, 0], [3, 4]) = 1.0 / 26", "true"},
        {"vector.similarity.euclidean([], [])", "1.0"},
        {"vector.similarity.cosine([1, 0], [-1, 0])", "0.0"},
        {"vector.similarity.cosine([1, 0], [0, 0])", "0.5"},
        {"vector.similarity.cosine([1, 1], [2, 2])", "1.0"},
        {"vector.similarity.cosine([], [])", "0.5"},
        {"vector.similarity.cosine(null, 'a')", "null"},
        {"vector.similarity.cosine('a', null)", "type error: vector.similarity.cosine() requires a LIST argument, got STRING"},
        {"vector.similarity.euclidean([1, 'a'], [1, 2])",
         "type error: vector.similarity.euclidean() requires a LIST of numbers, got STRING"},
        {"vector.similarity.cosine([1], [1, 2])",
         "type error: vector.similarity.cosine() requires equal-length vectors; got 1 and 2"},
    });
}

// A vector stored as the float vector kind is a vector to these functions as a list of numbers is.
TEST(FunctionsVector, StoredVectorKind) {
    EvalHarness h;
    // 3 and 4 are exact as floats, so the norm and similarity print exactly like those of a number
    // list.
    const NodeId a = *h.graph.create_node(std::vector<std::string>{"Doc"},
                                          PV::Map{{"emb", PV(PV::Vector{3.0f, 4.0f})}});
    // Binding a node reference makes `n.emb` read the property from the graph, so the stored kind
    // reaches the functions instead of a list literal.
    h.bind("n", Value::node_ref(a));
    // The vector arrives by property access and through the properties() map, and the last row
    // mixes it with a plain list.
    run_cases(h, {
        {"vector_norm(n.emb)", "5.0"},
        {"vector_dimension_count(properties(n).emb)", "2"},
        {"vector.similarity.cosine(n.emb, [3, 4])", "1.0"},
    });
}

}  // namespace
}  // namespace pelmanor
