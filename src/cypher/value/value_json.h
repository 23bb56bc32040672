#pragma once
// JSON text to runtime values. json_from_str reads one JSON value (RFC 8259) with nothing after it but white
// space, nesting at most 128 arrays and objects deep; value_from_json maps the document onto a Value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/value/value.h"

namespace pelmanor {

inline constexpr int kMaxJsonDepth = 128;

struct JsonDocument {
    // A number is a non-negative integer within 64 unsigned bits (UInt), a negative integer within 64 signed
    // bits (Int), or a 64-bit float (every other number).
    enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t uint = 0;
    std::int64_t integer = 0;
    double number = 0.0;
    std::string text;
    std::vector<JsonDocument> array;
    // Each key once, ordered by key; of a repeated key the last occurrence stays.
    std::vector<std::pair<std::string, JsonDocument>> object;
};

struct JsonError {
    std::string message;   // e.g. "trailing characters at position 12"
    std::size_t position;  // byte offset into the text
};

std::expected<JsonDocument, JsonError> json_from_str(std::string_view text);

// Never fails: integers up to 2^63 - 1 and negative integers give Integer, larger ones the nearest Float;
// floats give Float; arrays give List and objects Map. Points and temporal texts are not recognised.
Value value_from_json(const JsonDocument& doc);

// Both steps at once.
std::expected<Value, JsonError> value_from_json_text(std::string_view text);

// The same reader, value by value, for a caller that takes only what it needs of each document as the
// text goes by, with no tree: the grammar, nesting limit and fault descriptions of json_from_str, which
// is built on it. A reading call returns false on a fault, after which `error()` holds the first fault
// and every later call returns false too. A call that returns false at the end of an object or array
// (`next_member`, `next_element`) has read the closing bracket unless `failed()`.
//
//     JsonCursor c(text);
//     if (!c.begin_object()) ...;
//     std::string_view key;
//     while (c.next_member(key)) { if (key == "id") c.string(id); else c.skip(); }
//     if (c.failed() || !c.end()) ... c.error() ...
class JsonCursor {
  public:
    explicit JsonCursor(std::string_view text) : s_(text) {}

    // What the next value is, judged by its first character after white space; None at the end of the
    // text or before a character no value begins with (reading it fails).
    enum class Next : std::uint8_t { None, Null, Bool, Number, String, Array, Object };
    Next peek() {
        if (error_) return Next::None;
        skip_space();
        return pos_ < s_.size() ? kNextOf[static_cast<unsigned char>(s_[pos_])] : Next::None;
    }

    // The opening brace of an object, and then its members one by one: `next_member` reads the key and the
    // colon, leaving the cursor before the member's value, which the caller must read or skip.
    bool begin_object();
    bool next_member(std::string_view& key);
    // The opening bracket of an array; `next_element` is true before each element, which the caller reads.
    bool begin_array();
    bool next_element();

    // A string value. Without escapes the view is a piece of the text itself; with them it shows the
    // decoded text in a buffer of the cursor, which the next string read reuses.
    bool string(std::string_view& out);
    // The next value whole, as a tree or as a runtime value (as value_from_json would give).
    bool read(JsonDocument& out);
    bool read(Value& out);
    // Passes over the next value, checking it as reading would.
    bool skip();
    // Nothing but white space is left.
    bool end();

    bool failed() const { return error_.has_value(); }
    const JsonError& error() const { return *error_; }
    std::size_t position() const { return pos_; }

  private:
    template <class Out>
    bool read_value(Out& out);
    template <class Out>
    bool read_array(Out& out);
    template <class Out>
    bool read_object(Out& out);
    template <class Out>
    bool read_number(Out& out);
    bool open(char bracket);
    bool close_or_continue(char bracket, std::string_view end_message, std::string_view expected_message);
    bool literal(std::string_view word);
    bool read_string_view(std::string_view& view, std::string& decoded);
    bool read_string_rest(std::string& out);
    bool hex4(std::uint32_t& out);
    std::size_t utf8_length() const;
    void skip_space() {
        // Compact text has no white space between tokens: the common answer is found at once.
        while (pos_ < s_.size() && static_cast<unsigned char>(s_[pos_]) <= ' ' &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool fail(std::string_view what);

    // What a value beginning with the byte is.
    static constexpr auto kNextOf = [] {
        std::array<Next, 256> next{};
        next['n'] = Next::Null;
        next['t'] = next['f'] = Next::Bool;
        next['"'] = Next::String;
        next['['] = Next::Array;
        next['{'] = Next::Object;
        next['-'] = Next::Number;
        for (int c = '0'; c <= '9'; ++c) next[c] = Next::Number;
        return next;
    }();

    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool first_ = false;  // just inside an opening bracket: no comma before the first entry
    std::string decoded_;
    std::string decoded_key_;
    std::optional<JsonError> error_;
};

}  // namespace pelmanor
