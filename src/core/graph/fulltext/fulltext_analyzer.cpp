/*
 * Turns text into the terms that a full-text index stores and its queries look up. Text is decoded
 * one code point at a time; the word analyzers cut it into runs of word characters and lower-case
 * them, and english then drops stop words and stems the rest, while whitespace and keyword keep
 * the original bytes. Positions are counted before stop words are dropped, so the distances
 * between words survive for phrase matching. No state is kept between calls, apart from constant
 * tables. Changing a step changes the terms, so indexed text and queries must go through the same
 * code.
 */
#include "core/graph/fulltext/fulltext_analyzer.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <iterator>

#include "core/graph/fulltext/word_chars_table.h"

namespace pelmanor {

namespace {

void append_utf8(std::string& out, char32_t cp) {
    // Four bytes hold the longest UTF-8 sequence, and the return value is the number of bytes
    // written.
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// The default full lower-case mapping of one code point. U+0130 is the only code point whose
// unconditional lower case is longer than one code point; the rest map one to one.
void append_lower(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
        return;
    }
    // utf8proc_tolower returns a single code point, so this two-code-point result has to be
    // written by hand.
    if (cp == 0x0130) {
        out.push_back('i');
        append_utf8(out, 0x0307);
        return;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
}

// The english analyzer's stop words, in the order the system reports them.
constexpr std::array<std::string_view, 62> kStopWords = {
    "a",    "an",   "and",  "are",  "as",   "at",   "be",    "but",   "by",   "for",  "if",    "in",
    "into", "is",   "it",   "no",   "not",  "of",   "on",    "or",    "such", "that", "the",   "their",
    "then", "there", "these", "they", "this", "to",  "was",   "will",  "with", "we",   "you",   "your",
    "i",    "he",   "she",  "him",  "her",  "his",  "hers",  "our",   "us",   "from", "has",   "have",
    "had",  "were", "been", "being", "do",  "does", "did",   "so",    "than", "too",  "very",  "can",
    "just", "about",
};

// The cast matters: where char is signed, bytes from 0x80 up are negative and would compare below
// 0x7F.
bool has_non_ascii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

// ---- Porter's stemmer ----------------------------------------------------------------------------------

class Stemmer {
  public:
    explicit Stemmer(std::string_view word) : b_(word) {}

    // The steps must run in this order, since they build on what the earlier ones left:
    // "operational" becomes "operate" in step2 and "oper" in step4.
    std::string run() {
        step1a();
        step1b();
        step1c();
        step2();
        step3();
        step4();
        step5();
        return b_;
    }

  private:
    std::string b_;

    // Digits and other bytes fall to the default and count as consonants. A 'y' depends on the
    // letter before it: in "toy" it follows a vowel and is a consonant, in "dry" it follows a
    // consonant and is a vowel.
    bool cons(std::size_t i) const {
        switch (b_[i]) {
            case 'a':
            case 'e':
            case 'i':
            case 'o':
            case 'u': return false;
            case 'y': return i == 0 || !cons(i - 1);
            default: return true;
        }
    }

    // The measure of b_[0, len): the number of vowel runs followed by a consonant run.
    int measure(std::size_t len) const {
        // Leading consonants are skipped uncounted and a trailing vowel run adds nothing: "free"
        // gives 0, "horse" 1 and "private" 2.
        int m = 0;
        std::size_t i = 0;
        while (i < len && cons(i)) ++i;
        while (i < len) {
            while (i < len && !cons(i)) ++i;
            if (i >= len) break;
            while (i < len && cons(i)) ++i;
            ++m;
        }
        return m;
    }

    // Keeps a suffix from being cut where no word would remain: "ring" keeps its "ing" because "r"
    // has no vowel.
    bool vowel_in(std::size_t len) const {
        for (std::size_t i = 0; i < len; ++i)
            if (!cons(i)) return true;
        return false;
    }

    // b_[0, len) ends with a double consonant.
    bool double_cons(std::size_t len) const { return len >= 2 && b_[len - 1] == b_[len - 2] && cons(len - 1); }

    // b_[0, len) ends consonant-vowel-consonant, the last not w, x or y.
    bool cvc(std::size_t len) const {
        // The length test comes first because it guards the three reads. "run" passes, "snow"
        // fails on its final w.
        if (len < 3 || !cons(len - 1) || cons(len - 2) || !cons(len - 3)) return false;
        const char c = b_[len - 1];
        return c != 'w' && c != 'x' && c != 'y';
    }

    bool ends(std::string_view s) const { return b_.ends_with(s); }
    // The subtraction is unsigned, so the suffix must be known to end the word before this or
    // replace_end is called.
    std::size_t stem_len(std::string_view suffix) const { return b_.size() - suffix.size(); }
    void replace_end(std::string_view suffix, std::string_view with) {
        b_.resize(stem_len(suffix));
        b_.append(with);
    }

    void step1a() {
        // Longer endings are tested first, and the empty "ss" branch shields words such as "glass"
        // from the plain "s" case.
        if (ends("sses")) {
            replace_end("sses", "ss");
        } else if (ends("ies")) {
            replace_end("ies", "i");
        } else if (ends("ss")) {
        } else if (ends("s")) {
            b_.pop_back();
        }
    }

    void step1b() {
        // "eed" is settled before "ed" is tried: "need" has a stem of measure 0 and returns whole,
        // while "decreed" becomes "decree".
        if (ends("eed")) {
            if (measure(stem_len("eed")) > 0) b_.pop_back();
            return;
        }
        std::string_view suffix;
        if (ends("ed") && vowel_in(stem_len("ed"))) {
            suffix = "ed";
        } else if (ends("ing") && vowel_in(stem_len("ing"))) {
            suffix = "ing";
        } else {
            return;
        }
        b_.resize(stem_len(suffix));
        // Cutting the suffix can leave a broken stem, which is mended here: "creat" gets its e
        // back, "runn" loses an n while "call" keeps both l's, and "mak" (measure 1,
        // consonant-vowel-consonant) becomes "make".
        if (ends("at") || ends("bl") || ends("iz")) {
            b_.push_back('e');
        } else if (double_cons(b_.size())) {
            const char c = b_.back();
            if (c != 'l' && c != 's' && c != 'z') b_.pop_back();
        } else if (measure(b_.size()) == 1 && cvc(b_.size())) {
            b_.push_back('e');
        }
    }

    void step1c() {
        // "party" becomes "parti", but "dry" keeps its y because "dr" has no vowel.
        if (ends("y") && vowel_in(b_.size() - 1)) b_.back() = 'i';
    }

    struct Rule {
        std::string_view suffix;
        std::string_view with;
    };

    // The first rule whose suffix ends the word decides; it applies when the stem's measure exceeds
    // `min_measure`.
    template <std::size_t N>
    void first_rule(const std::array<Rule, N>& rules, int min_measure) {
        // A matching suffix ends the search even when the measure is too small, so a longer suffix
        // must stand before a shorter one that also ends it, as "ational" before "tional".
        for (const Rule& r : rules) {
            if (!ends(r.suffix)) continue;
            if (measure(stem_len(r.suffix)) > min_measure) replace_end(r.suffix, r.with);
            return;
        }
    }

    void step2() {
        static constexpr std::array<Rule, 21> kRules = {{
            {"ational", "ate"}, {"tional", "tion"}, {"enci", "ence"},   {"anci", "ance"},   {"izer", "ize"},
            {"bli", "ble"},     {"alli", "al"},     {"entli", "ent"},   {"eli", "e"},       {"ousli", "ous"},
            {"ization", "ize"}, {"ation", "ate"},   {"ator", "ate"},    {"alism", "al"},    {"iveness", "ive"},
            {"fulness", "ful"}, {"ousness", "ous"}, {"aliti", "al"},    {"iviti", "ive"},   {"biliti", "ble"},
            {"logi", "log"},
        }};
        first_rule(kRules, 0);
    }

    void step3() {
        static constexpr std::array<Rule, 7> kRules = {{
            {"icate", "ic"}, {"ative", ""}, {"alize", "al"}, {"iciti", "ic"}, {"ical", "ic"}, {"ful", ""},
            {"ness", ""},
        }};
        first_rule(kRules, 0);
    }

    void step4() {
        static constexpr std::array<std::string_view, 19> kSuffixes = {
            "al",  "ance", "ence", "er",  "ic",  "able", "ible", "ant", "ement", "ment",
            "ent", "ion",  "ou",   "ism", "ate", "iti",  "ous",  "ive", "ize",
        };
        // The same first-match rule as first_rule, with a measure above 1 required. "cement"
        // matches "ement" with the stem "c" (measure 0) and stays whole; "ment" and "ent" are not
        // tried after it.
        for (std::string_view s : kSuffixes) {
            if (!ends(s)) continue;
            const std::size_t len = stem_len(s);
            // "ion" goes only after s or t: "connection" becomes "connect", "opinion" stays.
            // Testing len == 0 first keeps b_[len - 1] within the word.
            if (s == "ion" && (len == 0 || (b_[len - 1] != 's' && b_[len - 1] != 't'))) return;
            if (measure(len) > 1) b_.resize(len);
            return;
        }
    }

    void step5() {
        if (ends("e")) {
            // "private" loses its e because "privat" has measure 2, and "horse" because "hors" has
            // measure 1 without the consonant-vowel-consonant ending; "home" keeps it because
            // "hom" has that ending.
            const std::size_t len = b_.size() - 1;
            const int a = measure(len);
            if (a > 1 || (a == 1 && !cvc(len))) b_.pop_back();
        }
        // The measure is taken with both l's in place: "install" has 2 and becomes "instal",
        // "call" has 1 and stays.
        if (measure(b_.size()) > 1 && ends("ll")) b_.pop_back();
    }
};

}  // namespace

// `at` must be below the text's size, since the first byte is read unchecked. For the bytes C3 A9
// the lead gives 3 << 6 = 0xC0 and the second byte 0x29, together U+00E9 with length 2.
DecodedChar decode_utf8_at(std::string_view text, std::size_t at) noexcept {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t rest = text.size() - at;
    // The bound is tested before the read, so a sequence cut off by the end of the text fails here
    // instead of reading past it.
    auto cont = [&](std::size_t k) {
        return k < rest && (static_cast<unsigned char>(text[at + k]) & 0xC0u) == 0x80u;
    };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + k]) & 0x3Fu); };
    // Lead bytes 0xC0 and 0xC1 are left out because they could start only overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {((b0 & 0x1Fu) << 6) | bits(1), 2};
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        const char32_t cp = ((b0 & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
        // Overlong forms and surrogates are refused and fall through to the U+FFFD return. That
        // consumes one byte, so the continuation bytes are then decoded on their own.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        const char32_t cp = ((b0 & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
    }
    return {0xFFFD, 1};
}

