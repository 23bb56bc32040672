/*
 * Turns program text into tokens in one left-to-right scan, and words tokens and characters for
 * error messages. gql_tokenize refuses over-long text, then builds a Lexer whose run alternates
 * skip_trivia and lex_one; lex_one picks the reader for a token by its first byte. The readers
 * share pos_, the byte where the next token begins, and append to tokens_ or errors_. An error
 * does not stop the scan, so one call can report several, but a single error means that no tokens
 * are returned. Spans are half-open byte ranges of the text.
 */
#include "gql/lexer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>
#include <utf8proc.h>

#include "cypher/text_case.h"

namespace pelmanor::gql {

namespace {

// Entries must be lower case, because find_keyword lowers the word before the lookup, and no
// longer than kLongestKeyword. The array size is written out, so adding a word means raising it
// too. `group` stands twice; the set keeps one of them.
constexpr std::array<std::string_view, 155> kKeywords = {
    "alter", "create", "drop", "graph", "index", "rename", "schema", "table", "tabular", "use",
    "delete", "detach", "insert", "merge", "remove", "set",
    "all", "any", "as", "by", "exists", "filter", "for", "from", "group", "having", "in", "limit", "match",
    "offset", "optional", "order", "skip", "union", "unwind", "where", "with", "yield",
    "acyclic", "any_shortest", "different", "elements", "group", "groups", "relationships", "repeatable",
    "shortest", "trail", "walk", "edge", "edges", "node", "nodes", "path", "paths", "relationship",
    "asc", "ascending", "desc", "descending", "distinct",
    "and", "is", "not", "null", "or", "unknown", "xor",
    "array", "bool", "boolean", "cast", "current_date", "current_time", "current_timestamp", "date",
    "datetime", "duration", "float", "int", "integer", "labeled", "list", "local", "local_datetime",
    "local_timestamp", "local_time", "map", "normalized", "number", "of", "record", "signed", "string",
    "time", "type", "typed", "varchar", "vertex", "zoned", "zoned_datetime", "zoned_time",
    "abort", "begin", "close", "commit", "current", "only", "open", "read", "rollback", "session", "start",
    "transaction", "write", "current_graph", "current_schema", "session_user",
    "case", "do", "else", "elseif", "end", "if", "let", "next", "nothing", "raise", "return", "then",
    "throw", "to", "until", "when", "while",
    "constraint", "key", "require", "required", "unique",
    "between", "call", "copy", "default", "false", "finish", "function", "like", "no", "on", "primary",
    "true", "value", "values", "void",
};

// Length of `current_timestamp`, the longest entry. find_keyword sizes its buffer by this and
// turns longer words away, so a longer keyword would not be found until this grows.
constexpr std::size_t kLongestKeyword = 17;

// Built once, on the first call, even if several threads make it together. The views in it point
// to string literals, so a view taken from the set stays valid for the life of the program.
const absl::flat_hash_set<std::string_view>& keyword_set() {
    static const absl::flat_hash_set<std::string_view> set(kKeywords.begin(), kKeywords.end());
    return set;
}

// Takes code points, not bytes: 0x85 counts when decoded from its two-byte UTF-8 form, while a
// lone byte 0x85 decodes to U+FFFD and is not white space.
bool is_white_space(char32_t c) {
    switch (c) {
        case 0x20: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The characters outside the letters and letter numbers that the Unicode Alphabetic property takes in
// (Unicode 15.0, the version of the category tables): the vowel signs and other combining marks of the
// Indic, Southeast Asian and other scripts, the circled letters, and the like. Ranges, ascending.
struct CodeRange {
    // Both ends are inclusive, so a single code point is a range with equal ends.
    char32_t first;
    char32_t last;
};
// Searched by bisection, so the ranges must stay ascending and must not overlap; an entry out of
// order could hide others from the search.
constexpr CodeRange kOtherAlphabetic[] = {
    {0x0345, 0x0345}, {0x05B0, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x0657}, {0x0659, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06E1, 0x06E4}, {0x06E7, 0x06E8}, {0x06ED, 0x06ED}, {0x0711, 0x0711},
    {0x0730, 0x073F}, {0x07A6, 0x07B0}, {0x0816, 0x0817}, {0x081B, 0x0823}, {0x0825, 0x0827},
    {0x0829, 0x082C}, {0x08D4, 0x08DF}, {0x08E3, 0x08E9}, {0x08F0, 0x0903}, {0x093A, 0x093B},
    {0x093E, 0x094C}, {0x094E, 0x094F}, {0x0955, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0983},
    {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CC}, {0x09D7, 0x09D7}, {0x09E2, 0x09E3},
    {0x0A01, 0x0A03}, {0x0A3E, 0x0A42}, {0x0A47, 0x0A48}, {0x0A4B, 0x0A4C}, {0x0A51, 0x0A51},
    {0x0A70, 0x0A71}, {0x0A75, 0x0A75}, {0x0A81, 0x0A83}, {0x0ABE, 0x0AC5}, {0x0AC7, 0x0AC9},
    {0x0ACB, 0x0ACC}, {0x0AE2, 0x0AE3}, {0x0AFA, 0x0AFC}, {0x0B01, 0x0B03}, {0x0B3E, 0x0B44},
    {0x0B47, 0x0B48}, {0x0B4B, 0x0B4C}, {0x0B56, 0x0B57}, {0x0B62, 0x0B63}, {0x0B82, 0x0B82},
    {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCC}, {0x0BD7, 0x0BD7}, {0x0C00, 0x0C04},
    {0x0C3E, 0x0C44}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4C}, {0x0C55, 0x0C56}, {0x0C62, 0x0C63},
    {0x0C81, 0x0C83}, {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8}, {0x0CCA, 0x0CCC}, {0x0CD5, 0x0CD6},
    {0x0CE2, 0x0CE3}, {0x0CF3, 0x0CF3}, {0x0D00, 0x0D03}, {0x0D3E, 0x0D44}, {0x0D46, 0x0D48},
    {0x0D4A, 0x0D4C}, {0x0D57, 0x0D57}, {0x0D62, 0x0D63}, {0x0D81, 0x0D83}, {0x0DCF, 0x0DD4},
    {0x0DD6, 0x0DD6}, {0x0DD8, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x0E4D, 0x0E4D}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EB9}, {0x0EBB, 0x0EBC}, {0x0ECD, 0x0ECD},
    {0x0F71, 0x0F83}, {0x0F8D, 0x0F97}, {0x0F99, 0x0FBC}, {0x102B, 0x1036}, {0x1038, 0x1038},
    {0x103B, 0x103E}, {0x1056, 0x1059}, {0x105E, 0x1060}, {0x1062, 0x1064}, {0x1067, 0x106D},
    {0x1071, 0x1074}, {0x1082, 0x108D}, {0x108F, 0x108F}, {0x109A, 0x109D}, {0x1712, 0x1713},
    {0x1732, 0x1733}, {0x1752, 0x1753}, {0x1772, 0x1773}, {0x17B6, 0x17C8}, {0x1885, 0x1886},
    {0x18A9, 0x18A9}, {0x1920, 0x192B}, {0x1930, 0x1938}, {0x1A17, 0x1A1B}, {0x1A55, 0x1A5E},
    {0x1A61, 0x1A74}, {0x1ABF, 0x1AC0}, {0x1ACC, 0x1ACE}, {0x1B00, 0x1B04}, {0x1B35, 0x1B43},
    {0x1B80, 0x1B82}, {0x1BA1, 0x1BA9}, {0x1BAC, 0x1BAD}, {0x1BE7, 0x1BF1}, {0x1C24, 0x1C36},
    {0x1DE7, 0x1DF4}, {0x24B6, 0x24E9}, {0x2DE0, 0x2DFF}, {0xA674, 0xA67B}, {0xA69E, 0xA69F},
    {0xA802, 0xA802}, {0xA80B, 0xA80B}, {0xA823, 0xA827}, {0xA880, 0xA881}, {0xA8B4, 0xA8C3},
    {0xA8C5, 0xA8C5}, {0xA8FF, 0xA8FF}, {0xA926, 0xA92A}, {0xA947, 0xA952}, {0xA980, 0xA983},
    {0xA9B4, 0xA9BF}, {0xA9E5, 0xA9E5}, {0xAA29, 0xAA36}, {0xAA43, 0xAA43}, {0xAA4C, 0xAA4D},
    {0xAA7B, 0xAA7D}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8}, {0xAABE, 0xAABE},
    {0xAAEB, 0xAAEF}, {0xAAF5, 0xAAF5}, {0xABE3, 0xABEA}, {0xFB1E, 0xFB1E}, {0x10376, 0x1037A},
    {0x10A01, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC},
    {0x11000, 0x11002}, {0x11038, 0x11045}, {0x11073, 0x11074}, {0x11080, 0x11082}, {0x110B0, 0x110B8},
    {0x110C2, 0x110C2}, {0x11100, 0x11102}, {0x11127, 0x11132}, {0x11145, 0x11146}, {0x11180, 0x11182},
    {0x111B3, 0x111BF}, {0x111CE, 0x111CF}, {0x1122C, 0x11234}, {0x11237, 0x11237}, {0x1123E, 0x1123E},
    {0x11241, 0x11241}, {0x112DF, 0x112E8}, {0x11300, 0x11303}, {0x1133E, 0x11344}, {0x11347, 0x11348},
    {0x1134B, 0x1134C}, {0x11357, 0x11357}, {0x11362, 0x11363}, {0x11435, 0x11441}, {0x11443, 0x11445},
    {0x114B0, 0x114C1}, {0x115AF, 0x115B5}, {0x115B8, 0x115BE}, {0x115DC, 0x115DD}, {0x11630, 0x1163E},
    {0x11640, 0x11640}, {0x116AB, 0x116B5}, {0x1171D, 0x1172A}, {0x1182C, 0x11838}, {0x11930, 0x11935},
    {0x11937, 0x11938}, {0x1193B, 0x1193C}, {0x11940, 0x11940}, {0x11942, 0x11942}, {0x119D1, 0x119D7},
    {0x119DA, 0x119DF}, {0x119E4, 0x119E4}, {0x11A01, 0x11A0A}, {0x11A35, 0x11A39}, {0x11A3B, 0x11A3E},
    {0x11A51, 0x11A5B}, {0x11A8A, 0x11A97}, {0x11C2F, 0x11C36}, {0x11C38, 0x11C3E}, {0x11C92, 0x11CA7},
    {0x11CA9, 0x11CB6}, {0x11D31, 0x11D36}, {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D41},
    {0x11D43, 0x11D43}, {0x11D47, 0x11D47}, {0x11D8A, 0x11D8E}, {0x11D90, 0x11D91}, {0x11D93, 0x11D96},
    {0x11EF3, 0x11EF6}, {0x11F00, 0x11F01}, {0x11F03, 0x11F03}, {0x11F34, 0x11F3A}, {0x11F3E, 0x11F40},
    {0x16F4F, 0x16F4F}, {0x16F51, 0x16F87}, {0x16F8F, 0x16F92}, {0x16FF0, 0x16FF1}, {0x1BC9E, 0x1BC9E},
    {0x1E000, 0x1E006}, {0x1E008, 0x1E018}, {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A},
    {0x1E08F, 0x1E08F}, {0x1E947, 0x1E947}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

bool is_other_alphabetic(char32_t c) {
    // Finds the first range that starts beyond `c`; the one before it is the only range that can
    // hold `c`. For 0x05BE that is the range at 0x05BF, and the one before ends at 0x05BD, so the
    // answer is no.
    const auto* it = std::upper_bound(std::begin(kOtherAlphabetic), std::end(kOtherAlphabetic), c,
                                      [](char32_t v, const CodeRange& r) { return v < r.first; });
    // `begin` means that `c` lies below the first range, and then there is no previous range to
    // look at.
    return it != std::begin(kOtherAlphabetic) && c <= std::prev(it)->last;
}

// Letters and letter numbers come from the utf8proc categories, the remaining alphabetic
// characters from kOtherAlphabetic. ASCII is decided first, which spares the common case both
// lookups.
bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL:
            return true;
        default:
            return is_other_alphabetic(c);
    }
}

