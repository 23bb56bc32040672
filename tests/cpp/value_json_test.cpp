// JSON text to runtime values, good and hostile inputs.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cypher/value/value_json.h"

namespace pelmanor {
namespace {

// Errors take the same text form as values, so one table of expected strings can cover both
// outcomes.
std::string debug_of(std::string_view text) {
    auto v = value_from_json_text(text);
    if (!v) return "error: " + v.error().message;
    return value_fmt_debug(*v);
}

TEST(ValueJson, Documents) {
    // A number without fraction or exponent is an integer while it fits in 64 signed bits, and one
    // step beyond either end makes it a float. 1.0 stays a float, and exponents out of range give
    // infinity or zero instead of an error. For a repeated key the last value wins, and maps print
    // in key order. Text that looks like a date and a map that looks like a point stay a plain
    // string and a plain map.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "Null"},
        {" true ", "Bool(true)"},
        {"false", "Bool(false)"},
        {"0", "Integer(0)"},
        {"-0", "Integer(0)"},
        {"9223372036854775807", "Integer(9223372036854775807)"},
        {"9223372036854775808", "Float(9.223372036854776e18)"},
        {"18446744073709551616", "Float(1.8446744073709552e19)"},
        {"-9223372036854775808", "Integer(-9223372036854775808)"},
        {"-9223372036854775809", "Float(-9.223372036854776e18)"},
        {"1.0", "Float(1.0)"},
        {"-2.5e3", "Float(-2500.0)"},
        {"1e400", "Float(inf)"},
        {"-1e400", "Float(-inf)"},
        {"1e-400", "Float(0.0)"},
        {R"("a\"b\\c\/\n\u00e9\ud83d\ude00")", "String(\"a\\\"b\\\\c/\\n\xc3\xa9\xf0\x9f\x98\x80\")"},
        {"[1, [2, {}], []]", "List([Integer(1), List([Integer(2), Map({})]), List([])])"},
        {R"({"b": 1, "a": 2, "b": 3})", R"(Map({"a": Integer(2), "b": Integer(3)}))"},
        {R"({"x": 1.0, "y": 2.0, "srid": 4326, "crs": "wgs-84"})",
         R"(Map({"crs": String("wgs-84"), "srid": Integer(4326), "x": Float(1.0), "y": Float(2.0)}))"},
        {R"("__cypher_date:2024-01-01")", R"(String("__cypher_date:2024-01-01"))"},
        {"{\"a\": 1} \t\r\n", R"(Map({"a": Integer(1)}))"},
    };
    for (const auto& [text, debug] : cases) EXPECT_EQ(debug_of(text), debug) << text;
}

TEST(ValueJson, HostileInputs) {
    // Positions are byte offsets from zero. In the first case the object fills bytes 0 to 7 and a
    // space follows, so the second object is reported at 9. A misspelt word is reported at its
    // start, but a lone surrogate just after its escape: the quote is byte 0, the escape bytes 1
    // to 6, the position 7. A leading zero ends the number, which makes the 1 in "01" trailing
    // text. The last two byte sequences are an overlong form and an encoded surrogate, both of
    // which UTF-8 forbids.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"a\": 1} {\"b\": 2}", "trailing characters at position 9"},
        {"1 2", "trailing characters at position 2"},
        {"", "end of text while reading a value at position 0"},
        {"   ", "end of text while reading a value at position 3"},
        {"[1,", "end of text while reading a value at position 3"},
        {"[1 2]", "expected ',' or ']' at position 3"},
        {"{\"a\" 1}", "expected ':' at position 5"},
        {"{a: 1}", "expected a key at position 1"},
        {"[1,]", "expected value at position 3"},
        {"01", "trailing characters at position 1"},
        {"1.", "invalid number at position 2"},
        {"-", "invalid number at position 1"},
        {"+1", "expected value at position 0"},
        {"NaN", "expected value at position 0"},
        {"tru", "expected value at position 0"},
        {"\"abc", "end of text while reading a string at position 4"},
        {"\"a\nb\"", "control character in a string at position 2"},
        {"\"\\x\"", "invalid escape at position 2"},
        {"\"\\ud800\"", "lone surrogate in an escape at position 7"},
        {"\"\\udc00\"", "lone surrogate in an escape at position 7"},
        {"\"\xff\"", "invalid UTF-8 in a string at position 1"},
        {"\"\xc0\xaf\"", "invalid UTF-8 in a string at position 1"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 in a string at position 1"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(debug_of(text), "error: " + message) << text;
}

TEST(ValueJson, NestingLimit) {
    // Exactly kMaxJsonDepth open brackets are still accepted; one more is refused. That bracket
    // sits at offset kMaxJsonDepth, so the 128 written into the message below has to change along
    // with the constant.
    const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(json_from_str(ok));
    const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    auto r = json_from_str(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "nesting too deep at position 128");
    // A hostile depth far beyond the limit fails the same way instead of exhausting the stack.
    std::string hostile;
    // Objects and arrays both nest, so each kind gets its own deep text. These two checks ask only
    // for failure, not for a particular message.
    for (int i = 0; i < 1'000'000; ++i) hostile += "{\"a\":";
    EXPECT_FALSE(json_from_str(hostile));
    EXPECT_FALSE(json_from_str(std::string(1'000'000, '[')));
}

// The values read straight from the text are those of the document tree, and the errors the same, for
// every shape: long plain runs and escapes mixed in strings, objects with repeated keys on both sides of the
// size where ordering changes method, nesting and damaged texts.
TEST(ValueJson, DirectReadingMatchesTheTree) {
    std::string many_keys = "{";
    // This yields 80 entries over the 37 keys k0 to k36. Taking i modulo 5 makes k0 to k4 recur
    // throughout the text, with a number in some places and a list in others, so a wrong choice
    // among duplicates shows up. The last round writes k1 as 1 and then as [1], and [1] must
    // remain.
    for (int i = 40; i > 0; --i) many_keys += fmt::format("\"k{}\": {}, \"k{}\": [{}], ", i % 37, i, i % 5, i);
    many_keys += "\"z\": null}";
    const std::vector<std::string> texts = {
        "null", "[true, false, -0, 18446744073709551615, -9223372036854775809, 1e400]",
        R"("plain ascii run then \u00e9 then cafÃ© and \"quotes\" and \\ end")",
        R"({"b": 1, "a": 2, "b": 3, "c": {"y": [], "x": {}}})", many_keys, R"([{"a": 1}, {"a": 2.5}])",
        "\"ab\xffcd\"", "\"abc\x01\"", "{\"a\": [1, 2", "[1, {\"a\" 2}]", many_keys + " x",
        std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), std::string(kMaxJsonDepth + 1, '['),
    };
    for (const std::string& text : texts) {
        // The expected text is computed through the document tree, not written out, so this test
        // shows only that the two routes agree. The fixed tables above pin down the actual
        // results.
        auto tree = json_from_str(text);
        const std::string from_tree =
            tree ? value_fmt_debug(value_from_json(*tree)) : "error: " + tree.error().message;
        EXPECT_EQ(debug_of(text), from_tree) << text;
    }
}

}  // namespace
}  // namespace pelmanor
