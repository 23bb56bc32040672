// The GQL lexer: token streams, payloads, descriptions and every lexical error with its span.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gql/lexer.h"

using namespace pelmanor::gql;

namespace {

// A compact form of a token stream: each token as "describe@start..end", Eof left out.
std::string stream(std::string_view text) {
    // The result holds either a token list or a list of lexical errors. Both are flattened to one
    // string, so a table row can compare a whole run at once.
    auto r = gql_tokenize(text);
    if (!r) {
        // Errors are printed in the order the lexer gives them, so a row fixes their number and
        // order as well as their text and spans.
        std::string out = "ERR";
        for (const auto& e : r.error()) out += " [" + e.message + "@" + std::to_string(e.span.start) + ".." + std::to_string(e.span.end) + "]";
        return out;
    }
    std::string out;
    for (const auto& t : *r) {
        // Stopping at Eof keeps the end marker out of the table rows. Text made of comments and
        // white space would print as an empty string.
        if (t.kind == TokenKind::Eof) break;
        if (!out.empty()) out += " | ";
        // Spans are half-open byte offsets, so a leading `MATCH` prints as 0..5 and the next word,
        // after one space, starts at 6.
        out += describe_token(t) + "@" + std::to_string(t.span.start) + ".." + std::to_string(t.span.end);
    }
    return out;
}

// One table row: the input and the exact string that stream() must return for it, whether tokens
// or "ERR" with its list.
struct Case {
    std::string text;
    std::string expected;
};

// Compares kind, payload and span together through describe_token, so a change in the wording of a
// description fails here just as a wrong token does.
TEST(GqlLexer, TokenStreams) {
    const std::vector<Case> cases = {
        {"MATCH Match match", "keyword `MATCH`@0..5 | keyword `MATCH`@6..11 | keyword `MATCH`@12..17"},
        {"\"match\" `match` $match",
         "identifier `` `match` ``@0..7 | identifier `` `match` ``@8..15 | parameter `$match`@16..22"},
        {"CURRENT_TIMESTAMP current_Timestamp", "keyword `CURRENT_TIMESTAMP`@0..17 | keyword `CURRENT_TIMESTAMP`@18..35"},
        {"count collect", "identifier `count`@0..5 | identifier `collect`@6..13"},
        {"a-->b", "identifier `a`@0..1 | `-`@1..2 | `->`@2..4 | identifier `b`@4..5"},
        {"a--b\nc", "identifier `a`@0..1 | identifier `c`@5..6"},
        {"---x", "`-`@0..1"},
        {"a--", "identifier `a`@0..1"},
        {"<-> =>", "`<-`@0..2 | `>`@2..3 | `=`@4..5 | `>`@5..6"},
        {"!= ! += <> <= >= :: : .. || | & ^ % ~ ?",
         "`!=`@0..2 | `!`@3..4 | `+=`@5..7 | `<>`@8..10 | `<=`@11..13 | `>=`@14..16 | `::`@17..19 | "
         "`:`@20..21 | `..`@22..24 | `||`@25..27 | `|`@28..29 | `&`@30..31 | `^`@32..33 | `%`@34..35 | "
         "`~`@36..37 | `?`@38..39"},
        {"9223372036854775807", "integer `9223372036854775807`@0..19"},
        {"9223372036854775808", "integer literal `9223372036854775808`@0..19"},
        {"0x7FFFFFFFFFFFFFFF", "integer `9223372036854775807`@0..18"},
        {"0x8000000000000000", "integer literal `0x8000000000000000`@0..18"},
        {"0o17 0B101 007", "integer `15`@0..4 | integer `5`@5..10 | integer `7`@11..14"},
        {"1..3", "integer `1`@0..1 | `..`@1..3 | integer `3`@3..4"},
        {"5.", "integer `5`@0..1 | `.`@1..2"},
        {".5 1.25e2 1E-2", "float `0.5`@0..2 | float `125`@3..9 | float `0.01`@10..14"},
        {"1e308", "float `100000000000000001097906362944045541740492309677311846336810682903157585404911491537163328978494688899061249669721172515611590283743140088328307009198146046031271664502933027185697489699588559043338384466165001178426897626212945177628091195786707458122783970171784415105291802893207873272974885715430223118336`@0..5"},
        {"1e-400", "float `0`@0..6"},
        {"123abc 0xFFz 1_000",
         "integer `123`@0..3 | identifier `abc`@3..6 | integer `255`@7..11 | identifier `z`@11..12 | "
         "integer `1`@13..14 | identifier `_000`@14..18"},
        {"-5", "`-`@0..1 | integer `5`@1..2"},
        {"'it''s'", "string `\"it's\"`@0..7"},
        {"'a\"b\\\\'", "string `\"a\\\"b\\\\\"`@0..7"},
        {"'\\u{1F600}'", "string `\"\xF0\x9F\x98\x80\"`@0..11"},
        {"'\\t\\n\\0\\u{7}'", "string `\"\\t\\n\\0\\u{7}\"`@0..13"},
        {"\"a\"\"b\" `c``d`", "identifier `` `a\"b` ``@0..6 | identifier `` `c`d` ``@7..13"},
        {"$\"x y\"", "parameter `$\"x y\"`@0..6"},
        {"/* a /* b */ c */", "identifier `c`@13..14 | `*`@15..16 | `/`@16..17"},
        {"// x\nRETURN", "keyword `RETURN`@5..11"},
        // Multi-byte identifiers and white space: spans are byte offsets.
        {"n\xC3\xA4me\xE2\x80\x83x", "identifier `n\xC3\xA4me`@0..5 | identifier `x`@8..9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x80v\xD9\xA3", "identifier `\xE6\x97\xA5\xE6\x9C\xAC`@0..6 | identifier `v\xD9\xA3`@9..12"},
        {"\xC2\xA0x\xC2\x85y", "identifier `x`@2..3 | identifier `y`@5..6"},
        {"m\xC3\x84TCH", "identifier `m\xC3\x84TCH`@0..6"},
        // Letters by the Alphabetic property: Devanagari vowel signs (spacing marks), a circled letter, the
        // iota subscript; a combining acute accent is a mark outside the property and ends the name.
        {"\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xA4\xE0\xA4\xBE\xE0\xA4\xAC",
         "identifier `\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xA4\xE0\xA4\xBE\xE0\xA4\xAC`@0..15"},
        {"\xE2\x92\xB6" "b x\xCD\x85", "identifier `\xE2\x92\xB6" "b`@0..4 | identifier `x\xCD\x85`@5..8"},
    };
    // The input is streamed with the failure, because one loop line serves the whole table and
    // would not show which row broke.
    for (const auto& c : cases) EXPECT_EQ(stream(c.text), c.expected) << c.text;
}

TEST(GqlLexer, EmptyAndTriviaOnlyGiveOneEof) {
    // The inputs cover no text at all, bare white space, a line comment and a block comment
    // followed by a dash comment.
    for (std::string_view text : {"", "   ", "// c", "/* x */ -- y"}) {
        auto r = gql_tokenize(text);
        ASSERT_TRUE(r) << text;
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].kind, TokenKind::Eof);
        // The end marker has an empty span at the end of the text, not at the last token. For the
        // 12-byte last input it is 12..12.
        EXPECT_EQ((*r)[0].span, (Span{text.size(), text.size()}));
    }
}

