#include "cypher/session/gql_runner.h"

#include <new>
#include <optional>

#include "cypher/exec/deadline.h"
#include "cypher/session/session.h"
#include "gql/lowering/lower.h"

namespace pelmanor {

CypherResult<ResultSet> run_gql_program(WriteTransaction& tx, std::string_view text, const Bindings& parameters) {
    // A program large enough to exhaust memory while it is read or lowered fails like a statement that
    // runs out of memory; nothing has been touched yet.
    std::optional<CypherResult<gql::LoweredProgram>> lowered;
    try {
        lowered.emplace(gql::lower_gql_program(text));
    } catch (const std::bad_alloc&) {
        return cypher_fail(CypherError::runtime(kQueryOutOfMemoryMessage));
    }
    if (!*lowered) return cypher_fail(std::move(lowered->error()));
    return run_built_statement(tx, (*lowered)->statement, (*lowered)->path_mode, parameters);
}

}  // namespace pelmanor
