#pragma once
// JSON text to runtime values. json_from_str reads one JSON value (RFC 8259) with nothing after it but white
// space, nesting at most 128 arrays and objects deep; value_from_json maps the document onto a Value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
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

// The same reader taken one piece at a time, for callers that build their own structures while the text
// goes by instead of holding the whole document first. The grammar, the nesting limit and the error texts
// and positions are those of value_from_json_text; after a Failed step (or a false answer) error() tells why
// and the cursor is done.
//
//   peek()          the first character of the value ahead ('{', '[', ...; '\0' at the end of the text)
//   read_value(v)   the whole value ahead, as value_from_json_text reads it
//   enter_object(k) steps into the object ahead: Next with its first key in k (the cursor then stands before
//                   that key's value), or End for an empty object
//   next_key(k)     after an entry's value: Next with the following key, or End past the closing brace
//   enter_array()   steps into the array ahead: Next before its first element, or End for an empty array
//   next_element()  after an element: Next before the following one, or End past the closing bracket
//   finish()        nothing but white space is left
class JsonCursor {
  public:
    explicit JsonCursor(std::string_view text);
    ~JsonCursor();
    JsonCursor(const JsonCursor&) = delete;
    JsonCursor& operator=(const JsonCursor&) = delete;

    char peek();
    bool read_value(Value& out);
    JsonStep enter_object(std::string& key);
    JsonStep next_key(std::string& key);
    JsonStep enter_array();
    JsonStep next_element();
    bool finish();
    const std::optional<JsonError>& error() const;

  private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
};

}  // namespace pelmanor
