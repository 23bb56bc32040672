// The plain extended function library below Cypher: its name table and lookup, the argument rules, and
// the routines other functions build on (JSON text, Base64, UUID texts, random text, unflattening and
// stored property maps).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/util/base64.h"
#include "cypher/exec/deadline.h"
#include "cypher/functions/list_routines.h"
#include "cypher/text/unicode_text.h"
#include "cypher/value/json_writer.h"
#include "cypher/value/value_text.h"
#include "extended/functions/apoc_args.h"
#include "extended/functions/apoc_dispatch.h"
#include "extended/functions/extended_functions.h"
#include "extended/functions/reshape_routines.h"
#include "extended/functions/text_building.h"

namespace pelmanor {
namespace {

TEST(ApocNameTable, HoldsEveryNameOnceOrderedByLength) {
    std::set<std::string> seen;
    std::set<std::size_t> lengths;
    for (std::size_t i = 0; i < kApocFunctionCount; ++i) {
        const std::string_view name = apoc_function_name_at(i);
        EXPECT_TRUE(name.starts_with("apoc.")) << name;
        EXPECT_TRUE(seen.insert(std::string(name)).second) << name;
        lengths.insert(name.size());
        if (i > 0) {
            // Names may share a length, but a shorter name must not follow a longer one.
            EXPECT_LE(apoc_function_name_at(i - 1).size(), name.size());
        }
        EXPECT_TRUE(is_apoc_function_name(name)) << name;
    }
    // Names exist for each length from 12 to 32 except 30. Adding a function whose name has a new
    // length, or removing the last one of a length, means changing this set too.
    std::set<std::size_t> expected;
    for (std::size_t n = 12; n <= 32; ++n)
        if (n != 30) expected.insert(n);
    EXPECT_EQ(lengths, expected);
}

TEST(ApocNameTable, EveryNameIsHandledAndNothingElse) {
    // With no arguments a function may well answer with an error. What counts is that it was
    // handled, which separates a listed name from an unknown one.
    const std::vector<Value> none;
    for (std::size_t i = 0; i < kApocFunctionCount; ++i) {
        const std::string_view name = apoc_function_name_at(i);
        FunctionOutcome outcome = call_apoc_function(name, none);
        ASSERT_TRUE(outcome.handled()) << name;
    }
    // These are near misses: a character too many or too few, other letter case, a trailing space,
    // a bare prefix, the empty name. Lookup must compare the whole name exactly, and the check and
    // the call must agree.
    for (const char* miss : {"apoc.coll.sumx", "apoc.coll.su", "apoc.coll", "", "apoc.", "apoc.coll.sum ",
                             "apoc.Coll.Sum", "APOC.VERSION", "apoc.coll.dropduplicateneighborss",
                             "apoc.coll.aaaaaaaaaaaaaaaaaaaa", "apoc.node.degree", "apoc.convert.tojson",
                             "apoc.versio", "apoc.versionx"}) {
        EXPECT_FALSE(is_apoc_function_name(miss)) << miss;
        EXPECT_FALSE(call_apoc_function(miss, none).handled()) << miss;
    }
    // A name with an embedded zero byte is not a listed name either.
    EXPECT_FALSE(call_apoc_function(std::string_view("apoc.coll.sum\0x", 15), none).handled());
}

TEST(ApocArguments, IntegerAndFloatReadings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Value> args{Value::integer(-7), Value::floating(2.9), Value::floating(-2.9), Value::floating(nan),
                                  Value::floating(1e300), Value::floating(-1e300), Value::string("5"), Value()};
    // Floats are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN gives 0, and values beyond
    // the integer range stop at its ends. A string and a null take the default, 42, as does an
    // index past the last argument.
    const std::int64_t expected[] = {-7, 2, -2, 0, INT64_MAX, INT64_MIN, 42, 42};
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(apoc_integer_arg(args, i, 42), expected[i]) << i;
    EXPECT_EQ(apoc_integer_arg(args, 99, 42), 42);
    EXPECT_EQ(apoc_float_arg(args, 0), -7.0);
    EXPECT_EQ(apoc_float_arg(args, 1), 2.9);
    // There is no default for floats: a string, a null and an index past the end each give no
    // value. The string "5" is not parsed.
    EXPECT_FALSE(apoc_float_arg(args, 6));
    EXPECT_FALSE(apoc_float_arg(args, 7));
    EXPECT_FALSE(apoc_float_arg(args, 8));
}

TEST(ApocArguments, ListArgumentAndValueCounts) {
    EXPECT_TRUE(apoc_list_arg(std::vector<Value>{Value::list({})}));
    auto absent = apoc_list_arg(std::vector<Value>{});
    ASSERT_FALSE(absent);
    // The error side is itself a result. It holds either the Null that the function should answer
    // when the argument is absent, or a real error when the argument has the wrong type.
    ASSERT_TRUE(absent.error());
    EXPECT_TRUE(absent.error()->is_null());
    auto wrong = apoc_list_arg(std::vector<Value>{Value::map({})});
    ASSERT_FALSE(wrong);
    ASSERT_FALSE(wrong.error());
    EXPECT_EQ(wrong.error().error().to_string(), "type error: expected a LIST argument, got MAP");

    Value::Map m;
    m.insert("a", Value::list({Value::integer(1), Value::integer(2)}));
    const Value nested = Value::list({Value::map(std::move(m)), Value::integer(3)});
    EXPECT_EQ(values_in(nested, 100), 6u);  // list, map, inner list, 1, 2, 3
    // Counting stops at the given cap, so a huge value costs no more than the limit it is checked
    // against.
    EXPECT_EQ(values_in(nested, 4), 4u);
    EXPECT_TRUE(within_value_limit(kApocMaxBuiltValues, 1));
    // Half the limit plus one, taken twice, is just over the limit. The last case has a zero
    // factor: nothing would be built, so even the largest count passes.
    EXPECT_FALSE(within_value_limit(kApocMaxBuiltValues / 2 + 1, 2));
    EXPECT_TRUE(within_value_limit(UINT64_MAX, 0));
}

TEST(JsonWriter, FloatTexts) {
    // Plain notation runs from 1e-5 up to 1e15 in these cases; 1e-6 and 1e16 already take an
    // exponent. A whole number in plain notation keeps ".0", so it reads back as a float.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},       {1.0, "1.0"},           {100.0, "100.0"},   {123.45, "123.45"},
        {1e-5, "0.00001"},  {1e-6, "1e-6"},         {1.5e-7, "1.5e-7"}, {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},    {-2.5, "-2.5"},         {-0.0, "-0.0"},     {1.25e20, "1.25e+20"},
        {5e-324, "5e-324"}, {123456.789, "123456.789"}, {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& [d, text] : cases) {
        std::string out;
        json_float_text(d, out);
        EXPECT_EQ(out, text) << d;
        // The digits must give back exactly the same double. Since -0.0 equals 0.0 here, only the
        // text comparison above proves that the sign is kept.
        EXPECT_EQ(std::strtod(out.c_str(), nullptr), d) << out;
    }
}

TEST(JsonWriter, ValuesAsCompactText) {
    Value::Map inner;
    inner.insert("z", Value());
    inner.insert("a", Value::bytes({0xFF, 0x00}));
    Value::Map outer;
    outer.insert("s", Value::string("q\"b\\\x01\x1f\n\t\r\b\f/\x7f\xc3\xa9"));
    outer.insert("m", Value::map(std::move(inner)));
    outer.insert("l", Value::list({Value::integer(-3), Value::integer(INT64_MAX), Value::boolean(true),
                                   Value::floating(std::numeric_limits<double>::infinity())}));
    std::string out;
    ASSERT_TRUE(json_to_text(value_to_json(Value::map(std::move(outer))), out));
    EXPECT_EQ(out, "{\"l\":[-3,9223372036854775807,true,null],\"m\":{\"a\":\"/wA=\",\"z\":null},"
                   "\"s\":\"q\\\"b\\\\\\u0001\\u001f\\n\\t\\r\\b\\f/\x7f\xc3\xa9\"}");
    // What it writes reads back.
    auto back = value_from_json_text(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->as_map().find("s")->as_string(), "q\"b\\\x01\x1f\n\t\r\b\f/\x7f\xc3\xa9");
}

TEST(JsonWriter, RefusesTreesDeeperThanValuesNest) {
    JsonDocument doc;
    // Each turn wraps the document in one more array, which ends a few levels past the permitted
    // depth. Moving avoids copying the tree at each level.
    for (unsigned i = 0; i < kMaxBuiltValueDepth + 5; ++i) {
        JsonDocument outer;
        outer.kind = JsonDocument::Kind::Array;
        outer.array.push_back(std::move(doc));
        doc = std::move(outer);
    }
    std::string out;
    // Too much depth has to come back as a refusal; a writer without a depth check would go on
    // nesting until the stack ran out.
    EXPECT_FALSE(json_to_text(doc, out));
}

TEST(Base64, EncodesAndDecodesCanonically) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        const std::string p(plain);
        const std::vector<std::uint8_t> bytes(p.begin(), p.end());
        EXPECT_EQ(base64_encode(bytes, Base64Alphabet::Standard, false), coded);
        auto back = base64_decode_unpadded(coded, Base64Alphabet::Standard);
        ASSERT_TRUE(back) << coded;
        EXPECT_EQ(*back, bytes);
    }
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'f'}, Base64Alphabet::Standard, true), "Zg==");
    // The bits of FB FF split into 62, 63 and 60. The first two are the places where the alphabets
    // differ, so the standard text is "+/8" and the URL one "-_8".
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xFB, 0xFF}, Base64Alphabet::Standard, false), "+/8");
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xFB, 0xFF}, Base64Alphabet::Url, false), "-_8");
    // Each plain text has exactly one accepted coding. "Zh" and "Zm9" set bits beyond the last
    // whole byte, "Z" is too short for one byte, and the others hold padding, a foreign character
    // or letters of the other alphabet.
    for (const char* bad : {"Z", "Zh", "Zm9", "Zm9v=", "Zm*v", "-_8"})
        EXPECT_FALSE(base64_decode_unpadded(bad, Base64Alphabet::Standard)) << bad;
}

