#pragma once
// The phonetic key of a text: one metaphone code of at most 12 characters from A to Z and "0" (the sound
// of TH), under which English words that sound alike tend to coincide.

#include <string>
#include <string_view>

#include "extended/functions/apoc_routine.h"

namespace pelmanor {

std::string metaphone(std::string_view text);

CypherResult<Value> apoc_text_phonetic(ApocArgs args, int);  // phonetic and doublemetaphone

}  // namespace pelmanor
