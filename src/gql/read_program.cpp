/*
 * Runs the lexer and then the parser over the text and reports only whether both succeeded; the
 * tree is dropped.
 */
#include "gql/read_program.h"

#include "gql/gql_errors.h"
#include "gql/lexer.h"
#include "gql/parser.h"

namespace pelmanor::gql {

CypherResult<void> check_gql_program(std::string_view text) {
    auto tokens = gql_tokenize(text);
    if (!tokens) return cypher_fail(join_gql_errors(tokens.error()));
    auto program = parse_gql_program(*tokens, text);
    if (!program) return cypher_fail(join_gql_errors({program.error()}));
    // The parser accepts a token list holding only Eof, so an empty program is refused here.
    if (program->statements.empty()) {
        const ParseError empty{"cannot lower an empty program", program->span, ParseErrorKind::Lowering};
        return cypher_fail(join_gql_errors({empty}));
    }
    return {};
}

}  // namespace pelmanor::gql
