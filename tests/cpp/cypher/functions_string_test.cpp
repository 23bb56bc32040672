// String functions, called through the evaluator on parsed expressions: slicing by characters, splitting
// and replacing with empty patterns, full Unicode case mapping, trimming, normalization and regular
// expressions.

#include <gtest/gtest.h>

#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

// Case mapping may change the number of characters: ß becomes SS, the ligature ﬁ becomes FI, and İ
// becomes i plus a combining dot. Capital sigma depends on its neighbours. It becomes the final
// form ς when a cased letter precedes it and none follows, looking past apostrophes, full stops
// and combining accents. So AΣ' ends in ς, AΣ'B keeps σ because B follows, and a lone Σ gives σ
// because nothing precedes it.
TEST(FunctionsString, CaseMappingAndTrimming) {
    EvalHarness h;
    run_cases(h, {
        {"toUpper('abc')", "\"ABC\""},
        {"upper('straße')", "\"STRASSE\""},
        {"toUpperCase('ﬁx')", "\"FIX\""},
        {"upper('ᾳ')", "\"ΑΙ\""},
        {"upper('ǰ')", "\"J̌\""},
        {"lower('ΟΔΟΣ')", "\"οδος\""},
        {"tolower('ΟΔΟΣ.')", "\"οδος.\""},
        {"lower('ΣΑ')", "\"σα\""},
        {"lower('Σ')", "\"σ\""},
        {"lower('ªΣ')", "\"ªς\""},
        {"lower('AΣ\\'B')", "\"aσ'b\""},
        {"lower('AΣ\\'')", "\"aς'\""},
        {"lower('AΣ\u0301 B')", "\"aς\u0301 b\""},
        {"toLowerCase('ΑΣ ΒΣ')", "\"ας βς\""},
        {"lower('İ')", "\"i̇\""},
        {"lower('ÀB')", "\"àb\""},
        {"upper(null)", "null"},
        {"lower(1)", "type error: expected string, got INTEGER"},
        {"trim('\\u3000x\\u00A0')", "\"x\""},
        {"btrim(' \\t\\nx y\\r ')", "\"x y\""},
        {"gql_trim('\\u3000x\\u00A0')", "\"\u3000x\u00A0\""},
        {"gql_trim('  x ')", "\"x\""},
        {"ltrim(' a ')", "\"a \""},
        {"rtrim(' a ')", "\" a\""},
        {"trim('   ')", "\"\""},
        {"trim(null)", "null"},
        {"rtrim([])", "type error: expected string, got LIST"},
    });
}

