/*
 * Turns query text into a vector of tokens with byte spans, in one left-to-right pass that stops
 * at the first syntax error. A dispatcher looks at the current byte, skips blanks and comments,
 * handles words, backtick names and parameters itself, and hands numbers, strings and punctuation
 * to scanner methods. They share one cursor and one output vector: on success a scanner appends a
 * token and moves the cursor past it, on failure it returns an error carrying a byte position.
 * Words become keywords through tables split by length. The remaining functions classify, compare
 * and print finished tokens.
 */
#include "cypher/parser/lexer.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/util/utf8.h"
#include "cypher/parser/debug_text.h"

namespace pelmanor {

namespace {

// Indexed by the numeric value of TokenKind, so the order must match the enum exactly. A name too
// many fails to compile, but a missing one leaves an empty last entry and shifts the names after
// the gap without any diagnostic.
constexpr std::array<std::string_view, kTokenKindCount> kKindNames = {
    "Integer",    "OverflowInt", "Float",       "StringLit", "Ident",   "Parameter", "DollarLParen",
    "Match",      "Optional",    "Where",       "Return",    "With",    "Unwind",    "Foreach",
    "Union",      "All",         "Create",      "Delete",    "Detach",  "Set",       "Remove",
    "Merge",      "On",          "Order",       "By",        "Asc",     "Desc",      "Skip",
    "Limit",      "As",          "Distinct",    "Case",      "When",    "Then",      "Else",
    "End",        "And",         "Or",          "Xor",       "Not",     "In",        "Is",
    "Contains",   "StartsWith",  "EndsWith",    "Exists",    "Count",   "Null",      "True",
    "False",      "Ascending",   "Descending",  "Call",      "Yield",   "Index",     "Using",
    "Scan",       "Drop",        "For",         "Analyze",   "Graph",   "Explain",   "Profile",
    "Constraint", "Require",     "Unique",      "Show",      "Load",    "Csv",       "LParen",
    "RParen",     "LBracket",    "RBracket",    "LBrace",    "RBrace",  "Dot",       "DotDot",
    "Comma",      "Colon",       "DoubleColon", "Semicolon", "Pipe",    "ConcatOp",  "Amp",
    "Bang",       "Eq",          "Neq",         "Lt",        "Lte",     "Gt",        "Gte",
    "Plus",       "Minus",       "Star",        "Slash",     "Percent", "Caret",     "PlusEq",
    "RegexMatch", "Eof",
};

// One table row. The word must be stored in upper case and placed in the table for its length,
// because the lookup upper-cases the input and searches that one table.
struct Keyword {
    std::string_view word;
    TokenKind kind;
};

// Keywords grouped by length (2 to 10 bytes); the word is compared upper-cased.
constexpr Keyword kKeywords2[] = {{"ON", TokenKind::On}, {"BY", TokenKind::By}, {"AS", TokenKind::As},
                                  {"OR", TokenKind::Or}, {"IN", TokenKind::In}, {"IS", TokenKind::Is}};
constexpr Keyword kKeywords3[] = {{"ALL", TokenKind::All}, {"SET", TokenKind::Set}, {"ASC", TokenKind::Asc},
                                  {"END", TokenKind::End}, {"AND", TokenKind::And}, {"XOR", TokenKind::Xor},
                                  {"NOT", TokenKind::Not}, {"FOR", TokenKind::For}, {"CSV", TokenKind::Csv}};
// ENDS alone yields EndsWith. The WITH that follows it in a query is scanned as a separate With
// token, so the consumer has to take both.
constexpr Keyword kKeywords4[] = {
    {"WITH", TokenKind::With}, {"DESC", TokenKind::Desc}, {"CALL", TokenKind::Call},
    {"SKIP", TokenKind::Skip}, {"CASE", TokenKind::Case}, {"WHEN", TokenKind::When},
    {"THEN", TokenKind::Then}, {"ELSE", TokenKind::Else}, {"ENDS", TokenKind::EndsWith},
    {"NULL", TokenKind::Null}, {"TRUE", TokenKind::True}, {"SHOW", TokenKind::Show},
    {"SCAN", TokenKind::Scan}, {"DROP", TokenKind::Drop}, {"LOAD", TokenKind::Load}};
constexpr Keyword kKeywords5[] = {
    {"MATCH", TokenKind::Match}, {"WHERE", TokenKind::Where}, {"UNION", TokenKind::Union},
    {"MERGE", TokenKind::Merge}, {"ORDER", TokenKind::Order}, {"YIELD", TokenKind::Yield},
    {"LIMIT", TokenKind::Limit}, {"COUNT", TokenKind::Count}, {"FALSE", TokenKind::False},
    {"INDEX", TokenKind::Index}, {"USING", TokenKind::Using}, {"GRAPH", TokenKind::Graph}};
// STARTS works like ENDS: it yields StartsWith by itself, and the WITH after it arrives as its own
// token.
constexpr Keyword kKeywords6[] = {
    {"RETURN", TokenKind::Return},     {"UNWIND", TokenKind::Unwind}, {"CREATE", TokenKind::Create},
    {"DELETE", TokenKind::Delete},     {"DETACH", TokenKind::Detach}, {"REMOVE", TokenKind::Remove},
    {"STARTS", TokenKind::StartsWith}, {"EXISTS", TokenKind::Exists}, {"UNIQUE", TokenKind::Unique}};
constexpr Keyword kKeywords7[] = {{"FOREACH", TokenKind::Foreach},
                                  {"ANALYZE", TokenKind::Analyze},
                                  {"EXPLAIN", TokenKind::Explain},
                                  {"PROFILE", TokenKind::Profile},
                                  {"REQUIRE", TokenKind::Require}};
constexpr Keyword kKeywords8[] = {
    {"OPTIONAL", TokenKind::Optional}, {"DISTINCT", TokenKind::Distinct}, {"CONTAINS", TokenKind::Contains}};
constexpr Keyword kKeywords9[] = {{"ASCENDING", TokenKind::Ascending}};
constexpr Keyword kKeywords10[] = {{"DESCENDING", TokenKind::Descending},
                                   {"CONSTRAINT", TokenKind::Constraint}};

// Linear search over one small table; the array size is deduced, so tables of different lengths
// share this code. On a miss `kind` is left untouched.
template <std::size_t N>
bool find_keyword(const Keyword (&table)[N], std::string_view upper, TokenKind& kind) {
    for (const Keyword& k : table) {
        if (k.word == upper) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

// Case-insensitive lookup: copies the word into a stack buffer in upper case, then searches the
// table for its length. `kind` is written only when the result is true, so a caller must not read
// it after false.
bool keyword_kind(std::string_view word, TokenKind& kind) {
    // Also the bounds check for `buf`. A keyword longer than 10 bytes would need this limit, the
    // buffer and the switch below changed together.
    if (word.size() < 2 || word.size() > 10) return false;
    char buf[10];
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        // Only ASCII letters are folded, by the distance of 32 between 'a' and 'A'; digits and
        // underscores pass unchanged and so match no keyword.
        buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    std::string_view upper(buf, word.size());
    switch (word.size()) {
        case 2:
            return find_keyword(kKeywords2, upper, kind);
        case 3:
            return find_keyword(kKeywords3, upper, kind);
        case 4:
            return find_keyword(kKeywords4, upper, kind);
        case 5:
            return find_keyword(kKeywords5, upper, kind);
        case 6:
            return find_keyword(kKeywords6, upper, kind);
        case 7:
            return find_keyword(kKeywords7, upper, kind);
        case 8:
            return find_keyword(kKeywords8, upper, kind);
        case 9:
            return find_keyword(kKeywords9, upper, kind);
        // Reached only for length 10, since the guard above excludes every other length without a
        // case.
        default:
            return find_keyword(kKeywords10, upper, kind);
    }
}

// ASCII range tests instead of the <cctype> functions, which depend on the locale and are
// undefined for negative char values such as UTF-8 bytes can have.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_word_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '_';
}
// Returns 0 to 15, or -1 for a byte that is no hexadecimal digit. The octal scanner uses it too
// and rejects values of 8 and above itself.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Byte length of the character at `i`, with the decoded code point dropped. Callers treat 0 as
// invalid UTF-8 and must not advance by it, or their loops would never end.
std::size_t utf8_char_len(std::string_view s, std::size_t i) {
    char32_t cp;
    return utf8_decode(s, i, cp);
}

// State of a single scan. It is good for one run: run() moves the token vector out and leaves the
// cursor at the end.
class Lexer {
  public:
    explicit Lexer(std::string_view text) : s_(text) {}

    CypherResult<std::vector<SpannedToken>> run();

  private:
    // Lookahead that needs no bounds check by the caller: past the end it gives '\0', which
    // matches none of the characters tested for. A NUL byte in the text looks the same, so loops
    // test the size instead.
    char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
    bool has(std::size_t i) const { return i < s_.size(); }

    // Appends a token whose payload fields keep their defaults; callers set `int_value` or
    // `float_value` afterwards through out_.back().
    void push(TokenKind kind, std::size_t start, std::size_t end) {
        SpannedToken& t = out_.emplace_back();
        t.token.kind = kind;
        t.start = start;
        t.end = end;
    }
    void push_text(TokenKind kind, std::string text, std::size_t start, std::size_t end) {
        push(kind, start, end);
        out_.back().token.text = std::move(text);
    }

    // Error form for run(), which returns a CypherResult. The scanners return a bare CypherError
    // instead, and run() wraps it.
    std::unexpected<CypherError> fail(std::string msg, std::size_t pos) const {
        return cypher_fail(CypherError::syntax(std::move(msg), pos));
    }

    // Each scanner consumes one token starting at i_ and leaves i_ after it.
    std::optional<CypherError> scan_punct();
    std::optional<CypherError> scan_string();
    std::optional<CypherError> scan_number();
    std::optional<CypherError> scan_hex_or_octal(int base);

    // A view, so the query text must outlive the lexer. Token text is copied into strings and does
    // not depend on it.
    std::string_view s_;
    // Byte offset of the next unread byte, not a character index.
    std::size_t i_ = 0;
    std::vector<SpannedToken> out_;
};

// Each pass through the loop either advances the cursor and continues or returns an error, which
// is what guarantees that it ends. Branch order matters: comments are tested before punctuation,
// because scan_punct would turn their '/' into Slash.
CypherResult<std::vector<SpannedToken>> Lexer::run() {
    while (i_ < s_.size()) {
        char c = s_[i_];
        std::size_t start = i_;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            ++i_;
            continue;
        }
        if (c == '/' && at(i_ + 1) == '/') {
            std::size_t nl = s_.find('\n', i_ + 2);
            // Stops on the newline itself, which the blank test skips in the next pass. A comment
            // on the last line runs to the end of the text.
            i_ = nl == std::string_view::npos ? s_.size() : nl;
            continue;
        }
        if (c == '/' && at(i_ + 1) == '*') {
            std::size_t close = s_.find("*/", i_ + 2);
            if (close == std::string_view::npos) return fail("unterminated block comment", start);
            i_ = close + 2;
            continue;
        }
        // Unquoted words are ASCII only. A letter outside ASCII ends the word and is then reported
        // by scan_punct as an unexpected character.
        if (is_alpha(c) || c == '_') {
            while (i_ < s_.size() && is_word_char(s_[i_])) ++i_;
            std::string_view word = s_.substr(start, i_ - start);
            TokenKind kind;
            if (keyword_kind(word, kind)) {
                // A keyword token stores no text; its original spelling can be recovered only from
                // the source through the span.
                push(kind, start, i_);
            } else {
                push_text(TokenKind::Ident, std::string(word), start, i_);
            }
            continue;
        }
        // A dot starts a number only when a digit follows, so ".5" is a Float while "..3" gives
        // DotDot and then Integer 3.
        if (is_digit(c) || (c == '.' && is_digit(at(i_ + 1)))) {
            if (auto err = scan_number()) return cypher_fail(std::move(*err));
            continue;
        }
        if (c == '\'' || c == '"') {
            if (auto err = scan_string()) return cypher_fail(std::move(*err));
            continue;
        }
        // Quoted names skip the keyword lookup, so `match` in backticks is an Ident.
        if (c == '`') {
            // A doubled backtick inside the quotes stands for one backtick of the name.
            std::string name;
            std::size_t from = i_ + 1;
            std::size_t close = 0;
            // Each round takes the piece up to the next backtick. For `a``b` the first piece is
            // "a"; the doubled backtick adds one to the name and the search resumes behind it; the
            // second piece "b" ends the loop, giving a`b.
            for (;;) {
                close = s_.find('`', from);
                if (close == std::string_view::npos)
                    return fail("unterminated backtick-quoted identifier", start);
                std::string_view piece = s_.substr(from, close - from);
                // Checks the piece character by character, since quoted names may hold any UTF-8.
                // Cutting at a backtick can't split a valid character, as multi-byte sequences
                // contain no ASCII bytes.
                for (std::size_t k = 0; k < piece.size();) {
                    std::size_t len = utf8_char_len(piece, k);
                    if (len == 0) return fail("invalid UTF-8 in query text", from + k);
                    k += len;
                }
                name.append(piece);
                if (at(close + 1) != '`') break;
                name.push_back('`');
                from = close + 2;
            }
            i_ = close + 1;
            push_text(TokenKind::Ident, std::move(name), start, i_);
            continue;
        }
        if (c == '$') {
            // The parenthesis must follow the dollar sign directly; with a blank between them the
            // '$' is an error.
            if (at(i_ + 1) == '(') {
                i_ += 2;
                push(TokenKind::DollarLParen, start, i_);
                continue;
            }
            std::size_t j = i_ + 1;
            while (j < s_.size() && is_word_char(s_[j])) ++j;
            // No word character was consumed. The name rule is looser than for identifiers: it may
            // start with a digit, as in $1, and keywords are not looked up, so $match is a
            // Parameter.
            if (j == i_ + 1) return fail("expected parameter name after '$'", start);
            i_ = j;
            // The text leaves out the '$', but the span includes it.
            push_text(TokenKind::Parameter, std::string(s_.substr(start + 1, j - start - 1)), start, j);
            continue;
        }
        if (auto err = scan_punct()) return cypher_fail(std::move(*err));
    }
    push(TokenKind::Eof, s_.size(), s_.size());
    // The explicit move is needed because out_ is a member, which a return statement would
    // otherwise copy.
    return std::move(out_);
}

// Takes the longest operator that starts here, looking at most one byte ahead. Arrows are not
// combined: "->" comes out as Minus, Gt and "<-" as Lt, Minus, so the consumer must join them.
std::optional<CypherError> Lexer::scan_punct() {
    std::size_t start = i_;
    char c = s_[i_];
    char n = at(i_ + 1);
    TokenKind kind;
    std::size_t len = 1;
    switch (c) {
        case '(':
            kind = TokenKind::LParen;
            break;
        case ')':
            kind = TokenKind::RParen;
            break;
        case '[':
            kind = TokenKind::LBracket;
            break;
        case ']':
            kind = TokenKind::RBracket;
            break;
        case '{':
            kind = TokenKind::LBrace;
            break;
        case '}':
            kind = TokenKind::RBrace;
            break;
        case ',':
            kind = TokenKind::Comma;
            break;
        case ';':
            kind = TokenKind::Semicolon;
            break;
        case '&':
            kind = TokenKind::Amp;
            break;
        case '!':
            kind = TokenKind::Bang;
            break;
        case '-':
            kind = TokenKind::Minus;
            break;
        case '*':
            kind = TokenKind::Star;
            break;
        case '/':
            kind = TokenKind::Slash;
            break;
        case '%':
            kind = TokenKind::Percent;
            break;
        case '^':
            kind = TokenKind::Caret;
            break;
        case '>':
            // The comma expression sets `len` to 2 only when the two-byte form matches; the cases
            // below use the same pattern.
            kind = n == '=' ? (len = 2, TokenKind::Gte) : TokenKind::Gt;
            break;
        case '.':
            kind = n == '.' ? (len = 2, TokenKind::DotDot) : TokenKind::Dot;
            break;
        case ':':
            kind = n == ':' ? (len = 2, TokenKind::DoubleColon) : TokenKind::Colon;
            break;
        case '|':
            kind = n == '|' ? (len = 2, TokenKind::ConcatOp) : TokenKind::Pipe;
            break;
        case '=':
            kind = n == '~' ? (len = 2, TokenKind::RegexMatch) : TokenKind::Eq;
            break;
        case '+':
            kind = n == '=' ? (len = 2, TokenKind::PlusEq) : TokenKind::Plus;
            break;
        case '<':
            // Three outcomes, so no conditional expression: "<=" is Lte, "<>" is Neq, anything
            // else is Lt with the next byte left unread.
            if (n == '=') {
                kind = TokenKind::Lte, len = 2;
            } else if (n == '>') {
                kind = TokenKind::Neq, len = 2;
            } else {
                kind = TokenKind::Lt;
            }
            break;
        default: {
            // Measures the whole character so that the message quotes it complete and not just its
            // first byte.
            std::size_t clen = utf8_char_len(s_, i_);
            if (clen == 0) return CypherError::syntax("invalid UTF-8 in query text", start);
            return CypherError::syntax(fmt::format("unexpected character '{}'", s_.substr(i_, clen)), start);
        }
    }
    i_ += len;
    push(kind, start, i_);
    return std::nullopt;
}

// Scans a literal in either quote style and stores its decoded value. The other quote character
// and raw line breaks are ordinary content. Most errors point at the offending byte, but a missing
// closing quote is reported at the opening one.
std::optional<CypherError> Lexer::scan_string() {
    std::size_t start = i_;
    char quote = s_[i_++];
    std::string text;
    while (true) {
        if (i_ >= s_.size()) return CypherError::syntax("unterminated string literal", start);
        char c = s_[i_];
        if (c == quote) {
            // A doubled quote stands for one quote character, so 'it''s' gives it's. An empty
            // literal such as '' still ends here, because its opening quote was consumed before
            // the loop.
            if (at(i_ + 1) == quote) {
                text.push_back(quote);
                i_ += 2;
                continue;
            }
            ++i_;
            break;
        }
        if (c != '\\') {
            // Copies whole characters, which validates the UTF-8 and keeps the loop from testing a
            // byte in the middle of a character.
            std::size_t len = utf8_char_len(s_, i_);
            if (len == 0) return CypherError::syntax("invalid UTF-8 in query text", i_);
            text.append(s_.substr(i_, len));
            i_ += len;
            continue;
        }
        // The cursor stays on the backslash until the escape is accepted; `esc` is the byte after
        // it.
        std::size_t esc = i_ + 1;
        if (esc >= s_.size()) return CypherError::syntax("unterminated string escape", s_.size());
        char e = s_[esc];
        switch (e) {
            case '\\':
                text.push_back('\\');
                break;
            case '"':
                text.push_back('"');
                break;
            case '\'':
                text.push_back('\'');
                break;
            case 'n':
                text.push_back('\n');
                break;
            case 't':
                text.push_back('\t');
                break;
            case 'r':
                text.push_back('\r');
                break;
            case 'b':
                text.push_back('\b');
                break;
            case 'f':
                text.push_back('\f');
                break;
            case 'u': {
                std::size_t h = esc + 1;
                // `h` is at most the text length, because `esc` was checked to lie inside it, so
                // the unsigned subtraction can't wrap.
                if (s_.size() - h < 4) return CypherError::syntax("incomplete unicode escape", h);
                // The four bytes read as an unsigned hexadecimal number; a leading '+' is one of them.
                std::size_t k = h;
                if (s_[k] == '+') ++k;
                std::uint32_t code = 0;
                bool ok = k < h + 4;
                for (; k < h + 4; ++k) {
                    int v = hex_value(s_[k]);
                    if (v < 0) {
                        ok = false;
                        break;
                    }
                    code = code * 16 + static_cast<std::uint32_t>(v);
                }
                if (!ok) {
                    // Show the four bytes, widened to the end of a character the fourth byte lies in.
                    std::size_t end = h + 4;
                    while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) ++end;
                    std::size_t p = h;
                    std::string shown;
                    while (p < end) {
                        std::size_t len = utf8_char_len(s_, p);
                        // A byte that doesn't decode, or a character reaching past the shown
                        // range, is replaced by U+FFFD and skipped singly, so the message remains
                        // valid UTF-8.
                        if (len == 0 || p + len > end) {
                            shown += "\xEF\xBF\xBD";
                            ++p;
                        } else {
                            shown.append(s_.substr(p, len));
                            p += len;
                        }
                    }
                    return CypherError::syntax(fmt::format("invalid unicode escape: \\u{}", shown), h);
                }
                // Surrogates are not characters and have no UTF-8 form. Pairs are not joined
                // either, so a character above U+FFFF has to be written directly in the text.
                if (code >= 0xD800 && code <= 0xDFFF) {
                    return CypherError::syntax(
                        fmt::format("invalid unicode codepoint: \\u{}", s_.substr(h, 4)), h);
                }
                append_utf8(text, code);
                i_ = h + 4;
                // Continues the outer loop, bypassing the one-letter advance after the switch,
                // since the cursor has already been set behind the four digits.
                continue;
            }
            default: {
                std::size_t len = utf8_char_len(s_, esc);
                std::string_view shown = len == 0 ? std::string_view("\xEF\xBF\xBD") : s_.substr(esc, len);
                return CypherError::syntax(fmt::format("invalid escape sequence: \\{}", shown), esc);
            }
        }
        i_ = esc + 1;
    }
    push_text(TokenKind::StringLit, std::move(text), start, i_);
    return std::nullopt;
}

// Expects the cursor on a '0' followed by the prefix letter, which scan_number has checked. Reads
// digits up to the first byte that is not a digit of `base`.
std::optional<CypherError> Lexer::scan_hex_or_octal(int base) {
    std::size_t start = i_;
    std::size_t j = i_ + 2;
    std::uint64_t value = 0;
    bool overflow = false;
    while (j < s_.size()) {
        int v = hex_value(s_[j]);
        if (v < 0 || v >= base) break;
        // Tests before multiplying whether value * base + v would exceed the int64 maximum. In
        // base 16 with v = 15 the limit is 2^59 - 1: that value is accepted and yields exactly
        // 2^63 - 1, while 2^59 is flagged.
        if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - v) / base) {
            // The loop goes on after an overflow, so that the remaining digits are consumed as
            // part of the same literal.
            overflow = true;
        } else {
            value = value * base + static_cast<std::uint64_t>(v);
        }
        ++j;
    }
    if (j == i_ + 2) {
        return CypherError::syntax(
            base == 16 ? "expected hex digits after 0x" : "expected octal digits after 0o", start);
    }
    i_ = j;
    if (overflow) {
        // The prefix is normalised to lower case, so 0X and 0x give the same text; the digits keep
        // their spelling.
        std::string text = base == 16 ? "0x" : "0o";
        text.append(s_.substr(start + 2, j - start - 2));
        push_text(TokenKind::OverflowInt, std::move(text), start, j);
    } else {
        push(TokenKind::Integer, start, j);
        out_.back().token.int_value = static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

// Scans an unsigned literal; a leading minus is a token of its own. A fraction or an exponent
// makes it a Float, otherwise it is an Integer, or an OverflowInt if it doesn't fit int64. The
// bounds of both digit runs are kept for the range decision further down.
std::optional<CypherError> Lexer::scan_number() {
    std::size_t start = i_;
    if (s_[i_] == '0' && (at(i_ + 1) == 'x' || at(i_ + 1) == 'X')) return scan_hex_or_octal(16);
    if (s_[i_] == '0' && (at(i_ + 1) == 'o' || at(i_ + 1) == 'O')) return scan_hex_or_octal(8);
    std::size_t j = i_;
    while (j < s_.size() && is_digit(s_[j])) ++j;
    std::size_t int_end = j;
    bool is_float = false;
    std::size_t frac_start = j, frac_end = j;
    // Requires a digit after the dot, so "1..3" splits into Integer 1, DotDot, Integer 3, and
    // "1.x" into Integer 1, Dot, Ident.
    if (at(j) == '.' && is_digit(at(j + 1))) {
        is_float = true;
        frac_start = j + 1;
        ++j;
        while (j < s_.size() && is_digit(s_[j])) ++j;
        frac_end = j;
    }
    std::int64_t exp_value = 0;
    if (at(j) == 'e' || at(j) == 'E') {
        std::size_t k = j + 1;
        bool neg = false;
        // Consumes the sign and records it in one step; `k` is advanced for '+' as well.
        if (at(k) == '+' || at(k) == '-') neg = s_[k++] == '-';
        std::size_t digits = k;
        while (k < s_.size() && is_digit(s_[k])) {
            // Stops accumulating at a billion, so a very long exponent can't overflow int64. The
            // capped value serves only the overflow or underflow decision; the conversion reads
            // the literal itself.
            if (exp_value < 1'000'000'000) exp_value = exp_value * 10 + (s_[k] - '0');
            ++k;
        }
        // An 'e' directly after the digits commits to an exponent, so "1e" is an error and not
        // Integer 1 followed by a name.
        if (k == digits) return CypherError::syntax("expected exponent digits", start);
        if (neg) exp_value = -exp_value;
        is_float = true;
        j = k;
    }
    std::string_view lit = s_.substr(start, j - start);
    i_ = j;
    if (is_float) {
        double value = 0;
        auto res = std::from_chars(lit.data(), lit.data() + lit.size(), value);
        // from_chars reports the same error for too large and too small values and leaves `value`
        // unchanged, so the two cases must be told apart here.
        if (res.ec == std::errc::result_out_of_range) {
            // Decide between overflow and underflow by the decimal exponent of the first significant digit.
            std::int64_t lead = -1;  // position of the first non-zero digit, counted over integer+fraction
            std::int64_t pos = 0;
            // `pos` carries over between the two calls, so the integer digits must be scanned
            // before the fraction; the dot lies in neither range and isn't counted.
            auto scan = [&](std::size_t a, std::size_t b) {
                for (std::size_t k = a; k < b; ++k, ++pos)
                    if (lead < 0 && s_[k] != '0') lead = pos;
            };
            scan(start, int_end);
            scan(frac_start, frac_end);
            auto int_len = static_cast<std::int64_t>(int_end - start);
            // The sum is the power of ten of the first non-zero digit. For 0.001e400 it is 400 + 1
            // - 1 - 3 = 397, so the literal is too large; for 1e-400 it is -400, and the literal
            // becomes 0.0 without an error.
            if (lead >= 0 && exp_value + int_len - 1 - lead > 0) {
                return CypherError::syntax("floating point number is too large", start);
            }
            value = 0.0;
        } else if (res.ec != std::errc() || res.ptr != lit.data() + lit.size()) {
            return CypherError::syntax(fmt::format("invalid float literal: {}", lit), start);
        }
        if (std::isinf(value)) return CypherError::syntax("floating point number is too large", start);
        push(TokenKind::Float, start, j);
        out_.back().token.float_value = value;
        return std::nullopt;
    }
    std::int64_t value = 0;
    // Always base 10, so a leading zero has no special meaning and 010 is ten. The literal is a
    // non-empty run of digits here, which leaves the range as the only possible failure.
    auto res = std::from_chars(lit.data(), lit.data() + lit.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // The digits survive as text. For -9223372036854775808 the tokens are Minus and
        // OverflowInt, because the number without its sign is one above the int64 maximum.
        push_text(TokenKind::OverflowInt, std::string(lit), start, j);
    } else {
        push(TokenKind::Integer, start, j);
        out_.back().token.int_value = value;
    }
    return std::nullopt;
}

}  // namespace

// The view points into static storage and stays valid for the whole program. `kind` must be a real
// enumerator, as the index is not checked.
std::string_view token_kind_name(TokenKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

// Lists the accepted kinds, so a newly added keyword counts as reserved until it is entered here.
bool is_non_reserved_keyword(TokenKind kind) {
    switch (kind) {
        case TokenKind::Optional:
        case TokenKind::All:
        case TokenKind::Detach:
        case TokenKind::On:
        case TokenKind::Order:
        case TokenKind::By:
        case TokenKind::Asc:
        case TokenKind::Desc:
        case TokenKind::Skip:
        case TokenKind::Limit:
        case TokenKind::Distinct:
        case TokenKind::Case:
        case TokenKind::When:
        case TokenKind::Then:
        case TokenKind::Else:
        case TokenKind::End:
        case TokenKind::And:
        case TokenKind::Or:
        case TokenKind::Xor:
        case TokenKind::Not:
        case TokenKind::In:
        case TokenKind::Is:
        case TokenKind::Contains:
        case TokenKind::StartsWith:
        case TokenKind::EndsWith:
        case TokenKind::Exists:
        case TokenKind::Count:
        case TokenKind::Null:
        case TokenKind::True:
        case TokenKind::False:
        case TokenKind::Ascending:
        case TokenKind::Descending:
        case TokenKind::Call:
        case TokenKind::Yield:
        case TokenKind::Index:
        case TokenKind::Drop:
        case TokenKind::For:
        case TokenKind::Analyze:
        case TokenKind::Graph:
        case TokenKind::Load:
        case TokenKind::Csv:
            return true;
        default:
            return false;
    }
}

// Works the other way round: it lists the refused kinds, so a new keyword is accepted by default.
// The result is wider than is_non_reserved_keyword: every kind accepted there passes here, and so
// do Match, Where and Return.
bool is_key_keyword(TokenKind kind) {
    // Needed because the default branch would otherwise accept punctuation and literals. It relies
    // on the keywords being contiguous in the enum, from Match to Csv.
    if (!is_keyword(kind)) return false;
    switch (kind) {
        case TokenKind::Foreach:
        case TokenKind::As:
        case TokenKind::Using:
        case TokenKind::Scan:
        case TokenKind::Explain:
        case TokenKind::Profile:
        case TokenKind::Require:
        case TokenKind::Show:
            return false;
        default:
            return true;
    }
}

// Compares values, not spelling: 0x10 equals 16, as both are Integer with value 16. OverflowInt is
// compared by text, so the same large number in hexadecimal and in decimal is unequal.
bool Token::operator==(const Token& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case TokenKind::Integer:
            return int_value == other.int_value;
        case TokenKind::Float:
            return float_value == other.float_value;
        case TokenKind::OverflowInt:
        case TokenKind::StringLit:
        case TokenKind::Ident:
        case TokenKind::Parameter:
            return text == other.text;
        default:
            return true;
    }
}

// The cases follow the same payload groups as Token::operator==; a new kind with a payload must be
// added to both, or it is printed and compared by kind alone.
std::string token_display(const Token& token) {
    std::string out(token_kind_name(token.kind));
    switch (token.kind) {
        case TokenKind::Integer:
            fmt::format_to(std::back_inserter(out), "({})", token.int_value);
            break;
        case TokenKind::Float:
            out.push_back('(');
            append_float(out, token.float_value);
            out.push_back(')');
            break;
        case TokenKind::OverflowInt:
        case TokenKind::StringLit:
        case TokenKind::Ident:
        case TokenKind::Parameter:
            out.push_back('(');
            append_quoted(out, token.text);
            out.push_back(')');
            break;
        default:
            break;
    }
    return out;
}

// Builds a fresh lexer for each call, so calls share no state. `text` need only live until the
// return, because the tokens own their strings.
CypherResult<std::vector<SpannedToken>> tokenize(std::string_view text) {
    return Lexer(text).run();
}

}  // namespace pelmanor
