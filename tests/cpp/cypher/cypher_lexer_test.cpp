// Tokens, the lexer's error messages and positions, token displays and the query error's text forms.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/parser/debug_text.h"
#include "cypher/parser/lexer.h"

namespace pelmanor {
namespace {

// The tokens as "display@start" joined by spaces, or the error's text form.
std::string lex(std::string_view text) {
    auto tokens = tokenize(text);
    // Success and failure both come back as plain text, so the token table and the error table can
    // share this helper. A failed call gives the error alone: `x é` yields only the message,
    // without the `x` that came before it.
    if (!tokens) return tokens.error().to_string();
    std::string out;
    for (const SpannedToken& t : *tokens) {
        if (!out.empty()) out += ' ';
        // Starts count bytes, not characters: in the table the backticked `é` opens at 9 and Eof
        // is at 13, because the letter takes two bytes. The end of a token is not shown, so the
        // tables only bound it by the start of the next one.
        out += token_display(t.token) + "@" + std::to_string(t.start);
    }
    return out;
}

// Both fields are C strings, so a case can't hold a NUL byte: the text would end there when it is
// turned into the string_view for lex.
struct LexCase {
    const char* text;
    const char* expected;
};

// Shows where the lexer splits its input. Symbols take the longest match, so `<>` is one Neq, but
// `<-`, `-->` and `!=` have no token of their own and come out in pieces. A dot after digits need
// not belong to the number: `1.5` is one Float, while `1..5` gives Integer, DotDot, Integer and
// `1.x` gives Integer, Dot, Ident.
TEST(CypherLexer, TokenTable) {
    // 9223372036854775807 is the largest signed 64-bit integer. The next value is not an error but
    // an OverflowInt that keeps its text, and the long octal literal is 8^21 = 2^63, the same
    // value; its prefix is displayed as `0o` although written `0O`. A float that is too small,
    // 1e-400, becomes 0.0, whereas the error table rejects 1e400.
    const LexCase cases[] = {
        {"match (n) RETURN n", "Match@0 LParen@6 Ident(\"n\")@7 RParen@8 Return@10 Ident(\"n\")@17 Eof@18"},
        {"`MATCH` Match mAtCh matches", "Ident(\"MATCH\")@0 Match@8 Match@14 Ident(\"matches\")@20 Eof@27"},
        {"n.name STARTS WITH 'a'",
         "Ident(\"n\")@0 Dot@1 Ident(\"name\")@2 StartsWith@7 With@14 StringLit(\"a\")@19 Eof@22"},
        {"a ENDS with b", "Ident(\"a\")@0 EndsWith@2 With@7 Ident(\"b\")@12 Eof@13"},
        {"a != b", "Ident(\"a\")@0 Bang@2 Eq@3 Ident(\"b\")@5 Eof@6"},
        {"a<>b", "Ident(\"a\")@0 Neq@1 Ident(\"b\")@3 Eof@4"},
        {"-->", "Minus@0 Minus@1 Gt@2 Eof@3"},
        {"<-", "Lt@0 Minus@1 Eof@2"},
        {"( ) [ ] { } . .. , : :: ; | || & ! = =~ < <= <> > >= + += - * / % ^ $(",
         "LParen@0 RParen@2 LBracket@4 RBracket@6 LBrace@8 RBrace@10 Dot@12 DotDot@14 Comma@17 Colon@19 "
         "DoubleColon@21 Semicolon@24 Pipe@26 ConcatOp@28 Amp@31 Bang@33 Eq@35 RegexMatch@37 Lt@40 Lte@42 "
         "Neq@45 Gt@48 Gte@50 Plus@53 PlusEq@55 Minus@58 Star@60 Slash@62 Percent@64 Caret@66 "
         "DollarLParen@68 Eof@70"},
        {"'It''s' 'It\\'s' \"say 'hi'\"",
         "StringLit(\"It's\")@0 StringLit(\"It's\")@8 StringLit(\"say 'hi'\")@16 Eof@26"},
        {"'\\u00e9' '\\t\\n\\r\\b\\f\\\\\\\"'",
         "StringLit(\"é\")@0 StringLit(\"\\t\\n\\r\\u{8}\\u{c}\\\\\\\"\")@9 Eof@25"},
        {"'\\u+0e9'", "StringLit(\"é\")@0 Eof@8"},
        {"'line\nbreak'", "StringLit(\"line\\nbreak\")@0 Eof@12"},
        {"9223372036854775807 9223372036854775808",
         "Integer(9223372036854775807)@0 OverflowInt(\"9223372036854775808\")@20 Eof@39"},
        {"0x7FFFFFFFFFFFFFFF 0x8000000000000000 0X1f 0o17 0O1000000000000000000000",
         "Integer(9223372036854775807)@0 OverflowInt(\"0x8000000000000000\")@19 Integer(31)@38 "
         "Integer(15)@43 "
         "OverflowInt(\"0o1000000000000000000000\")@48 Eof@72"},
        {"0x1G 0123", "Integer(1)@0 Ident(\"G\")@3 Integer(123)@5 Eof@9"},
        {".5 1e3 1.5 1e-400 2.5E+2",
         "Float(0.5)@0 Float(1000.0)@3 Float(1.5)@7 Float(0.0)@11 Float(250.0)@18 Eof@24"},
        {"1..5", "Integer(1)@0 DotDot@1 Integer(5)@3 Eof@4"},
        {"1.x", "Integer(1)@0 Dot@1 Ident(\"x\")@2 Eof@3"},
        {"$name $0 $_a1", "Parameter(\"name\")@0 Parameter(\"0\")@6 Parameter(\"_a1\")@9 Eof@13"},
        {"RETURN 1 // note", "Return@0 Integer(1)@7 Eof@16"},
        {"/* a */ x /* b */", "Ident(\"x\")@8 Eof@17"},
        {"`a b` `` `é`", "Ident(\"a b\")@0 Ident(\"\")@6 Ident(\"é\")@9 Eof@13"},
        // A doubled backtick inside the quotes is one backtick of the name.
        {"`a``b` ```` `x```", "Ident(\"a`b\")@0 Ident(\"`\")@7 Ident(\"x`\")@12 Eof@17"},
        {"", "Eof@0"},
        {" \t\r\n\f", "Eof@5"},
        {"a/b", "Ident(\"a\")@0 Slash@1 Ident(\"b\")@2 Eof@3"},
        {"x/", "Ident(\"x\")@0 Slash@1 Eof@2"},
        {"VECTOR rows FROM", "Ident(\"VECTOR\")@0 Ident(\"rows\")@7 Ident(\"FROM\")@12 Eof@16"},
        {"descending CONSTRAINT optional ascending",
         "Descending@0 Constraint@11 Optional@22 Ascending@31 Eof@40"},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the streamed text tells which
    // row failed.
    for (const LexCase& c : cases) EXPECT_EQ(lex(c.text), c.expected) << "text: " << c.text;
}

TEST(CypherLexer, ErrorTable) {
    const LexCase cases[] = {
        {"/* open", "syntax error at position 0: unterminated block comment"},
        {"x /*/", "syntax error at position 2: unterminated block comment"},
        {"$", "syntax error at position 0: expected parameter name after '$'"},
        {"a $ b", "syntax error at position 2: expected parameter name after '$'"},
        {"RETURN 'abc", "syntax error at position 7: unterminated string literal"},
        {"'abc\\", "syntax error at position 5: unterminated string escape"},
        {"'\\q'", "syntax error at position 2: invalid escape sequence: \\q"},
        {"'\\uD800'", "syntax error at position 3: invalid unicode codepoint: \\uD800"},
        {"'\\u12'", "syntax error at position 3: incomplete unicode escape"},
        {"'\\u12' ", "syntax error at position 3: invalid unicode escape: \\u12' "},
        {"'\\u12", "syntax error at position 3: incomplete unicode escape"},
        {"'\\u12zz'", "syntax error at position 3: invalid unicode escape: \\u12zz"},
        {"'\\u12é'", "syntax error at position 3: invalid unicode escape: \\u12é"},
        {"`abc", "syntax error at position 0: unterminated backtick-quoted identifier"},
        {"x `a``", "syntax error at position 2: unterminated backtick-quoted identifier"},
        {"RETURN #", "syntax error at position 7: unexpected character '#'"},
        {"x é", "syntax error at position 2: unexpected character 'é'"},
        {"a ~ b", "syntax error at position 2: unexpected character '~'"},
        {"a\vb", "syntax error at position 1: unexpected character '\v'"},
        {"0x", "syntax error at position 0: expected hex digits after 0x"},
        {"1 0o9", "syntax error at position 2: expected octal digits after 0o"},
        {"0O8", "syntax error at position 0: expected octal digits after 0o"},
        {"2e", "syntax error at position 0: expected exponent digits"},
        {"x 1e+", "syntax error at position 2: expected exponent digits"},
        {"1e400", "syntax error at position 0: floating point number is too large"},
        {"RETURN 10.0e308", "syntax error at position 7: floating point number is too large"},
        {"'\xff'", "syntax error at position 1: invalid UTF-8 in query text"},
        {"`\xc3`", "syntax error at position 1: invalid UTF-8 in query text"},
        {"\xe2\x82", "syntax error at position 0: invalid UTF-8 in query text"},
    };
    for (const LexCase& c : cases) EXPECT_EQ(lex(c.text), c.expected) << "text: " << c.text;
}

TEST(CypherLexer, TokenEqualityComparesPayloads) {
    // By index: 0 and 1 are `x`, 2 is `y`, 3 and 4 are `1`, 5 is `2`, 6 is `1.0`, and Eof comes
    // last.
    auto a = tokenize("x x y 1 1 2 1.0");
    ASSERT_TRUE(a);
    const auto& t = *a;
    EXPECT_EQ(t[0].token, t[1].token);
    EXPECT_FALSE(t[0].token == t[2].token);
    EXPECT_EQ(t[3].token, t[4].token);
    EXPECT_FALSE(t[3].token == t[5].token);
    EXPECT_FALSE(t[3].token == t[6].token);  // Integer(1) is not Float(1.0)
    Token comma;
    comma.kind = TokenKind::Comma;
    Token comma2 = comma;
    // A Comma carries no payload, so equality has to ignore whatever is left in its text field.
    comma2.text = "ignored";
    EXPECT_EQ(comma, comma2);
}

TEST(CypherLexer, KindNamesFollowDeclarationOrder) {
    // These numbers follow from the order of the enum, so adding or moving a kind ahead of one of
    // them shifts it and fails here. Csv at 68 and LParen at 69 mark the step from keywords to
    // symbols.
    EXPECT_EQ(static_cast<int>(TokenKind::Eof), 99);
    EXPECT_EQ(static_cast<int>(TokenKind::Match), 7);
    EXPECT_EQ(static_cast<int>(TokenKind::Csv), 68);
    EXPECT_EQ(static_cast<int>(TokenKind::LParen), 69);
    EXPECT_EQ(token_kind_name(TokenKind::StartsWith), "StartsWith");
    EXPECT_EQ(token_kind_name(TokenKind::RegexMatch), "RegexMatch");
    EXPECT_EQ(token_kind_name(TokenKind::DollarLParen), "DollarLParen");
    EXPECT_TRUE(is_non_reserved_keyword(TokenKind::Count));
    // Match is a key keyword but not a non-reserved one, so the two predicates can't stand in for
    // each other.
    EXPECT_FALSE(is_non_reserved_keyword(TokenKind::Match));
    EXPECT_TRUE(is_key_keyword(TokenKind::Match));
    EXPECT_FALSE(is_key_keyword(TokenKind::Foreach));
    EXPECT_FALSE(is_key_keyword(TokenKind::Ident));
}

// The cases sit on both sides of each switch to exponent form: 9999999999999998.0 is written out
// but 1e16 is not, and 0.0001 is written out but 1e-5 is not. Plain form keeps a `.0` on whole
// values, which sets them apart from integers, and negative zero keeps its sign.
TEST(CypherLexer, FloatDisplayIsShortestWithExponentOutsideRange) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e-5, "1e-5"},
        {0.0001, "0.0001"},
        {1.25e-7, "1.25e-7"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123456.789, "123456.789"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(float_text(value), text);
}

TEST(CypherLexer, TextDisplayEscapes) {
    EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The length is given because the constructor that takes only a C string would stop at the NUL
    // and lose both it and the `x`.
    EXPECT_EQ(quote_text(std::string("\t\r\n\0x", 5)), "\"\\t\\r\\n\\0x\"");
    EXPECT_EQ(quote_text("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
    EXPECT_EQ(quote_text("é{}'"), "\"é{}'\"");
    // A byte that is not valid UTF-8 is shown as the replacement character U+FFFD, so quoting
    // still gives text where tokenize would return an error.
    EXPECT_EQ(quote_text("\xff"), "\"\\u{fffd}\"");
}

TEST(CypherError, TextForms) {
    EXPECT_EQ(CypherError::syntax("expected name, found Comma", 7).to_string(),
              "syntax error at position 7: expected name, found Comma");
    // Position 0 is a real position and is still printed; it does not mean that the position is
    // absent.
    EXPECT_EQ(CypherError::syntax("x", 0).to_string(), "syntax error at position 0: x");
    EXPECT_EQ(CypherError::type("bad {} \"q\"").to_string(), "type error: bad {} \"q\"");
    EXPECT_EQ(CypherError::semantic("unknown function: foo").to_string(),
              "semantic error: unknown function: foo");
    EXPECT_EQ(CypherError::runtime("deadline").to_string(), "runtime error: deadline");

    CoreError core = CoreError::node_not_found(NodeId{5});
    // Relies on the implicit conversion from CoreError, which puts the error in the Graph
    // category.
    CypherError wrapped = core;
    EXPECT_EQ(wrapped.category(), CypherErrorCategory::Graph);
    // A wrapped error reports the number of its CoreErrorKind, whereas the four kinds checked
    // below have the fixed numbers 29 to 32.
    EXPECT_EQ(wrapped.kind_number(), static_cast<std::uint16_t>(CoreErrorKind::NodeNotFound));
    EXPECT_EQ(wrapped.to_string(), "graph error: " + core.message());
    // Must stop the test on null, as the next line dereferences the pointer. Errors not made from
    // a CoreError return null here, as the last check shows for a syntax error.
    ASSERT_NE(wrapped.core(), nullptr);
    EXPECT_EQ(wrapped.core()->kind, CoreErrorKind::NodeNotFound);

    EXPECT_EQ(CypherError::syntax("m", 3).kind_number(), 29);
    EXPECT_EQ(CypherError::type("m").kind_number(), 30);
    EXPECT_EQ(CypherError::semantic("m").kind_number(), 31);
    EXPECT_EQ(CypherError::runtime("m").kind_number(), 32);
    EXPECT_EQ(CypherError::syntax("m", 3).position(), 3u);
    EXPECT_EQ(CypherError::syntax("m", 3).core(), nullptr);
}

}  // namespace
}  // namespace pelmanor