bool is_fulltext_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_fulltext_word_char(char32_t c) noexcept {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    using fulltext_tables::kWordChars;
    // Finds the first range that starts after c, which leaves the one before it as the only range
    // that can hold c. This needs the table sorted by lo without overlaps; begin means that c lies
    // below the first range.
    const auto* it = std::upper_bound(std::begin(kWordChars), std::end(kWordChars), c,
                                      [](char32_t v, const fulltext_tables::CodeRange& r) { return v < r.lo; });
    return it != std::begin(kWordChars) && c <= std::prev(it)->hi;
}

std::span<const std::string_view> english_stop_words() noexcept { return kStopWords; }

bool is_english_stop_word(std::string_view word) noexcept {
    // The listing order is not alphabetical, so the binary search needs its own sorted copy, made
    // at compile time. Words must come in lower case to be found.
    static constexpr auto kSorted = [] {
        auto words = kStopWords;
        std::sort(words.begin(), words.end());
        return words;
    }();
    return std::binary_search(kSorted.begin(), kSorted.end(), word);
}

std::optional<FulltextAnalyzer> parse_fulltext_analyzer(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (lower == "standard" || lower == "standard-no-stop-words") return kFulltextStandard;
    if (lower == "english") return kFulltextEnglish;
    if (lower == "keyword") return kFulltextKeyword;
    if (lower == "whitespace") return kFulltextWhitespace;
    if (lower == "simple") return kFulltextSimple;
    return std::nullopt;
}

