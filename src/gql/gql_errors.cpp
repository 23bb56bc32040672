/*
 * Joins a list of parse errors into one syntax error, placed at the start of the first, or at 0
 * when the list is empty.
 */
#include "gql/gql_errors.h"

#include <fmt/format.h>

namespace pelmanor::gql {

CypherError join_gql_errors(const std::vector<ParseError>& errors) {
    std::string message = "GQL: ";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (i > 0) message += "; ";
        message += fmt::format("{}..{}: {}", errors[i].span.start, errors[i].span.end, errors[i].message);
    }
    return CypherError::syntax(std::move(message), errors.empty() ? 0 : errors.front().span.start);
}

}  // namespace pelmanor::gql