TEST(UuidTexts, ConvertBothWays) {
    const std::string hex = "123e4567-e89b-12d3-a456-426614174000";
    auto b64 = uuid_hex_to_base64(hex);
    ASSERT_TRUE(b64);
    // Sixteen bytes are 128 bits, which take 22 characters of six bits and leave four spare bits
    // in the last one.
    EXPECT_EQ(*b64, "Ej5FZ+ibEtOkVkJmFBdAAA");
    // Hyphens and letter case do not matter on input, but hex output is in lower case with
    // hyphens. Padding is likewise accepted though not written.
    EXPECT_EQ(uuid_hex_to_base64("123E4567E89B12D3A456426614174000"), b64);
    EXPECT_EQ(uuid_base64_to_hex(*b64), hex);
    EXPECT_EQ(uuid_base64_to_hex(*b64 + "=="), hex);
    EXPECT_FALSE(uuid_hex_to_base64(hex.substr(1)));
    EXPECT_FALSE(uuid_hex_to_base64("123e4567-e89b-12d3-a456-42661417400g"));
    // The length is the right 32 digits and only the plus sign is wrong, so a check of the length
    // alone would let this through.
    EXPECT_FALSE(uuid_hex_to_base64("f+" + std::string(30, '0')));
    EXPECT_FALSE(uuid_base64_to_hex("Ej5FZ+ibEtOkVkJmFBdA"));  // 15 bytes
    EXPECT_FALSE(uuid_base64_to_hex("Ej5FZ+ibEtOkVkJmFBdAAB"));  // spare bits set
    EXPECT_FALSE(uuid_base64_to_hex(""));
}

