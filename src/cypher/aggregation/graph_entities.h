#pragma once
// The nodes and relationships a value holds, for aggregates and exports that gather a subgraph.

#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

// Appends the nodes (full or by reference) and relationships the value holds to the two lists, recursing
// into lists and paths; other kinds hold none. Nesting deeper than the evaluator builds is not walked.
void collect_graph_entities(const Value& v, std::vector<Value>& nodes, std::vector<Value>& relationships);

// The values without repeats, keeping first occurrences; a node held as a full record and as a reference
// is one node.
std::vector<Value> distinct_entities(std::vector<Value> values);

}  // namespace pelmanor
