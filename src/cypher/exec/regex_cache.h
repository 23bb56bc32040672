#pragma once
// The per-thread cache of compiled regular expressions, keyed by the exact text that was compiled. The =~
// operator compiles its pattern anchored at both ends; the extended library's regular-expression functions
// compile the bare pattern, so the two never share an entry.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "cypher/cypher_error.h"

namespace re2 {
class RE2;
}

namespace pelmanor {

using CompiledRegex = std::shared_ptr<const re2::RE2>;
using RegexCache = absl::flat_hash_map<std::string, CompiledRegex>;

// The calling thread's cache, created empty on first use.
RegexCache& regex_cache_init();

// Stores the expression under the key and hands back the one it replaced, if any.
CompiledRegex regex_cache_insert(RegexCache& cache, std::string key, CompiledRegex compiled);

// The cached expression compiled from exactly `text`, compiling and caching it on a miss. A text that
// does not compile gives "invalid regex: {}" with the engine's description (Type for =~ callers,
// Semantic when `semantic_error` is set, as the extended functions report it); nothing is cached then.
CypherResult<CompiledRegex> regex_cache_get(std::string_view text, bool semantic_error = false);

// The =~ operator: whether the pattern matches the whole subject.
CypherResult<bool> regex_match(std::string_view pattern, std::string_view subject);

// The thread's cache is emptied when it holds more than this many entries at the end of a statement.
inline constexpr std::size_t kRegexCacheKeepLimit = 256;

// A thread's cache is emptied before it would hold more than this many entries, on any thread.
inline constexpr std::size_t kRegexCacheHardLimit = 4096;

// End of a statement: empties the thread's cache when it holds more than kRegexCacheKeepLimit entries.
void regex_cache_trim();

// Entries in the calling thread's cache.
std::size_t regex_cache_size();

}  // namespace pelmanor