TEST(RandomText, DrawsOnlyFromThePool) {
    // A dash between two characters makes a range, by code point, so "é-ë" includes ê. At either
    // end, or straight after a finished range as in "a-c-e", it stands for itself.
    const std::pair<const char*, std::u32string> cases[] = {
        {"a-c", U"abc"}, {"-", U"-"}, {"a-c-e", U"abc-e"}, {"x-", U"x-"}, {"-x", U"-x"}, {"é-ë", U"éêë"},
    };
    for (const auto& [charset, pool] : cases) {
        auto text = random_text_from_charset(400, charset);
        ASSERT_TRUE(text) << charset;
        // The requested length counts characters, not bytes, which matters for the accented pool.
        const std::vector<char32_t> chars = string_to_chars(*text);
        EXPECT_EQ(chars.size(), 400u);
        std::set<char32_t> seen(chars.begin(), chars.end());
        for (char32_t c : seen) EXPECT_NE(pool.find(c), std::u32string::npos) << charset;
        // 400 uniform draws from at most five characters miss one only by a fault.
        EXPECT_EQ(seen.size(), pool.size()) << charset;
    }
    // A range that runs backwards adds nothing, and an empty pool gives empty text whatever length
    // is asked for. A length of zero or less also gives empty text.
    EXPECT_EQ(*random_text_from_charset(10, "c-a"), "");
    EXPECT_EQ(*random_text_from_charset(0, "a-z"), "");
    EXPECT_EQ(*random_text_from_charset(-5, "a-z"), "");
    // The length is refused before text is built; trying it first would exhaust memory.
    EXPECT_EQ(random_text_from_charset(INT64_MAX, "a").error().to_string(),
              "runtime error: apoc.text.random: the result would be longer than 10000000 characters");
}

