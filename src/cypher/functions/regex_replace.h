#pragma once
// Replacement of every match of a compiled regular expression, with a replacement template: $n and ${n}
// insert capture group n (0 the whole match), $name and ${name} the named group, $$ one dollar sign. The
// name after a bare "$" is the longest run of letters, digits and underscores; a group that does not exist
// or took no part in the match inserts nothing; a dollar sign that starts no reference stays as it is.

#include <absl/functional/function_ref.h>
#include <re2/re2.h>

#include <span>
#include <string>
#include <string_view>

#include "cypher/cypher_error.h"

namespace pelmanor {

// Matches are found left to right, non-overlapping, leftmost-first; an empty match right where the previous
// match ended is skipped. Fails with Type "{}() result is too large" (the caller's name) when the result would
// exceed the bound on built texts.
// Calls `visit` with the groups of every successive match (group 0 the whole match; a group that took no part
// has a null data pointer), left to right, non-overlapping, leftmost-first; an empty match right where the
// previous match ended is skipped and the search moves on by one character. Stops early when `visit`
// answers false.
void for_each_regex_match(const re2::RE2& pattern, std::string_view text,
                          absl::FunctionRef<bool(std::span<const re2::StringPiece> groups)> visit);

CypherResult<std::string> regex_replace_all(const re2::RE2& pattern, std::string_view text,
                                            std::string_view replacement, std::string_view caller);

}  // namespace pelmanor
