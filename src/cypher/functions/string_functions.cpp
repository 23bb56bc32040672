// String functions: case mapping, trimming, slicing by characters, splitting, replacing, reversing, searching,
// joining, regular-expression replacement and Unicode normalization.

#include <re2/re2.h>

#include <vector>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/functions/list_routines.h"
#include "cypher/functions/regex_replace.h"
#include "cypher/text/unicode_text.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Implements the text functions on UTF-8 strings, each call working only from its arguments. A
// function settles nulls and types first and then does its work: those that count or cut by
// character decode to char32_t and encode again, while split and replace cut at byte offsets found
// by occurrences. Regular-expression replacement runs from fn_regex_replace through
// regex_replace_all, which for_each_regex_match calls back for each match and which fills in
// templates with expand_template. Splitting, joining and both kinds of replacement check their
// output against a fixed bound, so a small query cannot build a huge value.
bool any_null(Args args) {
    for (const Value& a : args)
        if (a.is_null()) return true;
    return false;
}

bool all_strings(Args args) {
    for (const Value& a : args)
        if (!a.is(ValueKind::String)) return false;
    return true;
}

// Returned as an unexpected so that it converts to a CypherResult of whatever type the caller
// returns, string or Value.
std::unexpected<CypherError> too_large(std::string_view name) {
    return type_failure("{}() result is too large (more than {} bytes)", name, kMaxBuiltTextBytes);
}

// Counts the bytes of the character at `at`, which must lie inside the text. The lead byte
// announces a length, but only continuation bytes that are really there are counted, so the step
// is at least 1 and does not pass the end. A lone 0xE2 at the end of a text gives 1, the three
// bytes of a euro sign give 3.
std::size_t utf8_char_length(std::string_view text, std::size_t at) {
    const auto b = static_cast<unsigned char>(text[at]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    std::size_t k = 1;
    while (k < len && at + k < text.size() && (static_cast<unsigned char>(text[at + k]) & 0xC0u) == 0x80u) ++k;
    return k;
}

// Every non-overlapping occurrence of `search` from the left, at most `limit` of them; an empty search
// matches at every character boundary, both ends included.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view search, std::uint64_t limit) {
    std::vector<std::size_t> at;
    // The empty search needs its own loop, since advancing by search.size() would not move. For
    // "ab" the offsets are 0, 1 and 2; the end is pushed before the loop breaks. An empty text
    // gives the single offset 0.
    if (search.empty()) {
        std::size_t i = 0;
        while (at.size() < limit) {
            at.push_back(i);
            if (i >= text.size()) break;
            i += utf8_char_length(text, i);
        }
        return at;
    }
    std::size_t from = 0;
    while (at.size() < limit) {
        const std::size_t hit = text.find(search, from);
        if (hit == std::string_view::npos) break;
        at.push_back(hit);
        // Continuing behind the hit keeps the matches from overlapping: "aa" in "aaaa" is found at
        // 0 and 2, not at 1.
        from = hit + search.size();
    }
    return at;
}

// The form name is matched without regard to ASCII case. The upper-case spelling is handed back
// through `upper` so that form_argument can quote it in its error.
std::optional<NormalForm> parse_form(std::string_view text, std::string& upper) {
    upper = ascii_upper(text);
    if (upper == "NFC") return NormalForm::NFC;
    if (upper == "NFD") return NormalForm::NFD;
    if (upper == "NFKC") return NormalForm::NFKC;
    if (upper == "NFKD") return NormalForm::NFKD;
    return std::nullopt;
}

