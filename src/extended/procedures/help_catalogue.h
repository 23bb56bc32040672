#pragma once
// apoc.help(search): the catalogue of the extended library's namespaces, one row per entry whose pattern
// contains the search text (lower-cased; a non-String search is the empty text, which matches every entry):
// the function patterns first, then the procedure patterns, each in catalogue order. Columns: type
// ("function" or "procedure"), name (the pattern), text, signature (""), roles ([]), writes (false), core
// (true), isDeprecated (false).

#include <span>
#include <string_view>
#include <vector>

#include "cypher/catalog/invocation.h"
#include "cypher/cypher_error.h"

namespace pelmanor {

CypherResult<std::vector<Row>> apoc_help(const ProcedureInvocation& call);

// The catalogue's patterns.
std::span<const std::string_view> help_function_patterns();
std::span<const std::string_view> help_procedure_patterns();

}  // namespace pelmanor
