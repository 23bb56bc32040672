#pragma once
// The extended procedures under "apoc.": the CALL operator hands every name that begins with exactly "apoc."
// to the first of four stages. Each stage knows a fixed list of names, compared without regard to ASCII case
// (apoc.cypher.doIt and apoc.cypher.doit are one procedure), and runs the arm of a name it knows; any other
// name goes on, with the invocation untouched, to the next stage. The last stage then tries two prefix
// forms, "apoc.export.arrow" (the Arrow arm) and "apoc.export." or "apoc.import." (the export and import
// arm); a name nothing takes fails with the Semantic error
// "Unknown procedure: {lower-cased name} (not in Pelmanor's extended library)".

#include <span>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

using ApocHandler = CypherResult<std::vector<Row>> (*)(const ProcedureInvocation&);

// One name of a stage under its canonical spelling (for a prefix arm: the prefix), with its arm.
struct ApocArm {
    std::string_view name;
    ApocHandler handler;
};

// Where the chain takes a name: the stage (1 to 4; 0 when no stage takes it) and the arm, which for the
// prefix forms of the last stage is the prefix's.
struct ApocRoute {
    int stage = 0;
    const ApocArm* arm = nullptr;
    bool by_prefix = false;
};
ApocRoute route_apoc_procedure(std::string_view name);

// The names a stage knows exactly (stage 1 to 4), in the stage's order; the last stage's prefix arms.
std::span<const ApocArm> apoc_stage_arms(int stage);
std::span<const ApocArm> apoc_prefix_arms();

// The stages. Each runs the arm of a name it knows and hands every other name to the next one.
CypherResult<std::vector<Row>> dispatch_apoc_procedure(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> dispatch_apoc_procedure_2(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> dispatch_apoc_procedure_3(const ProcedureInvocation& call);
CypherResult<std::vector<Row>> dispatch_apoc_procedure_4(const ProcedureInvocation& call);

// The Semantic error of a name no stage and no prefix arm carries.
CypherError unknown_apoc_procedure(std::string_view name);

}  // namespace pelmanor
