// Compiled regular expressions per thread, through RE2 (linear-time matching, no backtracking blow-up).

#include "cypher/eval/regex_cache.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace pelmanor {

namespace {

// Bounds the memory one compiled pattern may take; a larger program fails to compile with the engine's
// own "pattern too large" description.
constexpr std::int64_t kRegexMaxMemory = 64 << 20;

}  // namespace

RegexCache& regex_cache_init() {
    thread_local RegexCache cache;
    return cache;
}

CompiledRegex regex_cache_insert(RegexCache& cache, std::string key, CompiledRegex compiled) {
    auto [it, inserted] = cache.try_emplace(std::move(key), compiled);
    if (inserted) return nullptr;
    std::swap(it->second, compiled);
    return compiled;
}

CypherResult<CompiledRegex> regex_cache_get(std::string_view text, bool semantic_error) {
    RegexCache& cache = regex_cache_init();
    if (auto it = cache.find(absl::string_view(text.data(), text.size())); it != cache.end()) return it->second;
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(kRegexMaxMemory);
    auto compiled = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), options);
    if (!compiled->ok()) {
        std::string message = fmt::format("invalid regex: {}", compiled->error());
        return cypher_fail(semantic_error ? CypherError::semantic(std::move(message))
                                          : CypherError::type(std::move(message)));
    }
    regex_cache_insert(cache, std::string(text), compiled);
    return CompiledRegex(std::move(compiled));
}

CypherResult<bool> regex_match(std::string_view pattern, std::string_view subject) {
    // One buffer per thread: a cache hit costs no allocation.
    thread_local std::string anchored;
    anchored.clear();
    anchored.append("^(?:").append(pattern).append(")$");
    auto re = regex_cache_get(anchored);
    if (!re) return cypher_fail(std::move(re.error()));
    return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), **re);
}

void regex_cache_trim() {
    RegexCache& cache = regex_cache_init();
    if (cache.size() > kRegexCacheKeepLimit) RegexCache().swap(cache);
}

std::size_t regex_cache_size() { return regex_cache_init().size(); }

}  // namespace pelmanor
