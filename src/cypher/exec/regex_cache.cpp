// Compiled regular expressions per thread, through RE2 (linear-time matching, no backtracking blow-up).

#include "cypher/exec/regex_cache.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/util/thread_locals.h"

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

namespace {
// Pool threads make their cache as they start (see add_thread_local_maker).
[[maybe_unused]] const bool g_regex_cache_made_on_every_thread = (add_thread_local_maker([] { (void)regex_cache_init(); }), true);
}  // namespace

CompiledRegex regex_cache_insert(RegexCache& cache, std::string key, CompiledRegex compiled) {
    auto [it, inserted] = cache.try_emplace(std::move(key), compiled);
    if (inserted) return nullptr;
    std::swap(it->second, compiled);
    return compiled;
}

namespace {

// The entry under `key`, compiling `source` on a miss.
CypherResult<CompiledRegex> cached_or_compiled(std::string_view key, std::string_view source, bool semantic_error) {
    RegexCache& cache = regex_cache_init();
    if (auto it = cache.find(absl::string_view(key.data(), key.size())); it != cache.end()) return it->second;
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(kRegexMaxMemory);
    auto compiled = std::make_shared<const RE2>(re2::StringPiece(source.data(), source.size()), options);
    if (!compiled->ok()) {
        std::string message = fmt::format("invalid regex: {}", compiled->error());
        return cypher_fail(semantic_error ? CypherError::semantic(std::move(message))
                                          : CypherError::type(std::move(message)));
    }
    // A thread that never ends a statement (a worker of the shared pool) is bounded here instead.
    if (cache.size() >= kRegexCacheHardLimit) RegexCache().swap(cache);
    regex_cache_insert(cache, std::string(key), compiled);
    return CompiledRegex(std::move(compiled));
}

}  // namespace

CypherResult<CompiledRegex> regex_cache_get(std::string_view text, bool semantic_error) {
    return cached_or_compiled(text, text, semantic_error);
}

CypherResult<bool> regex_match(std::string_view pattern, std::string_view subject) {
    // The entry is kept under the anchored text "^(?:P)$", apart from the bare pattern's entry. It holds the
    // pattern itself, matched against the whole subject: compiling the anchored text would let a pattern
    // with an unbalanced parenthesis, such as a)|(b, pass as a different expression instead of failing.
    thread_local std::string anchored;  // one buffer per thread: a cache hit costs no allocation
    anchored.clear();
    anchored.append("^(?:").append(pattern).append(")$");
    auto re = cached_or_compiled(anchored, pattern, false);
    if (!re) return cypher_fail(std::move(re.error()));
    return RE2::FullMatch(re2::StringPiece(subject.data(), subject.size()), **re);
}

void regex_cache_trim() {
    RegexCache& cache = regex_cache_init();
    if (cache.size() > kRegexCacheKeepLimit) RegexCache().swap(cache);
}

std::size_t regex_cache_size() { return regex_cache_init().size(); }

}  // namespace pelmanor
