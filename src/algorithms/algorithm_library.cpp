/*
 * Connects the algorithm code to the engine's registry by handing it callbacks that pick a handler
 * from the procedure's name. The same prefixes are tested in the same order when a procedure is
 * run and when its columns are looked up, so both reach the same family: pipelines, then gds, then
 * the native algorithms. Whether a call may write is judged from the name alone, without asking
 * the handlers.
 */
#include "algorithms/algorithm_library.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/functions/gds_functions.h"
#include "algorithms/ml/ml_procedures.h"
#include "algorithms/procedures/algorithm_route.h"
#include "algorithms/procedures/gds_mappings.h"
#include "algorithms/procedures/gds_route.h"
#include "algorithms/procedures/ml_route.h"
#include "algorithms/runtime/registry.h"
#include "cypher/catalog/libraries.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

constexpr std::string_view kPipelinePrefix = "pelmanor.ml.";
constexpr std::string_view kGdsPrefix = "gds.";

// Has to accept the same names that run can route: a new family needs a test here, in run and in
// output_columns.
bool answers(std::string_view procedure) {
    return procedure.starts_with(kPipelinePrefix) || procedure.starts_with(kGdsPrefix) ||
           is_algorithm_procedure_route(procedure);
}

// The pipeline names first, so a name under "pelmanor.ml." never reaches the native algorithms.
CypherResult<std::vector<Row>> run(const ProcedureInvocation& call) {
    if (call.name.starts_with(kPipelinePrefix)) return call_ml_procedure(call);
    if (call.name.starts_with(kGdsPrefix)) return dispatch_gds_procedure(call);
    return call_algorithm_procedure(call);
}

std::optional<std::vector<std::string>> output_columns(std::string_view procedure) {
    if (procedure.starts_with(kPipelinePrefix)) return ml_procedure_columns(procedure);
    if (procedure.starts_with(kGdsPrefix)) return gds_procedure_columns(procedure);
    // The native columns are copied into owned strings, as the return type asks; a name without
    // columns ends as none.
    if (auto columns = algorithm_procedure_columns(procedure))
        return std::vector<std::string>(columns->begin(), columns->end());
    return std::nullopt;
}

// A call writes when a dot-separated part after the namespace is a write mode: "write", or a part beginning
// with "write", compared without regard to ASCII case.
std::optional<bool> may_write(std::string_view procedure) {
    // For "gds.pageRank.WRITE" the parts tested are "pageRank" and "WRITE", and the second gives
    // true; "gds" itself is not tested. Without a dot the loop does not run and the answer is
    // false.
    for (std::size_t at = procedure.find('.'); at != std::string_view::npos;) {
        const std::size_t next = procedure.find('.', at + 1);
        const std::string_view part =
            procedure.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        if (part.size() >= 5 && ascii_lower(part.substr(0, 5)) == "write") return true;
        at = next;
    }
    return false;
}

}  // namespace

void register_algorithm_library() {
    register_procedure_library({.name = "algorithms",
                                .precedence = 100,
                                .answers = answers,
                                .run = run,
                                .output_columns = output_columns,
                                .may_write = may_write});
    register_function_library({.name = "algorithms",
                               .prefix = std::string(kGdsPrefix),
                               .precedence = 100,
                               .label = "Pelmanor's algorithm library",
                               .reading = call_gds_function});
}

}  // namespace pelmanor
