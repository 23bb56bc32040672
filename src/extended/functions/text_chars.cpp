// Characters, bytes and positions of texts.

#include "extended/functions/text_chars.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "cypher/functions/list_routines.h"
#include "cypher/text/unicode_text.h"
#include "extended/functions/word_case.h"

namespace pelmanor {

namespace {

// Upper-case hexadecimal without prefix, at least two digits.
Value hex_text(std::uint64_t n) { return Value::string(fmt::format("{:02X}", n)); }

// The caller must ensure p + lookup.size() <= text.size(), because std::equal walks the whole
// lookup without checking where the text ends. A stop reported by long_work_stopped counts as no
// match at this position.
bool matches_at(const std::vector<char32_t>& text, const std::vector<char32_t>& lookup, std::size_t p) {
    if (long_work_stopped(lookup.size())) return false;
    return std::equal(lookup.begin(), lookup.end(), text.begin() + static_cast<std::ptrdiff_t>(p));
}

}  // namespace

// Answers the code point as an Integer, so "A" at position 0 gives 65. The text is checked before
// the sign of the position, so a first argument that is neither Null nor a String fails even when
// the position is negative.
CypherResult<Value> apoc_text_charat(ApocArgs args, int) {
    if (args.empty()) return Value();
    const std::int64_t position = apoc_integer_arg(args, 1, 0);
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    if (position < 0) return Value();
    const std::vector<char32_t> chars = string_to_chars(**text);
    // Negative positions have already left, so the cast to unsigned keeps the value and one
    // comparison covers the upper bound.
    if (static_cast<std::uint64_t>(position) >= chars.size()) return Value();
    return Value::integer(static_cast<std::int64_t>(chars[static_cast<std::size_t>(position)]));
}

// Unlike apoc_text_charat, a negative position is raised to 0 instead of answering Null; a
// position past the end still answers Null. "aé" at position 1 gives "E9".
CypherResult<Value> apoc_text_hexcharat(ApocArgs args, int) {
    const std::int64_t position = args.size() < 2 ? 0 : std::max<std::int64_t>(apoc_integer_arg(args, 1, 0), 0);
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    const std::vector<char32_t> chars = string_to_chars(**text);
    if (static_cast<std::uint64_t>(position) >= chars.size()) return Value();
    return hex_text(chars[static_cast<std::size_t>(position)]);
}

// Anything but an Integer answers Null, without an error.
CypherResult<Value> apoc_text_code(ApocArgs args, int) {
    if (args.empty() || !args[0].is(ValueKind::Integer)) return Value();
    // Only the low 32 bits are examined.
    const auto cp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(args[0].as_int()));
    // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no UTF-8 form.
    // After the cut to 32 bits, -1 becomes 0xFFFFFFFF and answers Null, while 4294967361 becomes
    // 65 and answers "A".
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Value();
    const char32_t one[1] = {cp};
    return Value::string(chars_to_string(one));
}

// A negative Integer is shown in its 64-bit two's complement form: -1 gives sixteen F digits,
// while 10 gives "0A".
CypherResult<Value> apoc_text_hexvalue(ApocArgs args, int) {
    if (args.empty() || !args[0].is(ValueKind::Integer)) return Value();
    return hex_text(static_cast<std::uint64_t>(args[0].as_int()));
}

CypherResult<Value> apoc_text_bytes(ApocArgs args, int) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    // The size is tested before the list is reserved, so an oversized text costs no allocation.
    if ((*text)->size() > kApocMaxBuiltValues) return cypher_fail(apoc_size_error("apoc.text.bytes"));
    Value::List out;
    out.reserve((*text)->size());
    // Plain char may be signed; going through unsigned char keeps bytes from 0x80 up in the range
    // 128 to 255. "é" gives 195 and 169.
    for (char c : **text) out.push_back(Value::integer(static_cast<unsigned char>(c)));
    return Value::list(std::move(out));
}

// Counts UTF-8 bytes rather than characters, so "é" gives 2.
CypherResult<Value> apoc_text_bytecount(ApocArgs args, int) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    return Value::integer(static_cast<std::int64_t>((*text)->size()));
}

// Answers the first position at or after the start position, counted in characters, or -1.
// "banana" and "an" from 2 give 3. A start below 0 is treated as 0.
CypherResult<Value> apoc_text_indexof(ApocArgs args, int) {
    const auto t = apoc_string_arg(args, 0);
    const auto l = apoc_string_arg(args, 1);
    if (!t || !l) return Value();
    const auto from = static_cast<std::uint64_t>(std::max<std::int64_t>(apoc_integer_arg(args, 2, 0), 0));
    const std::vector<char32_t> text = string_to_chars(*t), lookup = string_to_chars(*l);
    const std::size_t n = text.size(), k = lookup.size();
    // An empty lookup is found at once at the start position, capped at the length of the text.
    if (k == 0) return Value::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(from, n)));
    // from > n must be tested first: the subtraction n - from is unsigned and would wrap for a
    // start beyond the end.
    if (from > n || k > n - from) return Value::integer(-1);
    for (std::size_t p = static_cast<std::size_t>(from); p + k <= n; ++p)
        if (matches_at(text, lookup, p)) return Value::integer(static_cast<std::int64_t>(p));
    return Value::integer(-1);
}

// The search moves on by one character after a match, so overlapping occurrences are all listed:
// "aaa" and "aa" give 0 and 1. An empty lookup gives an empty list.
CypherResult<Value> apoc_text_indexesof(ApocArgs args, int) {
    const auto t = apoc_string_arg(args, 0);
    const auto l = apoc_string_arg(args, 1);
    if (!t || !l) return Value();
    const std::vector<char32_t> text = string_to_chars(*t), lookup = string_to_chars(*l);
    Value::List out;
    if (lookup.empty() || text.size() < lookup.size()) return Value::list(std::move(out));
    for (std::size_t p = 0; p + lookup.size() <= text.size(); ++p) {
        if (!matches_at(text, lookup, p)) continue;
        // Tested before the push, so a list of exactly kApocMaxBuiltValues positions is still
        // answered and only one more match fails.
        if (out.size() == kApocMaxBuiltValues) return cypher_fail(apoc_size_error("apoc.text.indexesof"));
        out.push_back(Value::integer(static_cast<std::int64_t>(p)));
    }
    return Value::list(std::move(out));
}

}  // namespace pelmanor
