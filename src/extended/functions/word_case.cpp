// Capitalising, swapping case, camel case and the hyphenated and underscored word forms.

#include "extended/functions/word_case.h"

#include <vector>

#include "cypher/text/unicode_properties.h"
#include "cypher/text/unicode_text.h"

namespace pelmanor {

namespace {

// Decides what belongs to a word; everything else, including "_" and "-", separates words. ASCII
// is answered directly, other characters by their Unicode properties.
bool is_alphanumeric(char32_t c) noexcept {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return is_alphabetic(c) || is_number_category(c);
}
// Digits are neither upper nor lower, so a digit between two letters prevents a split in
// hyphen_case: "a1B" stays one word.
bool is_upper_letter(char32_t c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 0x80 && is_uppercase(c)); }
bool is_lower_letter(char32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 0x80 && is_lowercase(c)); }

// Gives a single character as UTF-8, the form that full_upper and full_lower take.
std::string one_char(char32_t c) {
    const char32_t one[1] = {c};
    return chars_to_string(one);
}

// The first character of the full mapping of one character (the character itself when it has none).
char32_t first_of_mapping(char32_t c, bool upper) {
    if (c < 0x80) {
        if (upper && c >= 'a' && c <= 'z') return c - 'a' + 'A';
        if (!upper && c >= 'A' && c <= 'Z') return c - 'A' + 'a';
        return c;
    }
    const std::string mapped = upper ? full_upper(one_char(c)) : full_lower(one_char(c));
    const std::vector<char32_t> chars = string_to_chars(mapped);
    // Only the first character of a longer mapping is kept, so "ß" in upper case gives "S" and not
    // "SS". Callers thereby replace characters one for one.
    return chars.empty() ? c : chars.front();
}

// Changes the first character and leaves the rest as it is: "hELLO" becomes "HELLO". Here the
// complete mapping is used, so the text can grow: "ßa" becomes "SSa". The test for an empty text
// protects chars[0].
std::string map_first(std::string_view text, bool upper) {
    if (text.empty()) return std::string();
    std::vector<char32_t> chars = string_to_chars(text);
    std::string out = upper ? full_upper(one_char(chars[0])) : full_lower(one_char(chars[0]));
    append_chars(out, std::span<const char32_t>(chars).subspan(1));
    return out;
}

// The maximal runs of alphanumeric characters, in order.
std::vector<std::vector<char32_t>> alphanumeric_runs(std::string_view text) {
    std::vector<std::vector<char32_t>> runs;
    std::vector<char32_t> run;
    for (char32_t c : string_to_chars(text)) {
        if (is_alphanumeric(c)) {
            run.push_back(c);
        } else if (!run.empty()) {
            runs.push_back(std::move(run));
            // A moved-from vector has no specified content, so it is cleared before the next run
            // is collected.
            run.clear();
        }
    }
    // A run that reaches the end of the text has no separator after it to store it.
    if (!run.empty()) runs.push_back(std::move(run));
    return runs;
}

// Each run is lower-cased as a whole before its first letter is raised, so capitals inside a run
// are lost: "foo bar-baz" becomes "fooBarBaz", but "fooBar" becomes "foobar".
std::string camel_case(std::string_view text, bool upper_first) {
    std::string out;
    bool first = true;
    for (const auto& run : alphanumeric_runs(text)) {
        const std::string word = full_lower(chars_to_string(run));
        out.append(first && !upper_first ? word : capitalize_first(word));
        first = false;
    }
    return out;
}

// Words split inside runs where a lower-case letter is followed by an upper-case one, each character
// lower-cased to the first character of its mapping, joined with "-".
std::string hyphen_case(std::string_view text) {
    std::vector<char32_t> out;
    bool any = false;
    for (const auto& run : alphanumeric_runs(text)) {
        if (any) out.push_back(U'-');
        any = true;
        for (std::size_t i = 0; i < run.size(); ++i) {
            // Looks at the original characters, since the output is already lower-cased. "fooBar
            // baz" gives "foo-bar-baz", while "XMLFile" gives "xmlfile" because no lower-case
            // letter stands before the F.
            if (i > 0 && is_upper_letter(run[i]) && is_lower_letter(run[i - 1])) out.push_back(U'-');
            out.push_back(first_of_mapping(run[i], false));
        }
    }
    return chars_to_string(out);
}

}  // namespace

// The pointer refers to the String inside the arguments and is valid only as long as they are. The
// error side is a finished answer, Null for a missing or Null text and a failure for another type,
// which callers return as it is.
std::expected<const std::string*, CypherResult<Value>> apoc_text_arg(ApocArgs args) {
    if (args.empty() || args[0].is_null()) return std::unexpected(CypherResult<Value>(Value()));
    if (!args[0].is(ValueKind::String))
        return std::unexpected(CypherResult<Value>(cypher_fail(expected_string_error(args[0]))));
    return &args[0].as_string();
}

std::string capitalize_first(std::string_view text) { return map_first(text, true); }
std::string decapitalize_first(std::string_view text) { return map_first(text, false); }

// Splits only at the space character and keeps every space. Neighbouring spaces enclose an empty
// word that is also given to map, so map must accept an empty text.
std::string map_space_separated_words(std::string_view text, std::string (*map)(std::string_view)) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(' ', from);
        out.append(map(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
        // Tested after the word is mapped, so the last word, which no space follows, is included.
        if (at == std::string_view::npos) break;
        out.push_back(' ');
        from = at + 1;
    }
    return out;
}

// One body serves both directions; a lower other than 0 selects decapitalising.
CypherResult<Value> apoc_text_capitalize(ApocArgs args, int lower) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    return Value::string(lower != 0 ? decapitalize_first(**text) : capitalize_first(**text));
}

CypherResult<Value> apoc_text_decapitalizeall(ApocArgs args, int) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    return Value::string(map_space_separated_words(**text, decapitalize_first));
}

CypherResult<Value> apoc_text_swapcase(ApocArgs args, int) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    std::vector<char32_t> chars = string_to_chars(**text);
    // Characters that are not upper-case are raised, and those without an upper-case form, such as
    // digits, stay as they are. The number of characters never changes.
    for (char32_t& c : chars) c = first_of_mapping(c, !is_upper_letter(c));
    return Value::string(chars_to_string(chars));
}

CypherResult<Value> apoc_text_camelcase(ApocArgs args, int upper_first) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    return Value::string(camel_case(**text, upper_first != 0));
}

// The words are joined with "-": "fooBar" gives "foo-bar".
CypherResult<Value> apoc_text_snakecase(ApocArgs args, int) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    return Value::string(hyphen_case(**text));
}

CypherResult<Value> apoc_text_touppercase(ApocArgs args, int) {
    auto text = apoc_text_arg(args);
    if (!text) return std::move(text.error());
    std::string words = hyphen_case(**text);
    // Runs hold only alphanumeric characters, so each "-" here is a separator. Going byte by byte
    // is sound because an ASCII byte never occurs inside a longer UTF-8 sequence.
    for (char& c : words)
        if (c == '-') c = '_';
    // Upper-casing comes last because hyphen_case needs the original case to find word boundaries:
    // "fooBar baz" gives "FOO_BAR_BAZ".
    return Value::string(full_upper(words));
}

}  // namespace pelmanor
