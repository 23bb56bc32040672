#pragma once
// The tokens of the GQL front end and the one error record shared by its lexer and parser.

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmanor::gql {

// A byte range of the program text: `start` is the offset of the first byte, `end` one past the last.
// Offsets are 32-bit, which keeps every tree node small: the lexer refuses a text of kMaxGqlTextBytes or more.
inline constexpr std::uint64_t kMaxGqlTextBytes = std::uint64_t{1} << 32;
struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    constexpr Span() = default;
    constexpr Span(std::uint64_t s, std::uint64_t e) : start(static_cast<std::uint32_t>(s)), end(static_cast<std::uint32_t>(e)) {}
    bool operator==(const Span&) const = default;
};

enum class TokenKind : std::uint8_t {
    Integer,
    OverflowInt,
    Float,
    String,
    Ident,
    DelimitedIdent,
    Parameter,
    DelimitedParameter,
    Keyword,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Dot,
    DotDot,
    Comma,
    Colon,
    DoubleColon,
    Semicolon,
    Pipe,
    ConcatOp,
    Amp,
    Bang,
    Plus,
    PlusEq,
    Minus,
    Star,
    Slash,
    Percent,
    Caret,
    Eq,
    Neq,
    BangEq,
    Lt,
    Lte,
    Gt,
    Gte,
    Arrow,
    LeftArrow,
    Tilde,
    Question,
    Eof,
};

// One token. `integer` holds the value of an Integer, `number` that of a Float; `text` is the owned text
// of OverflowInt, String, Ident, DelimitedIdent, Parameter and DelimitedParameter; a Keyword's word is
// the keyword table's lower-case entry.
struct Token {
    TokenKind kind = TokenKind::Eof;
    std::int64_t integer = 0;
    double number = 0.0;
    std::string text;
    std::string_view keyword;
    Span span;

    // The keyword's word or the owned text, whichever the kind carries.
    std::string_view word() const { return kind == TokenKind::Keyword ? keyword : std::string_view(text); }
    bool is_keyword(std::string_view lower_word) const {
        return kind == TokenKind::Keyword && keyword == lower_word;
    }
};

enum class ParseErrorKind : std::uint8_t { Lex, Syntax, UnexpectedEof, Lowering };

struct ParseError {
    std::string message;
    Span span;
    ParseErrorKind kind = ParseErrorKind::Syntax;
};

// The text by which parser messages name a token ("keyword `MATCH`", "end of input", ...).
std::string describe_token(const Token& token);

// A character in single quotes with control and non-printable characters escaped: 'a', '\n', '\u{7}'.
std::string quote_char(char32_t c);

}  // namespace pelmanor::gql
