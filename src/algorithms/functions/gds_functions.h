#pragma once
// The algorithm library's scalar functions: utilities (NaN, infinity, finiteness, node lookups), vector
// similarities of two number lists, and link-prediction scores of two nodes of the live graph.

#include <optional>
#include <span>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

// The numbers of a List whose elements are all Integers or Floats (an Integer as the nearest double); none
// for anything else.
std::optional<std::vector<double>> numbers_from_list(const Value& v);

enum class VectorMeasure { Cosine, Jaccard, Overlap, Pearson, Euclidean, EuclideanDistance };
// The measure of two number sequences.
double vector_similarity(VectorMeasure measure, std::span<const double> a, std::span<const double> b);

}  // namespace pelmanor
