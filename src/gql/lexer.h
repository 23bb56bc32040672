#pragma once
// The GQL lexer: the whole program text to tokens, or every lexical error of the text.

#include <expected>
#include <string_view>
#include <vector>

#include "gql/token.h"

namespace pelmanor::gql {

// The lower-case word of the keyword table equal to `word` ignoring ASCII case, or empty.
std::string_view find_keyword(std::string_view word);

// The tokens of `text`, the last one always Eof; or all lexical errors, in text order.
std::expected<std::vector<Token>, std::vector<ParseError>> gql_tokenize(std::string_view text);

}  // namespace pelmanor::gql
