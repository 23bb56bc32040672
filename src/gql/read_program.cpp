#include "gql/read_program.h"

#include "gql/gql_errors.h"
#include "gql/lexer.h"

namespace pelmanor::gql {

CypherResult<void> check_gql_program(std::string_view text) {
    auto tokens = gql_tokenize(text);
    if (!tokens) return cypher_fail(join_gql_errors(tokens.error()));
    return {};
}

}  // namespace pelmanor::gql
