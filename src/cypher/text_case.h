#pragma once
// Case mapping of names: function names are kept in lower case, type words in upper case (Unicode), while
// keywords and words the parser looks for compare ignoring ASCII case.

#include <string>
#include <string_view>

namespace pelmanor {

// Every character mapped to its lower (upper) case form; bytes that are not well-formed UTF-8 are kept.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// ASCII letters only: keywords and the words the parser looks for are compared this way.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace pelmanor