std::string_view fulltext_analyzer_canonical_name(FulltextAnalyzer analyzer) {
    // Indexed by the analyzer byte, so the order must follow the values of the kFulltext
    // constants.
    static constexpr std::string_view kNames[] = {"standard", "english", "keyword", "whitespace", "simple"};
    return analyzer < std::size(kNames) ? kNames[analyzer] : kNames[0];
}

std::vector<std::string> standard_tokenize(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        const DecodedChar d = decode_utf8_at(text, i);
        i += d.len;
        if (is_fulltext_word_char(d.cp)) {
            append_lower(word, d.cp);
            in_word = true;
        } else if (in_word) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is built in it.
            word.clear();
            in_word = false;
        }
    }
    // A word that runs to the end of the text has no separator after it to push it.
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::string porter_stem(std::string_view word) {
    return Stemmer(word).run();
}

namespace {

// Cuts tokens straight out of the input, so case, punctuation and malformed bytes stay as they
// are. The size of `out` before a push is the new token's position.
std::vector<FulltextToken> whitespace_tokens(std::string_view text) {
    std::vector<FulltextToken> out;
    std::size_t start = 0;
    bool in_token = false;
    for (std::size_t i = 0; i < text.size();) {
        const DecodedChar d = decode_utf8_at(text, i);
        if (is_fulltext_space(d.cp)) {
            if (in_token) out.push_back({std::string(text.substr(start, i - start)), static_cast<std::uint32_t>(out.size())});
            in_token = false;
        } else if (!in_token) {
            start = i;
            in_token = true;
        }
        i += d.len;
    }
    if (in_token) out.push_back({std::string(text.substr(start)), static_cast<std::uint32_t>(out.size())});
    return out;
}

bool only_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const DecodedChar d = decode_utf8_at(text, i);
        if (!is_fulltext_space(d.cp)) return false;
        i += d.len;
    }
    return true;
}

}  // namespace

