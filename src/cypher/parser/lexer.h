#pragma once
// Tokens of the Cypher language and the byte scanner that produces them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"

namespace pelmanor {

// The numbers are the kinds' indexes; the names are also their display names.
enum class TokenKind : std::uint8_t {
    // With payload or special.
    Integer,
    OverflowInt,
    Float,
    StringLit,
    Ident,
    Parameter,
    DollarLParen,
    // Keywords.
    Match,
    Optional,
    Where,
    Return,
    With,
    Unwind,
    Foreach,
    Union,
    All,
    Create,
    Delete,
    Detach,
    Set,
    Remove,
    Merge,
    On,
    Order,
    By,
    Asc,
    Desc,
    Skip,
    Limit,
    As,
    Distinct,
    Case,
    When,
    Then,
    Else,
    End,
    And,
    Or,
    Xor,
    Not,
    In,
    Is,
    Contains,
    StartsWith,
    EndsWith,
    Exists,
    Count,
    Null,
    True,
    False,
    Ascending,
    Descending,
    Call,
    Yield,
    Index,
    Using,
    Scan,
    Drop,
    For,
    Analyze,
    Graph,
    Explain,
    Profile,
    Constraint,
    Require,
    Unique,
    Show,
    Load,
    Csv,
    // Punctuation and operators.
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
    Eq,
    Neq,
    Lt,
    Lte,
    Gt,
    Gte,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Caret,
    PlusEq,
    RegexMatch,
    Eof,
};

inline constexpr int kTokenKindCount = 100;

// The display name of a kind ("Comma", "Where", "Integer").
std::string_view token_kind_name(TokenKind kind);

// Keywords that may serve as names without backticks.
bool is_non_reserved_keyword(TokenKind kind);
// Keywords accepted as a key after a dot, a procedure name segment or a YIELD name.
bool is_key_keyword(TokenKind kind);
inline bool is_keyword(TokenKind kind) {
    return kind >= TokenKind::Match && kind <= TokenKind::Csv;
}

// One token. Integer carries `int_value`, Float `float_value`; OverflowInt, StringLit, Ident and Parameter
// carry `text`; every other kind carries nothing.
struct Token {
    TokenKind kind = TokenKind::Eof;
    std::int64_t int_value = 0;
    double float_value = 0.0;
    std::string text;

    // Same kind and, for the payload kinds, equal payload.
    bool operator==(const Token& other) const;
};

// Display form: Comma, Integer(42), Float(1.5), Ident("x"), StringLit("a\"b").
std::string token_display(const Token& token);

struct SpannedToken {
    Token token;
    std::uint64_t start = 0;  // byte offset of the first byte
    std::uint64_t end = 0;    // byte offset after the last byte
};

// Scans the whole text; the vector always ends with Eof at the text length.
CypherResult<std::vector<SpannedToken>> tokenize(std::string_view text);

}  // namespace pelmanor
