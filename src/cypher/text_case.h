#pragma once
// Unicode case mapping of names: function names are kept in lower case, type words in upper case.

#include <string>
#include <string_view>

namespace pelmanor {

// Every character mapped to its lower (upper) case form; bytes that are not well-formed UTF-8 are kept.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

}  // namespace pelmanor