TEST(GqlLexer, PayloadsAndKinds) {
    auto r = gql_tokenize("MaTcH 42 2.5 'x' $p x");
    ASSERT_TRUE(r);
    // Six written tokens plus the closing Eof, which the list contains even though stream() hides
    // it.
    ASSERT_EQ(r->size(), 7u);
    EXPECT_EQ((*r)[0].kind, TokenKind::Keyword);
    // A keyword's word() is lower case however it was written, while its description prints it in
    // upper case.
    EXPECT_EQ((*r)[0].word(), "match");
    EXPECT_EQ((*r)[1].integer, 42);
    EXPECT_EQ((*r)[2].number, 2.5);
    EXPECT_EQ((*r)[3].kind, TokenKind::String);
    EXPECT_EQ((*r)[4].kind, TokenKind::Parameter);
    // The payload leaves out the `$`, which describe_token puts back when it prints `$match`.
    EXPECT_EQ((*r)[4].text, "p");
    EXPECT_EQ((*r)[5].kind, TokenKind::Ident);
    EXPECT_EQ((*r)[6].kind, TokenKind::Eof);
    // The lookup ignores case and returns the lower-case spelling. An empty result means the word
    // is no keyword, which is why `count` lexes as an identifier.
    EXPECT_EQ(find_keyword("Any_Shortest"), "any_shortest");
    EXPECT_EQ(find_keyword("count"), "");
}