// Wider than is_digit: superscripts and other numeric characters count too, so `x²` is one
// identifier. Number literals go by is_digit, so such a character cannot extend one.
bool is_numeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// A numeric character may continue a name but not begin one, except for letter numbers such as
// U+2160, which is_alphabetic accepts as well.
bool is_ident_start(char32_t c) { return c == '_' || is_alphabetic(c); }
bool is_ident_part(char32_t c) { return c == '_' || is_alphabetic(c) || is_numeric(c); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Callers test for -1 before using the value. lex_radix also compares it with the radix, so this
// one function serves bases 2, 8 and 16.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four bytes hold the longest UTF-8 sequence. For a value above 0x10FFFF utf8proc_encode_char
// returns 0, and nothing is appended.
void append_utf8(std::string& out, char32_t cp) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Decides which characters a message shows as they are. Control, format, private-use and
// unassigned characters and the line and paragraph separators are refused, since they would be
// invisible or break the line; spaces such as U+00A0 pass.
bool is_printable(char32_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF: case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO: case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return false;
        default:
            return true;
    }
}

// Writes `c` escaped for a quoted text whose own quote is `quote`.
void append_escaped(std::string& out, char32_t c, char quote) {
    switch (c) {
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        case 0: out += "\\0"; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    // Only the surrounding quote needs a backslash; the other kind of quote stays bare.
    if (c == static_cast<char32_t>(quote)) {
        out.push_back('\\');
        out.push_back(quote);
    } else if (!is_printable(c)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
        append_utf8(out, c);
    }
}

// A code point and the number of bytes it took. `len` is at least 1, which keeps the scanning
// loops moving.
struct Decoded {
    char32_t cp;
    std::size_t len;
};

// Holds the text as a view, so the text must outlive the lexer, and serves for one run, which
// moves the results out. Each reader starts with pos_ on the first byte of its token and must
// leave it farther on, even after an error, or run would loop forever.
class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {
        // A token takes a few bytes of text on average: one reservation avoids most regrowth.
        tokens_.reserve(text.size() / 4 + 4);
    }

    std::expected<std::vector<Token>, std::vector<ParseError>> run() {
        while (true) {
            // Trivia goes first, so the end test also catches a text that ends in blanks or a
            // comment, and lex_one has a byte to look at.
            skip_trivia();
            if (pos_ >= text_.size()) break;
            lex_one();
        }
        // One error is enough to drop the tokens, so a caller does not get a partial list.
        if (!errors_.empty()) return std::unexpected(std::move(errors_));
        Token eof;
        eof.kind = TokenKind::Eof;
        eof.span = {text_.size(), text_.size()};
        tokens_.push_back(std::move(eof));
        return std::move(tokens_);
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<Token> tokens_;
    std::vector<ParseError> errors_;

    // Beyond the end this gives '\0', so lookahead needs no bounds test. A NUL byte in the text
    // looks the same; code that must tell the two apart asks `has`.
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
    bool has(std::size_t i) const { return i < text_.size(); }

    // The code point at byte `i`; a byte that is not valid UTF-8 reads as U+FFFD of one byte.
    Decoded decode(std::size_t i) const {
        // Reads the byte unchecked, so `i` must lie inside the text.
        const auto b = static_cast<unsigned char>(text_[i]);
        if (b < 0x80) return {b, 1};
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text_.data() + i),
                                        static_cast<utf8proc_ssize_t>(text_.size() - i), &cp);
        if (n <= 0) return {0xFFFD, 1};
        return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
    }

    // Records the error without moving pos_; setting the resume point is the caller's part.
    void error(std::string message, std::size_t start, std::size_t end) {
        if (errors_.empty()) errors_.reserve(4);
        errors_.push_back(ParseError{std::move(message), Span{start, end}, ParseErrorKind::Lex});
    }

    void push(TokenKind kind, std::size_t start, std::size_t end) {
        Token t;
        t.kind = kind;
        t.span = {start, end};
        tokens_.push_back(std::move(t));
    }

    // For quoted tokens `text` is the value after unquoting and unescaping, while the span covers
    // the source with its quotes, so the two lengths differ.
    void push_text(TokenKind kind, std::string text, std::size_t start, std::size_t end) {
        Token t;
        t.kind = kind;
        t.text = std::move(text);
        t.span = {start, end};
        tokens_.push_back(std::move(t));
    }

    // Loops because blanks and comments may follow each other in any order. Since comments are
    // taken here, lex_one can treat `/` and `-` as operators.
    void skip_trivia() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '/' && at(pos_ + 1) == '/') {
                skip_line();
            } else if (c == '-' && at(pos_ + 1) == '-' && (!has(pos_ + 2) || (at(pos_ + 2) != '>' && at(pos_ + 2) != '-'))) {
                // `--` before `>` or `-` is no comment: `-->` has to reach lex_one, which reads it
                // as Minus and Arrow.
                skip_line();
            } else if (c == '/' && at(pos_ + 1) == '*') {
                const auto close = text_.find("*/", pos_ + 2);
                if (close == std::string_view::npos) {
                    error("unterminated block comment", pos_, text_.size());
                    pos_ = text_.size();
                } else {
                    pos_ = close + 2;
                }
            } else {
                const Decoded d = decode(pos_);
                if (!is_white_space(d.cp)) return;
                pos_ += d.len;
            }
        }
    }

    void skip_line() {
        const auto nl = text_.find('\n', pos_);
        // Only a line feed ends the comment, not a lone carriage return. A last line without one
        // runs to the end of the text.
        pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    }

    // Expects pos_ inside the text and not on trivia. Where an operator has a two-character form,
    // `next` is tested for it before the short form is taken, so `a<-1` holds LeftArrow rather
    // than Lt and Minus.
    void lex_one() {
        const std::size_t start = pos_;
        const char c = text_[pos_];
        const char next = at(pos_ + 1);
        auto one = [&](TokenKind k) {
            pos_ += 1;
            push(k, start, pos_);
        };
        auto two = [&](TokenKind k) {
            pos_ += 2;
            push(k, start, pos_);
        };
        switch (c) {
            case '!': return next == '=' ? two(TokenKind::BangEq) : one(TokenKind::Bang);
            case '%': return one(TokenKind::Percent);
            case '&': return one(TokenKind::Amp);
            case '(': return one(TokenKind::LParen);
            case ')': return one(TokenKind::RParen);
            case '*': return one(TokenKind::Star);
            case ',': return one(TokenKind::Comma);
            case ';': return one(TokenKind::Semicolon);
            case '=': return one(TokenKind::Eq);
            case '?': return one(TokenKind::Question);
            case '[': return one(TokenKind::LBracket);
            case ']': return one(TokenKind::RBracket);
            case '^': return one(TokenKind::Caret);
            case '{': return one(TokenKind::LBrace);
            case '}': return one(TokenKind::RBrace);
            case '~': return one(TokenKind::Tilde);
            case '+': return next == '=' ? two(TokenKind::PlusEq) : one(TokenKind::Plus);
            case '-': return next == '>' ? two(TokenKind::Arrow) : one(TokenKind::Minus);
            case '.':
                // `..5` gives DotDot and Integer 5, while a single dot before a digit, as in `.5`,
                // begins a float.
                if (next == '.') return two(TokenKind::DotDot);
                if (is_digit(next)) return lex_number();
                return one(TokenKind::Dot);
            case '/': return one(TokenKind::Slash);
            case ':': return next == ':' ? two(TokenKind::DoubleColon) : one(TokenKind::Colon);
            case '<':
                if (next == '-') return two(TokenKind::LeftArrow);
                if (next == '=') return two(TokenKind::Lte);
                if (next == '>') return two(TokenKind::Neq);
                return one(TokenKind::Lt);
            case '>': return next == '=' ? two(TokenKind::Gte) : one(TokenKind::Gt);
            case '|': return next == '|' ? two(TokenKind::ConcatOp) : one(TokenKind::Pipe);
            case '\'': return lex_string();
            case '"': return lex_delimited('"', "unterminated double-quoted identifier");
            case '`': return lex_delimited('`', "unterminated backtick-delimited identifier");
            case '$': return lex_parameter();
            default: break;
        }
        if (is_digit(c)) return lex_number();
        // The remaining bytes may begin a multi-byte character, so from here the choice is made by
        // code point.
        const Decoded d = decode(pos_);
        if (is_ident_start(d.cp)) return lex_word();
        // Steps over the whole character, so an unexpected character of several bytes makes one
        // error, not one per byte.
        pos_ += d.len;
        error(fmt::format("unexpected character {}", quote_char(d.cp)), start, pos_);
    }

    // Gives the end of the run of name characters that begins at `i`, or `i` itself if there is
    // none. It would accept a leading digit, so callers check is_ident_start first.
    std::size_t ident_end(std::size_t i) const {
        while (i < text_.size()) {
            const Decoded d = decode(i);
            if (!is_ident_part(d.cp)) break;
            i += d.len;
        }
        return i;
    }

    void lex_word() {
        const std::size_t start = pos_;
        pos_ = ident_end(pos_);
        const std::string_view word = text_.substr(start, pos_ - start);
        // A keyword token carries the table's lower-case spelling, an identifier its bytes as
        // written: `Match` becomes `match`, but `Person` keeps its case.
        const std::string_view kw = find_keyword(word);
        if (!kw.empty()) {
            Token t;
            t.kind = TokenKind::Keyword;
            t.keyword = kw;
            t.span = {start, pos_};
            tokens_.push_back(std::move(t));
            return;
        }
        push_text(TokenKind::Ident, std::string(word), start, pos_);
    }

    // Entered on a digit, or on a dot with a digit behind it. A sign is not part of the literal:
    // `-5` is Minus and Integer 5.
    void lex_number() {
        const std::size_t start = pos_;
        // Only a radix letter behind the `0` leaves the decimal path; other leading zeros change
        // nothing, so `007` is 7.
        if (text_[pos_] == '0') {
            const char p = at(pos_ + 1);
            int radix = 0;
            const char* name = "";
            if (p == 'x' || p == 'X') radix = 16, name = "hex";
            if (p == 'o' || p == 'O') radix = 8, name = "octal";
            if (p == 'b' || p == 'B') radix = 2, name = "binary";
            if (radix != 0) return lex_radix(start, radix, name);
        }
        std::size_t i = pos_;
        bool is_float = false;
        while (is_digit(at(i))) ++i;
        // The dot belongs to the number only with a digit behind it. In `1..3` the scan stops
        // after the 1 and leaves DotDot, and `1.e5` gives Integer 1, Dot and a word.
        if (at(i) == '.' && is_digit(at(i + 1))) {
            is_float = true;
            ++i;
            while (is_digit(at(i))) ++i;
        }
        if (at(i) == 'e' || at(i) == 'E') {
            is_float = true;
            ++i;
            if (at(i) == '+' || at(i) == '-') ++i;
            // Once the `e` is read, a digit must follow. `2e+x` fails with the span of `2e+`, and
            // lexing goes on at the x.
            if (!is_digit(at(i))) {
                error("exponent has no digits", start, i);
                pos_ = i;
                return;
            }
            while (is_digit(at(i))) ++i;
        }
        // Set before the value is checked, so a refused float is stepped over too.
        pos_ = i;
        const std::string_view lit = text_.substr(start, i - start);
        if (is_float) {
            double v = 0.0;
            const auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
            if (r.ec == std::errc::result_out_of_range) {
                // Out of range is either an overflow or an underflow; only the first is refused.
                const std::string copy(lit);
                // from_chars left `v` unchanged, so strtod tells the two cases apart: `1e999`
                // gives infinity and is refused below, `1e-999` gives 0 and is kept. strtod needs
                // a terminated string, hence the copy.
                v = std::strtod(copy.c_str(), nullptr);
            }
            if (!std::isfinite(v)) {
                error("floating-point literal is not finite", start, i);
                return;
            }
            Token t;
            t.kind = TokenKind::Float;
            t.number = v;
            t.span = {start, i};
            tokens_.push_back(std::move(t));
            return;
        }
        push_integer(lit, 10, start, i, lit);
    }

    // pos_ stands on the `0`, so the digits begin two bytes on. They end at the first character
    // that is no digit in this radix.
    void lex_radix(std::size_t start, int radix, const char* name) {
        std::size_t i = pos_ + 2;
        const std::size_t digits = i;
        while (has(i)) {
            const int v = hex_value(text_[i]);
            if (v < 0 || v >= radix) break;
            ++i;
        }
        // A bare prefix such as `0x` is an error, not the integer 0; the scan resumes right behind
        // it.
        if (i == digits) {
            error(fmt::format("expected {} digits", name), start, digits);
            pos_ = digits;
            return;
        }
        pos_ = i;
        // from_chars accepts no prefix, so only the digits are converted. The whole literal goes
        // along so that an OverflowInt can show it as written.
        push_integer(text_.substr(digits, i - digits), radix, start, i, text_.substr(start, i - start));
    }

    // `digits` must be non-empty and valid in `radix`, which both callers ensure, so the range is
    // the only failure left to test.
    void push_integer(std::string_view digits, int radix, std::size_t start, std::size_t end,
                      std::string_view literal) {
        std::int64_t v = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, radix);
        if (r.ec == std::errc::result_out_of_range) {
            // A value beyond signed 64 bits is not a lexical error. The sign is a token of its
            // own, so `-9223372036854775808` arrives as Minus and an OverflowInt that keeps the
            // digits as text.
            push_text(TokenKind::OverflowInt, std::string(literal), start, end);
            return;
        }
        Token t;
        t.kind = TokenKind::Integer;
        t.integer = v;
        t.span = {start, end};
        tokens_.push_back(std::move(t));
    }

    // Works byte by byte: a quote or backslash byte does not occur inside a multi-byte UTF-8
    // sequence, so all other bytes, line breaks included, are copied as they are.
    void lex_string() {
        const std::size_t start = pos_;
        std::size_t i = pos_ + 1;
        std::string value;
        while (true) {
            if (i >= text_.size()) {
                error("unterminated string literal", start, text_.size());
                pos_ = text_.size();
                return;
            }
            const char c = text_[i];
            if (c == '\'') {
                // A doubled quote stands for one, so `'it''s'` has the value it's; a quote with no
                // second one behind it ends the literal.
                if (at(i + 1) == '\'') {
                    value.push_back('\'');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            if (c == '\\') {
                if (!lex_escape(i, value)) {
                    // The token is given up, and lexing resumes where lex_escape stopped.
                    pos_ = i;
                    return;
                }
                continue;
            }
            value.push_back(c);
            ++i;
        }
        pos_ = i;
        push_text(TokenKind::String, std::move(value), start, i);
    }

    // Reads the escape at `i` (a backslash) into `value` and moves `i` behind it; on an error records it,
    // leaves `i` at the resume point and returns false.
    bool lex_escape(std::size_t& i, std::string& value) {
        const std::size_t start = i;
        if (!has(i + 1)) {
            error("unterminated escape sequence", start, text_.size());
            i = text_.size();
            return false;
        }
        const char e = text_[i + 1];
        char simple = 0;
        switch (e) {
            case '\\': simple = '\\'; break;
            case '\'': simple = '\''; break;
            case '"': simple = '"'; break;
            // Takes just the one digit: `\012` is a NUL byte followed by the text 12.
            case '0': value.push_back('\0'); i += 2; return true;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': return lex_unicode_escape(i, value);
            default: {
                // The character may take several bytes; decoding keeps it whole both in the
                // message and in the step over it.
                const Decoded d = decode(i + 1);
                std::string shown;
                append_utf8(shown, d.cp);
                i += 1 + d.len;
                error(fmt::format("unknown escape sequence `\\{}`", shown), start, i);
                return false;
            }
        }
        value.push_back(simple);
        i += 2;
        return true;
    }

    // `i` is the caller's own cursor and moves with the reading, so on a failure it already stands
    // behind the part that was read.
    bool lex_unicode_escape(std::size_t& i, std::string& value) {
        const std::size_t start = i;
        i += 2;
        if (at(i) != '{') {
            error("expected `{` after `\\u`", start, i);
            return false;
        }
        ++i;
        const std::size_t digits = i;
        std::uint64_t cp = 0;
        while (has(i) && hex_value(text_[i]) >= 0) {
            // Digits beyond the eighth are counted but not added, so a long run cannot overflow
            // `cp`; the count check below refuses it.
            if (i - digits < 8) cp = cp * 16 + static_cast<std::uint64_t>(hex_value(text_[i]));
            ++i;
        }
        const std::size_t n = i - digits;
        if (n == 0 || n > 6) {
            error("unicode escape needs 1-6 hex digits", start, i);
            return false;
        }
        if (at(i) != '}') {
            error("expected `}` to close unicode escape", start, i);
            return false;
        }
        ++i;
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            error(fmt::format("invalid unicode codepoint U+{:04X}", cp), start, i);
            return false;
        }
        append_utf8(value, static_cast<char32_t>(cp));
        return true;
    }

    // Serves both kinds of delimiter. Unlike in strings, a backslash is an ordinary character
    // here, and the delimiter is written inside a name by doubling it.
    void lex_delimited(char delim, const char* unterminated) {
        const std::size_t start = pos_;
        std::size_t i = pos_ + 1;
        std::string value;
        while (true) {
            const auto close = text_.find(delim, i);
            if (close == std::string_view::npos) {
                error(unterminated, start, text_.size());
                pos_ = text_.size();
                return;
            }
            // For `"a""b"` the first round adds a and, for the doubled quote, one quote; the
            // second round adds b, and the name is a"b.
            value.append(text_.substr(i, close - i));
            if (at(close + 1) == delim) {
                value.push_back(delim);
                i = close + 2;
                continue;
            }
            i = close + 1;
            break;
        }
        pos_ = i;
        push_text(TokenKind::DelimitedIdent, std::move(value), start, i);
    }

    void lex_parameter() {
        const std::size_t start = pos_;
        // The delimited form ends at the very next `"`: there is no doubling as in lex_delimited,
        // so the name is one piece of the text.
        if (at(pos_ + 1) == '"') {
            const auto close = text_.find('"', pos_ + 2);
            if (close == std::string_view::npos) {
                error("unterminated delimited parameter name", start, text_.size());
                pos_ = text_.size();
                return;
            }
            pos_ = close + 1;
            // With `$"ab"` at offset 0, `close` is 4, so the name is the 2 bytes from offset 2.
            push_text(TokenKind::DelimitedParameter, std::string(text_.substr(start + 2, close - start - 2)),
                      start, pos_);
            return;
        }
        if (has(pos_ + 1) && is_ident_start(decode(pos_ + 1).cp)) {
            pos_ = ident_end(pos_ + 1);
            push_text(TokenKind::Parameter, std::string(text_.substr(start + 1, pos_ - start - 1)), start, pos_);
            return;
        }
        // Only the `$` is consumed: `$1` gives this error, and the 1 is then lexed as an integer.
        pos_ += 1;
        error("expected parameter name after `$`", start, pos_);
    }
};