std::vector<FulltextToken> fulltext_analyze(FulltextAnalyzer analyzer, std::string_view text) {
    std::vector<FulltextToken> out;
    switch (analyzer) {
        case kFulltextKeyword:
            // A text of nothing but space gives no token; otherwise the whole text, outer spaces
            // included, is the single token.
            if (!only_space(text)) out.push_back({std::string(text), 0});
            return out;
        case kFulltextWhitespace: return whitespace_tokens(text);
        case kFulltextEnglish: {
            std::uint32_t position = 0;
            for (std::string& word : standard_tokenize(text)) {
                // The position advances before the stop word test, so a dropped word leaves a gap:
                // "state of art" yields positions 0 and 2.
                const std::uint32_t at = position++;
                if (is_english_stop_word(word)) continue;
                // The stemmer reads single ASCII bytes, so words with other characters are kept as
                // tokenized, and so are words of one or two bytes.
                if (word.size() <= 2 || has_non_ascii(word)) {
                    out.push_back({std::move(word), at});
                } else {
                    out.push_back({porter_stem(word), at});
                }
            }
            return out;
        }
        default: {
            std::uint32_t position = 0;
            for (std::string& word : standard_tokenize(text)) out.push_back({std::move(word), position++});
            return out;
        }
    }
}

std::optional<std::string> fulltext_normalize_term(FulltextAnalyzer analyzer, std::string_view text) {
    if (analyzer == kFulltextKeyword || analyzer == kFulltextWhitespace) {
        if (text.empty()) return std::nullopt;
        return std::string(text);
    }
    std::vector<std::string> words = standard_tokenize(text);
    if (words.empty()) return std::nullopt;
    // Later words are dropped: "Foo-bar" yields "foo".
    return std::move(words.front());
}

}  // namespace pelmanor
