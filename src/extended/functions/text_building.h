#pragma once
// Text functions that build a new text from their arguments: joining, cleaning, padding, repetition, slugs,
// printf-style formatting and Cypher literal text; with the inline text functions that reuse them (edit
// distances, cleaned comparison, capitalising every word, random text).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>
#include <string_view>

#include "core/util/base64.h"
#include "extended/functions/apoc_routine.h"

namespace pelmanor {

// Only the ASCII letters, lower-cased, and the ASCII digits of the text.
std::string clean_text(std::string_view text);
// The value as Cypher literal text: texts quoted and escaped, lists and maps written out, map keys that
// are not plain identifiers in backticks, and every other value as an escaped text literal of its display.
std::string value_to_cypher_text(const Value& v);
// The bytes as UTF-8 text, each maximal ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Canonical Base64 with its "=" padding in the given alphabet; the fault's description otherwise.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_padded(std::string_view text,
                                                                           Base64Alphabet alphabet);

CypherResult<Value> apoc_text_join(ApocArgs args, int);
CypherResult<Value> apoc_text_clean(ApocArgs args, int);
CypherResult<Value> apoc_text_pad(ApocArgs args, int left);  // 1 for lpad
CypherResult<Value> apoc_text_repeat(ApocArgs args, int);
CypherResult<Value> apoc_text_slug(ApocArgs args, int);
CypherResult<Value> apoc_text_format(ApocArgs args, int);
CypherResult<Value> apoc_text_tocypher(ApocArgs args, int);
CypherResult<Value> apoc_text_comparecleaned(ApocArgs args, int);
CypherResult<Value> apoc_text_capitalizeall(ApocArgs args, int);
CypherResult<Value> apoc_text_random(ApocArgs args, int);

}  // namespace pelmanor