// The text may hold bytes that are not valid UTF-8, since lex_string copies them. Each is shown as
// U+FFFD, so the message itself stays valid.
std::string describe_string(std::string_view text) {
    std::string out = "string `\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t cp = b;
        std::size_t len = 1;
        if (b >= 0x80) {
            utf8proc_int32_t c = 0;
            const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                            static_cast<utf8proc_ssize_t>(text.size() - i), &c);
            if (n > 0) cp = static_cast<char32_t>(c), len = static_cast<std::size_t>(n);
            else cp = 0xFFFD;
        }
        append_escaped(out, cp, '"');
        i += len;
    }
    out += "\"`";
    return out;
}

// Fixed format without a precision writes the shortest digits that read back as the same value,
// with no exponent: 1e-7 becomes 0.0000001 and 2.0 becomes 2.
std::string describe_float(double v) {
    // Very large and very small doubles take more than 300 characters in fixed format; 400 are
    // enough for any of them, so `r.ec` is not examined.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string_view find_keyword(std::string_view word) {
    // The length test also keeps the loop below inside `lower`.
    if (word.empty() || word.size() > kLongestKeyword) return {};
    char lower[kLongestKeyword];
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        // The keywords are all ASCII, so a word with any other character cannot match, and
        // lowering needs no Unicode rules.
        if (static_cast<unsigned char>(c) >= 0x80) return {};
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const auto& set = keyword_set();
    const auto it = set.find(std::string_view(lower, word.size()));
    // Returns the view held by the set, not the one looked up, which points into `lower` and dies
    // with this call.
    return it == set.end() ? std::string_view{} : *it;
}