// The caller must have checked that `form` is a String.
CypherResult<NormalForm> form_argument(const Value& form) {
    std::string upper;
    auto f = parse_form(form.as_string(), upper);
    if (!f) return type_failure("unknown normalization form `{}`; expected NFC, NFD, NFKC, or NFKD", upper);
    return *f;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The group a template reference names: a number, else a named group; -1 when there is none.
int group_of(const re2::RE2& re, std::string_view ref) {
    // `ref` must not be empty: an empty one would pass this digit test and make std::stoi throw.
    // expand_template handles that case before it calls.
    if (ref.find_first_not_of("0123456789") == std::string_view::npos) {
        // Nine digits are at most 999999999, which fits an int, so std::stoi cannot overflow.
        // Longer numbers are treated as a group that does not exist.
        if (ref.size() > 9) return -1;
        const int n = std::stoi(std::string(ref));
        // Group 0 is accepted as the whole match. The upper limit also keeps the index inside
        // `groups`, which has one entry more than there are capturing groups.
        return n <= re.NumberOfCapturingGroups() ? n : -1;
    }
    const auto& named = re.NamedCapturingGroups();
    auto it = named.find(std::string(ref));
    return it == named.end() ? -1 : it->second;
}

// Appends the template for one match to `out` in a single pass. Inserted group text is not scanned
// again, so a "$1" that comes from the subject text stays literal.
void expand_template(std::string& out, const re2::RE2& re, std::string_view tpl,
                     std::span<const re2::StringPiece> groups) {
    std::size_t i = 0;
    while (i < tpl.size()) {
        const char c = tpl[i];
        // A dollar sign in last place has nothing to refer to and is copied like an ordinary
        // character. The test also makes tpl[i + 1] valid below.
        if (c != '$' || i + 1 >= tpl.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        if (tpl[i + 1] == '$') {
            out.push_back('$');
            i += 2;
            continue;
        }
        std::string_view ref;
        std::size_t next = i + 1;
        if (tpl[i + 1] == '{') {
            const std::size_t close = tpl.find('}', i + 2);
            // Without a closing brace `ref` stays empty, and the empty-reference branch below
            // keeps the dollar sign; the brace and the rest are then copied as plain text. "${}"
            // comes out unchanged by the same route.
            if (close != std::string_view::npos) {
                ref = tpl.substr(i + 2, close - i - 2);
                next = close + 1;
            }
        } else {
            // The longest run is taken even when it starts with digits: "$1a" asks for a group
            // named "1a", not for group 1 followed by "a". "${1}a" separates the two.
            std::size_t j = i + 1;
            while (j < tpl.size() && is_name_char(tpl[j])) ++j;
            ref = tpl.substr(i + 1, j - i - 1);
            next = j;
        }
        if (ref.empty()) {  // no reference: the dollar sign stays
            out.push_back('$');
            ++i;
            continue;
        }
        const int g = group_of(re, ref);
        // A null data pointer marks a group that took no part in the match, whereas a group that
        // matched the empty text has a pointer and length 0. Either way nothing is inserted, and
        // the reference itself is dropped.
        if (g >= 0 && groups[static_cast<std::size_t>(g)].data() != nullptr)
            out.append(groups[static_cast<std::size_t>(g)].data(), groups[static_cast<std::size_t>(g)].size());
        i = next;
    }
}

}  // namespace

void for_each_regex_match(const re2::RE2& re, std::string_view text,
                          absl::FunctionRef<bool(std::span<const re2::StringPiece> groups)> visit) {
    // One more than the capturing groups, for the whole match at index 0.
    const std::size_t ngroups = static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1;
    std::vector<re2::StringPiece> groups(ngroups);
    const re2::StringPiece input(text.data(), text.size());
    std::size_t pos = 0;
    bool matched_before = false;
    std::size_t last_end = 0;
    // pos may equal the text size, so that an empty match at the very end is still found. Each
    // round moves pos forward or leaves the loop. With a* on "baac" the visited matches are the
    // empty one at 0, "aa" at 1 to 3 and the empty one at 4; the empty one at 3 touches "aa" and
    // is skipped.
    while (pos <= text.size()) {
        // The whole input is passed with a start position instead of a shortened text, so ^ and \b
        // still see what really stands before pos, and the group pointers can be turned into
        // offsets in `text`.
        if (!re.Match(input, pos, text.size(), re2::RE2::UNANCHORED, groups.data(), static_cast<int>(ngroups))) break;
        const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
        const std::size_t end = start + groups[0].size();
        if (start == end && matched_before && start == last_end) {
            if (start >= text.size()) break;
            pos = start + utf8_char_length(text, start);
            continue;
        }
        if (!visit(groups)) return;
        last_end = end;
        matched_before = true;
        if (start == end) {
            if (end >= text.size()) break;
            // After an empty match the search has to step over a whole character. Staying put
            // would find the same match again, and a single byte could land inside a multi-byte
            // character.
            pos = end + utf8_char_length(text, end);
        } else {
            pos = end;
        }
    }
}

CypherResult<std::string> regex_replace_all(const re2::RE2& re, std::string_view text, std::string_view replacement,
                                            std::string_view caller) {
    // Without a dollar sign the replacement cannot hold a reference or an escape, so it is
    // appended directly and the template scan is saved for each match.
    const bool literal = replacement.find('$') == std::string_view::npos;
    std::string out;
    std::size_t copied = 0;
    bool too_big = false;
    for_each_regex_match(re, text, [&](std::span<const re2::StringPiece> groups) {
        const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
        // `copied` is the end of the previous match. The text between the matches is carried over
        // here, and the tail after the last one follows once the loop is done. With a* replaced by
        // "-", "baac" becomes "-b-c-".
        out.append(text.substr(copied, start - copied));
        if (literal)
            out.append(replacement);
        else
            expand_template(out, re, replacement, groups);
        copied = start + groups[0].size();
        // The size is tested after each match, and answering false ends the search, so the output
        // passes the bound by no more than one step's text.
        too_big = out.size() > kMaxBuiltTextBytes;
        return !too_big;
    });
    if (too_big) return too_large(caller);
    out.append(text.substr(copied));
    // The tail can push the result over the bound as well, so it is tested again.
    if (out.size() > kMaxBuiltTextBytes) return too_large(caller);
    return out;
}

CypherResult<Value> fn_case(std::string_view name, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::String)) return type_failure("expected string, got {}", value_type_name(v));
    // The called name selects the direction: one that contains "upper" maps to upper case, any
    // other to lower case.
    const bool upper = name.find("upper") != std::string_view::npos;
    return Value::string(upper ? full_upper(v.as_string()) : full_lower(v.as_string()));
}

