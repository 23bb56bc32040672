#pragma once
// The graph generators: a complete graph, a graph of a given degree sequence (Havel-Hakimi), a random graph
// with a fixed number of relationships (Erdos-Renyi), preferential attachment (Barabasi-Albert) and a ring
// lattice with random rewiring (Watts-Strogatz). Each input row makes a graph of fresh nodes with one label
// and relationships of one type, none with properties; the input rows come back unchanged. Requested sizes
// are checked before anything is created.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

// apoc.generate.complete / simple / er / ba / ws, told apart by the name.
CypherResult<std::vector<Row>> apoc_generate(const ProcedureInvocation& call);

// The Integer values of the sequence, in order; every other kind is skipped.
std::vector<std::int64_t> collect_integer_ids(std::span<const Value> values);

// Creates `count` nodes with the one label and no properties, counting each; the ids in creation order.
CypherResult<std::vector<NodeId>> create_nodes_counted(const std::string& label, GraphView& graph,
                                                       std::size_t count);

}  // namespace pelmanor
