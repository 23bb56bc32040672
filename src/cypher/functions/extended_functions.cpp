// The graph-aware part of the extended library and the algorithm library implement no function yet: every
// name is passed back as not handled, so a call fails with the namespace's unknown-function message. The
// plain extended functions are answered in apoc/apoc_dispatch.cpp.

#include "cypher/functions/extended_functions.h"

namespace pelmanor {

FunctionOutcome call_apoc_graph_function(std::string_view, std::span<const Value>, const GraphView&) {
    return FunctionOutcome::not_handled();
}

FunctionOutcome call_gds_function(std::string_view, std::span<const Value>, const GraphView&) {
    return FunctionOutcome::not_handled();
}

}  // namespace pelmanor
