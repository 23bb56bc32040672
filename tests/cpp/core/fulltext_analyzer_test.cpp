// Full-text analyzers: name parsing, the five tokenizations, the English stop words and stemmer, and the
// single-term normalisation of prefix and fuzzy query words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/fulltext/fulltext_analyzer.h"

namespace pelmanor {
namespace {

// "text@position" per token, space-separated.
std::string show(const std::vector<FulltextToken>& tokens) {
    std::string out;
    for (const FulltextToken& t : tokens) {
        if (!out.empty()) out += ' ';
        out += t.text + "@" + std::to_string(t.position);
    }
    return out;
}

// Lookup ignores case but takes the name as it stands, so one leading or trailing space makes it
// unknown. An unknown name gives nullopt rather than a default analyzer.
TEST(FulltextAnalyzerTest, NamesParseCaseInsensitivelyWithoutTrimming) {
    struct Case {
        const char* name;
        std::optional<FulltextAnalyzer> want;
    };
    const Case cases[] = {
        {"standard", kFulltextStandard},
        {"Standard-No-Stop-Words", kFulltextStandard},
        {"ENGLISH", kFulltextEnglish},
        {"KeyWord", kFulltextKeyword},
        {"whitespace", kFulltextWhitespace},
        {"simple", kFulltextSimple},
        {"", std::nullopt},
        {" standard", std::nullopt},
        {"standard ", std::nullopt},
        {"snowball", std::nullopt},
        {"stop", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_fulltext_analyzer(c.name), c.want) << "'" << c.name << "'";
    // The name an index stores: the other spelling of standard is not kept.
    EXPECT_EQ(fulltext_analyzer_canonical_name(*parse_fulltext_analyzer("standard-no-stop-words")), "standard");
    // The stored name has to parse back to the same analyzer, since the graph tests rebuild their
    // indexes from it.
    EXPECT_EQ(fulltext_analyzer_canonical_name(kFulltextSimple), "simple");
    EXPECT_EQ(fulltext_analyzer_canonical_name(kFulltextWhitespace), "whitespace");
}

// The number after "@" is the token's position within its text. Stop words are dropped after
// positions are given out, so "Caresses of ponies" yields positions 0 and 2, and phrase queries
// can still see the gap.
TEST(FulltextAnalyzerTest, TokensOfEachAnalyzer) {
    struct Case {
        FulltextAnalyzer analyzer;
        std::string text;
        std::string want;
    };
    // Standard and simple lower-case and split at punctuation, whitespace splits at spaces alone
    // and keeps case and commas, and keyword keeps the whole text, outer spaces included, unless
    // it is blank. Some literals are cut in two, as in "\x80" "c", because a hex escape would
    // otherwise swallow the following hex digit.
    const std::vector<Case> cases = {
        {kFulltextStandard, "Hello, WORLD! 2024", "hello@0 world@1 2024@2"},
        {kFulltextStandard, "don't", "don@0 t@1"},
        {kFulltextStandard, "snake_case", "snake@0 case@1"},
        {kFulltextStandard, "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC@0"},  // ÄÖÜ -> äöü
        {kFulltextStandard, "!!! ... ---", ""},
        {kFulltextStandard, "", ""},
        {kFulltextStandard, "a b", "a@0 b@1"},
        // Capital I with dot above lower-cases to two code points.
        {kFulltextStandard, "\xC4\xB0stanbul", "i\xCC\x87stanbul@0"},
        // A combining accent is not alphabetic and splits the word; a Devanagari vowel sign is and does not.
        {kFulltextStandard, "cafe\xCC\x81s", "cafe@0 s@1"},
        {kFulltextStandard, "\xE0\xA4\x95\xE0\xA4\xBF", "\xE0\xA4\x95\xE0\xA4\xBF@0"},
        // Other digits and numerals are word characters: Arabic-Indic three, vulgar one half, Roman two.
        {kFulltextStandard, "x\xD9\xA3 \xC2\xBD \xE2\x85\xA1", "x\xD9\xA3@0 \xC2\xBD@1 \xE2\x85\xB1@2"},
        {kFulltextSimple, "Hello, WORLD!", "hello@0 world@1"},
        {kFulltextEnglish, "The running dogs", "run@1 dog@2"},
        {kFulltextEnglish, "the and of", ""},
        {kFulltextEnglish, "ms cafés", "ms@0 cafés@1"},
        {kFulltextEnglish, "Caresses of ponies", "caress@0 poni@2"},
        {kFulltextKeyword, "  Mixed Case  ", "  Mixed Case  @0"},
        {kFulltextKeyword, " \t \n", ""},
        {kFulltextKeyword, "", ""},
        {kFulltextWhitespace, "Foo,  bar\tBAZ", "Foo,@0 bar@1 BAZ@2"},
        {kFulltextWhitespace, "  lead and trail  ", "lead@0 and@1 trail@2"},
        {kFulltextWhitespace, "a\xC2\xA0" "b\xE3\x80\x80" "c", "a@0 b@1 c@2"},  // no-break and ideographic spaces
        {kFulltextWhitespace, "a_b", "a_b@0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(fulltext_analyze(c.analyzer, c.text)), c.want)
            << fulltext_analyzer_canonical_name(c.analyzer) << " '" << c.text << "'";
    }
}

// The lookup is an exact match on a finished word: "The" fails for its capital and "abou" for
// being only part of a word, so text must be lower-cased and split before it is asked. "your" is
// listed but "yours" is not.
TEST(FulltextAnalyzerTest, StopWordsAreWholeLowerCaseWords) {
    for (const char* w : {"a", "about", "hers", "into", "just", "such", "these", "very", "your"})
        EXPECT_TRUE(is_english_stop_word(w)) << w;
    for (const char* w : {"", "The", "abou", "fox", "yours", "it's"}) EXPECT_FALSE(is_english_stop_word(w)) << w;
}

// Suffixes come off in steps, each guarded by what would remain. "generalizations" goes to
// "generalization", "generalize", "general" and then "gener". "feed" and "bled" stay whole because
// too little would be left before the ending, while "filing" loses "ing" and gets an "e" back to
// become "file". Stems need not be words; they only have to agree between indexed text and query.
TEST(FulltextAnalyzerTest, PorterStems) {
    // Double letters show the finer rules: "hopping" drops one p, "falling" keeps its ll, and
    // "controll" loses an l only because the part before it is long enough, which the one in
    // "roll" is not.
    const std::pair<const char*, const char*> cases[] = {
        {"caresses", "caress"},     {"ponies", "poni"},       {"feed", "feed"},          {"agreed", "agre"},
        {"hopping", "hop"},         {"falling", "fall"},      {"filing", "file"},        {"happy", "happi"},
        {"sky", "sky"},             {"relational", "relat"},  {"conditional", "condit"}, {"provisional", "provision"},
        {"generalizations", "gener"}, {"electrical", "electr"}, {"controll", "control"},
        // Further classic cases, one or more per step.
        {"caress", "caress"},       {"cats", "cat"},          {"plastered", "plaster"},  {"bled", "bled"},
        {"motoring", "motor"},      {"sing", "sing"},         {"conflated", "conflat"},  {"troubled", "troubl"},
        {"sized", "size"},          {"hissing", "hiss"},      {"fizzed", "fizz"},        {"failing", "fail"},
        {"digitizer", "digit"},     {"operator", "oper"},     {"feudalism", "feudal"},   {"decisiveness", "decis"},
        {"hopefulness", "hope"},    {"callousness", "callous"}, {"formaliti", "formal"}, {"sensitiviti", "sensit"},
        {"sensibiliti", "sensibl"}, {"triplicate", "triplic"}, {"formative", "form"},    {"electriciti", "electr"},
        {"goodness", "good"},       {"revival", "reviv"},     {"allowance", "allow"},    {"inference", "infer"},
        {"airliner", "airlin"},     {"adjustable", "adjust"}, {"defensible", "defens"},  {"irritant", "irrit"},
        {"replacement", "replac"},  {"adjustment", "adjust"}, {"dependent", "depend"},   {"adoption", "adopt"},
        {"communism", "commun"},    {"activate", "activ"},    {"homologous", "homolog"}, {"effective", "effect"},
        {"bowdlerize", "bowdler"},  {"probate", "probat"},    {"rate", "rate"},          {"cease", "ceas"},
        {"roll", "roll"},           {"analogi", "analog"},     {"vietnamization", "vietnam"},
    };
    for (const auto& [word, stem] : cases) EXPECT_EQ(porter_stem(word), stem) << word;
}

// A prefix or fuzzy word becomes one term, so only the first token counts: "foo-bar" gives "foo".
// Text without a token gives nullopt, and the query parser then makes no clause of it.
TEST(FulltextAnalyzerTest, NormalizedQueryTerms) {
    struct Case {
        FulltextAnalyzer analyzer;
        const char* text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {kFulltextEnglish, "Running", "running"},  // neither stemmed
        {kFulltextEnglish, "The", "the"},          // nor dropped as a stop word
        {kFulltextStandard, "foo-bar", "foo"},
        {kFulltextStandard, "!!!", std::nullopt},
        {kFulltextStandard, "", std::nullopt},
        {kFulltextKeyword, "Foo Bar", "Foo Bar"},
        {kFulltextKeyword, "", std::nullopt},
        {kFulltextWhitespace, "York,", "York,"},
    };
    for (const Case& c : cases) EXPECT_EQ(fulltext_normalize_term(c.analyzer, c.text), c.want) << c.text;
}

// The first literal is split after \x80 because "c" and "d" are hex digits and would be read as
// part of the escape.
TEST(FulltextAnalyzerTest, IllFormedBytesSplitWordsAndNeverStall) {
    // A stray continuation byte and a truncated sequence are neither letters nor spaces.
    EXPECT_EQ(show(fulltext_analyze(kFulltextStandard, "ab\x80" "cd\xE2\x82")), "ab@0 cd@1");
    // The stray byte is no space, so the whitespace analyzer keeps it inside the token, where the
    // standard analyzer above treated it as a separator.
    EXPECT_EQ(show(fulltext_analyze(kFulltextWhitespace, "ab\x80 cd")), "ab\x80@0 cd@1");
}

}  // namespace
}  // namespace pelmanor
