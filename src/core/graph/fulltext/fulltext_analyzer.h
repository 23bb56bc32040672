#pragma once
// Full-text analyzers: how the string values of nodes and the words of a full-text query become terms.
//
// An analyzer is one byte (0 standard, 1 english, 2 keyword, 3 whitespace, 4 simple). Every function here
// is pure: the same text gives the same tokens at indexing time and at query time, and nothing can fail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmanor {

// 0 standard, 1 english, 2 keyword, 3 whitespace, 4 simple.
using FulltextAnalyzer = std::uint8_t;

inline constexpr FulltextAnalyzer kFulltextStandard = 0;
inline constexpr FulltextAnalyzer kFulltextEnglish = 1;
inline constexpr FulltextAnalyzer kFulltextKeyword = 2;
inline constexpr FulltextAnalyzer kFulltextWhitespace = 3;
inline constexpr FulltextAnalyzer kFulltextSimple = 4;

struct FulltextToken {
    std::string text;
    std::uint32_t position = 0;  // the ordinal of the word in the analyzed text, from 0

    bool operator==(const FulltextToken&) const = default;
};

// The analyzer a name selects: ASCII letters compare case-insensitively, nothing is trimmed, and
// "standard-no-stop-words" is another name of standard. None for any other name, the empty one included.
std::optional<FulltextAnalyzer> parse_fulltext_analyzer(std::string_view name);

// The name an index definition stores and listings show: "standard", "english", "keyword", "whitespace"
// or "simple"; "standard" for a byte outside the five.
std::string_view fulltext_analyzer_canonical_name(FulltextAnalyzer analyzer);

// The tokens of a text in text order (positions ascending).
std::vector<FulltextToken> fulltext_analyze(FulltextAnalyzer analyzer, std::string_view text);

// The single term that a prefix or fuzzy query word stands for: for keyword and whitespace the text itself
// (none when empty); for the word analyzers the first word of the text, lower-cased but neither stemmed nor
// tested against the stop words (none when the text holds no word).
std::optional<std::string> fulltext_normalize_term(FulltextAnalyzer analyzer, std::string_view text);

// The lower-cased words of a text: maximal runs of letters and digits (the Alphabetic property and the
// numeric categories), each code point replaced by its full lower-case mapping.
std::vector<std::string> standard_tokenize(std::string_view text);

// Porter's stemmer on one lower-case ASCII word.
std::string porter_stem(std::string_view word);

// The Unicode White_Space code points, which separate words of a query and tokens of the whitespace
// analyzer.
bool is_fulltext_space(char32_t c) noexcept;
bool is_fulltext_word_char(char32_t c) noexcept;
bool is_english_stop_word(std::string_view word) noexcept;
// The 62 stop words of the english analyzer, in the order the analyzer listing reports them.
std::span<const std::string_view> english_stop_words() noexcept;

// One code point of UTF-8 text at `at`: its value and byte length. A byte that does not start a well-formed
// sequence reads as U+FFFD with length 1, so every walk moves forward.
struct DecodedChar {
    char32_t cp;
    std::size_t len;
};
DecodedChar decode_utf8_at(std::string_view text, std::size_t at) noexcept;

}  // namespace pelmanor