// Escaping against the same quote keeps the result unambiguous: a line feed shows as '\n' and a
// single quote as '\''.
std::string quote_char(char32_t c) {
    std::string out = "'";
    append_escaped(out, c, '\'');
    out.push_back('\'');
    return out;
}

// The kind decides which field of the token is meaningful, so each case reads the one its reader
// filled in. With no default case, a compiler that checks enum switches can point out a missing
// kind.
std::string describe_token(const Token& t) {
    switch (t.kind) {
        case TokenKind::Integer: return fmt::format("integer `{}`", t.integer);
        case TokenKind::OverflowInt: return fmt::format("integer literal `{}`", t.text);
        case TokenKind::Float: return fmt::format("float `{}`", describe_float(t.number));
        case TokenKind::String: return describe_string(t.text);
        case TokenKind::Ident: return fmt::format("identifier `{}`", t.text);
        // Shown in backticks whichever delimiter the source used, as the token does not record it.
        case TokenKind::DelimitedIdent: return fmt::format("identifier `` `{}` ``", t.text);
        case TokenKind::Parameter: return fmt::format("parameter `${}`", t.text);
        case TokenKind::DelimitedParameter: return fmt::format("parameter `$\"{}\"`", t.text);
        case TokenKind::Keyword: return fmt::format("keyword `{}`", ascii_upper(t.keyword));
        case TokenKind::LParen: return "`(`";
        case TokenKind::RParen: return "`)`";
        case TokenKind::LBracket: return "`[`";
        case TokenKind::RBracket: return "`]`";
        case TokenKind::LBrace: return "`{`";
        case TokenKind::RBrace: return "`}`";
        case TokenKind::Dot: return "`.`";
        case TokenKind::DotDot: return "`..`";
        case TokenKind::Comma: return "`,`";
        case TokenKind::Colon: return "`:`";
        case TokenKind::DoubleColon: return "`::`";
        case TokenKind::Semicolon: return "`;`";
        case TokenKind::Pipe: return "`|`";
        case TokenKind::ConcatOp: return "`||`";
        case TokenKind::Amp: return "`&`";
        case TokenKind::Bang: return "`!`";
        case TokenKind::Plus: return "`+`";
        case TokenKind::PlusEq: return "`+=`";
        case TokenKind::Minus: return "`-`";
        case TokenKind::Star: return "`*`";
        case TokenKind::Slash: return "`/`";
        case TokenKind::Percent: return "`%`";
        case TokenKind::Caret: return "`^`";
        case TokenKind::Eq: return "`=`";
        case TokenKind::Neq: return "`<>`";
        case TokenKind::BangEq: return "`!=`";
        case TokenKind::Lt: return "`<`";
        case TokenKind::Lte: return "`<=`";
        case TokenKind::Gt: return "`>`";
        case TokenKind::Gte: return "`>=`";
        case TokenKind::Arrow: return "`->`";
        case TokenKind::LeftArrow: return "`<-`";
        case TokenKind::Tilde: return "`~`";
        case TokenKind::Question: return "`?`";
        case TokenKind::Eof: return "end of input";
    }
    return "end of input";
}

std::expected<std::vector<Token>, std::vector<ParseError>> gql_tokenize(std::string_view text) {
    // A text of exactly the limit is refused too. The error carries a default span, because it
    // concerns the text as a whole.
    if (text.size() >= kMaxGqlTextBytes)
        return std::unexpected(std::vector<ParseError>{
            ParseError{"program text is too long: 4 GiB or more", Span{}, ParseErrorKind::Lex}});
    return Lexer(text).run();
}

}  // namespace pelmanor::gql
