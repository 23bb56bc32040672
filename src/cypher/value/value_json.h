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

enum class JsonStep : std::uint8_t { Next, End, Failed };

// The same reader taken one piece at a time, for callers that take only what they need of a document, or
// build their own structures, while the text goes by instead of holding the whole document first: the
// grammar, the nesting limit and the error texts and positions of json_from_str and value_from_json_text,
// which are built on it. After a fault (a false answer or a Failed step) error() tells why and every later
// call reads nothing.
//
// Steps that name the keys, copied:
//   peek()          the first character of the value ahead ('{', '[', ...; '\0' at the end of the text)
//   read_value(v)   the whole value ahead, as value_from_json_text (or json_from_str) reads it
//   enter_object(k) steps into the object ahead: Next with its first key in k (the cursor then stands before
//                   that key's value), or End for an empty object
//   next_key(k)     after an entry's value: Next with the following key, or End past the closing brace
//   enter_array()   steps into the array ahead: Next before its first element, or End for an empty array
//   next_element()  after an element: Next before the following one, or End past the closing bracket
//   finish()        nothing but white space is left
// Steps that copy nothing:
//   next_kind()     what the value ahead is (None at the end of the text or before no value)
//   begin_object() then next_member(k) for each entry, false past the closing brace (k a view, see below)
//   begin_array() then more_elements() before each element, false past the closing bracket
//   string(s)       a string value as a view
//   skip()          passes over the value ahead, checking it as reading would
//
//     JsonCursor c(text);
//     std::string_view key;
//     if (c.begin_object())
//         while (c.next_member(key)) { if (key == "id") c.string(id); else c.skip(); }
//     if (c.failed() || !c.finish()) ... *c.error() ...
class JsonCursor {
  public:
    explicit JsonCursor(std::string_view text) : s_(text) {}
    JsonCursor(const JsonCursor&) = delete;
    JsonCursor& operator=(const JsonCursor&) = delete;

    char peek() {
        skip_space();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }
    bool read_value(Value& out);
    bool read_value(JsonDocument& out);
    JsonStep enter_object(std::string& key) { return begin_object() ? key_step(key) : JsonStep::Failed; }
    JsonStep next_key(std::string& key) { return key_step(key); }
    JsonStep enter_array() { return begin_array() ? element_step() : JsonStep::Failed; }
    JsonStep next_element() { return element_step(); }
    bool finish();
    const std::optional<JsonError>& error() const { return error_; }

    enum class Next : std::uint8_t { None, Null, Bool, Number, String, Array, Object };
    Next next_kind() {
        if (error_) return Next::None;
        skip_space();
        return pos_ < s_.size() ? kNextOf[static_cast<unsigned char>(s_[pos_])] : Next::None;
    }
    // The key is a view of the text, or of a buffer of the cursor when it has escapes (good until the next
    // key is read); the cursor is left before the member's value, which the caller must read or skip.
    bool begin_object();
    bool next_member(std::string_view& key);
    bool begin_array();
    bool more_elements();
    // Without escapes the view is a piece of the text itself; with them it shows the decoded text in a
    // buffer of the cursor, which the next string read reuses.
    bool string(std::string_view& out);
    bool skip();

    bool failed() const { return error_.has_value(); }
    std::size_t position() const { return pos_; }

  private:
    JsonStep key_step(std::string& key) {
        std::string_view view;
        if (!next_member(view)) return failed() ? JsonStep::Failed : JsonStep::End;
        key.assign(view);
        return JsonStep::Next;
    }
    JsonStep element_step() {
        if (more_elements()) return JsonStep::Next;
        return failed() ? JsonStep::Failed : JsonStep::End;
    }
    template <class Out>
    bool read_any(Out& out);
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
