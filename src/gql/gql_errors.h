#pragma once
// GQL errors as the one Syntax error the rest of the engine reports.

#include <vector>

#include "cypher/cypher_error.h"
#include "gql/token.h"

namespace pelmanor::gql {

// "GQL: " and each error as "{start}..{end}: {message}", joined by "; "; the position is the first
// error's start.
CypherError join_gql_errors(const std::vector<ParseError>& errors);

}  // namespace pelmanor::gql