TEST(FunctionsString, SlicesByCharacters) {
    EvalHarness h;
    // Out-of-range slices are cut short rather than refused: a start of 10 or -1 gives an empty
    // string, and a length of 9223372036854775807 from 2 stops at the end, though start plus
    // length would overflow. Negative lengths are errors, except that left(null, -1) is null
    // because the null string is answered first. Null as a substring() position or length is an
    // error, whereas a null start in string.indexOf() means the beginning.
    run_cases(h, {
        {"substring('hello', 1, 3)", "\"ell\""},
        {"substring('hello', 1)", "\"ello\""},
        {"substring('hello', 10)", "\"\""},
        {"substring('hello', -1)", "\"\""},
        {"substring('hello', 2, 9223372036854775807)", "\"llo\""},
        {"substring('héllo', 1, 2)", "\"él\""},
        {"substring(null, 1)", "null"},
        {"substring('hello', null)", "type error: substring() requires integer start"},
        {"substring('hello', 1.0)", "type error: substring() requires integer start"},
        {"substring('hello', 1, null)", "type error: substring() requires integer length"},
        {"substring('hello', 1, -1)", "type error: substring() length cannot be negative"},
        {"substring(1, 1)", "type error: substring() requires a string"},
        {"substring('a')", "type error: substring() requires 2 or 3 arguments"},
        {"left('héllo', 2)", "\"hé\""},
        {"left('abc', 10)", "\"abc\""},
        {"left('abc', -1)", "type error: left() length cannot be negative"},
        {"left(null, 3)", "null"},
        {"left(null, -1)", "null"},
        {"left(1, 2)", "type error: left() requires string and integer"},
        {"right('abc', 5)", "\"abc\""},
        {"right('abc', 0)", "\"\""},
        {"right('héllo', 4)", "\"éllo\""},
        {"right('abc', -2)", "type error: right() length cannot be negative"},
        {"right('abc', '1')", "type error: right() requires string and integer"},
        {"reverse('añb')", "\"bña\""},
        {"reverse('n\\u0303')", "\"\u0303n\""},
        {"reverse([1, 'a', null])", "[null, \"a\", 1]"},
        {"reverse(null)", "null"},
        {"reverse(1)", "type error: reverse() requires string or list"},
        {"char_length('héllo')", "5"},
        {"size('héllo')", "6"},
        {"character_length(1)", "type error: character_length() requires a string, got INTEGER"},
        {"string.indexOf('banana', 'an')", "1"},
        {"string.indexOf('banana', 'an', 2)", "3"},
        {"string.indexOf('banana', 'an', -5)", "1"},
        {"string.indexOf('banana', 'an', 99)", "-1"},
        {"string.indexOf('banana', 'an', null)", "1"},
        {"string.indexOf('banana', '')", "0"},
        {"string.indexOf('banana', '', 2)", "2"},
        {"string.indexOf('ñaña', 'ña', 1)", "2"},
        {"string.indexOf('a', 'abc')", "-1"},
        {"string.indexOf(null, 'a')", "null"},
        {"string.indexOf('a', 1)", "type error: string.indexOf() requires string arguments"},
        {"string.indexOf('a')", "type error: string.indexOf() requires (string, substring [, from])"},
    });
    // Bytes that are not UTF-8 keep their place and value through the slicing functions.
    h.bind("raw", Value::string(std::string("a\xff" "b")));
    // The stray byte 0xff counts as one character, so raw has three and "b" sits at index 2.
    // Reversing twice restores the original, which is why three reversals must equal one.
    run_cases(h, {{"size(substring(raw, 1, 1))", "1"}, {"substring(raw, 2)", "\"b\""},
                  {"char_length(raw)", "3"}, {"reverse(raw) = reverse(reverse(reverse(raw)))", "true"}});
    // The literal is split because a \x escape swallows every hex digit after it; written
    // together, the a would become part of the escape.
    EXPECT_EQ(h.eval("reverse(raw)")->as_string(), std::string("b\xff" "a"));
    // A lone surrogate written out as three bytes (as a surrogate-passing encoder gives it) is not text:
    // case mapping and slicing keep its bytes, normalization refuses it.
    h.bind("lone", Value::string(std::string("x\xed\xa0\x80y")));
    // Only x and y have case mappings; the three bytes between them must come through unchanged.
    EXPECT_EQ(h.eval("toUpper(lone)")->as_string(), std::string("X\xed\xa0\x80Y"));
    // Going up and back down restores the original, so neither direction substitutes a replacement
    // character.
    EXPECT_EQ(h.eval("lower(upper(lone))")->as_string(), std::string("x\xed\xa0\x80y"));
    EXPECT_EQ(h.eval("substring(lone, 1, 3)")->as_string(), std::string("\xed\xa0\x80"));
    // The two normalization functions treat malformed text differently: normalize() raises an
    // error because it has no valid result to return, while gql_is_normalized() is a question and
    // answers false.
    run_cases(h, {{"char_length(lone)", "3"},
                  {"trim(lone) = lone", "true"},
                  {"normalize(lone)", "type error: normalize() requires well-formed UTF-8 text"},
                  {"gql_is_normalized(lone)", "false"}});
}

