#include "extended/extended_library.h"

#include <string>
#include <string_view>

#include "cypher/catalog/libraries.h"
#include "cypher/text_case.h"
#include "extended/functions/extended_functions.h"
#include "extended/procedures/arrow_procedures.h"
#include "extended/procedures/dispatch.h"

namespace pelmanor {

namespace {

constexpr std::string_view kPrefix = "apoc.";

bool answers(std::string_view procedure) { return procedure.starts_with(kPrefix); }

// apoc.load.arrow builds its rows as they are pulled; every other call builds them at once.
bool streams(std::string_view procedure) { return ascii_iequals(procedure, "apoc.load.arrow"); }

}  // namespace

void register_extended_library() {
    // Asked before the library of the built-in procedures, whose signature table also lists "apoc." names:
    // those calls are the extended library's to run.
    register_procedure_library({.name = "extended",
                                .precedence = 200,
                                .answers = answers,
                                .run = dispatch_apoc_procedure,
                                .streams = streams,
                                .open_stream = apoc_load_arrow_stream});
    register_function_library({.name = "extended",
                               .prefix = std::string(kPrefix),
                               .precedence = 200,
                               .label = "Pelmanor's extended library",
                               .plain = call_apoc_function,
                               .reading = call_apoc_graph_function});
}

}  // namespace pelmanor
