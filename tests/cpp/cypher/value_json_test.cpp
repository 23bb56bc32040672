// JSON text to runtime values, good and hostile inputs.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cypher/value/value_json.h"

namespace pelmanor {
namespace {

// Runs JSON texts through three ways of reading: straight to a runtime value, to a document tree,
// and step by step with a cursor. debug_of folds a result into one string, the debug form of the
// value or "error: " plus the message, so one table shape serves good and bad texts. Literal
// tables pin the direct reader first; the tree is then held to the same outcome as the direct
// reader, and the cursor's skip to that of the tree. The remaining tests drive the cursor by hand,
// where each call depends on the position the one before it left.
std::string debug_of(std::string_view text) {
    auto v = value_from_json_text(text);
    if (!v) return "error: " + v.error().message;
    return value_fmt_debug(*v);
}

TEST(ValueJson, Documents) {
    // An integer that fits 64 signed bits stays an Integer and one step beyond becomes a Float, so
    // 9223372036854775807 and 9223372036854775808 come out as different kinds. Exponents out of
    // range are accepted as inf or 0.0. For a repeated key the last value wins, and keys print
    // sorted: b 1, a 2, b 3 gives a 2, b 3. A map with the keys of a point stays a Map and a text
    // with a temporal prefix stays a String.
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
    // Positions are byte offsets from 0, taken after blanks are passed: the second object of the
    // first case starts at 9, behind eight bytes of object and a space. A bad literal such as tru
    // is reported where it starts, a broken number where a digit was missing, so "1." fails at 2.
    // A lone surrogate is placed just past its four hex digits, at 7. The last two cases are
    // sequences UTF-8 forbids, an overlong form and an encoded surrogate, reported at their first
    // byte.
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
    const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(json_from_str(ok));
    const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    auto r = json_from_str(deep);
    ASSERT_FALSE(r);
    // The brackets start at offset 0, so the one that opens level 129 sits at offset 128. The
    // literal has to change together with kMaxJsonDepth.
    EXPECT_EQ(r.error().message, "nesting too deep at position 128");
    // A hostile depth far beyond the limit fails the same way instead of exhausting the stack.
    std::string hostile;
    // Five bytes a level make an unclosed text of five million bytes. Objects and arrays are both
    // tried because the depth count has to cover either way of nesting.
    for (int i = 0; i < 1'000'000; ++i) hostile += "{\"a\":";
    EXPECT_FALSE(json_from_str(hostile));
    EXPECT_FALSE(json_from_str(std::string(1'000'000, '[')));
}

// The values read straight from the text are those of the document tree, and the errors the same, for
// every shape: long plain runs and escapes mixed in strings, objects with repeated keys on both sides of the
// size where ordering changes method, nesting and damaged texts.
TEST(ValueJson, DirectReadingMatchesTheTree) {
    std::string many_keys = "{";
    // Each round writes two members, so 80 members plus z share only 38 distinct keys. In the last
    // round, i = 1, both names are k1, first with 1 and then with [1], and both readers have to
    // settle on the same one. Every round ends in a comma, which is why z closes the object.
    for (int i = 40; i > 0; --i) many_keys += fmt::format("\"k{}\": {}, \"k{}\": [{}], ", i % 37, i, i % 5, i);
    many_keys += "\"z\": null}";
    // The literal with \xff is written in two pieces because a hex escape takes in every hex digit
    // after it, and the c and d would otherwise join it.
    const std::vector<std::string> texts = {
        "null", "[true, false, -0, 18446744073709551615, -9223372036854775809, 1e400]",
        R"("plain ascii run then \u00e9 then cafÃ© and \"quotes\" and \\ end")",
        R"({"b": 1, "a": 2, "b": 3, "c": {"y": [], "x": {}}})", many_keys, R"([{"a": 1}, {"a": 2.5}])",
        "\"ab\xff" "cd\"", "\"abc\x01\"", "{\"a\": [1, 2", "[1, {\"a\" 2}]", many_keys + " x",
        std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), std::string(kMaxJsonDepth + 1, '['),
    };
    for (const std::string& text : texts) {
        auto tree = json_from_str(text);
        // Uses the same "error: " form as debug_of, so the single comparison below also fails when
        // one reader accepts a text that the other refuses.
        const std::string from_tree =
            tree ? value_fmt_debug(value_from_json(*tree)) : "error: " + tree.error().message;
        EXPECT_EQ(debug_of(text), from_tree) << text;
    }
}

