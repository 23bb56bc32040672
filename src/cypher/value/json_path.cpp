// Path steps over maps and lists.

#include "cypher/value/json_path.h"

#include <cstdint>

#include "cypher/text/unicode_text.h"

namespace pelmanor {

namespace {

// A list index: optional leading "+", then decimal digits only, within 64 unsigned bits.
std::optional<std::uint64_t> index_of(std::string_view text) noexcept {
    // Trimming comes before the sign test, so a blank before the plus does no harm. A minus sign
    // is not a digit, so a negative index yields nothing.
    text = trim_text(text, true, true, false);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The builtins report overflow instead of wrapping: 18446744073709551616, which is 2 to
        // the power 64, is refused and does not turn into index 0.
        if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, static_cast<unsigned>(c - '0'), &n))
            return std::nullopt;
    }
    return n;
}

}  // namespace

Value json_path_get(const Value& value, std::string_view path) {
    path = trim_text(path, true, true, false);
    while (!path.empty() && path[0] == '$') path.remove_prefix(1);
    // Points into the caller's value, so a step copies no subtree; only the part reached at the
    // end is copied. A path of "$" alone returns the whole value.
    const Value* current = &value;
    while (!path.empty()) {
        if (path[0] == '[') {
            const std::size_t close = path.find(']');
            if (close == std::string_view::npos) return Value();
            // For "[12]" the bracket closes at 3, so two characters are taken from position 1.
            // "[]" gives empty text and thus no index.
            const auto index = index_of(path.substr(1, close - 1));
            if (!index || current->kind() != ValueKind::List || *index >= current->as_list().size()) return Value();
            current = &current->as_list()[static_cast<std::size_t>(*index)];
            path.remove_prefix(close + 1);
        } else if (path[0] == '.') {
            // The search starts at 1 to pass over the step's own dot: ".a[0]" ends its key at 2,
            // which leaves "[0]" for the next pass.
            const std::size_t end = path.find_first_of(".[", 1);
            const std::string_view key = path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
            if (current->kind() != ValueKind::Map) return Value();
            current = current->as_map().find(key);
            if (current == nullptr) return Value();
            path.remove_prefix(end == std::string_view::npos ? path.size() : end);
        } else {
            return Value();
        }
    }
    return *current;
}

}  // namespace pelmanor
