// Regular-expression split, replace and groups.

#include "extended/functions/text_regex.h"

#include <re2/re2.h>

#include <string>
#include <utility>
#include <vector>

#include "cypher/exec/regex_cache.h"
#include "cypher/functions/regex_replace.h"

namespace pelmanor {

namespace {

// text only borrows the characters of the argument, so the pair must not outlive the arguments of
// the call.
struct TextAndPattern {
    std::string_view text;
    CompiledRegex pattern;
};

// The text and the compiled pattern when the first two arguments are Strings; Null otherwise, before
// anything is compiled; "invalid regex: {}" when the pattern does not compile.
std::expected<TextAndPattern, CypherResult<Value>> text_and_pattern(ApocArgs args) {
    const auto text = apoc_string_arg(args, 0);
    const auto pattern = apoc_string_arg(args, 1);
    // The unexpected side holds a finished answer, Null or a failure, which lets each caller
    // return it unchanged.
    if (!text || !pattern) return std::unexpected(CypherResult<Value>(Value()));
    auto compiled = regex_cache_get(*pattern, true);
    if (!compiled) return std::unexpected(CypherResult<Value>(cypher_fail(std::move(compiled.error()))));
    return TextAndPattern{*text, std::move(*compiled)};
}

// A group that took no part in the match has a null data pointer. Callers test for that first
// where Null must differ from an empty text.
std::string_view piece_text(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }

}  // namespace

// Each match closes the piece that began after the previous one, and the rest of the text becomes
// the last piece. "a,,b," split at "," gives "a", "", "b" and "". Without a match the whole text
// is the only piece.
CypherResult<Value> apoc_text_split(ApocArgs args, int) {
    auto in = text_and_pattern(args);
    if (!in) return std::move(in.error());
    Value::List pieces;
    std::size_t from = 0;
    for_each_regex_match(*in->pattern, in->text, [&](std::span<const re2::StringPiece> groups) {
        // The groups point into in->text, so subtracting the two data pointers gives the byte
        // offset of the match.
        const auto start = static_cast<std::size_t>(groups[0].data() - in->text.data());
        pieces.push_back(Value::string(std::string(in->text.substr(from, start - from))));
        from = start + groups[0].size();
        // Returning false ends the matching.
        return pieces.size() < kApocMaxBuiltValues;
    });
    // The remaining text still needs one place, so a list that is already full after the matches
    // has to fail.
    if (pieces.size() >= kApocMaxBuiltValues) return cypher_fail(apoc_size_error("apoc.text.split"));
    pieces.push_back(Value::string(std::string(in->text.substr(from))));
    return Value::list(std::move(pieces));
}

// Replaces in two passes: the first rewrites the group references in the replacement, the second
// applies the result to the text.
CypherResult<Value> apoc_text_replace(ApocArgs args, int) {
    auto in = text_and_pattern(args);
    if (!in) return std::move(in.error());
    // A third argument that is not a String counts as an empty replacement, so the matches are
    // deleted.
    const std::string_view replacement = apoc_string_arg(args, 2).value_or(std::string_view());
    // "$" followed by digits becomes "${digits}", so "$1a" means group 1 followed by the letter a.
    auto dollar_digits = regex_cache_get("\\$(\\d+)", true);
    if (!dollar_digits) return cypher_fail(std::move(dollar_digits.error()));
    // The template itself uses the "$" notation: "$$" yields a dollar sign and "$1" the digits
    // found, so "$1a" is rewritten to "${1}a".
    auto rewritten = regex_replace_all(**dollar_digits, replacement, "$${$1}", "apoc.text.replace");
    if (!rewritten) return cypher_fail(std::move(rewritten.error()));
    auto out = regex_replace_all(*in->pattern, in->text, *rewritten, "apoc.text.replace");
    if (!out) return cypher_fail(std::move(out.error()));
    return Value::string(std::move(*out));
}

// Gives one list per match, with the whole match first and the groups after it in number order.
CypherResult<Value> apoc_text_regexgroups(ApocArgs args, int) {
    auto in = text_and_pattern(args);
    if (!in) return std::move(in.error());
    Value::List matches;
    std::uint64_t values = 0;
    for_each_regex_match(*in->pattern, in->text, [&](std::span<const re2::StringPiece> groups) {
        Value::List one;
        one.reserve(groups.size());
        // Null marks a group that took no part, as opposed to one that matched an empty text. The
        // pattern "(a)|(b)" on "b" gives "b", Null, "b".
        for (const re2::StringPiece& g : groups)
            one.push_back(g.data() == nullptr ? Value() : Value::string(std::string(piece_text(g))));
        matches.push_back(Value::list(std::move(one)));
        // Counts the nested values and not just the matches: the entries of the inner list plus
        // the list itself. With two groups each match costs 3 + 1 = 4. The count is tested after
        // the match is stored, so the list can pass the limit by one match before the call fails.
        values += groups.size() + 1;
        return values <= kApocMaxBuiltValues;
    });
    if (values > kApocMaxBuiltValues) return cypher_fail(apoc_size_error("apoc.text.regexgroups"));
    return Value::list(std::move(matches));
}

// Gives one map per match, with the whole match under "group" and the named groups under
// "matches". For groups named k and v on either side of "=", the text "a=1" gives the group "a=1"
// and the matches k "a" and v "1".
CypherResult<Value> apoc_text_regexgroupsbyname(ApocArgs args, int) {
    auto in = text_and_pattern(args);
    if (!in) return std::move(in.error());
    std::vector<std::pair<int, std::string>> names;
    // RE2 keys this map by name. Turning the pairs round and sorting them puts the groups in the
    // order of their numbers, so the names are inserted in pattern order.
    for (const auto& [name, index] : in->pattern->NamedCapturingGroups()) names.emplace_back(index, name);
    std::sort(names.begin(), names.end());
    Value::List matches;
    std::uint64_t values = 0;
    for_each_regex_match(*in->pattern, in->text, [&](std::span<const re2::StringPiece> groups) {
        Value::Map named;
        for (const auto& [index, name] : names) {
            const re2::StringPiece& g = groups[static_cast<std::size_t>(index)];
            // A named group that took no part is left out of the map, while apoc_text_regexgroups
            // shows it as Null.
            if (g.data() != nullptr) named.insert(name, Value::string(std::string(piece_text(g))));
        }
        Value::Map one;
        one.insert("group", Value::string(std::string(piece_text(groups[0]))));
        one.insert("matches", Value::map(std::move(named)));
        matches.push_back(Value::map(std::move(one)));
        // Every name is counted for every match, including names left out above, so the total does
        // not depend on which groups matched.
        values += names.size() + 4;
        return values <= kApocMaxBuiltValues;
    });
    if (values > kApocMaxBuiltValues) return cypher_fail(apoc_size_error("apoc.text.regexgroupsbyname"));
    return Value::list(std::move(matches));
}

}  // namespace pelmanor