// An empty pattern matches at each character boundary, including both ends. split('abc', '')
// therefore has an empty string first and last, and replace('abc', '', '-') puts a dash at all
// four places. The boundaries lie between code points, so ñ is never cut in two.
TEST(FunctionsString, SplitReplaceAndJoin) {
    EvalHarness h;
    // The replace() limit counts from the left: with 2, 'aaa' becomes 'bba', and the empty pattern
    // fills just the first two boundaries, giving '-a-bc'. A null argument is answered before
    // types are checked, as in replace(1, 'a', null). string.join() skips null elements together
    // with their delimiter and takes a null delimiter as empty, but a null list gives null.
    run_cases(h, {
        {"split('a,b,,c,', ',')", "[\"a\", \"b\", \"\", \"c\", \"\"]"},
        {"split('abc', '')", "[\"\", \"a\", \"b\", \"c\", \"\"]"},
        {"split('añb', '')", "[\"\", \"a\", \"ñ\", \"b\", \"\"]"},
        {"split('a--b', '--')", "[\"a\", \"b\"]"},
        {"split(null, ',')", "null"},
        {"split('a', null)", "null"},
        {"split('a', 1)", "type error: split() requires string arguments"},
        {"replace('aaa', 'a', 'b')", "\"bbb\""},
        {"replace('aaa', 'a', 'b', 2)", "\"bba\""},
        {"replace('aaa', 'a', 'b', 0)", "\"aaa\""},
        {"replace('aaa', 'a', 'b', null)", "null"},
        {"replace('aaa', 'a', 'b', -1)", "type error: replace() limit must be a non-negative integer"},
        {"replace('aaa', 'a', 'b', 1.5)", "type error: replace() limit must be a non-negative integer"},
        {"replace('abc', '', '-')", "\"-a-b-c-\""},
        {"replace('abc', '', '-', 2)", "\"-a-bc\""},
        {"replace('añb', '', '.')", "\".a.ñ.b.\""},
        {"replace('aaaa', 'aa', 'x')", "\"xx\""},
        {"replace(null, 'a', 'b')", "null"},
        {"replace(1, 'a', null)", "null"},
        {"replace(1, 'a', 'b')", "type error: replace() requires string arguments"},
        {"replace('a', 'b')", "type error: replace() requires 3 or 4 arguments"},
        {"string.join(['a', null, 'b'], '-')", "\"a-b\""},
        {"string.join([])", "\"\""},
        {"string.join([null, null], ',')", "\"\""},
        {"string.join(['a', 'b'], null)", "\"ab\""},
        {"string.join(null)", "null"},
        {"string.join(['a', 1])", "type error: string.join() requires a list of strings, got INTEGER"},
        {"string.join('a')", "type error: string.join() requires a list, got STRING"},
        {"string.join(['a', 'b'], 1)", "type error: string.join() delimiter must be a string"},
    });
}

