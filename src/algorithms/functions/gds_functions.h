#pragma once
// The algorithm library's scalar functions: utilities (NaN, infinity, finiteness, node lookups), vector
// similarities of two number lists, and link-prediction scores of two nodes of the live graph.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/graph/types.h"
#include "cypher/catalog/function_outcome.h"
#include "cypher/value/value.h"

namespace pelmanor {

class GraphView;

// The "gds." functions: answers the names the library implements and "not handled" for every other name;
// the caller words the unknown-name error. Arguments arrive evaluated, with node and relationship references
// left as references.
FunctionOutcome call_gds_function(std::string_view name, std::span<const Value> args, const GraphView& graph);

// A node reference: a non-negative Integer taken as an id without looking it up, a Node's or a NodeRef's
// id; none for anything else.
std::optional<NodeId> value_as_node_id(const Value* v) noexcept;

// The numbers of a List whose elements are all Integers or Floats (an Integer as the nearest double); none
// for anything else.
std::optional<std::vector<double>> numbers_from_list(const Value& v);

enum class VectorMeasure { Cosine, Jaccard, Overlap, Pearson, Euclidean, EuclideanDistance };
// The measure of two number sequences.
double vector_similarity(VectorMeasure measure, std::span<const double> a, std::span<const double> b);

}  // namespace pelmanor