// Passing over a value with the cursor accepts and refuses exactly what reading it as a tree does, with
// the same fault at the same place.
TEST(ValueJson, CursorSkipChecksAsTheTreeDoes) {
    // Three strings probe plain runs around eight bytes: one far longer with an escape after the
    // run, one of exactly eight, and one of seven with a backslash as the eighth byte, where the
    // text ends in the middle of an escape.
    const std::vector<std::string> texts = {
        "null", " true ", "-0", "18446744073709551616", "-2.5e3", "1e400", R"("a\"b\\c\/\n\u00e9\ud83d\ude00")",
        "[1, [2, {}], []]", R"({"b": 1, "a": 2, "b": 3})", "{\"a\": 1} {\"b\": 2}", "", "   ", "[1,", "[1 2]",
        "{\"a\" 1}", "{a: 1}", "[1,]", "01", "1.", "-", "+1", "NaN", "tru", "\"abc", "\"a\nb\"", "\"\\x\"",
        "\"\\ud800\"", "\"\xff\"", "\"\xc0\xaf\"", "{\"a\": {\"b\": [1, {\"c\": \"d\"}], \"e\": ", "{\"k\":\"plain\x01\"}",
        "\"a long plain run of text past eight bytes \\u0041 then more\"", "\"exactly8\"", "\"seven77\\",
        std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), std::string(kMaxJsonDepth + 1, '['),
    };
    for (const std::string& text : texts) {
        auto tree = json_from_str(text);
        JsonCursor cursor(text);
        // skip stops behind the first value, so finish is needed to refuse what follows it: in
        // {"a": 1} {"b": 2} the skip succeeds and the fault comes from finish.
        const bool ok = cursor.skip() && cursor.finish();
        EXPECT_EQ(ok, tree.has_value()) << text;
        // Messages are compared only when both sides failed, since neither error may be read after
        // a success. A disagreement about success is already reported by the check above.
        if (!ok && !tree) {
            EXPECT_EQ(cursor.error()->message, tree.error().message) << text;
        }
    }
}

// Members come in the order of the text, repeats included; a string without escapes is a piece of the text
// itself, one with escapes is decoded; values can be read whole, passed over or taken apart in any mix.
TEST(ValueJson, CursorWalksADocument) {
    const std::string text = R"( {"b": "x\u00e9y", "a": [1, {"c": null}, "plain"], "b": 2, "d": {"e": -3}} )";
    JsonCursor c(text);
    // next_kind only looks ahead: it finds the brace behind the leading blank, and begin_object
    // still has that brace to take.
    ASSERT_EQ(c.next_kind(), JsonCursor::Next::Object);
    ASSERT_TRUE(c.begin_object());
    std::vector<std::string> keys;
    std::string_view key, value;
    ASSERT_TRUE(c.next_member(key));
    // The next next_member overwrites key, so each name is copied out for the comparison at the
    // end.
    keys.emplace_back(key);
    ASSERT_EQ(c.next_kind(), JsonCursor::Next::String);
    ASSERT_TRUE(c.string(value));
    // The six characters of the escape become two bytes, so this value cannot be a piece of the
    // text.
    EXPECT_EQ(value, "x\xc3\xa9y");
    ASSERT_TRUE(c.next_member(key));
    keys.emplace_back(key);
    ASSERT_TRUE(c.begin_array());
    ASSERT_TRUE(c.more_elements());
    EXPECT_EQ(c.next_kind(), JsonCursor::Next::Number);
    ASSERT_TRUE(c.skip());
    // more_elements also steps over the comma, so it has to be called before each element,
    // whichever way the previous one was consumed.
    ASSERT_TRUE(c.more_elements());
    Value map;
    ASSERT_TRUE(c.read_value(map));
    EXPECT_EQ(value_fmt_debug(map), R"(Map({"c": Null}))");
    ASSERT_TRUE(c.more_elements());
    ASSERT_TRUE(c.string(value));
    EXPECT_EQ(value, "plain");
    EXPECT_GE(value.data(), text.data());  // a view of the text, not a copy
    EXPECT_LE(value.data() + value.size(), text.data() + text.size());
    EXPECT_FALSE(c.more_elements());
    // A false from more_elements means either a closed array or a fault, and only failed tells the
    // two apart.
    EXPECT_FALSE(c.failed());
    ASSERT_TRUE(c.next_member(key));
    keys.emplace_back(key);
    JsonDocument two;
    ASSERT_TRUE(c.read_value(two));
    // The document form keeps unsigned and negative integers apart: 2 is read as UInt into uint,
    // while -3 further down is Int and lands in integer.
    EXPECT_EQ(two.kind, JsonDocument::Kind::UInt);
    EXPECT_EQ(two.uint, 2u);
    ASSERT_TRUE(c.next_member(key));
    keys.emplace_back(key);
    ASSERT_TRUE(c.begin_object());
    ASSERT_TRUE(c.next_member(key));
    EXPECT_EQ(key, "e");
    ASSERT_TRUE(c.read_value(two));
    EXPECT_EQ(two.kind, JsonDocument::Kind::Int);
    EXPECT_EQ(two.integer, -3);
    // This false closes the object under d and puts the cursor back in the outer object.
    EXPECT_FALSE(c.next_member(key));
    EXPECT_FALSE(c.next_member(key));  // the outer object closes
    EXPECT_FALSE(c.failed());
    EXPECT_TRUE(c.finish());
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", "d"}));
    // Empty containers close at once.
    JsonCursor empty(R"({"a": [], "b": {}})");
    ASSERT_TRUE(empty.begin_object());
    ASSERT_TRUE(empty.next_member(key));
    ASSERT_TRUE(empty.begin_array());
    // The false has taken the closing bracket, so next_member can go straight on to b.
    EXPECT_FALSE(empty.more_elements());
    ASSERT_TRUE(empty.next_member(key));
    EXPECT_EQ(key, "b");
    ASSERT_TRUE(empty.begin_object());
    EXPECT_FALSE(empty.next_member(key));
    EXPECT_FALSE(empty.next_member(key));
    EXPECT_TRUE(empty.finish());
}

