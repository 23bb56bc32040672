#pragma once
// Reading a GQL program: the text through the lexer and the parser, failures as one Syntax error.

#include <string_view>

#include "cypher/cypher_error.h"

namespace pelmanor::gql {

// Succeeds when `text` is a well-formed GQL program of at least one statement; otherwise every lexical
// error, or the first syntax error, joined into one Syntax error.
CypherResult<void> check_gql_program(std::string_view text);

}  // namespace pelmanor::gql