// In a template, $ takes the longest run of name characters after it. '$1x' therefore asks for a
// group called 1x, which does not exist, and inserts nothing; '${1}x' gives group 1 followed by x.
// Unknown groups and groups that took no part in the match both insert an empty string. '$$' is a
// literal dollar, and a $ that starts no valid reference stays as written.
TEST(FunctionsString, RegexReplaceTemplates) {
    EvalHarness h;
    // Empty matches count, but not directly after another match: in 'baaac' the pattern a* matches
    // before b, then aaa, then at the end, giving '-b-c-' with no extra dash before c. The anchor
    // ^ holds only at the start of the whole text, so 'aaa' changes once. The four backslashes
    // shrink to two in C++ and to one in the expression, leaving \b for the regex.
    run_cases(h, {
        {"string.regexReplace('a1b22', '[0-9]+', '#')", "\"a#b#\""},
        {"string.regexReplace('a1b22', '[0-9]+', '<$0>')", "\"a<1>b<22>\""},
        {"string.regexReplace('ab', '(a)(b)', '$2$1')", "\"ba\""},
        {"string.regexReplace('ab', '(a)(b)', '${1}x')", "\"ax\""},
        {"string.regexReplace('ab', '(a)(b)', '$1x')", "\"\""},
        {"string.regexReplace('ab', '(?P<first>a)b', '[$first]')", "\"[a]\""},
        {"string.regexReplace('ab', '(?P<first>a)b', '[${first}]')", "\"[a]\""},
        {"string.regexReplace('ab', 'a', '$$')", "\"$b\""},
        {"string.regexReplace('ab', 'a', '$9')", "\"b\""},
        {"string.regexReplace('ab', 'a', '$-$')", "\"$-$b\""},
        {"string.regexReplace('ab', 'a', '${x')", "\"${xb\""},
        {"string.regexReplace('ab', '(x)?a', '[$1]')", "\"[]b\""},
        {"string.regexReplace('abc', '', '-')", "\"-a-b-c-\""},
        {"string.regexReplace('baaac', 'a*', '-')", "\"-b-c-\""},
        {"string.regexReplace('ñb', '.', '.')", "\"..\""},
        {"string.regexReplace('abc', 'x', 'y')", "\"abc\""},
        {"string.regexReplace('aaa', '^a', 'b')", "\"baa\""},
        {"string.regexReplace('a a', '\\\\ba', 'b')", "\"b b\""},
        {"string.regexReplace(null, 1, 'a')", "null"},
        {"string.regexReplace(1, 'a', 'b')", "type error: string.regexReplace() requires string arguments"},
    });
    // The tail of this message describes what is wrong with the pattern, so the test fixes just
    // the prefix and not the whole text.
    const std::string invalid = h.text("string.regexReplace('a', '(', 'b')");
    EXPECT_TRUE(invalid.starts_with("type error: string.regexReplace() invalid regex: ")) << invalid;
    // Being longer than the prefix proves that some explanation follows it.
    EXPECT_GT(invalid.size(), std::string_view("type error: string.regexReplace() invalid regex: ").size());
}

// NFC is the default form: e plus U+0301 becomes the single character é, which is two bytes, and
// NFD takes it apart into two characters again. The compatibility forms also replace look-alikes,
// such as the full-width ｆ by a plain f. Form names are accepted in either case.
TEST(FunctionsString, Normalization) {
    EvalHarness h;
    // Null is treated differently by the two functions. normalize() returns null for a null text
    // or form, while gql_is_normalized() answers false for null or a non-string and takes a null
    // form as the default. An unknown form is an error in both, but normalize(null, 'x') is null
    // because the text is looked at first.
    run_cases(h, {
        {"normalize('e\\u0301') = '\\u00e9'", "true"},
        {"size(normalize('e\\u0301'))", "2"},
        {"char_length(normalize('\\u00e9', 'NFD'))", "2"},
        {"normalize('\\uff46', 'nfkc')", "\"f\""},
        {"normalize('\\u00bd', 'NFKD') = '1\\u20442'", "true"},
        {"normalize('a', 'NFX')", "type error: unknown normalization form `NFX`; expected NFC, NFD, NFKC, or NFKD"},
        {"normalize('a', null)", "null"},
        {"normalize(null, 'x')", "null"},
        {"normalize(1)", "type error: normalize() requires a string, got INTEGER"},
        {"normalize('a', 1)", "type error: normalize() form must be a string, got INTEGER"},
        {"normalize()", "type error: normalize() expects 1 or 2 arguments"},
        {"gql_is_normalized(null)", "false"},
        {"gql_is_normalized(42)", "false"},
        {"gql_is_normalized('e\\u0301')", "false"},
        {"gql_is_normalized('\\u00e9')", "true"},
        {"gql_is_normalized('e\\u0301', 'nfd')", "true"},
        {"gql_is_normalized('a', null)", "true"},
        {"gql_is_normalized('a', 'NFX')",
         "type error: unknown normalization form `NFX`; expected NFC, NFD, NFKC, or NFKD"},
        {"gql_is_normalized('a', 'b', 'c')", "type error: gql_is_normalized() expects 1 or 2 arguments"},
    });
}

}  // namespace
}  // namespace pelmanor
