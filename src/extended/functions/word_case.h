#pragma once
// Text functions that change letter case or rebuild a text from its words: capitalising and decapitalising
// the first character or every space-separated word, swapping case, camel case, and the hyphenated and
// underscored forms. Case mappings are the full Unicode ones.

#include <string>
#include <string_view>

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

// The first character replaced by its full upper (lower) case mapping, the rest unchanged.
std::string capitalize_first(std::string_view text);
std::string decapitalize_first(std::string_view text);
// Every piece between single spaces (U+0020) mapped, the spaces kept exactly.
std::string map_space_separated_words(std::string_view text, std::string (*map)(std::string_view));

CypherResult<Value> apoc_text_capitalize(ApocArgs args, int lower);  // 1 for decapitalize
CypherResult<Value> apoc_text_decapitalizeall(ApocArgs args, int);
CypherResult<Value> apoc_text_swapcase(ApocArgs args, int);
CypherResult<Value> apoc_text_camelcase(ApocArgs args, int upper_first);  // 1 for uppercamelcase
CypherResult<Value> apoc_text_snakecase(ApocArgs args, int);
CypherResult<Value> apoc_text_touppercase(ApocArgs args, int);

// Argument 1 under the single-text rule: the text, or the answer (Null for no argument or a Null
// argument, the STRING kind error for any other kind).
std::expected<const std::string*, CypherResult<Value>> apoc_text_arg(ApocArgs args);

}  // namespace pelmanor
