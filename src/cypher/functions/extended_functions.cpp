// The extended libraries implement no function yet: every name is passed back as not handled, so a call
// fails with the namespace's unknown-function message until the libraries fill these in.

#include "cypher/functions/extended_functions.h"

namespace pelmanor {

FunctionOutcome call_apoc_function(std::string_view, std::span<const Value>) {
    return FunctionOutcome::not_handled();
}

FunctionOutcome call_apoc_graph_function(std::string_view, std::span<const Value>, const GraphView&) {
    return FunctionOutcome::not_handled();
}

FunctionOutcome call_gds_function(std::string_view, std::span<const Value>, const GraphView&) {
    return FunctionOutcome::not_handled();
}

}  // namespace pelmanor
