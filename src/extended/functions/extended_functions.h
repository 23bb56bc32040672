#pragma once
// Entry points of the extended function library: the "apoc." functions, a plain part and a part that
// reads the graph. Each answers the names it implements and "not handled" for every other name; the caller
// words the unknown-name error. Arguments arrive evaluated, with node and relationship references left as
// references.

#include <span>
#include <string_view>

#include "cypher/catalog/function_outcome.h"

namespace pelmanor {

class GraphView;

FunctionOutcome call_apoc_function(std::string_view name, std::span<const Value> args);
FunctionOutcome call_apoc_graph_function(std::string_view name, std::span<const Value> args,
                                         const GraphView& graph);

}  // namespace pelmanor
