#pragma once
// Shared pieces of the query-engine differential tests: random property graphs built through the graph
// API, and result tables as text, so that two ways of answering the same query can be compared.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"
#include "cypher/exec/result_set.h"
#include "cypher/value/value_text.h"

namespace pelmanor::query_diff {

// Nodes with labels from {A, B} and properties k and j whose kinds vary (integers, floats, strings, lists,
// booleans or absent); relationships of types T and U between random nodes, self-loops and parallel ones
// included, some with an integer or string property w.
void build_random_graph(Graph& g, std::uint64_t seed, int nodes, int edges);

// A comparison of n.k or n.j with a small integer literal, the property on either side.
std::string random_integer_comparison(std::mt19937_64& rng);

// One text per row: the display texts of its values, separated by " | ".
std::vector<std::string> table_texts(const std::vector<std::vector<Value>>& rows);

}  // namespace pelmanor::query_diff