CypherResult<Value> fn_trim(std::string_view name, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::String)) return type_failure("expected string, got {}", value_type_name(v));
    // Each side is trimmed unless the name is that of the opposite one-sided function: "ltrim"
    // leaves the back alone, "rtrim" the front, and other names trim both ends.
    const bool front = name != "rtrim";
    const bool back = name != "ltrim";
    return Value::string(std::string(trim_text(v.as_string(), front, back, name == "gql_trim")));
}

CypherResult<Value> fn_substring(std::string_view, Args args) {
    const Value& text = args[0];
    // Only a null text gives null; a null start or length fails the Integer checks below.
    if (text.is_null()) return Value();
    if (!text.is(ValueKind::String)) return type_failure("substring() requires a string");
    if (!args[1].is(ValueKind::Integer)) return type_failure("substring() requires integer start");
    if (args.size() == 3) {
        if (!args[2].is(ValueKind::Integer)) return type_failure("substring() requires integer length");
        if (args[2].as_int() < 0) return type_failure("substring() length cannot be negative");
    }
    const std::vector<char32_t> chars = string_to_chars(text.as_string());
    const std::uint64_t n = chars.size();
    const std::uint64_t s = std::min(static_cast<std::uint64_t>(args[1].as_int()), n);
    // Limiting the length to n - s before adding keeps s + length from overflowing for a huge
    // length. For "hello" with start 3 and length 10, n is 5, s is 3, the length shrinks to 2 and
    // e is 5, which gives "lo". A start past the end gives an empty string.
    const std::uint64_t e = args.size() == 3 ? s + std::min(static_cast<std::uint64_t>(args[2].as_int()), n - s) : n;
    return Value::string(chars_to_string(std::span<const char32_t>(chars).subspan(s, e - s)));
}

CypherResult<Value> fn_left_right(std::string_view name, Args args) {
    if (!args[0].is(ValueKind::String) || !args[1].is(ValueKind::Integer)) {
        // Null is looked for only after the type check fails, and over all arguments, so a null
        // next to a wrongly typed argument still gives null.
        if (any_null(args)) return Value();
        return type_failure("{}() requires string and integer", name);
    }
    const std::int64_t n = args[1].as_int();
    if (n < 0) return type_failure("{}() length cannot be negative", name);
    const std::vector<char32_t> chars = string_to_chars(args[0].as_string());
    // Asking for more characters than there are returns the whole text, which also keeps first()
    // and last() within their bounds.
    const std::size_t take = std::min(chars.size(), static_cast<std::size_t>(n));
    std::span<const char32_t> all(chars);
    return Value::string(chars_to_string(name == "left" ? all.first(take) : all.last(take)));
}