// The first fault is kept, with its place, and every call after it reads nothing; asking for the wrong kind
// of value is a fault too.
TEST(ValueJson, CursorStopsAtTheFirstFault) {
    JsonCursor c(R"({"a": [1 2], "b": 3})");
    std::string_view key;
    ASSERT_TRUE(c.begin_object());
    ASSERT_TRUE(c.next_member(key));
    ASSERT_TRUE(c.begin_array());
    ASSERT_TRUE(c.more_elements());
    ASSERT_TRUE(c.skip());
    EXPECT_FALSE(c.more_elements());
    ASSERT_TRUE(c.failed());
    // The 1 sits at offset 7 and a blank at 8, so the fault is placed on the 2 at 9, where a comma
    // or bracket had to be.
    EXPECT_EQ(c.error()->message, "expected ',' or ']' at position 9");
    EXPECT_EQ(c.next_kind(), JsonCursor::Next::None);
    EXPECT_FALSE(c.next_member(key));
    EXPECT_FALSE(c.skip());
    EXPECT_FALSE(c.finish());
    // Read again after the failed calls: none of them, finish included, may replace the first
    // fault with one of its own.
    EXPECT_EQ(c.error()->position, 9u);

    // The end of the text is reported ahead of the wrong kind, so an empty text does not get the
    // message about an object.
    const std::vector<std::pair<std::string, std::string>> wrong_kind = {
        {"[1]", "expected an object at position 0"},
        {"", "end of text while reading a value at position 0"},
    };
    for (const auto& [text, message] : wrong_kind) {
        JsonCursor w(text);
        EXPECT_FALSE(w.begin_object()) << text;
        EXPECT_EQ(w.error()->message, message) << text;
    }
    JsonCursor s("5");
    std::string_view value;
    EXPECT_FALSE(s.string(value));
    EXPECT_EQ(s.error()->message, "expected a string at position 0");
}

// The steps that name keys walk objects and arrays as the copy-free steps do: the keys in text order, End
// past a closing bracket, Failed with the reader's fault.
TEST(ValueJson, CursorStepsNamingKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"b": 1, "a\"": [2, {}], "b": "x"})", "b=Integer(1) a\"=[Integer(2) Map({})] b=String(\"x\") end"},
        {"{}", "end"},
        {"[]", "[] end"},
        {R"({"a": [1 2]})", "a=[Integer(1)failed: expected ',' or ']' at position 9"},
        {R"({"a": 1,})", "a=Integer(1) failed: expected a key at position 8"},
    };
    for (const auto& [text, walk] : cases) {
        JsonCursor c(text);
        std::string out, key;
        // Tells the loops whether to go on. End and Failed both stop them, but only Failed writes
        // to out, so a walk cut short cannot look like one that ended.
        auto step_text = [&](JsonStep step) {
            if (step == JsonStep::Failed) out += "failed: " + c.error()->message;
            return step == JsonStep::Next;
        };
        auto value = [&] {
            Value v;
            if (c.read_value(v)) out += value_fmt_debug(v);
        };
        if (c.peek() == '[') {
            out += "[";
            // enter_array already stands on the first element or reports End, so its step goes
            // through the same test as the later ones. For [] the loop body does not run and out
            // becomes "[] end".
            for (JsonStep step = c.enter_array(); step_text(step); step = c.next_element()) value();
            if (!c.failed()) out += "] end";
        } else {
            JsonStep step = c.enter_object(key);
            while (step_text(step)) {
                out += key + "=";
                if (c.peek() == '[') {
                    out += "[";
                    for (JsonStep inner = c.enter_array(); step_text(inner); inner = c.next_element()) {
                        // The separator is written only once another element is known to follow,
                        // which is why the damaged array gives "Integer(1)failed" without a blank.
                        if (out.back() != '[') out += " ";
                        value();
                    }
                    // Leaves the outer loop, as the inner step has already written the message;
                    // going on to next_key would write it a second time.
                    if (c.failed()) break;
                    out += "]";
                } else {
                    value();
                }
                out += " ";
                step = c.next_key(key);
            }
            if (!c.failed() && c.finish()) out += "end";
        }
        EXPECT_EQ(out, walk) << text;
    }
}

}  // namespace
}  // namespace pelmanor