TEST(GqlLexer, Errors) {
    const std::vector<Case> cases = {
        {"RETURN 0xg", "ERR [expected hex digits@7..9]"},
        {"0o9 0b", "ERR [expected octal digits@0..2] [expected binary digits@4..6]"},
        {"1e309", "ERR [floating-point literal is not finite@0..5]"},
        {"1e", "ERR [exponent has no digits@0..2]"},
        {"1e+x", "ERR [exponent has no digits@0..3]"},
        {"'\\u{D800}'", "ERR [invalid unicode codepoint U+D800@1..9] [unterminated string literal@9..10]"},
        {"'\\u{110000}'", "ERR [invalid unicode codepoint U+110000@1..11] [unterminated string literal@11..12]"},
        {"'\\q'", "ERR [unknown escape sequence `\\q`@1..3] [unterminated string literal@3..4]"},
        {"'\\u0041'", "ERR [expected `{` after `\\u`@1..3] [unterminated string literal@7..8]"},
        {"'\\u{}'", "ERR [unicode escape needs 1-6 hex digits@1..4] [unterminated string literal@5..6]"},
        {"'\\u{1234567}'", "ERR [unicode escape needs 1-6 hex digits@1..11] [unterminated string literal@12..13]"},
        {"'\\u{41'", "ERR [expected `}` to close unicode escape@1..6] [unterminated string literal@6..7]"},
        {"'abc\\", "ERR [unterminated escape sequence@4..5]"},
        {"'abc", "ERR [unterminated string literal@0..4]"},
        {"\"abc", "ERR [unterminated double-quoted identifier@0..4]"},
        {"`abc", "ERR [unterminated backtick-delimited identifier@0..4]"},
        {"$\"abc", "ERR [unterminated delimited parameter name@0..5]"},
        {"$1", "ERR [expected parameter name after `$`@0..1]"},
        {"a # b \x07", "ERR [unexpected character '#'@2..3] [unexpected character '\\u{7}'@6..7]"},
        {"x \\ y", "ERR [unexpected character '\\\\'@2..3]"},
        {"/* never closed", "ERR [unterminated block comment@0..15]"},
        {"RETURN 1 # 'open", "ERR [unexpected character '#'@9..10] [unterminated string literal@11..16]"},
    };
    for (const auto& c : cases) EXPECT_EQ(stream(c.text), c.expected) << c.text;
    auto r = gql_tokenize("$1");
    ASSERT_FALSE(r);
    // Lexical errors carry their own kind, which separates them from the Syntax and UnexpectedEof
    // kinds of the parser.
    EXPECT_EQ(r.error()[0].kind, ParseErrorKind::Lex);
}

TEST(GqlLexer, DescribesEof) {
    // A default-constructed Token must already be an Eof token, since no kind is set here.
    Token eof;
    EXPECT_EQ(describe_token(eof), "end of input");
}

}  // namespace