CypherResult<Value> fn_split(std::string_view, Args args) {
    if (!all_strings(args)) {
        if (any_null(args)) return Value();
        return type_failure("split() requires string arguments");
    }
    const std::string_view text = args[0].as_string();
    const std::string_view delimiter = args[1].as_string();
    // The limit makes the search stop early on texts with very many delimiters. Since there is one
    // piece more than there are hits, reaching the limit already means too many pieces.
    const std::vector<std::size_t> at = occurrences(text, delimiter, kMaxBuiltListLength);
    if (at.size() >= kMaxBuiltListLength)
        return type_failure("split() would produce more than {} pieces", kMaxBuiltListLength);
    Value::List out;
    out.reserve(at.size() + 1);
    std::size_t from = 0;
    // Each hit closes the piece that began after the previous delimiter, and the last piece is
    // added after the loop. "a,,b" gives "a", "" and "b"; an empty delimiter on "ab" hits 0, 1 and
    // 2 and gives "", "a", "b" and "".
    for (std::size_t hit : at) {
        out.push_back(Value::string(std::string(text.substr(from, hit - from))));
        from = hit + delimiter.size();
    }
    out.push_back(Value::string(std::string(text.substr(from))));
    return Value::list(std::move(out));
}

CypherResult<Value> fn_replace(std::string_view, Args args) {
    if (!all_strings(args.first(3))) {
        if (any_null(args)) return Value();
        return type_failure("replace() requires string arguments");
    }
    // Without a fourth argument the number of replacements is not limited; a limit of 0 finds no
    // occurrences and returns the text unchanged.
    std::uint64_t limit = UINT64_MAX;
    if (args.size() == 4) {
        if (args[3].is_null()) return Value();
        if (!args[3].is(ValueKind::Integer) || args[3].as_int() < 0)
            return type_failure("replace() limit must be a non-negative integer");
        limit = static_cast<std::uint64_t>(args[3].as_int());
    }
    const std::string_view text = args[0].as_string();
    const std::string_view search = args[1].as_string();
    const std::string_view replacement = args[2].as_string();
    const std::vector<std::size_t> at = occurrences(text, search, limit);
    // The bytes that survive the replacement. Occurrences do not overlap, so the subtraction
    // cannot go below zero.
    const std::size_t kept = text.size() - at.size() * search.size();
    // The size is tested before anything is built, and by division, because at.size() *
    // replacement.size() could overflow. The std::min keeps the subtraction from wrapping when the
    // kept text alone exceeds the bound, and the test for hits avoids a division by zero.
    if (!at.empty() && replacement.size() > (kMaxBuiltTextBytes - std::min(kept, kMaxBuiltTextBytes)) / at.size())
        return too_large("replace");
    std::string out;
    out.reserve(kept + at.size() * replacement.size());
    std::size_t from = 0;
    for (std::size_t hit : at) {
        out.append(text.substr(from, hit - from));
        out.append(replacement);
        from = hit + search.size();
    }
    out.append(text.substr(from));
    return Value::string(std::move(out));
}

CypherResult<Value> fn_reverse(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    // Lists share this function with strings; their elements are returned reversed in a new list.
    if (v.is(ValueKind::List)) return Value::list(reverse_values_cloned(v.as_list()));
    if (!v.is(ValueKind::String)) return type_failure("reverse() requires string or list");
    // Reversing decoded characters instead of bytes keeps multi-byte characters intact. A
    // combining mark is a character of its own and ends up before its base letter.
    std::vector<char32_t> chars = string_to_chars(v.as_string());
    std::reverse(chars.begin(), chars.end());
    return Value::string(chars_to_string(chars));
}

CypherResult<Value> fn_char_length(std::string_view name, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::String)) return type_failure("{}() requires a string, got {}", name, value_type_name(v));
    // The result counts characters, not bytes: a text of one euro sign has length 1, though it
    // takes three bytes.
    return Value::integer(static_cast<std::int64_t>(count_chars(v.as_string())));
}

CypherResult<Value> fn_string_index_of(std::string_view, Args args) {
    if (args[0].is_null() || args[1].is_null()) return Value();
    if (!args[0].is(ValueKind::String) || !args[1].is(ValueKind::String))
        return type_failure("string.indexOf() requires string arguments");
    std::uint64_t from = 0;
    // A negative start counts as 0, and a third argument that is not an Integer is ignored.
    if (args.size() == 3 && args[2].is(ValueKind::Integer)) from = static_cast<std::uint64_t>(std::max<std::int64_t>(args[2].as_int(), 0));
    const std::vector<char32_t> text = string_to_chars(args[0].as_string());
    const std::vector<char32_t> sub = string_to_chars(args[1].as_string());
    const std::size_t n = text.size(), m = sub.size();
    // Clamping to the text length makes an empty search text answer with a position inside the
    // text or at its end: "" in "abc" from 10 gives 3.
    from = std::min<std::uint64_t>(from, n);
    if (m == 0) return Value::integer(static_cast<std::int64_t>(from));
    if (m > n) return Value::integer(-1);
    // Positions are counted in characters from the start of the text, not from `from`. The bound i
    // + m <= n keeps std::equal from reading past the end.
    for (std::size_t i = from; i + m <= n; ++i)
        if (std::equal(sub.begin(), sub.end(), text.begin() + static_cast<std::ptrdiff_t>(i)))
            return Value::integer(static_cast<std::int64_t>(i));
    return Value::integer(-1);
}

