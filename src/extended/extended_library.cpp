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
    ProcedureLibrary procedures;
    procedures.name = "extended";
    procedures.precedence = 200;
    procedures.answers = answers;
    procedures.run = dispatch_apoc_procedure;
    procedures.streams = streams;
    procedures.open_stream = apoc_load_arrow_stream;
    register_procedure_library(std::move(procedures));

    FunctionLibrary functions;
    functions.name = "extended";
    functions.prefix = std::string(kPrefix);
    functions.precedence = 200;
    functions.label = "Pelmanor's extended library";
    functions.plain = call_apoc_function;
    functions.reading = call_apoc_graph_function;
    register_function_library(std::move(functions));
}

}  // namespace pelmanor