TEST(UnflattenMap, BuildsNestedMapsAndDropsBlockedPaths) {
    Value::Map flat;
    flat.insert("a.b", Value::integer(1));
    flat.insert("a.c", Value::integer(2));
    flat.insert("x", Value::integer(3));
    flat.insert("x.y", Value::integer(4));
    flat.insert(".lead", Value::integer(5));
    auto out = unflatten_map(flat, ".");
    ASSERT_TRUE(out);
    // "x" already holds 3, so "x.y" has no map to go into and is dropped. ".lead" splits into an
    // empty key and "lead", hence the entry without a name.
    EXPECT_EQ(display_value(Value::map(std::move(*out))), "{: {lead: 5}, a: {b: 1, c: 2}, x: 3}");
    // An empty separator splits nothing, so the five keys stay whole.
    auto whole = unflatten_map(flat, "");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 5u);
}

TEST(PropertyMapFromValues, KeepsOnlyStorableValues) {
    Value::Map m;
    m.insert("n", Value::node_ref(3));
    m.insert("k", Value::integer(1));
    m.insert("l", Value::list({Value::node_ref(1)}));
    m.insert("s", Value::string("x"));
    const PropertyValue::Map stored = property_map_from_values(m);
    // A node reference cannot be stored as a property, and a list that contains one is dropped as
    // a whole, not filtered.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored.contains("k"));
    EXPECT_TRUE(stored.contains("s"));
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSequence) {
    // A run of bytes that could still have become a character gets one replacement. After ED only
    // 80 to 9F may follow, so in ED A0 80 the first byte stands alone, and the other two start
    // nothing and are replaced one by one.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                  // a truncated three-byte sequence: one replacement
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // bytes that start nothing: one each
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate is three faults
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // an overlong form
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

}  // namespace
}  // namespace pelmanor

namespace pelmanor {
namespace {

// A statement whose deadline has passed stops the long scans of the library instead of finishing them.
TEST(ApocLongWork, StopsAtThePassedDeadline) {
    Value::List many;
    for (int i = 0; i < 20000; ++i) many.push_back(Value::integer(i));
    const std::vector<Value> list_arg{Value::list(many)};
    const std::string long_text(20000, 'a');
    const std::vector<Value> texts{Value::string(long_text), Value::string(std::string(20000, 'b'))};
    // This deadline has already passed when the calls below start, so each must stop at its first
    // check of the time.
    set_query_deadline(0, 0);
    // Pointers to the argument lists keep the 20000 elements and the long texts from being copied
    // into the table.
    for (const auto& [name, args] : std::vector<std::pair<const char*, const std::vector<Value>*>>{
             {"apoc.coll.toset", &list_arg}, {"apoc.coll.frequencies", &list_arg},
             {"apoc.text.levenshteindistance", &texts}, {"apoc.text.indexesof", &texts}}) {
        auto answer = std::move(call_apoc_function(name, *args)).take();
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error().message(), kQueryTimeoutMessage) << name;
    }
    // The deadline stays in force after the calls it stopped, so it must be cleared before the
    // same function can run to its end.
    clear_query_deadline();
    auto done = std::move(call_apoc_function("apoc.coll.toset", list_arg)).take();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->as_list().size(), 20000u);
    // The stopped calls must not leave their error behind, or the next statement would report a
    // timeout that was not its own.
    EXPECT_FALSE(take_long_work_error());
}

}  // namespace
}  // namespace pelmanor