CypherResult<Value> fn_string_join(std::string_view, Args args) {
    const Value& list = args[0];
    if (list.is_null()) return Value();
    if (!list.is(ValueKind::List)) return type_failure("string.join() requires a list, got {}", value_type_name(list));
    std::string_view delimiter;
    if (args.size() == 2 && !args[1].is_null()) {
        if (!args[1].is(ValueKind::String)) return type_failure("string.join() delimiter must be a string");
        delimiter = args[1].as_string();
    }
    std::string out;
    // A flag is needed because an empty `out` does not show that nothing was added yet: joining ""
    // and "a" with "," must give ",a". Null elements are skipped without leaving a delimiter
    // behind.
    bool first = true;
    for (const Value& e : list.as_list()) {
        if (e.is_null()) continue;
        if (!e.is(ValueKind::String))
            return type_failure("string.join() requires a list of strings, got {}", value_type_name(e));
        if (!first) out.append(delimiter);
        first = false;
        out.append(e.as_string());
        if (out.size() > kMaxBuiltTextBytes) return too_large("string.join");
    }
    return Value::string(std::move(out));
}

CypherResult<Value> fn_regex_replace(std::string_view, Args args) {
    if (!all_strings(args)) {
        if (any_null(args)) return Value();
        return type_failure("string.regexReplace() requires string arguments");
    }
    re2::RE2::Options options;
    // RE2 writes parse errors to its log by default; here a bad pattern is the query's error and
    // is returned to the caller instead.
    options.set_log_errors(false);
    const re2::RE2 re(args[1].as_string(), options);
    // The pattern must be checked before use, since RE2 cannot match with one that failed to
    // compile.
    if (!re.ok()) return type_failure("string.regexReplace() invalid regex: {}", re.error());
    auto out = regex_replace_all(re, args[0].as_string(), args[2].as_string(), "string.regexReplace");
    if (!out) return cypher_fail(std::move(out.error()));
    return Value::string(std::move(*out));
}

CypherResult<Value> fn_normalize(std::string_view, Args args) {
    const Value& text = args[0];
    if (text.is_null()) return Value();
    if (!text.is(ValueKind::String)) return type_failure("normalize() requires a string, got {}", value_type_name(text));
    NormalForm form = NormalForm::NFC;
    if (args.size() == 2) {
        if (args[1].is_null()) return Value();
        if (!args[1].is(ValueKind::String))
            return type_failure("normalize() form must be a string, got {}", value_type_name(args[1]));
        auto f = form_argument(args[1]);
        if (!f) return cypher_fail(std::move(f.error()));
        form = *f;
    }
    auto out = normalize_text(text.as_string(), form);
    // normalize_text returns no value for text it cannot process, which is turned into an error
    // here; fn_is_normalized answers false in the same case.
    if (!out) return type_failure("normalize() requires well-formed UTF-8 text");
    return Value::string(std::move(*out));
}

CypherResult<Value> fn_is_normalized(std::string_view, Args args) {
    // Unlike normalize(), this is a plain test: null and other values that are not strings answer
    // false, not null or an error.
    if (!args[0].is(ValueKind::String)) return Value::boolean(false);
    NormalForm form = NormalForm::NFC;
    // A form that is not a String is passed over and NFC is used, but an unknown form name is
    // still an error.
    if (args.size() == 2 && args[1].is(ValueKind::String)) {
        auto f = form_argument(args[1]);
        if (!f) return cypher_fail(std::move(f.error()));
        form = *f;
    }
    auto out = normalize_text(args[0].as_string(), form);
    // A text is in a form when normalizing it changes nothing. The test of `out` comes first
    // because it must hold a value before it is compared.
    return Value::boolean(out && *out == args[0].as_string());
}

}  // namespace pelmanor
